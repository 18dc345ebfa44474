#include "netlist_build.hpp"

#include <number_text.hpp>
#include <world.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace host::reader {
namespace {

// A resistor model: what gives a resistor its value and its temperature
// dependence.
struct ResistorModel {
    std::optional<double> rsh, tc1, tc2, tce, tnom, r;
    double width = 10e-6, length = 10e-6;  // DEFW (W) and L, SPICE's defaults
    double narrow = 0, shorten = 0;        // NARROW (DW) and SHORT (DLR)
};

std::optional<int> ParseSmallInt(std::string_view s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// The value per division of dial position p, in the 5-2-1 sequence that
// starts at `first` for position `from`: the time base at 5 s for 1, the
// sensitivity at 50 V for 0 (the tables of the README).
double DialValue(int p, int from, double first) {
    static constexpr double kStep[3] = {1.0, 0.4, 0.2};
    const int k = p - from;
    return first * kStep[k % 3] * std::pow(10.0, -(k / 3));
}

// A dial value as the tables write it: "200us", "0.5V" reads "500mV".
std::string DialText(double v, std::string_view unit) {
    static constexpr std::pair<double, const char *> kScales[] = {{1, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}};
    for (const auto &[scale, prefix] : kScales)
        if (v >= scale * (1 - 1e-9) || scale == 1e-9) return Cat({world::GeneralText(v / scale, 3), prefix, unit});
    return "";
}

bool Valued(const std::vector<Field> &f, size_t i) { return i + 1 < f.size() && f[i + 1].text == "="; }

// The temperature factor of SPICE's resistor: exponential with TCE, else
// quadratic in the difference from the nominal temperature.
double TemperatureFactor(double difference, double tc1, double tc2, std::optional<double> tce) {
    if (tce) return std::pow(1.01, *tce * difference);
    return 1.0 + (tc1 + tc2 * difference) * difference;
}

class Builder {
public:
    Builder(Flat &flat, const std::string &file, Diagnostics &diag) : flat_(flat), diag_(diag) {
        net_.file = file;
        net_.title = flat.title;
    }

    Netlist Run();

private:
    void Error(Where at, std::string_view message) { diag_.Error(at, message); }
    void Warn(Where at, std::string_view message) { diag_.Warn(at, message); }

    // Number at f[i], reported against `what`.
    std::optional<double> Number(Where at, const std::vector<Field> &f, size_t i, std::string_view what) {
        if (i >= f.size()) {
            Error(at, Cat({what, ": value missing"}));
            return std::nullopt;
        }
        auto v = ParseSpiceNumber(f[i].text);
        if (!v) Error(at, Cat({what, ": bad value '", f[i].text, "'"}));
        return v;
    }

    void Command(const Card &c);
    void Options(const Card &c);
    void Model(const FlatCard &c);
    // Each PARAM=VALUE of a .model card, in order, to take(name as written,
    // value); false when one is malformed (told) or take refuses it.
    template <class Take>
    bool EachParameter(const FlatCard &c, const std::string &shown, Take take);
    bool DiodeModelCard(const FlatCard &c, const std::string &name, const std::string &shown);
    bool ResistorModelCard(const FlatCard &c, const std::string &name, const std::string &shown);
    bool BjtModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pnp);
    bool Bjt(const FlatCard &c, Element &e);
    bool SwitchModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool current);
    void ElementCard(const FlatCard &c);
    void CouplingCard(const FlatCard &c);
    void CheckCouplings();
    bool Resistor(const FlatCard &c, Element &e);
    bool Storage(const FlatCard &c, Element &e);
    bool Diode(const FlatCard &c, Element &e);
    bool AreaAndTemperature(const FlatCard &c, const std::string &what, Element &e, std::optional<double> area,
                            double m, std::optional<double> temp, std::optional<double> dtemp,
                            const std::unordered_map<std::string, std::optional<double>> &tnoms);
    bool Switch(const FlatCard &c, Element &e);
    bool Source(const FlatCard &c, Element &e);
    bool Function(const FlatCard &c, Element &e, size_t &i, std::string_view word);
    bool Directive(const Card &c);
    void ScopeLine(const Card &c);
    void ParamLine(const Card &c);
    void Prune();
    void Check();

    Flat &flat_;
    Diagnostics &diag_;
    Netlist net_;
    std::vector<Where> elementWhere_;  // by element
    std::vector<Where> scopeWhere_;    // by scope
    std::vector<Where> couplingWhere_;  // by coupling
    std::unordered_set<std::string> prunedKeys_;  // elements Prune left out
    std::unordered_map<std::string, size_t> elementIndex_;  // key -> index in net_.elements
    std::unordered_set<std::string> scopeKeys_;
    std::unordered_map<std::string, std::string> modelType_;  // every model's lower-cased type
    std::unordered_map<std::string, ResistorModel> resistorModels_;
    std::unordered_map<std::string, std::optional<double>> diodeTnom_;
    std::unordered_map<std::string, std::optional<double>> bjtTnom_;
    std::optional<double> tstop_;
};

Netlist Builder::Run() {
    // What was flattened of a netlist over a budget is no circuit to check.
    if (flat_.stopped) return std::move(net_);
    for (const Card &c : flat_.commands) Command(c);
    for (const FlatCard &m : flat_.models) Model(m);
    net_.elements.reserve(flat_.elements.size());
    elementWhere_.reserve(flat_.elements.size());
    elementIndex_.reserve(flat_.elements.size());
    for (const FlatCard &e : flat_.elements) ElementCard(e);
    for (const Card &d : flat_.directives) Directive(d);
    Check();
    return std::move(net_);
}

void Builder::Command(const Card &c) {
    const std::string_view cmd = c.fields[0].text;
    if (Is(cmd, ".options") || Is(cmd, ".option") || Is(cmd, ".opt")) {
        Options(c);
    } else if (Is(cmd, ".tran")) {
        // TSTOP gives the defaults of SIN's FREQ and of SFFM's and AM's frequencies.
        auto stop = c.fields.size() >= 3 ? ParseSpiceNumber(c.fields[2].text) : std::nullopt;
        if (stop && *stop > 0) tstop_ = net_.tstop = stop;
        // Without `uic` SPICE starts the transient from the DC operating point.
        bool uic = false;
        for (size_t i = 1; i < c.fields.size(); ++i) uic = uic || Is(c.fields[i].text, "uic");
        net_.options[WORLD_PARAM_OPERATING_POINT] = uic ? 0.0 : 1.0;
    } else if (Is(cmd, ".if") || Is(cmd, ".elseif") || Is(cmd, ".else") || Is(cmd, ".endif")) {
        Error(c.where, Cat({"'", cmd, "' is not supported"}));
    }
    // .ic, .print, .op and the like are the simulator's; skipped.
}

