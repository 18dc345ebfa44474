// SPDX-License-Identifier: GPL-3.0-or-later
// The cards of behavioural sources: B with V= or I=, E and G with VALUE,
// TABLE or POLY, F and H with POLY, and a resistor whose value names the
// circuit (a current of V(n+,n-) over that value). Each becomes one
// Behavioural element: its compiled expression and, after n+ n-, the node
// pairs of the voltages it names.
#include "netlist_behave.hpp"
#include "netlist_builder.hpp"

#include <behave.hpp>

#include <algorithm>
#include <cmath>

namespace host::reader::build {
namespace {

// Fills the element from a compiled expression.
void Take(Element &e, const Behaviour &b, bool current, const std::string &text) {
    // Only the operations are copied here; the header of the program is not part of this code.
    e.behaviour.code = b.code;
    // A depth of 0, the default of Behaviour, is raised to 1, so an element always asks for at
    // least one stack cell.
    e.behaviour.stack = std::max(b.stack, 1);
    e.behaviour.current = current;
    e.behaviour.currents = b.currents;
    e.behaviour.text = text;
    // Appends to the nodes, so n+ and n- must already be in place. Controlling pair k then sits at
    // nodes 2+2k and 3+2k, in the order of b.voltages; reordering either list would make the code
    // read the wrong voltage.
    for (const auto &[a, c] : b.voltages) {
        e.nodes.push_back(a);
        e.nodes.push_back(c);
    }
}

}  // namespace

// Turns one flat card into a Behavioural element: the two output nodes first, then a branch by the
// element's letter, each of which obtains a Behaviour, hands it to Take and returns true. A false
// return means the card was refused and e may be only partly filled.
bool Builder::BehaviouralCard(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", c.name, "'"});
    const char kind = LowerChar(t[0].text[0]);
    if (t.size() < 3) {
        Error(c.where, Cat({what, ": ", t.size() < 2 ? "first" : "second", " node missing"}));
        return false;
    }
    // Assigned, not appended, so the list holds exactly n+ and n- when Take adds the controlling
    // pairs.
    e.nodes = {NodeName(t[1].text), NodeName(t[2].text)};
    // Returns false so that a branch can report and leave in one statement; expressionAt drops
    // that value and returns nullopt instead.
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({what, ": ", why}));
        return false;
    };
    auto compile = [&](const std::string &text, std::optional<Behaviour> &out) {
        std::string why;
        out = Compile(text, why);
        if (!out) return refuse(Cat({"{", text, "}: ", why}));
        return true;
    };
    // One expression after "=": {...}, '...' or a plain number.
    auto expressionAt = [&](size_t k, std::string_view key) -> std::optional<std::string> {
        if (k >= t.size()) {
            refuse(Cat({key, "= needs an expression"}));
            return std::nullopt;
        }
        // A plain number is accepted and compiled like an expression, so V=5 works, while a bare
        // word such as V=foo is refused with a hint about the braces.
        if (!t[k].expression && !ParseSpiceNumber(t[k].text)) {
            refuse(Cat({key, "=: write the expression in braces, ", key, "={...}"}));
            return std::nullopt;
        }
        return t[k].text;
    };

    // TC1= and TC2= scale the value by SPICE's temperature factor, 1 at
    // the nominal temperature.
    std::optional<double> tc1, tc2;
    // Three outcomes: nullopt for a bad number, false when the field is no temperature term (k
    // unchanged), true when it was taken and k moved past key, "=" and value. Callers must test
    // presence before value, since !tc is about presence alone.
    auto temperatureTerm = [&](size_t &k) -> std::optional<bool> {
        const std::string key = Lower(t[k].text);
        if ((key != "tc1" && key != "tc2") || k + 2 >= t.size() || t[k + 1].text != "=") return false;
        auto v = Number(c.where, t, k + 2, Cat({what, " ", Upper(key)}));
        if (!v) return std::nullopt;
        (key == "tc1" ? tc1 : tc2) = *v;
        k += 3;
        return true;
    };
    // Must run after Take, which overwrites the code and the stack depth.
    auto scale = [&](Element &el, bool divide) {
        if (!tc1 && !tc2) return;
        const double f = TemperatureFactor(flat_.temperature - flat_.nominal, tc1.value_or(0), tc2.value_or(0), std::nullopt);
        // In postfix the expression's result is already on the stack; the factor is pushed and the
        // two are multiplied. A resistance is in the divisor, so its current takes the inverse: a
        // factor of 1.25 multiplies the current by 0.8.
        el.behaviour.code.insert(el.behaviour.code.end(), {world::behave::kConst, divide ? 1 / f : f, world::behave::kMul});
        // The pushed factor lies above the result, which needs two cells.
        el.behaviour.stack = std::max(el.behaviour.stack, 2);
    };

    if (kind == 'b') {
        std::optional<std::string> text;
        bool current = false;
        // The loop has no step of its own, as each branch moves k. TC terms may stand before or
        // after the output, because they are only applied once the loop is done.
        for (size_t k = 3; k < t.size();) {
            const std::string key = Lower(t[k].text);
            if (auto tc = temperatureTerm(k); !tc) return false;
            else if (*tc) continue;
            if ((key != "v" && key != "i") || k + 1 >= t.size() || t[k + 1].text != "=") {
                // tc1=, temp= and the like are for other simulators' B sources.
                return refuse(Cat({"unexpected '", t[k].text, "' (B takes V={expr} or I={expr})"}));
            }
            // Repeating the same key is refused here too.
            if (text) return refuse("B takes one of V= and I=, not both");
            text = expressionAt(k + 2, Upper(key));
            if (!text) return false;
            current = key == "i";
            k += 3;
        }
        if (!text) return refuse("B needs V={expr} or I={expr}");
        std::optional<Behaviour> b;
        if (!compile(*text, b)) return false;
        Take(e, *b, current, *text);
        scale(e, false);
        return true;
    }

    // G and F drive a current, E and H a voltage; B has already chosen by its key.
    const bool currentOut = kind == 'g' || kind == 'f' || kind == 'r';
    if (kind == 'r') {
        // R={f}: i = V(n+,n-)/f, whatever the value field is called.
        size_t k = 3;
        if (k < t.size() && !t[k].expression && k + 1 < t.size() && t[k + 1].text == "=") k += 2;
        if (k >= t.size() || !t[k].expression) return refuse("expected the resistance {expr}");
        const size_t at = k;
        // Only temperature terms may follow the resistance; each moves k on by three fields.
        for (++k; k < t.size();) {
            if (auto tc = temperatureTerm(k); !tc) return false;
            else if (!*tc) return refuse(Cat({"unexpected '", t[k].text, "' after a resistance that names the circuit"}));
        }
        // The inner parentheses keep the divisor whole: with {1+v(c)}, the text without them would
        // divide by 1 and then add v(c).
        const std::string text = Cat({"(v(", e.nodes[0], ",", e.nodes[1], ")/(", t[at].text, "))"});
        std::optional<Behaviour> b;
        if (!compile(text, b)) return false;
        Take(e, *b, true, text);
        scale(e, true);
        return true;
    }

    const std::string form = Lower(t[3].text);
    // VOL= (E) and CUR= (G) are ngspice's other names of VALUE=.
    if (form == "value" || form == "vol" || form == "cur") {
        size_t k = 4;
        // The "=" is optional, so VALUE {expr} and VALUE={expr} both work.
        if (k < t.size() && t[k].text == "=") ++k;
        auto text = expressionAt(k, Upper(form));
        if (!text) return false;
        if (k + 1 < t.size()) return refuse(Cat({"unexpected '", t[k + 1].text, "'"}));
        std::optional<Behaviour> b;
        if (!compile(*text, b)) return false;
        Take(e, *b, currentOut, *text);
        return true;
    }
    if (form == "table") {
        if (t.size() < 5 || !t[4].expression) return refuse("TABLE needs {expr} = (x1,y1) (x2,y2) ...");
        size_t k = 5;
        if (k < t.size() && t[k].text == "=") ++k;
        std::vector<double> points;
        for (; k < t.size(); ++k) {
            auto v = ParseSpiceNumber(t[k].text);
            if (!v || !std::isfinite(*v)) return refuse(Cat({"TABLE: bad value '", t[k].text, "'"}));
            points.push_back(*v);
        }
        if (points.size() < 2 || points.size() % 2 != 0) return refuse("TABLE needs pairs (x,y), at least one");
        // Compares each x with the one before. Points 0,0 1,5 1,7 pass at m=2 and fail at m=4, as
        // equal x values are refused too.
        for (size_t m = 2; m < points.size(); m += 2)
            if (!(points[m] > points[m - 2]))
                return refuse(Cat({"TABLE: the x values must rise (", world::GeneralText(points[m - 2], 6), " then ",
                                   world::GeneralText(points[m], 6), ")"}));
        std::optional<Behaviour> b;
        if (!compile(t[4].text, b)) return false;
        // Works on the compiled expression, so it has to come between compile and Take.
        ApplyTable(*b, points);
        std::string text = Cat({"table(", t[4].text, ")"});
        Take(e, *b, currentOut, text);
        return true;
    }
    // POLY(n): E and G n node pairs, F and H n V sources, then the coefficients.
    const bool byCurrent = kind == 'f' || kind == 'h';
    if (t.size() < 5) return refuse("POLY needs its dimension, POLY(n)");
    const auto n = ParseSmallInt(t[4].text);
    if (!n || *n < 1 || *n > world::behave::kMaxControls)
        return refuse(Cat({"POLY(", t[4].text, "): the dimension must be a whole number from 1 to ",
                           std::to_string(world::behave::kMaxControls)}));
    // POLY(2) on E reads four node fields, 5 to 8, and its coefficients start at field 9; on F it
    // reads two sources and they start at 7.
    const size_t names = static_cast<size_t>(*n) * (byCurrent ? 1 : 2);
    if (t.size() < 5 + names)
        return refuse(Cat({"POLY(", t[4].text, ") needs ", std::to_string(names), byCurrent ? " controlling sources" : " controlling nodes"}));
    std::vector<double> coefficients;
    for (size_t k = 5 + names; k < t.size(); ++k) {
        auto v = ParseSpiceNumber(t[k].text);
        if (!v || !std::isfinite(*v)) return refuse(Cat({"POLY: bad coefficient '", t[k].text, "'"}));
        coefficients.push_back(*v);
    }
    if (coefficients.empty()) return refuse("POLY needs its coefficients");
    if (coefficients.size() > 4096) return refuse("POLY: more than 4096 coefficients");
    // The polynomial's code knows its controls only by index, so the loop below must add the names
    // in card order, control 0 first.
    Behaviour b = Polynomial(*n, coefficients, byCurrent);
    std::string text = Cat({"poly(", t[4].text, ")"});
    for (size_t k = 0; k < static_cast<size_t>(*n); ++k) {
        if (byCurrent) {
            b.currents.push_back(Lower(t[5 + k].text));
            text += Cat({" i(", b.currents.back(), ")"});
        } else {
            b.voltages.emplace_back(NodeName(t[5 + 2 * k].text), NodeName(t[6 + 2 * k].text));
            text += Cat({" v(", b.voltages.back().first, ",", b.voltages.back().second, ")"});
        }
    }
    // Comes after the loop because Take copies the names gathered there.
    Take(e, b, currentOut, text);
    return true;
}

}  // namespace host::reader::build
