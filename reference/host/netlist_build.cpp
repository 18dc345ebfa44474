// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_build.hpp"

#include "circuit_checks.hpp"
#include "netlist_behave.hpp"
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

// Turns the flattened cards into a Netlist, in an order the later steps lean on. The commands come
// first, because a source's default frequency needs the stop time of .tran. The models follow,
// because elements look them up by lower-cased name. Elements and directives come next, and the
// checks of the whole circuit run last on the collected lists. A refused card is told to the
// diagnostics and left out while reading goes on, so one run can report several errors. The lists
// of places grow in step with the lists they describe.
Netlist Builder::Run() {
    // What was flattened of a netlist over a budget is no circuit to check.
    if (flat_.stopped) return std::move(net_);
    for (const Card &c : flat_.commands) Command(c);
    for (const FlatCard &m : flat_.models) Model(m);
    // The number of cards is an upper bound: K cards go to the couplings, and refused cards are
    // not added.
    net_.elements.reserve(flat_.elements.size());
    elementWhere_.reserve(flat_.elements.size());
    elementIndex_.reserve(flat_.elements.size());
    for (const FlatCard &e : flat_.elements) ElementCard(e);
    for (const Card &d : flat_.directives) Directive(d);
    // Runs after the last directive, when names used ahead of their cards can be looked up. The
    // place lists are passed along so that a finding can be told at the card it belongs to.
    CheckReadCircuit({net_, elementWhere_, scopeWhere_, couplingWhere_, elementIndex_, modelType_, flat_.last}, diag_);
    return std::move(net_);
}

void Builder::Command(const Card &c) {
    const std::string_view cmd = c.fields[0].text;
    if (Is(cmd, ".options") || Is(cmd, ".option") || Is(cmd, ".opt")) {
        Options(c);
    } else if (Is(cmd, ".tran")) {
        // TSTOP gives the defaults of SIN's FREQ and of SFFM's and AM's frequencies.
        auto stop = c.fields.size() >= 3 ? ParseSpiceNumber(c.fields[2].text) : std::nullopt;
        // Field 2 is TSTOP, after the command and TSTEP. A stop time that is unreadable, zero or
        // negative leaves both copies as they were; Function later divides 1 by this value.
        if (stop && *stop > 0) tstop_ = net_.tstop = stop;
        // Without `uic` SPICE starts the transient from the DC operating point.
        bool uic = false;
        for (size_t i = 1; i < c.fields.size(); ++i) uic = uic || Is(c.fields[i].text, "uic");
        // Written for each .tran, even when its TSTOP could not be read, so the last .tran
        // decides.
        net_.options[WORLD_PARAM_OPERATING_POINT] = uic ? 0.0 : 1.0;
    } else if (Is(cmd, ".if") || Is(cmd, ".elseif") || Is(cmd, ".else") || Is(cmd, ".endif")) {
        Error(c.where, Cat({"'", cmd, "' is not supported"}));
    }
    // .ic, .print, .op and the like are the simulator's; skipped.
}