// The tolerances of the error control; every other option is SPICE's alone.
void Builder::Options(const Card &c) {
    static constexpr std::pair<std::string_view, int> kTolerances[] = {
        {"reltol", WORLD_PARAM_RELTOL}, {"abstol", WORLD_PARAM_ABSTOL}, {"vntol", WORLD_PARAM_VNTOL},
        {"trtol", WORLD_PARAM_TRTOL},   {"chgtol", WORLD_PARAM_CHGTOL}};
    const std::vector<Field> &t = c.fields;
    for (size_t i = 1; i < t.size();) {
        const std::string_view key = t[i].text;
        const bool valued = i + 2 < t.size() && t[i + 1].text == "=";
        for (const auto &[name, entry] : kTolerances) {
            if (!Is(key, name)) continue;
            if (!valued) {
                Error(c.where, Cat({".options: ", key, " needs a value"}));
                return;
            }
            auto v = Number(c.where, t, i + 2, Cat({".options ", key}));
            if (!v) return;
            if (!(*v > 0)) {
                Error(c.where, Cat({".options: ", key, " must be positive"}));
                return;
            }
            net_.options[entry] = *v;
        }
        i += valued ? 3 : 1;
    }
}

void Builder::Model(const FlatCard &c) {
    if (c.fields.size() < 3) {
        Error(c.where, ".model needs a name and a type");
        return;
    }
    const std::string name = c.fields[1].text;  // mapped and lower-cased by the flattening
    const std::string &shown = c.name;
    const std::string type = Lower(c.fields[2].text);
    if (modelType_.count(name) || net_.models.count(name) || resistorModels_.count(name) ||
        net_.bjtModels.count(name)) {
        Error(c.where, Cat({"model '", shown, "' defined twice"}));
        return;
    }
    // A model whose card is refused is no model at all: its elements say so.
    if (type == "d") {
        if (DiodeModelCard(c, name, shown)) modelType_[name] = type;
    } else if (type == "npn" || type == "pnp") {
        if (BjtModelCard(c, name, shown, type == "pnp")) modelType_[name] = type;
    } else if (type == "r" || type == "res") {
        if (ResistorModelCard(c, name, shown)) modelType_[name] = type;
    } else if (type == "sw" || type == "csw") {
        if (SwitchModelCard(c, name, shown, type == "csw")) modelType_[name] = type;
    } else {
        modelType_[name] = type;
        Warn(c.where, Cat({"model '", shown, "' of type '", c.fields[2].text, "' ignored"}));
    }
}

template <class Take>
bool Builder::EachParameter(const FlatCard &c, const std::string &shown, Take take) {
    const std::vector<Field> &t = c.fields;
    for (size_t i = 3; i < t.size(); i += 3) {
        const std::string_view key = t[i].text;
        if (!Valued(t, i)) {
            Error(c.where, Cat({"model '", shown, "': expected PARAM=VALUE at '", key, "'"}));
            return false;
        }
        auto v = Number(c.where, t, i + 2, Cat({"model '", shown, "' ", key}));
        if (!v || !take(key, *v)) return false;
    }
    return true;
}

bool Builder::DiodeModelCard(const FlatCard &c, const std::string &name, const std::string &shown) {
    DiodeModel m;
    m.name = name;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    std::optional<double> tnom;
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        if (Is(key, "is")) {
            if (v <= 0) return refuse("IS must be positive");
            m.is = v;
        } else if (Is(key, "n")) {
            if (v <= 0) return refuse("N must be positive");
            m.n = v;
        } else if (Is(key, "rs")) {
            if (v < 0) return refuse("RS must not be negative");
            m.rs = v;
        } else if (Is(key, "tnom")) {
            tnom = v;  // only its difference from the circuit's temperature matters
        } else if (!Is(key, "level") || v != 1) {
            // (SPICE's junction diode is level 1.)
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    });
    if (!ok) return false;
    diodeTnom_[name] = tnom;
    net_.models[name] = m;
    return true;
}

bool Builder::ResistorModelCard(const FlatCard &c, const std::string &name, const std::string &shown) {
    ResistorModel m;
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        const std::string k = Lower(key);
        if (k == "rsh") m.rsh = v;
        else if (k == "tc1" || k == "tc1r") m.tc1 = v;
        else if (k == "tc2" || k == "tc2r") m.tc2 = v;
        else if (k == "tce") m.tce = v;
        else if (k == "tnom") m.tnom = v;
        else if (k == "r" || k == "res" || k == "resistance") m.r = v;
        else if (k == "defw" || k == "w") m.width = v;
        else if (k == "l") m.length = v;
        else if (k == "narrow" || k == "dw") m.narrow = v;
        else if (k == "short" || k == "dlr") m.shorten = v;
        else Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        return true;
    });
    if (!ok) return false;
    resistorModels_[name] = m;
    return true;
}

// SW: VT VH RON ROFF; CSW: IT IH RON ROFF. ngspice's switches know no more.
bool Builder::SwitchModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool current) {
    SwitchModel m;
    m.name = name;
    m.current = current;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        if (Is(key, current ? "it" : "vt")) {
            m.threshold = v;
        } else if (Is(key, current ? "ih" : "vh")) {
            if (v < 0) return refuse(Cat({Upper(key), " must not be negative (a negative hysteresis is not supported)"}));
            m.hysteresis = v;
        } else if (Is(key, "ron")) {
            if (!(v > 0)) return refuse("RON must be positive");
            m.ron = v;
        } else if (Is(key, "roff")) {
            if (!(v > 0)) return refuse("ROFF must be positive");
            m.roff = v;
        } else {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    });
    if (!ok) return false;
    net_.switchModels[name] = m;
    return true;
}

