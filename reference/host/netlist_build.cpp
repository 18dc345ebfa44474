// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_build.hpp"

#include "netlist_builder.hpp"

#include <world.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace host::reader {
namespace build {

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

}  // namespace build


Netlist Build(Flat flat, const std::string &file, Diagnostics &diag) { return build::Builder(flat, file, diag).Run(); }

}  // namespace host::reader