// The tolerances of the error control; every other option is SPICE's alone.
void Builder::Options(const Card &c) {
    // An option that is not in this table matches no row and is passed over without a message.
    static constexpr std::pair<std::string_view, int> kTolerances[] = {
        {"reltol", WORLD_PARAM_RELTOL}, {"abstol", WORLD_PARAM_ABSTOL}, {"vntol", WORLD_PARAM_VNTOL},
        {"trtol", WORLD_PARAM_TRTOL},   {"chgtol", WORLD_PARAM_CHGTOL}};
    const std::vector<Field> &t = c.fields;
    // The step depends on the form: a bare flag takes one field, NAME = VALUE takes three. In
    // ".options noacct reltol=1e-4" the index goes from 1 to 2, then from 2 to 5, which ends the
    // loop.
    for (size_t i = 1; i < t.size();) {
        const std::string_view key = t[i].text;
        // Asks for the value's field as well as the "=", so "reltol=" at the end of the card
        // counts as having no value.
        const bool valued = i + 2 < t.size() && t[i + 1].text == "=";
        for (const auto &[name, entry] : kTolerances) {
            if (!Is(key, name)) continue;
            if (!valued) {
                Error(c.where, Cat({".options: ", key, " needs a value"}));
                return;
            }
            auto v = Number(c.where, t, i + 2, Cat({".options ", key}));
            if (!v) return;
            // Written as a negated comparison so that a NaN is refused too. Tolerances stored
            // earlier from the same card stay in force after a refusal.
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
    // Model names share one space whatever their type, so a diode and a transistor model cannot
    // have the same name. The first definition stays and the second is dropped.
    if (modelType_.count(name) || net_.models.count(name) || resistorModels_.count(name) ||
        net_.bjtModels.count(name) || net_.jfetModels.count(name) ||
        net_.mosModels.count(name)) {
        Error(c.where, Cat({"model '", shown, "' defined twice"}));
        return;
    }
    // A model whose card is refused is no model at all: its elements say so.
    if (type == "d") {
        if (DiodeModelCard(c, name, shown)) modelType_[name] = type;
    } else if (type == "npn" || type == "pnp") {
        if (BjtModelCard(c, name, shown, type == "pnp")) modelType_[name] = type;
    } else if (type == "njf" || type == "pjf") {
        if (JfetModelCard(c, name, shown, type == "pjf")) modelType_[name] = type;
    } else if (type == "nmos" || type == "pmos") {
        if (MosModelCard(c, name, shown, type == "pmos")) modelType_[name] = type;
    } else if (type == "r" || type == "res") {
        if (ResistorModelCard(c, name, shown)) modelType_[name] = type;
    } else if (type == "sw" || type == "csw") {
        if (SwitchModelCard(c, name, shown, type == "csw")) modelType_[name] = type;
    } else {
        // The type is recorded though the model is not read. An element that names it can then be
        // told the type it found, and a second card of that name is still a duplicate.
        modelType_[name] = type;
        Warn(c.where, Cat({"model '", shown, "' of type '", c.fields[2].text, "' ignored"}));
    }
}

// Reads one element card: finds its kind from the first letter, refuses a name already taken,
// reads the nodes, and hands the rest to the reader of that kind. The element is built in a local
// and joins the netlist at the end, so a refused card leaves no trace and its name stays free.
void Builder::ElementCard(const FlatCard &c) {
    const std::vector<Field> &t = c.fields;
    const std::string &name = c.name;
    const char kind = LowerChar(t[0].text[0]);
    // Couplings are kept in their own list and their names do not enter elementIndex_, so they
    // leave before the element is set up.
    if (kind == 'k') {
        CouplingCard(c);
        return;
    }
    Element e;
    e.name = name;
    e.key = Lower(name);
    e.file = diag_.File(c.where.file);
    e.line = c.where.line;
    // The position of a letter here is the index into kOf below, so the two must be changed
    // together. For example 'd' is at 5, and kOf[5] is Diode.
    static constexpr std::string_view kKinds = "rclvidhfegswqjm";
    const size_t at = kKinds.find(kind);
    const bool behavioural = IsBehaviouralCard(t);
    if (at == std::string_view::npos && !behavioural) {
        Error(c.where, Cat({"element '", name, "': type '", t[0].text.substr(0, 1), "' is not supported"}));
        return;
    }
    static constexpr ElementKind kOf[] = {ElementKind::Resistor, ElementKind::Capacitor, ElementKind::Inductor,
                                          ElementKind::VSource,  ElementKind::ISource,   ElementKind::Diode,
                                          ElementKind::Ccvs,     ElementKind::Cccs,      ElementKind::Vcvs,
                                          ElementKind::Vccs,     ElementKind::VSwitch,  ElementKind::CSwitch,
                                          ElementKind::Bjt,      ElementKind::Jfet,
                                          ElementKind::Mosfet};
    // A behavioural card is told by its fields and not by its letter, so its letter may be absent
    // from kKinds. The test must come before kOf[at], since at can then be npos.
    e.kind = behavioural ? ElementKind::Behavioural : kOf[at];
    // The key is lower-cased, so R1 and r1 are the same element. The index holds accepted
    // elements, which makes the place in the message that of the first accepted card.
    if (auto first = elementIndex_.find(e.key); first != elementIndex_.end()) {
        const Where w = elementWhere_[first->second];
        const std::string place = w.file == c.where.file ? std::to_string(w.line)
                                                          : Cat({diag_.File(w.file), ":", std::to_string(w.line)});
        Error(c.where, Cat({"element '", name, "' defined twice (first on line ", place, ")"}));
        return;
    }
    // These readers get the element before its nodes are filled in, because the number of nodes is
    // not fixed by the letter: Bjt, for one, takes three or four and pushes them itself.
    if (e.kind == ElementKind::Bjt || e.kind == ElementKind::Jfet || e.kind == ElementKind::Mosfet || behavioural) {
        const bool read = behavioural                   ? BehaviouralCard(c, e)
                          : e.kind == ElementKind::Bjt  ? Bjt(c, e)
                          : e.kind == ElementKind::Jfet ? Jfet(c, e)
                                                        : Mosfet(c, e);
        if (!read) return;
        // The size before the push is the index the new element will have. The three steps belong
        // together, or elementWhere_ and elementIndex_ would point at the wrong element.
        elementIndex_.emplace(e.key, net_.elements.size());
        elementWhere_.push_back(c.where);
        net_.elements.push_back(std::move(e));
        return;
    }
    const bool fourNodes = e.kind == ElementKind::Vcvs || e.kind == ElementKind::Vccs || e.kind == ElementKind::VSwitch;
    const size_t nodes = fourNodes ? 4 : 2;
    // An E or G card for which NodeCount finds two nodes is not in the plain form with four. If
    // field 5 is a number and another field follows, as in "E1 a b c d 2 x", the surplus "x" is
    // blamed; otherwise the word after the two nodes is.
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
        // The size counts the name, so with one node written it is 2 and kOrdinal[1] says
        // "second". The size is at most the number of nodes here, which keeps the index within the
        // four words.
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
    // The first field after the nodes: 3 for two nodes, 5 for four.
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
    case ElementKind::Bjt:
    case ElementKind::Jfet: break;  // read above
    case ElementKind::Mosfet: break;  // read above
    case ElementKind::Behavioural: break;  // read above
    case ElementKind::Ccvs:
    case ElementKind::Cccs: {
        // H and F cards are n+ n- source gain, so the source's name is at field 3, the gain at 4,
        // and a field 5 is refused. The name is lower-cased to match the elements' keys; whether
        // such a source exists is not asked here, as its card may come later.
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
    // The readers have told the reason themselves, so nothing is added here.
    if (!ok) return;
    elementIndex_.emplace(e.key, net_.elements.size());
    elementWhere_.push_back(c.where);
    net_.elements.push_back(std::move(e));
}

// False means an unknown directive. A known one returns true even when its line was refused, and
// Run does not use the result.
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

// Reads one instrument line into a local ScopeEntry and stores it after its last setting has been
// accepted. An error on the way returns at once, so no half-set scope reaches the netlist and its
// name can still be used.
void Builder::ScopeLine(const Card &c) {
    const std::vector<Field> &t = c.fields;
    if (t.size() < 4) {
        Error(c.where, "*@scope needs NAME N+ N-");
        return;
    }
    ScopeEntry s;
    s.name = t[1].text;
    s.key = Lower(t[1].text);
    // Both forms of a node are kept: the one NodeName gives and the spelling on the line.
    s.nodes[0] = NodeName(t[2].text);
    s.nodes[1] = NodeName(t[3].text);
    s.written[0] = t[2].text;
    s.written[1] = t[3].text;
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
        // A position on a dial, from 0 to `most`. ParseSmallInt takes digits alone, so a sign or a
        // decimal point is refused as well.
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
            // Digits alone are a position: "sensitivity=5" is position 5, which stands for 1 V,
            // while "5.0" is looked up as 5 V and gives position 3.
            if (ParseSmallInt(value)) return dial(most);
            const std::optional<double> v = ParseSpiceNumber(value);
            if (!v || !(*v > 0)) {
                Error(c.where, Cat({what, ": ", key, " must be a position from 0 to ", std::to_string(most),
                                    " or a value per division of its table such as ", example}));
                return std::nullopt;
            }
            // The table falls as p rises, so `above` ends as the last entry larger than the value
            // and `below` keeps the first smaller one. For a sensitivity of 0.3 they are 6 (0.5 V)
            // and 7 (0.2 V).
            int above = -1, below = -1;  // the nearest larger and smaller entries
            for (int p = from; p <= most; ++p) {
                const double e = DialValue(p, from, first);
                // The entries are computed with pow, so they are compared within one part in a
                // million and not for equality.
                if (std::fabs(*v - e) <= 1e-6 * e) return p;
                if (e > *v) above = p;
                else if (below < 0) below = p;
            }
            std::string nearest;
            // Beyond an end of the table one of the two stays -1 and is skipped, and the message
            // names a single entry.
            for (const int p : {above, below})
                if (p >= 0)
                    nearest += Cat({nearest.empty() ? "" : " or ", DialText(DialValue(p, from, first), unit),
                                    " (position ", std::to_string(p), ")"});
            Error(c.where, Cat({what, ": ", key, " ", value, " per division is no entry of its table; the nearest ",
                                above >= 0 && below >= 0 ? "are " : "is ", nearest}));
            return std::nullopt;
        };
        if (key == "timebase") {
            // The table starts at position 1, so position 0 has no value per division and can be
            // given as a digit alone.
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
    // Each pair takes three fields, INDEX, "=" and VALUE. Pairs are stored as they are read: those
    // before a bad one stay, and an index given again takes the later value.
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

}  // namespace build


// The builder keeps references to flat and diag. The by-value parameter lives until Run has
// returned, so the reference to it holds for the whole build.
Netlist Build(Flat flat, const std::string &file, Diagnostics &diag) { return build::Builder(flat, file, diag).Run(); }

}  // namespace host::reader