void Builder::ElementCard(const FlatCard &c) {
    const std::vector<Field> &t = c.fields;
    const std::string &name = c.name;
    const char kind = LowerChar(t[0].text[0]);
    if (kind == 'k') {
        CouplingCard(c);
        return;
    }
    Element e;
    e.name = name;
    e.key = Lower(name);
    e.file = diag_.File(c.where.file);
    e.line = c.where.line;
    static constexpr std::string_view kKinds = "rclvidhfegswq";
    const size_t at = kKinds.find(kind);
    if (at == std::string_view::npos) {
        Error(c.where, Cat({"element '", name, "': type '", t[0].text.substr(0, 1), "' is not supported"}));
        return;
    }
    static constexpr ElementKind kOf[] = {ElementKind::Resistor, ElementKind::Capacitor, ElementKind::Inductor,
                                          ElementKind::VSource,  ElementKind::ISource,   ElementKind::Diode,
                                          ElementKind::Ccvs,     ElementKind::Cccs,      ElementKind::Vcvs,
                                          ElementKind::Vccs,     ElementKind::VSwitch,  ElementKind::CSwitch,
                                          ElementKind::Bjt};
    e.kind = kOf[at];
    if (auto first = elementIndex_.find(e.key); first != elementIndex_.end()) {
        const Where w = elementWhere_[first->second];
        const std::string place = w.file == c.where.file ? std::to_string(w.line)
                                                          : Cat({diag_.File(w.file), ":", std::to_string(w.line)});
        Error(c.where, Cat({"element '", name, "' defined twice (first on line ", place, ")"}));
        return;
    }
    if (e.kind == ElementKind::Bjt) {
        if (!Bjt(c, e)) return;
        elementIndex_.emplace(e.key, net_.elements.size());
        elementWhere_.push_back(c.where);
        net_.elements.push_back(std::move(e));
        return;
    }
    const bool fourNodes = e.kind == ElementKind::Vcvs || e.kind == ElementKind::Vccs || e.kind == ElementKind::VSwitch;
    const size_t nodes = fourNodes ? 4 : 2;
    if (fourNodes && e.kind != ElementKind::VSwitch && t.size() > 3 && NodeCount(t) == 2) {
        if (t.size() > 6 && ParseSpiceNumber(t[5].text))
            Error(c.where, Cat({"element '", name, "': unexpected '", t[6].text, "' (", Upper(t[0].text.substr(0, 1)),
                                " takes n+ n- nc+ nc- gain)"}));
        else
            Error(c.where, Cat({"element '", name, "': ", Upper(t[3].text), " is not supported"}));
        return;
    }
    static constexpr const char *kOrdinal[] = {"first", "second", "third", "fourth"};
    if (t.size() < nodes + 1) {
        Error(c.where, Cat({"element '", name, "': ", kOrdinal[t.size() - 1], " node missing"}));
        return;
    }
    // "R1 in 1k": the value stands where the last node should. A node of
    // digits alone is a common name, so only a number that no one names a
    // node so ("1k", "2.5") is taken for the value.
    if (const std::string_view last = t[nodes].text;
        t.size() == nodes + 1 && ParseSpiceNumber(last) && !ParseSmallInt(last)) {
        Error(c.where, Cat({"element '", name, "': ", kOrdinal[nodes - 1], " node missing ('", last,
                            "' reads as its value)"}));
        return;
    }
    for (size_t k = 1; k <= nodes; ++k) e.nodes.push_back(NodeName(t[k].text));
    const size_t rest = nodes + 1;
    auto extra = [&](size_t i) {
        if (i < t.size()) {
            Error(c.where, Cat({"element '", name, "': unexpected '", t[i].text, "'"}));
            return true;
        }
        return false;
    };
    const std::string what = Cat({"element '", name, "'"});
    bool ok = true;
    switch (e.kind) {
    case ElementKind::Resistor: ok = Resistor(c, e); break;
    case ElementKind::Capacitor:
    case ElementKind::Inductor: ok = Storage(c, e); break;
    case ElementKind::VSource:
    case ElementKind::ISource: ok = Source(c, e); break;
    case ElementKind::Diode: ok = Diode(c, e); break;
    case ElementKind::Bjt: break;  // read above
    case ElementKind::Ccvs:
    case ElementKind::Cccs: {
        if (rest >= t.size()) {
            Error(c.where, Cat({what, ": controlling voltage source missing"}));
            return;
        }
        if (Is(t[rest].text, "poly")) {
            Error(c.where, Cat({what, ": POLY is not supported"}));
            return;
        }
        e.control = Lower(t[rest].text);
        auto g = Number(c.where, t, rest + 1, what);
        if (!g) return;
        e.value = *g;
        ok = !extra(rest + 2);
        break;
    }
    case ElementKind::Vcvs:
    case ElementKind::Vccs: {
        auto g = Number(c.where, t, rest, what);
        if (!g) return;
        e.value = *g;
        ok = !extra(rest + 1);
        break;
    }
    case ElementKind::VSwitch:
    case ElementKind::CSwitch: ok = Switch(c, e); break;
    }
    if (!ok) return;
    elementIndex_.emplace(e.key, net_.elements.size());
    elementWhere_.push_back(c.where);
    net_.elements.push_back(std::move(e));
}

// Sname n+ n- nc+ nc- model [ON|OFF]; Wname n+ n- vname model [ON|OFF].
bool Builder::Switch(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const bool current = e.kind == ElementKind::CSwitch;
    size_t i = e.nodes.size() + 1;
    if (current) {
        if (i >= t.size()) {
            Error(c.where, Cat({what, ": controlling voltage source missing"}));
            return false;
        }
        e.control = Lower(t[i++].text);
    }
    if (i >= t.size() || Valued(t, i)) {
        Error(c.where, Cat({what, ": model name missing"}));
        return false;
    }
    e.model = Lower(t[i].text);
    auto m = net_.switchModels.find(e.model);
    const char *wanted = current ? "CSW" : "SW";
    if (m == net_.switchModels.end() || m->second.current != current) {
        auto type = modelType_.find(e.model);
        if (type == modelType_.end())
            Error(c.where, Cat({what, ": no switch model '", t[i].text, "' (", wanted, ")"}));
        else
            Error(c.where, Cat({what, ": model '", t[i].text, "' is of type ", Upper(type->second), ", not a ",
                                current ? "current" : "voltage", "-controlled switch model (", wanted, ")"}));
        return false;
    }
    for (++i; i < t.size(); ++i) {
        if (Is(t[i].text, "on")) e.on = true;
        else if (Is(t[i].text, "off")) e.on = false;
        else {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "' (ON or OFF expected)"}));
            return false;
        }
    }
    return true;
}

// Kname L1 L2 k. The inductors are looked up once every element is read
// (CheckCouplings): a K line may come before them.
void Builder::CouplingCard(const FlatCard &c) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"coupling '", c.name, "'"});
    if (t.size() < 3) {
        Error(c.where, Cat({what, " needs two inductors and a coupling coefficient"}));
        return;
    }
    Coupling k;
    k.name = c.name;
    k.first = Lower(t[1].text);
    k.second = Lower(t[2].text);
    auto value = Number(c.where, t, 3, what);
    if (!value) return;
    if (t.size() > 4) {
        Error(c.where, Cat({what, ": unexpected '", t[4].text, "'"}));
        return;
    }
    if (!(std::fabs(*value) <= 1.0)) {
        Error(c.where, Cat({what, ": coupling coefficient ", t[3].text, " is outside -1 to 1"}));
        return;
    }
    k.k = *value;
    k.file = diag_.File(c.where.file);
    k.line = c.where.line;
    net_.couplings.push_back(std::move(k));
    couplingWhere_.push_back(c.where);
}

