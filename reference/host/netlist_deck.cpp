// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_deck.hpp"

#include "netlist.hpp"
#include "netlist_flatten.hpp"

namespace host::reader {
namespace {

// Returns the rest of the card as written, with its leading blank: ".param a=1 b=2" gives " a=1
// b=2". It reads the raw text rather than the split fields, since SplitAssignments and Evaluate
// take whole text. The view points into card.text, so the card must outlive it.
std::string_view AfterCommand(const Card &card) {
    std::string_view t = Trim(card.text);
    size_t i = 0;
    while (i < t.size() && !IsSpace(t[i])) ++i;
    return t.substr(i);
}

bool IsOptions(std::string_view command) {
    return Is(command, ".options") || Is(command, ".option") || Is(command, ".opt");
}

// .temp T and .options TEMP= / TNOM= of the top level.
void ReadTemperatures(Deck &deck, Diagnostics &diag) {
    for (const Card &card : deck.top) {
        if (card.directive) continue;
        // f[0] exists because ReadDeck drops cards without fields before it stores any.
        const std::vector<Field> &f = card.fields;
        if (Is(f[0].text, ".temp")) {
            // A missing value and an unreadable one both end as nullopt and share one error.
            auto t = f.size() >= 2 ? ParseSpiceNumber(f[1].text) : std::nullopt;
            if (!t) {
                diag.Error(card.where, ".temp needs a temperature in degrees Celsius");
                continue;
            }
            if (f.size() > 2) diag.Warn(card.where, ".temp: only the first temperature is used");
            // A later card overwrites an earlier one, so the last readable temperature stands.
            deck.temperature = *t;
        } else if (IsOptions(f[0].text)) {
            // Name, "=" and value are three fields, hence the i + 2 bound: ".options temp = 50"
            // has four fields and matches at i = 1. Other options are stepped over field by field.
            for (size_t i = 1; i + 2 < f.size(); ++i) {
                if (f[i + 1].text != "=" || !(Is(f[i].text, "temp") || Is(f[i].text, "tnom"))) continue;
                auto t = ParseSpiceNumber(f[i + 2].text);
                if (!t) {
                    diag.Error(card.where, Cat({".options: ", f[i].text, " needs a temperature in degrees Celsius"}));
                    continue;
                }
                (Is(f[i].text, "temp") ? deck.temperature : deck.nominal) = *t;
            }
        }
    }
}

// Builds a definition from its .subckt header. When ok comes back false the result is only partly
// filled, but the caller still stacks it so that the matching .ends has something to close.
Subcircuit Definition(const Card &card, Diagnostics &diag, bool &ok) {
    Subcircuit def;
    def.where = card.where;
    std::vector<Field> head;
    std::string assignments;
    SplitParameters(card, head, assignments);
    // At least two fields are required here, which also keeps head.size() - 2 below from wrapping
    // round.
    ok = head.size() >= 2 && !head[1].expression;
    if (!ok) {
        diag.Error(card.where, ".subckt needs a name");
        // Stands in for the name in later messages about this definition.
        def.shown.assign(1, '?');
        return def;
    }
    def.shown = head[1].text;
    // The lower-case form is the lookup key; shown keeps the spelling of the card for messages.
    def.name = Lower(def.shown);
    NameIndex named;
    named.Reserve(head.size() - 2);
    const auto pinAt = [&](size_t i) -> std::string_view { return def.pins[i]; };
    for (size_t i = 2; i < head.size(); ++i) {
        const std::string pin = NodeName(head[i].text);
        // Insert gives back the position it was offered when the name is new, otherwise the one
        // already held. For pins a b a, the third is offered 2 and gets 0, so it is a repeat.
        // Ground skips the test and may appear more than once.
        const bool twice = !head[i].expression && pin != "0" && named.Insert(pin, def.pins.size(), pinAt) != def.pins.size();
        // A pin named 0 is ground inside, as the node 0 is everywhere.
        if (head[i].expression || twice) {
            diag.Error(card.where, Cat({"subcircuit '", def.shown, "': ",
                                        twice ? "pin '" + head[i].text + "' named twice"
                                              : "'" + head[i].text + "' cannot be a pin"}));
            ok = false;
            return def;
        }
        // The pin must land at the position it was just indexed under, so nothing may be added to
        // pins between the Insert and this line.
        def.pins.push_back(pin);
    }
    std::string why;
    // Defaults are only split here, not evaluated.
    if (!SplitAssignments(assignments, def.defaults, why)) {
        diag.Error(card.where, Cat({"subcircuit '", def.shown, "': ", why}));
        ok = false;
    }
    for (const Assignment &a : def.defaults)
        if (a.function) {
            diag.Error(card.where, Cat({"subcircuit '", def.shown, "': parameter '", a.name, "' cannot take arguments"}));
            ok = false;
        }
    return def;
}

}  // namespace

// Takes nested definitions apart with a work list instead of recursion, so deep nesting cannot use
// up the stack. If this one holds B and C, and C holds D, the list goes B C, then B D, then B,
// then empty.
Subcircuit::~Subcircuit() {
    std::vector<Subcircuit> pending = std::move(local);
    while (!pending.empty()) {
        std::vector<Subcircuit> inner = std::move(pending.back().local);
        pending.pop_back();  // its own list is empty now: nothing below it to destroy
        for (Subcircuit &d : inner) pending.push_back(std::move(d));
    }
}

// The index must have been built over this same vector. The pointer returned goes stale once defs
// grows or is moved from.
const Subcircuit *FindDefinition(const std::vector<Subcircuit> &defs, const NameIndex &index, std::string_view name) {
    const size_t at =
        index.Find(name, [&](size_t i) { return i < defs.size() ? std::string_view(defs[i].name) : std::string_view(); });
    return at != NameIndex::npos ? &defs[at] : nullptr;
}

// Cuts a card into its leading fields and the text of its NAME=VALUE list. "x1 a b amp w = 2 l=1"
// gives the head x1 a b amp and the assignments "w = 2 l=1". Without an assignment the whole card
// is head and the list is empty.
void SplitParameters(const Card &card, std::vector<Field> &head, std::string &assignments) {
    std::string_view text = Trim(card.text);
    size_t cut = text.size();
    const size_t eq = FirstAssignment(text);
    if (eq != std::string_view::npos) {
        // Back over the blanks and the name before the "=".
        size_t b = eq;
        while (b > 0 && IsSpace(text[b - 1])) --b;
        while (b > 0 && !IsSpace(text[b - 1])) --b;
        cut = b;
    }
    std::string why;
    head.clear();
    SplitFields(text.substr(0, cut), head, why);  // already split once whole, so it cannot fail
    assignments = std::string(text.substr(cut));
    // "params:" may stand before the list, or glued to its first name.
    if (!head.empty() && Is(head.back().text, "params:")) head.pop_back();
    // Handles the glued form: "params:w=1" becomes "w=1". Lower is used only for the comparison,
    // so the names keep their case here.
    if (Lower(assignments).rfind("params:", 0) == 0) assignments.erase(0, 7);
}

// Works from left to right and stores each value at once, so a later assignment on the card can
// use an earlier one. A list that cannot be split defines nothing; a single bad value loses only
// its own name.
void EvaluateParameters(const Card &card, Scope &scope, Diagnostics &diag) {
    const std::string_view command = card.fields[0].text;
    std::vector<Assignment> list;
    std::string why;
    if (!SplitAssignments(AfterCommand(card), list, why)) {
        diag.Error(card.where, Cat({command, ": ", why}));
        return;
    }
    if (list.empty()) diag.Error(card.where, Cat({command, " needs NAME=VALUE"}));
    for (Assignment &a : list) {
        if (a.function) {
            // The body is stored as text, not evaluated, as its arguments have no values yet.
            scope.Define(a.name, {std::move(a.args), std::move(a.value)});
            continue;
        }
        // Fresh for each assignment, so that a warning is not repeated under the next name.
        std::string notice;
        auto v = Evaluate(a.value, scope, why, &notice);
        if (!v) {
            diag.Error(card.where, Cat({command, " '", a.name, "': ", why}));
            continue;
        }
        if (!notice.empty()) diag.Warn(card.where, Cat({command, " '", a.name, "': ", notice}));
        scope.Set(a.name, *v);
    }
}

void DefineFunction(const Card &card, Scope &scope, Diagnostics &diag) {
    std::string text(AfterCommand(card));
    // ".func f(x) {body}" and ".func f(x) = body" both read as an assignment.
    const size_t close = text.find(')');
    if (close != std::string::npos) {
        size_t p = close + 1;
        while (p < text.size() && IsSpace(text[p])) ++p;
        // Puts the missing "=" after the first ")": " f(x) {x*2}" becomes " f(x) = {x*2}".
        if (p >= text.size() || text[p] != '=') text = Cat({std::string_view(text).substr(0, close + 1), " =", std::string_view(text).substr(close + 1)});
    }
    std::vector<Assignment> list;
    std::string why;
    // Exactly one function-shaped assignment is accepted. An empty why means the text did split
    // but had the wrong shape, which selects the general message.
    if (!SplitAssignments(text, list, why) || list.size() != 1 || !list[0].function) {
        diag.Error(card.where, why.empty() ? ".func needs NAME(ARGS) {BODY}" : Cat({".func: ", why}));
        return;
    }
    scope.Define(list[0].name, {std::move(list[0].args), std::move(list[0].value)});
}

// Works in two passes. The first sorts statements into top-level cards and a tree of subcircuits;
// the second walks the top-level cards in order, resolving .if and filling the parameter scope.
// Errors go to diag and reading goes on, so the caller gets a deck even from bad input.
Deck ReadDeck(Lines lines, Diagnostics &diag) {
    Deck deck;
    deck.title = std::move(lines.title);
    deck.last = lines.last;
    std::vector<Subcircuit> open;  // definitions being read, innermost last
    std::vector<bool> usable;      // whether each has a good header
    for (Statement &s : lines.statements) {
        Card card;
        card.where = s.where;
        card.directive = s.directive;
        card.text = std::move(s.text);
        std::string why;
        if (!SplitFields(card.text, card.fields, why)) {
            diag.Error(card.where, why);
            continue;
        }
        // Later code reads fields[0] unchecked and relies on this.
        if (card.fields.empty()) continue;
        if (card.fields[0].expression) {
            diag.Error(card.where, Cat({"a statement cannot begin with {", card.fields[0].text, "}"}));
            continue;
        }
        if (card.directive) {
            if (!open.empty()) {
                diag.Error(card.where, Cat({"'*@", card.fields[0].text, "' inside subcircuit '", open.back().shown, "'"}));
                continue;
            }
            deck.top.push_back(std::move(card));
            continue;
        }
        const std::string_view first = card.fields[0].text;
        if (Is(first, ".subckt")) {
            bool ok = false;
            // Pushed even when the header is bad; otherwise its body would spill into the
            // enclosing level and its .ends would close the wrong definition.
            open.push_back(Definition(card, diag, ok));
            // Told once, at the first definition too deep: those inside it go with it.
            if (open.size() == static_cast<size_t>(kMaxDepth) + 1 && ok)
                diag.Error(card.where, Cat({"subcircuit '", open.back().shown, "': definitions nested deeper than ",
                                            std::to_string(kMaxDepth)}));
            usable.push_back(ok && open.size() <= static_cast<size_t>(kMaxDepth));
            continue;
        }
        if (Is(first, ".ends")) {
            if (open.empty()) {
                diag.Error(card.where, ".ends without .subckt");
                continue;
            }
            // A wrong name is reported, yet the innermost definition is closed all the same. A
            // bare .ends is accepted.
            if (card.fields.size() >= 2 && Lower(card.fields[1].text) != open.back().name)
                diag.Error(card.where, Cat({".ends ", card.fields[1].text, " closes subcircuit '", open.back().shown, "'"}));
            Subcircuit def = std::move(open.back());
            const bool ok = usable.back();
            open.pop_back();
            usable.pop_back();
            if (!ok) continue;
            // Chosen after the pop, so open.back() is now the parent.
            std::vector<Subcircuit> &into = open.empty() ? deck.subcircuits : open.back().local;
            NameIndex &index = open.empty() ? deck.index : open.back().localIndex;
            // def is not in the vector yet, so the position one past the end has to answer with
            // its name.
            const auto nameAt = [&](size_t i) {
                return i < into.size() ? std::string_view(into[i].name) : std::string_view(def.name);
            };
            // On a duplicate the first definition stays and this one is dropped.
            if (index.Insert(def.name, into.size(), nameAt) != into.size()) {
                diag.Error(def.where, Cat({"subcircuit '", def.shown, "' defined twice"}));
                continue;
            }
            into.push_back(std::move(def));
            continue;
        }
        if (open.empty()) {
            deck.top.push_back(std::move(card));
            continue;
        }
        Subcircuit &def = open.back();
        // The name is read before the card is moved away on the next line. The .model card stays
        // in the body as well.
        if (Is(first, ".model") && card.fields.size() >= 2) def.models.insert(Lower(card.fields[1].text));
        def.body.push_back(std::move(card));
    }
    // Unusable definitions already had their error. Whatever is still open here is not stored in
    // the deck.
    for (size_t k = 0; k < open.size(); ++k)
        if (usable[k]) diag.Error(open[k].where, Cat({"subcircuit '", open[k].shown, "' has no .ends"}));

    // Must come first: the built-in scope is made from the temperature, and .if conditions need
    // that scope. Temperature cards are therefore read from every branch, taken or not.
    ReadTemperatures(deck, diag);
    deck.builtins = std::make_unique<Scope>(BuiltinScope(deck.temperature));
    // Both scopes live on the heap, so the pointer to the built-ins stays good when the deck is
    // moved.
    deck.params = std::make_unique<Scope>(deck.builtins.get());
    // In order, so that .if sees the parameters set before it: statements
    // of a branch not taken are dropped.
    struct Branch {
        // outerActive is fixed at the .if; taken describes the current arm; anyTaken bars later
        // arms once one has been chosen.
        bool outerActive, taken, anyTaken, inElse;
        Where where;
    };
    std::vector<Branch> branches;
    // Checking the innermost branch is enough, as outerActive already sums up the levels around
    // it.
    auto active = [&] { return branches.empty() || (branches.back().outerActive && branches.back().taken); };
    // A condition that cannot be evaluated is reported and counts as false.
    auto condition = [&](const Card &card) {
        std::string why;
        auto v = Evaluate(AfterCommand(card), *deck.params, why);
        if (!v) diag.Error(card.where, Cat({card.fields[0].text, ": ", why}));
        return v && *v != 0;
    };
    std::vector<Card> kept;
    kept.reserve(deck.top.size());
    for (Card &card : deck.top) {
        const std::string_view first = card.fields[0].text;
        if (!card.directive && (Is(first, ".if") || Is(first, ".elseif") || Is(first, ".else") || Is(first, ".endif"))) {
            if (Is(first, ".if")) {
                const bool outer = active();
                // Inside a skipped branch the condition is not evaluated, so it cannot raise
                // errors about parameters set there. The branch is still pushed, to pair with its
                // .endif.
                const bool taken = outer && condition(card);
                branches.push_back({outer, taken, taken, false, card.where});
            } else if (branches.empty()) {
                diag.Error(card.where, Cat({"'", first, "' without .if"}));
            } else if (Is(first, ".endif")) {
                branches.pop_back();
            } else if (branches.back().inElse) {
                diag.Error(card.where, Cat({"'", first, "' after .else"}));
            } else if (Is(first, ".elseif")) {
                Branch &b = branches.back();
                // With conditions 0, 1, 1 the second arm is taken and the third is not even
                // evaluated.
                b.taken = b.outerActive && !b.anyTaken && condition(card);
                b.anyTaken = b.anyTaken || b.taken;
            } else if (Is(first, ".else")) {
                Branch &b = branches.back();
                b.taken = b.outerActive && !b.anyTaken;
                b.anyTaken = b.inElse = true;
            }
            continue;
        }
        if (!active()) continue;
        if (!card.directive) {
            if (Is(first, ".param") || Is(first, ".csparam")) {
                // Evaluated at this point, so later .if conditions see the values; the card itself
                // is also kept.
                EvaluateParameters(card, *deck.params, diag);
            } else if (Is(first, ".func")) {
                DefineFunction(card, *deck.params, diag);
            } else if (Is(first, ".global")) {
                for (size_t i = 1; i < card.fields.size(); ++i) deck.globals.insert(NodeName(card.fields[i].text));
            }
        }
        kept.push_back(std::move(card));
    }
    for (const Branch &b : branches) diag.Error(b.where, ".if without .endif");
    deck.top = std::move(kept);
    return deck;
}

}  // namespace host::reader