// Rname n+ n- [value] [model] [R=] [TC1= TC2= | TC=a,b] [TCE=] [TEMP=] [DTEMP=]
// [M=] [SCALE=] [L=] [W=], with AC= and NOISY= accepted: they do not act in a
// transient.
bool Builder::Resistor(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    std::optional<double> value, tc1, tc2, tce, temp, dtemp, length, width;
    double m = 1, scale = 1;
    const ResistorModel *model = nullptr;
    for (size_t i = 3; i < t.size();) {
        if (t[i].text == "=") {
            Error(c.where, Cat({what, ": unexpected '='"}));
            return false;
        }
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", t[i].text}));
            if (!v) return false;
            i += 3;
            if (key == "r" || key == "resistance") value = v;
            else if (key == "tc" || key == "tc1") {
                tc1 = v;
                // TC=a,b: the second number is TC2.
                if (i < t.size() && !Valued(t, i)) {
                    if (auto second = ParseSpiceNumber(t[i].text)) {
                        tc2 = second;
                        ++i;
                    }
                }
            } else if (key == "tc2") tc2 = v;
            else if (key == "tce") tce = v;
            else if (key == "temp") temp = v;
            else if (key == "dtemp") dtemp = v;
            else if (key == "m") m = *v;
            else if (key == "scale") scale = *v;
            else if (key == "l") length = v;
            else if (key == "w") width = v;
            else if (key == "ac" || key == "noisy" || key == "noise" || key == "bv_max") {
            } else {
                Error(c.where, Cat({what, ": unknown parameter '", t[i - 3].text, "'"}));
                return false;
            }
            continue;
        }
        const std::string word = Lower(t[i].text);
        auto type = modelType_.find(word);
        if (type != modelType_.end() && model == nullptr) {
            auto r = resistorModels_.find(word);
            if (r == resistorModels_.end()) {
                Error(c.where, Cat({what, ": model '", t[i].text, "' is of type ", Upper(type->second),
                                    ", not a resistor model (R)"}));
                return false;
            }
            model = &r->second;
        } else if (!value && model == nullptr) {
            value = ParseSpiceNumber(t[i].text);
            if (!value) {
                Error(c.where, Cat({what, ": bad value '", t[i].text, "'"}));
                return false;
            }
        } else {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return false;
        }
        ++i;
    }
    double r;
    if (value) {
        r = *value;
    } else if (model != nullptr) {
        const double l = length.value_or(model->length), w = width.value_or(model->width);
        if (model->rsh && l * w * *model->rsh > 0) {
            r = (l - 2 * model->shorten) / (w - 2 * model->narrow) * *model->rsh;
        } else if (model->r) {
            r = *model->r;
        } else {
            Error(c.where, Cat({what, ": no value, and its model gives none (RSH with L and W, or R)"}));
            return false;
        }
    } else {
        Error(c.where, Cat({what, ": value missing"}));
        return false;
    }
    if (!(m > 0) || !(scale > 0)) {
        Error(c.where, Cat({what, ": M and SCALE must be positive"}));
        return false;
    }
    // At the nominal temperature the coefficients change nothing.
    const double device = temp ? *temp : flat_.temperature + dtemp.value_or(0.0);
    const double nominal = model != nullptr && model->tnom ? *model->tnom : flat_.nominal;
    const double factor = TemperatureFactor(device - nominal, tc1 ? *tc1 : model ? model->tc1.value_or(0) : 0,
                                            tc2 ? *tc2 : model ? model->tc2.value_or(0) : 0,
                                            tce ? tce : model ? model->tce : std::nullopt);
    r = r * factor * scale / m;
    if (std::isinf(r)) {
        // SPICE's conductance is 0 then: an open circuit.
        Warn(c.where, Cat({what, ": its resistance is infinite (its width less twice NARROW is 0); "
                                 "left out as an open circuit"}));
        return false;
    }
    if (!std::isfinite(r)) {
        Error(c.where, Cat({what, ": the resistance is not a number (its length and width less SHORT and NARROW are 0)"}));
        return false;
    }
    if (r == 0.0) {
        Error(c.where, Cat({what, ": value must not be zero"}));
        return false;
    }
    e.value = r;
    return true;
}

// Cname n+ n- value [IC=] [M=] [SCALE=] [TC1= TC2=] [TEMP=] [DTEMP=]; Lname
// likewise (M divides L).
bool Builder::Storage(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const bool cap = e.kind == ElementKind::Capacitor;
    std::optional<double> value, temp, dtemp;
    double m = 1, scale = 1, tc1 = 0, tc2 = 0;
    for (size_t i = 3; i < t.size();) {
        if (Is(t[i].text, "ic") && !Valued(t, i)) {
            Error(c.where, Cat({what, ": expected IC=VALUE"}));
            return false;
        }
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", Upper(t[i].text)}));
            if (!v) return false;
            if (key == "ic") e.ic = v;
            else if (key == "m") m = *v;
            else if (key == "scale") scale = *v;
            else if (key == "tc1") tc1 = *v;
            else if (key == "tc2") tc2 = *v;
            else if (key == "temp") temp = v;
            else if (key == "dtemp") dtemp = v;
            else if (key == (cap ? "c" : "l") || key == (cap ? "capacitance" : "inductance")) value = v;
            else {
                Error(c.where, Cat({what, ": unknown parameter '", t[i].text, "'"}));
                return false;
            }
            i += 3;
            continue;
        }
        if (value) {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return false;
        }
        value = Number(c.where, t, i, what);
        if (!value) return false;
        ++i;
    }
    if (!value) {
        Error(c.where, Cat({what, ": value missing"}));
        return false;
    }
    if (!(m > 0) || !(scale > 0)) {
        Error(c.where, Cat({what, ": M and SCALE must be positive"}));
        return false;
    }
    const double device = temp ? *temp : flat_.temperature + dtemp.value_or(0.0);
    const double x = *value * scale * TemperatureFactor(device - flat_.nominal, tc1, tc2, std::nullopt);
    if (x == 0.0) {
        Error(c.where, Cat({what, ": value must not be zero"}));
        return false;
    }
    e.value = cap ? x * m : x / m;
    return true;
}

// AREA times M, which must be positive, and the device's temperature
// against its model's nominal one: the parts work at the nominal one.
bool Builder::AreaAndTemperature(const FlatCard &c, const std::string &what, Element &e, std::optional<double> area,
                                 double m, std::optional<double> temp, std::optional<double> dtemp,
                                 const std::unordered_map<std::string, std::optional<double>> &tnoms) {
    if (!(area.value_or(1) > 0) || !(m > 0)) {
        Error(c.where, Cat({what, ": AREA and M must be positive"}));
        return false;
    }
    e.area = area.value_or(1) * m;
    const double device = temp ? *temp : flat_.temperature + dtemp.value_or(0.0);
    auto tnom = tnoms.find(e.model);
    const double nominal = tnom != tnoms.end() && tnom->second ? *tnom->second : flat_.nominal;
    if (device != nominal) {
        Warn(c.where, Cat({what, ": taken at its nominal ", world::GeneralText(nominal, 6), " degrees C, not at ",
                           world::GeneralText(device, 6)}));
    }
    return true;
}

// Dname n+ n- model [area] [AREA=] [M=] [OFF] [IC=] [TEMP=] [DTEMP=], with the
// geometry of the junction's capacitances (PJ LM WM LP WP) accepted: this
// diode has none.
bool Builder::Diode(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    if (t.size() <= 3 || Valued(t, 3)) {
        Error(c.where, Cat({what, ": model name missing"}));
        return false;
    }
    e.model = Lower(t[3].text);
    std::optional<double> area, temp, dtemp;
    double m = 1;
    for (size_t i = 4; i < t.size();) {
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", Upper(t[i].text)}));
            if (!v) return false;
            if (key == "area") area = v;
            else if (key == "m") m = *v;
            else if (key == "temp") temp = v;
            else if (key == "dtemp") dtemp = v;
            else if (key != "ic" && key != "pj" && key != "lm" && key != "wm" && key != "lp" && key != "wp") {
                Error(c.where, Cat({what, ": unknown parameter '", t[i].text, "'"}));
                return false;
            }
            i += 3;
            continue;
        }
        if (Is(t[i].text, "off")) {
            // A hint for SPICE's operating point; a run starts from rest anyway.
        } else if (auto v = !area ? ParseSpiceNumber(t[i].text) : std::nullopt) {
            area = v;
        } else {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return false;
        }
        ++i;
    }
    return AreaAndTemperature(c, what, e, area, m, temp, dtemp, diodeTnom_);
}

// The numbers of a bipolar transistor's model, in the part's order
// (world.h): SPICE's names and aliases, ngspice's defaults, and what each
// may be. 0 stands for infinity in VAF, VAR, IKF, IKR and VTF.
struct BjtParameter {
    std::string_view names[2];
    double fallback;
    enum Range { Positive, NotNegative, Any, BelowOne } range;
};
constexpr BjtParameter kBjtParameters[WORLD_BJT_PARAMS - 1] = {
    {{"is", ""}, 1e-16, BjtParameter::Positive},    {{"bf", ""}, 100, BjtParameter::Positive},
    {{"br", ""}, 1, BjtParameter::Positive},        {{"nf", ""}, 1, BjtParameter::Positive},
    {{"nr", ""}, 1, BjtParameter::Positive},        {{"vaf", "va"}, 0, BjtParameter::NotNegative},
    {{"var", "vb"}, 0, BjtParameter::NotNegative},  {{"ikf", "ik"}, 0, BjtParameter::NotNegative},
    {{"ikr", ""}, 0, BjtParameter::NotNegative},    {{"ise", ""}, 0, BjtParameter::NotNegative},
    {{"ne", ""}, 1.5, BjtParameter::Positive},      {{"isc", ""}, 0, BjtParameter::NotNegative},
    {{"nc", ""}, 2, BjtParameter::Positive},        {{"cje", ""}, 0, BjtParameter::NotNegative},
    {{"vje", "pe"}, 0.75, BjtParameter::Positive},  {{"mje", "me"}, 0.33, BjtParameter::BelowOne},
    {{"cjc", ""}, 0, BjtParameter::NotNegative},    {{"vjc", "pc"}, 0.75, BjtParameter::Positive},
    {{"mjc", "mc"}, 0.33, BjtParameter::BelowOne},  {{"cjs", "ccs"}, 0, BjtParameter::NotNegative},
    {{"vjs", "ps"}, 0.75, BjtParameter::Positive},  {{"mjs", "ms"}, 0, BjtParameter::BelowOne},
    {{"fc", ""}, 0.5, BjtParameter::BelowOne},      {{"tf", ""}, 0, BjtParameter::NotNegative},
    {{"xtf", ""}, 0, BjtParameter::NotNegative},    {{"vtf", ""}, 0, BjtParameter::NotNegative},
    {{"itf", ""}, 0, BjtParameter::NotNegative},    {{"tr", ""}, 0, BjtParameter::NotNegative},
};

// .model NAME NPN|PNP(...): ngspice's level-1 Gummel-Poon. The series
// resistances and the excess phase are not modelled: given, they are
// warned about and left out. The temperature coefficients act only away
// from TNOM, and the transistor works at its nominal temperature; the
// noise coefficients do nothing in a transient; XCJC splits CJC around a
// base resistance there is none of.
bool Builder::BjtModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pnp) {
    BjtModel m;
    m.name = name;
    m.pnp = pnp;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    m.values.resize(WORLD_BJT_PARAMS);
    for (size_t k = 0; k + 1 < WORLD_BJT_PARAMS; ++k) m.values[k] = kBjtParameters[k].fallback;
    std::optional<double> subs, tnom;
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        for (size_t k = 0; k + 1 < WORLD_BJT_PARAMS; ++k) {
            const BjtParameter &p = kBjtParameters[k];
            if (!Is(key, p.names[0]) && (p.names[1].empty() || !Is(key, p.names[1]))) continue;
            const std::string shownKey = Upper(key);
            switch (p.range) {
            case BjtParameter::Positive:
                if (!(v > 0)) return refuse(Cat({shownKey, " must be positive"}));
                break;
            case BjtParameter::NotNegative:
                if (v < 0) return refuse(Cat({shownKey, " must not be negative"}));
                break;
            case BjtParameter::BelowOne:
                if (v < 0 || v >= 1) return refuse(Cat({shownKey, " must lie in [0, 1)"}));
                break;
            case BjtParameter::Any: break;
            }
            m.values[k] = v;
            return true;
        }
        const std::string k = Lower(key);
        if (k == "subs") {
            if (v != 1 && v != -1) return refuse("SUBS must be 1 (vertical) or -1 (lateral)");
            subs = v;
        } else if (k == "tnom") {
            tnom = v;
        } else if (k == "level") {
            if (v != 1) return refuse(Cat({"level ", world::GeneralText(v, 6), " is not supported (only 1, Gummel-Poon)"}));
        } else if (k == "xcjc" || k == "cdis") {
            if (v < 0 || v > 1) return refuse("XCJC must lie in [0, 1]");
        } else if (k == "xtb" || k == "eg" || k == "xti" || k == "kf" || k == "af") {
            // Temperature and noise: nothing at the nominal temperature in a transient.
        } else if ((k == "rb" || k == "rbm" || k == "irb" || k == "re" || k == "rc" || k == "ptf" || k == "iss") &&
                   v != 0) {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " is not modelled and is left out"}));
        } else if (k != "rb" && k != "rbm" && k != "irb" && k != "re" && k != "rc" && k != "ptf" && k != "iss") {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    });
    if (!ok) return false;
    // ngspice's default: an NPN is vertical, its substrate against the
    // collector; a PNP lateral, against the base.
    m.values[WORLD_BJT_PARAMS - 1] = subs.value_or(pnp ? -1 : 1);
    bjtTnom_[name] = tnom;
    net_.bjtModels[name] = std::move(m);
    return true;
}

// Qname C B E [S] model [area] [AREA=] [M=] [OFF] [IC=VBE,VCE] [TEMP=]
// [DTEMP=]; the substrate is the ground when not written. Whether the
// fourth word is a node or the model is told as the subcircuits' expansion
// tells it (NodeCount).
bool Builder::Bjt(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const int nodes = NodeCount(t);
    const size_t at = static_cast<size_t>(nodes) + 1;
    if (t.size() < 5 || (t.size() <= at) || Valued(t, at) || t[at].text == "=") {
        Error(c.where, Cat({what, " needs three nodes and a model (Q C B E [S] model)"}));
        return false;
    }
    for (int k = 1; k <= nodes; ++k) e.nodes.push_back(NodeName(t[static_cast<size_t>(k)].text));
    if (nodes == 3) e.nodes.push_back("0");
    e.model = Lower(t[at].text);
    std::optional<double> area, temp, dtemp;
    double m = 1;
    for (size_t i = at + 1; i < t.size();) {
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", Upper(t[i].text)}));
            if (!v) return false;
            i += 3;
            if (key == "area") area = v;
            else if (key == "m") m = *v;
            else if (key == "temp") temp = v;
            else if (key == "dtemp") dtemp = v;
            else if (key == "ic") {
                // A start for SPICE's operating point; a run starts from rest.
                if (i < t.size() && ParseSpiceNumber(t[i].text)) ++i;
                Warn(c.where, Cat({what, ": IC is not used (the run starts from rest)"}));
            } else {
                Error(c.where, Cat({what, ": unknown parameter '", t[i - 3].text, "'"}));
                return false;
            }
            continue;
        }
        if (Is(t[i].text, "off")) {
            // A hint for SPICE's operating point; a run starts from rest anyway.
        } else if (auto v = !area ? ParseSpiceNumber(t[i].text) : std::nullopt) {
            area = v;
        } else {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return false;
        }
        ++i;
    }
    return AreaAndTemperature(c, what, e, area, m, temp, dtemp, bjtTnom_);
}

// The independent sources' arguments: DC (with or without "="), a bare value,
// AC and DISTOF1/2 (which do not act in a transient), one transient function,
// and TRNOISE, TRRANDOM and the port settings, which are warned about.
bool Builder::Source(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    bool haveDc = false, haveTran = false;
    std::vector<std::string> ignored;
    for (size_t i = 3; i < t.size();) {
        const std::string_view word = t[i].text;
        auto skipNumbers = [&](size_t most) {
            for (size_t k = 0; k < most && i < t.size() && ParseSpiceNumber(t[i].text); ++k) ++i;
        };
        if (Is(word, "dc")) {
            size_t j = i + 1;
            if (j < t.size() && t[j].text == "=") ++j;
            if (j < t.size() && j == i + 1 && !ParseSpiceNumber(t[j].text)) {
                // "DC" alone before what follows: a DC value of 0.
                haveDc = true;
                i = j;
                continue;
            }
            auto v = Number(c.where, t, j, Cat({what, " DC"}));
            if (!v) return false;
            e.source.dc = *v;
            haveDc = true;
            i = j + 1;
        } else if (Is(word, "ac") || Is(word, "distof1") || Is(word, "distof2")) {
            // Small-signal magnitude and phase; no part of a transient run.
            ++i;
            if (i < t.size() && t[i].text == "=") ++i;
            skipNumbers(2);
        } else if (Is(word, "trnoise") || Is(word, "trrandom")) {
            ++i;
            skipNumbers(8);
            ignored.push_back(Upper(word));
        } else if (Is(word, "portnum") || Is(word, "z0") || Is(word, "pwr") ||
                   (Is(word, "freq") && !ignored.empty())) {
            ++i;
            if (i < t.size() && t[i].text == "=") ++i;
            skipNumbers(1);
            ignored.push_back(Upper(word));
        } else if (Is(word, "sin") || Is(word, "pulse") || Is(word, "pwl") || Is(word, "exp") || Is(word, "sffm") ||
                   Is(word, "am")) {
            if (haveTran) {
                Error(c.where, Cat({what, ": more than one transient function"}));
                return false;
            }
            ++i;
            if (!Function(c, e, i, word)) return false;
            haveTran = true;
        } else if (auto v = (!haveDc && !haveTran) ? ParseSpiceNumber(word) : std::nullopt) {
            e.source.dc = *v;
            haveDc = true;
            ++i;
        } else {
            Error(c.where, Cat({what, ": unexpected '", word, "' (DC, AC or a transient function expected)"}));
            return false;
        }
    }
    if (!ignored.empty()) {
        std::string list;
        for (const std::string &w : ignored) list += (list.empty() ? "" : ", ") + w;
        Warn(c.where, Cat({what, ": ", list, " ignored (the source keeps its DC value and transient function)"}));
    }
    return true;
}

// The arguments of one transient function, from t[i]; i ends after them.
bool Builder::Function(const FlatCard &c, Element &e, size_t &i, std::string_view word) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const std::string fn = Upper(word);
    struct Shape {
        std::string_view name;
        SourceForm::Kind kind;
        size_t least, most;
        const char *needs;  // the required arguments, for the message
    };
    static constexpr Shape kShapes[] = {
        {"SIN", SourceForm::Sin, 2, 6, "VO VA"},       {"PULSE", SourceForm::Pulse, 2, 7, "V1 V2"},
        {"PWL", SourceForm::Pwl, 2, SIZE_MAX, "T1 V1"}, {"EXP", SourceForm::Exp, 2, 6, "V1 V2"},
        {"SFFM", SourceForm::Sffm, 2, 7, "VO VA"},      {"AM", SourceForm::Am, 2, 7, "VA VO"},
    };
    const Shape *shape = nullptr;
    for (const Shape &s : kShapes)
        if (s.name == fn) shape = &s;
    std::vector<double> args;
    while (i < t.size() && args.size() < shape->most && !Valued(t, i)) {
        auto v = ParseSpiceNumber(t[i].text);
        if (!v) break;
        args.push_back(*v);
        ++i;
    }
    if (args.size() < shape->least) {
        Error(c.where, Cat({what, ": ", fn, " needs at least ", shape->needs}));
        return false;
    }
    SourceForm &s = e.source;
    s.kind = shape->kind;
    // Frequencies whose default is 1/TSTOP, given as missing or 0, by argument index.
    auto fromStop = [&](size_t index, std::string_view name) {
        if (args.size() > index && args[index] != 0) return true;
        if (!tstop_) {
            Error(c.where, Cat({what, ": ", fn, " ", name, " not given, and no .tran gives TSTOP for its default 1/TSTOP"}));
            return false;
        }
        if (args.size() <= index) args.resize(index + 1, 0.0);
        args[index] = 1.0 / *tstop_;
        return true;
    };
    switch (shape->kind) {
    case SourceForm::Sin:
        if (!fromStop(2, "FREQ")) return false;
        break;
    case SourceForm::Sffm:
        if (!fromStop(2, "FC")) return false;
        if (args.size() < 4) args.resize(4, 0.0);  // MDI
        if (!fromStop(4, "FS")) return false;
        break;
    case SourceForm::Am:
        if (!fromStop(2, "MF")) return false;
        break;
    case SourceForm::Pwl: {
        if (args.size() % 2 != 0) {
            Error(c.where, Cat({what, ": PWL needs pairs of time and value"}));
            return false;
        }
        for (size_t k = 2; k < args.size(); k += 2)
            if (args[k] < args[k - 2]) {
                Error(c.where, Cat({what, ": PWL times must not decrease (point ", std::to_string(k / 2 + 1), ")"}));
                return false;
            }
        // R= and TD= follow the points.
        while (i < t.size() && Valued(t, i) && (Is(t[i].text, "r") || Is(t[i].text, "td"))) {
            auto v = Number(c.where, t, i + 2, Cat({what, " PWL ", Upper(t[i].text)}));
            if (!v) return false;
            if (Is(t[i].text, "td")) {
                s.delay = *v;
            } else if (*v >= -0.5) {
                // R=-1 asks for no repetition, as in SPICE.
                bool atPoint = false;
                for (size_t k = 0; k < args.size(); k += 2) atPoint = atPoint || args[k] == *v;
                if (!atPoint || *v >= args[args.size() - 2]) {
                    Error(c.where, Cat({what, ": PWL R= must be one of its times before the last"}));
                    return false;
                }
                s.repeat = *v;
            }
            i += 3;
        }
        break;
    }
    default:
        break;
    }
    s.args = std::move(args);
    return true;
}

bool Builder::Directive(const Card &c) {
    const std::vector<Field> &t = c.fields;
    if (Is(t[0].text, "scope")) {
        ScopeLine(c);
    } else if (Is(t[0].text, "param")) {
        ParamLine(c);
    } else {
        Error(c.where, Cat({"unknown directive '*@", t[0].text, "'"}));
        return false;
    }
    return true;
}

void Builder::ScopeLine(const Card &c) {
    const std::vector<Field> &t = c.fields;
    if (t.size() < 4) {
        Error(c.where, "*@scope needs NAME N+ N-");
        return;
    }
    ScopeEntry s;
    s.name = t[1].text;
    s.key = Lower(t[1].text);
    s.nodes[0] = NodeName(t[2].text);
    s.nodes[1] = NodeName(t[3].text);
    s.line = c.where.line;
    if (scopeKeys_.count(s.key)) {
        Error(c.where, Cat({"scope '", s.name, "' defined twice"}));
        return;
    }
    const std::string what = Cat({"scope '", s.name, "'"});
    std::vector<std::string> given;  // each setting once: a second one would silently win
    for (size_t i = 4; i < t.size();) {
        const std::string key = Lower(t[i].text);
        if (std::find(given.begin(), given.end(), key) != given.end()) {
            Error(c.where, Cat({what, ": ", key, " given twice"}));
            return;
        }
        given.push_back(key);
        if (key == "div") { s.div = true; ++i; continue; }
        if (key == "log") { s.logScale = true; ++i; continue; }
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return;
        }
        const std::string_view value = t[i + 2].text;
        auto dial = [&](int most) -> std::optional<int> {
            auto v = ParseSmallInt(value);
            if (!v || *v > most) {
                Error(c.where, Cat({what, ": ", key, " must be a whole number from 0 to ", std::to_string(most)}));
                return std::nullopt;
            }
            return v;
        };
        // The time base and sensitivity also by their value per division
        // (any form but digits alone, which is a position), when it is an
        // entry of the dial's table; others are refused naming the nearest.
        auto entry = [&](int most, int from, double first, std::string_view unit,
                         std::string_view example) -> std::optional<int> {
            if (ParseSmallInt(value)) return dial(most);
            const std::optional<double> v = ParseSpiceNumber(value);
            if (!v || !(*v > 0)) {
                Error(c.where, Cat({what, ": ", key, " must be a position from 0 to ", std::to_string(most),
                                    " or a value per division of its table such as ", example}));
                return std::nullopt;
            }
            int above = -1, below = -1;  // the nearest larger and smaller entries
            for (int p = from; p <= most; ++p) {
                const double e = DialValue(p, from, first);
                if (std::fabs(*v - e) <= 1e-6 * e) return p;
                if (e > *v) above = p;
                else if (below < 0) below = p;
            }
            std::string nearest;
            for (const int p : {above, below})
                if (p >= 0)
                    nearest += Cat({nearest.empty() ? "" : " or ", DialText(DialValue(p, from, first), unit),
                                    " (position ", std::to_string(p), ")"});
            Error(c.where, Cat({what, ": ", key, " ", value, " per division is no entry of its table; the nearest ",
                                above >= 0 && below >= 0 ? "are " : "is ", nearest}));
            return std::nullopt;
        };
        if (key == "timebase") {
            if (!(s.timebase = entry(26, 1, 5.0, "s", "200u"))) return;
        } else if (key == "sensitivity") {
            if (!(s.sensitivity = entry(14, 0, 50.0, "V", "0.5"))) return;
        } else if (key == "position") {
            if (!(s.position = dial(10))) return;
        } else if (key == "end") {
            std::string why;
            const std::optional<std::string> end = EndTimeText(value, Cat({what, ": end"}), why);
            if (!end) {
                Error(c.where, why);
                return;
            }
            s.end = *end;
        } else {
            Error(c.where, Cat({what, ": unknown setting '", t[i].text, "'"}));
            return;
        }
        i += 3;
    }
    scopeKeys_.insert(s.key);
    net_.scopes.push_back(std::move(s));
    scopeWhere_.push_back(c.where);
}

void Builder::ParamLine(const Card &c) {
    const std::vector<Field> &t = c.fields;
    if (t.size() < 2) {
        Error(c.where, "*@param needs INDEX=VALUE");
        return;
    }
    for (size_t i = 1; i < t.size(); i += 3) {
        auto index = ParseSmallInt(t[i].text);
        if (!index || *index > kMaxParamIndex) {
            Error(c.where, Cat({"*@param: index must be a whole number from 0 to ", std::to_string(kMaxParamIndex)}));
            return;
        }
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(c.where, "*@param needs INDEX=VALUE");
            return;
        }
        auto v = Number(c.where, t, i + 2, Cat({"*@param ", t[i].text}));
        if (!v) return;
        net_.params[*index] = *v;
    }
}

// An element with a node that nothing else is wired to carries no current
// there, by Kirchhoff's law: a resistor, a capacitor, an inductor, a diode or
// a voltage source in that place changes nothing else and is left out (with
// a warning), which may leave its other node alone in turn. A current source
// into such a node, and a control pin of E or G on it, stay errors.
void Builder::Prune() {
    std::unordered_set<std::string_view> controls;  // V sources that H or F name
    for (const Element &e : net_.elements)
        if (e.kind == ElementKind::Ccvs || e.kind == ElementKind::Cccs || e.kind == ElementKind::CSwitch)
            controls.insert(e.control);
    // Nodes numbered once, then the pins on each node and the elements on it
    // in flat arrays, so that leaving one out looks again at its other node
    // only, and a large netlist costs a hash per pin rather than a map entry.
    const size_t n = net_.elements.size();
    std::unordered_map<std::string_view, uint32_t> ids;
    ids.reserve(2 * n + 16);
    std::vector<size_t> first(n + 1);  // element k's nodes: node[first[k]] .. node[first[k + 1] - 1]
    std::vector<uint32_t> node;
    node.reserve(2 * n);
    for (size_t k = 0; k < n; ++k) {
        first[k] = node.size();
        for (const std::string &name : net_.elements[k].nodes)
            node.push_back(ids.try_emplace(name, static_cast<uint32_t>(ids.size())).first->second);
    }
    first[n] = node.size();
    std::vector<int> pins(ids.size(), 0);
    for (uint32_t id : node) ++pins[id];
    for (const ScopeEntry &s : net_.scopes)
        for (const std::string &name : s.nodes)
            if (auto it = ids.find(name); it != ids.end()) ++pins[it->second];
    std::vector<size_t> onFirst(ids.size() + 1, 0);
    for (uint32_t id : node) ++onFirst[id + 1];
    for (size_t j = 1; j < onFirst.size(); ++j) onFirst[j] += onFirst[j - 1];
    std::vector<size_t> on(node.size());
    {
        std::vector<size_t> fill(onFirst.begin(), onFirst.end() - 1);
        for (size_t k = 0; k < n; ++k)
            for (size_t j = first[k]; j < first[k + 1]; ++j) on[fill[node[j]]++] = k;
    }
    const auto groundIt = ids.find("0");
    const int64_t ground = groundIt == ids.end() ? -1 : int64_t{groundIt->second};
    std::vector<char> out(n, 0);
    std::vector<size_t> look(n);
    for (size_t k = 0; k < look.size(); ++k) look[k] = look.size() - 1 - k;  // in netlist order
    while (!look.empty()) {
        const size_t k = look.back();
        look.pop_back();
        const Element &e = net_.elements[k];
        const bool passive = e.kind == ElementKind::Resistor || e.kind == ElementKind::Capacitor ||
                             e.kind == ElementKind::Inductor || e.kind == ElementKind::Diode ||
                             e.kind == ElementKind::Ccvs || e.kind == ElementKind::Vcvs ||
                             e.kind == ElementKind::VSwitch || e.kind == ElementKind::CSwitch ||
                             (e.kind == ElementKind::VSource && !controls.count(e.key));
        if (out[k] || !passive) continue;
        for (size_t j = 0; j < 2; ++j) {
            const uint32_t id = node[first[k] + j];
            if (int64_t{id} == ground || pins[id] != 1) continue;
            Warn(elementWhere_[k], Cat({"element '", e.name, "': node '", e.nodes[j],
                                        "' has nothing else on it, so no current flows; the element is left out"}));
            out[k] = 1;
            for (size_t m = first[k]; m < first[k + 1]; ++m)
                if (--pins[node[m]] == 1)
                    for (size_t o = onFirst[node[m]]; o < onFirst[node[m] + 1]; ++o)
                        if (!out[on[o]]) look.push_back(on[o]);
            break;
        }
    }
    size_t kept = 0;
    for (size_t k = 0; k < net_.elements.size(); ++k) {
        if (out[k]) {
            prunedKeys_.insert(net_.elements[k].key);
            continue;
        }
        if (kept != k) {
            net_.elements[kept] = std::move(net_.elements[k]);
            elementWhere_[kept] = elementWhere_[k];
        }
        ++kept;
    }
    if (kept == net_.elements.size()) return;
    net_.elements.resize(kept);
    elementWhere_.resize(kept);
    elementIndex_.clear();
    for (size_t k = 0; k < kept; ++k) elementIndex_.emplace(net_.elements[k].key, k);
}

void Builder::Check() {
    const Where last = flat_.last;
    Prune();
    if (net_.elements.empty()) {
        Error(last, "the netlist has no elements");
        return;
    }
    // Node names point into net_, which no longer changes.
    struct NodeUse {
        int pins = 0;
        bool onElement = false;
    };
    std::unordered_map<std::string_view, NodeUse> nodes;
    nodes.reserve(2 * net_.elements.size());
    for (const auto &e : net_.elements)
        for (const auto &n : e.nodes) {
            NodeUse &u = nodes[n];
            ++u.pins;
            u.onElement = true;
        }
    for (size_t k = 0; k < net_.scopes.size(); ++k) {
        const ScopeEntry &s = net_.scopes[k];
        for (const auto &n : s.nodes) {
            NodeUse &u = nodes[n];
            if (!u.onElement)
                Error(scopeWhere_[k], Cat({"scope '", s.name, "': node '", n, "' is not a node of the circuit"}));
            ++u.pins;
        }
    }
    for (size_t k = 0; k < net_.elements.size(); ++k) {
        const Element &e = net_.elements[k];
        const Where at = elementWhere_[k];
        if (e.kind == ElementKind::Bjt && !net_.bjtModels.count(e.model)) {
            auto type = modelType_.find(e.model);
            if (type == modelType_.end())
                Error(at, Cat({"element '", e.name, "': no transistor model '", e.model, "'"}));
            else
                Error(at, Cat({"element '", e.name, "': model '", e.model, "' is of type ", Upper(type->second),
                               ", not a bipolar transistor model (NPN or PNP)"}));
        }
        if (e.kind == ElementKind::Diode && !net_.models.count(e.model)) {
            auto type = modelType_.find(e.model);
            if (type == modelType_.end())
                Error(at, Cat({"element '", e.name, "': no diode model '", e.model, "'"}));
            else
                Error(at, Cat({"element '", e.name, "': model '", e.model, "' is of type ", Upper(type->second),
                               ", not a diode model (D)"}));
        }
        if (e.kind == ElementKind::Ccvs || e.kind == ElementKind::Cccs || e.kind == ElementKind::CSwitch) {
            auto c = elementIndex_.find(e.control);
            if (c == elementIndex_.end() || net_.elements[c->second].kind != ElementKind::VSource)
                Error(at, Cat({"element '", e.name, "': controlling source '", e.control,
                               "' is not a voltage source of the netlist"}));
        }
        for (const auto &n : e.nodes)
            if (n != "0" && nodes[n].pins == 1)
                Error(at, Cat({"element '", e.name, "': node '", n, "' has only one connection"}));
    }
    auto ground = nodes.find("0");
    if (ground == nodes.end() || !ground->second.onElement) Error(last, "no element is connected to ground (node 0)");
    CheckCouplings();
}

// Each K names two distinct inductors of its own scope (the top level or
// one subcircuit instance), and a pair is coupled once. An inductor left
// out as carrying no current couples nothing: its K goes with it.
void Builder::CheckCouplings() {
    auto scopeOf = [](std::string_view key) {
        const size_t dot = key.rfind('.');
        return dot == std::string_view::npos ? std::string_view() : key.substr(0, dot + 1);
    };
    std::unordered_map<std::string, int> pairs;  // "first second" -> the line coupling them
    std::unordered_map<std::string, int> names;  // -> the line defining it
    size_t kept = 0;
    for (size_t n = 0; n < net_.couplings.size(); ++n) {
        Coupling &k = net_.couplings[n];
        const Where at = couplingWhere_[n];
        const std::string what = Cat({"coupling '", k.name, "'"});
        const std::string key = Lower(k.name);
        if (auto first = names.find(key); first != names.end()) {
            Error(at, Cat({what, " defined twice (first on line ", std::to_string(first->second), ")"}));
            continue;
        }
        names.emplace(key, at.line);
        bool ok = true, pruned = false;
        for (const std::string *l : {&k.first, &k.second}) {
            auto e = elementIndex_.find(*l);
            if (e == elementIndex_.end()) {
                if (prunedKeys_.count(*l)) {
                    pruned = true;
                    continue;
                }
                Error(at, Cat({what, ": inductor '", *l, "' not found"}));
                ok = false;
            } else if (net_.elements[e->second].kind != ElementKind::Inductor) {
                Error(at, Cat({what, ": '", net_.elements[e->second].name, "' is not an inductor"}));
                ok = false;
            } else if (scopeOf(*l) != scopeOf(key)) {
                Error(at, Cat({what, ": inductor '", net_.elements[e->second].name,
                               "' is not of the coupling's own circuit or subcircuit instance"}));
                ok = false;
            }
        }
        if (ok && k.first == k.second) {
            Error(at, Cat({what, ": an inductor cannot be coupled with itself"}));
            ok = false;
        }
        if (!ok) continue;
        if (pruned) {
            Warn(at, Cat({what, ": an inductor it names is left out, so it couples nothing"}));
            continue;
        }
        const std::string pair = k.first < k.second ? k.first + " " + k.second : k.second + " " + k.first;
        if (auto first = pairs.find(pair); first != pairs.end()) {
            Error(at, Cat({what, ": '", k.first, "' and '", k.second, "' are coupled already (line ",
                           std::to_string(first->second), ")"}));
            continue;
        }
        pairs.emplace(pair, at.line);
        if (kept != n) {
            net_.couplings[kept] = std::move(k);
            couplingWhere_[kept] = at;
        }
        ++kept;
    }
    net_.couplings.resize(kept);
    couplingWhere_.resize(kept);
}

}  // namespace

Netlist Build(Flat flat, const std::string &file, Diagnostics &diag) { return Builder(flat, file, diag).Run(); }

}  // namespace host::reader
