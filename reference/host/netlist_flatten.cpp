// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_flatten.hpp"

#include "netlist.hpp"
#include "netlist_behave.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace host::reader {

int NodeCount(const std::vector<Field> &fields) {
    switch (LowerChar(fields[0].text[0])) {
    case 'r': case 'c': case 'l': case 'v': case 'i': case 'd': case 'h': case 'f': case 'w': case 'b': return 2;
    case 's': case 'm': return 4;
    case 'j': return 3;
    case 'e': case 'g': {
        // The linear form is "n+ n- nc+ nc- gain"; the behavioural forms have
        // two nodes before their keyword, and the reader refuses them later.
        static constexpr std::string_view kForms[] = {"poly", "value", "table", "laplace", "freq", "vol", "cur",
                                                      "and",  "nand",  "or",    "nor",     "xor"};
        if (fields.size() > 3)
            for (std::string_view f : kForms)
                if (Is(fields[3].text, f)) return 2;
        return fields.size() > 6 ? 2 : 4;
    }
    case 'q': {
        // C B E [S] model ...: a fourth node when a word that is no value,
        // no NAME=VALUE and no OFF follows the fourth word (the model).
        const auto assigned = [&](size_t k) {
            return fields[k].text == "=" || (k + 1 < fields.size() && fields[k + 1].text == "=");
        };
        if (fields.size() > 5 && !assigned(4) && !assigned(5) && !Is(fields[5].text, "off") &&
            !ParseSpiceNumber(fields[5].text))
            return 4;
        return 3;
    }
    default: return -1;
    }
}

namespace {

// The shortest text that reads back as v.
std::string NumberText(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// One level of the instance tree: the top level, or one X instance.
struct Context {
    const Subcircuit *def = nullptr;  // null at the top level
    const Context *parent = nullptr;
    std::string shown;                // "X1." as written; "" at the top level
    std::string prefix;               // "x1."
    const Scope *scope = nullptr;     // what its expressions see
    Scope *own = nullptr;             // where its body's .param lines go; null at the top level
    std::vector<std::string> actual;  // the node each pin of def is wired to
    mutable std::vector<char> used;   // whether the body names each pin
    Where at;                         // the instance's statement
};

class Flattener {
public:
    Flattener(const Deck &deck, Diagnostics &diag, Flat &out) : deck_(deck), diag_(diag), out_(out) {
        for (const Card &c : deck.top)
            if (!c.directive && Is(c.fields[0].text, ".model") && c.fields.size() >= 2)
                topModels_.insert(Lower(c.fields[1].text));
    }

    void Run() {
        Context top;
        top.scope = deck_.params.get();
        Body(top, deck_.top);
        out_.stopped = Stopped();
    }

private:
    bool Stopped() const { return stopped_ || budget_.work > kMaxEvaluationWork; }
    // Tells that a budget is crossed at the instance being expanded, and
    // stops the expansion.
    void Stop(const Context &ctx, std::string_view message);
    // The index of a pin of def, -1 when the name is none of its pins.
    long Pin(const Subcircuit &def, const std::string &name) const;
    void Body(const Context &ctx, const std::vector<Card> &cards);
    void Instance(const Context &ctx, const Card &card);
    void Element(const Context &ctx, const Card &card);
    bool Behavioural(const Context &ctx, const Card &card, FlatCard &e);
    void Model(const Context &ctx, const Card &card);
    bool Evaluated(const Context &ctx, const Card &card, const std::string &name, std::vector<Field> &fields);
    std::string Node(const Context &ctx, std::string_view token) const;
    std::string ModelName(const Context &ctx, std::string_view name) const;
    const Subcircuit *Definition(const Context &ctx, const std::string &name, const Context *&owner) const;

    const Deck &deck_;
    Diagnostics &diag_;
    Flat &out_;
    std::set<std::string> topModels_;
    std::set<const Subcircuit *> reported_;  // definitions whose unused pins are told
    Budget &budget_ = deck_.params->Spent();
    size_t expanded_ = 0;                    // statements of instance bodies read
    bool stopped_ = false;
    // Pins by name, made at their first use: large netlists look them up at
    // every node of every instance.
    mutable std::unordered_map<const Subcircuit *, std::unordered_map<std::string_view, size_t>> pins_;
};

void Flattener::Stop(const Context &ctx, std::string_view message) {
    stopped_ = true;
    const std::string_view instance = std::string_view(ctx.shown).substr(0, ctx.shown.size() - 1);
    diag_.Error(ctx.at, Cat({"instance '", instance, "': ", message}));
}

long Flattener::Pin(const Subcircuit &def, const std::string &name) const {
    auto [it, fresh] = pins_.try_emplace(&def);
    if (fresh)
        for (size_t k = 0; k < def.pins.size(); ++k) it->second.try_emplace(def.pins[k], k);
    auto found = it->second.find(name);
    return found == it->second.end() ? -1 : static_cast<long>(found->second);
}

void Flattener::Body(const Context &ctx, const std::vector<Card> &cards) {
    // A function may be used above its .func, as at the top level.
    if (ctx.def != nullptr)
        for (const Card &card : cards)
            if (!card.directive && Is(card.fields[0].text, ".func")) DefineFunction(card, *ctx.own, diag_);
    for (const Card &card : cards) {
        if (Stopped()) return;
        if (ctx.def != nullptr && ++expanded_ > kMaxExpandedStatements) {
            Stop(ctx, Cat({"expanding the subcircuits takes more than ", std::to_string(kMaxExpandedStatements),
                                 " statements"}));
            return;
        }
        if (card.directive) {
            out_.directives.push_back(card);
            continue;
        }
        const std::string_view first = card.fields[0].text;
        if (first[0] != '.') {
            if (LowerChar(first[0]) == 'x') Instance(ctx, card);
            else Element(ctx, card);
            continue;
        }
        if (Is(first, ".model")) {
            Model(ctx, card);
            continue;
        }
        const bool param = Is(first, ".param") || Is(first, ".csparam"), func = Is(first, ".func");
        if (ctx.def == nullptr) {
            // The top level's parameters and globals were read with the deck;
            // of the other commands only .options and .tran count here (the
            // expressions of .measure and the like are the simulator's).
            if (param || func || Is(first, ".global")) continue;
            Card command = card;
            const bool used = Is(first, ".options") || Is(first, ".option") || Is(first, ".opt") || Is(first, ".tran");
            if (!used || Evaluated(ctx, card, std::string(first), command.fields)) out_.commands.push_back(std::move(command));
            continue;
        }
        if (param) {
            EvaluateParameters(card, *ctx.own, diag_);
        } else if (func) {
            // Defined before the body was read.
        } else if (Is(first, ".global") || Is(first, ".if") || Is(first, ".elseif") || Is(first, ".else") ||
                   Is(first, ".endif")) {
            diag_.Error(card.where, Cat({"'", first, "' inside subcircuit '", ctx.def->shown, "' is not supported"}));
        } else {
            diag_.Warn(card.where, Cat({"'", first, "' inside subcircuit '", ctx.def->shown, "' ignored"}));
        }
    }
}

bool Flattener::Evaluated(const Context &ctx, const Card &card, const std::string &name, std::vector<Field> &fields) {
    bool ok = true;
    std::string why;
    for (Field &f : fields) {
        if (!f.expression) continue;
        std::string notice;
        auto v = Evaluate(f.text, *ctx.scope, why, &notice);
        if (!v) {
            diag_.Error(card.where, Cat({name, ": {", f.text, "}: ", why}));
            ok = false;
            continue;
        }
        if (!notice.empty()) diag_.Warn(card.where, Cat({name, ": ", notice}));
        f.text = NumberText(*v);
        f.expression = false;
    }
    return ok;
}

std::string Flattener::Node(const Context &ctx, std::string_view token) const {
    std::string n = NodeName(token);
    if (n == "0" || deck_.globals.count(n)) return n;
    if (ctx.def != nullptr) {
        const long k = Pin(*ctx.def, n);
        if (k >= 0) {
            ctx.used[static_cast<size_t>(k)] = 1;
            return ctx.actual[static_cast<size_t>(k)];
        }
    }
    return ctx.prefix + n;
}

std::string Flattener::ModelName(const Context &ctx, std::string_view name) const {
    const std::string n = Lower(name);
    for (const Context *c = &ctx; c != nullptr; c = c->parent)
        if (c->def != nullptr && c->def->models.count(n)) return c->prefix + n;
    return n;
}

const Subcircuit *Flattener::Definition(const Context &ctx, const std::string &name, const Context *&owner) const {
    for (const Context *c = &ctx; c != nullptr; c = c->parent) {
        const Subcircuit *d = c->def != nullptr ? FindDefinition(c->def->local, c->def->localIndex, name)
                                                : FindDefinition(deck_.subcircuits, deck_.index, name);
        if (d != nullptr) {
            owner = c;
            return d;
        }
    }
    return nullptr;
}

void Flattener::Element(const Context &ctx, const Card &card) {
    FlatCard e;
    e.name = ctx.shown + card.fields[0].text;
    e.where = card.where;
    e.fields = card.fields;
    std::vector<Field> &f = e.fields;
    const int nodes = NodeCount(f);
    if (LowerChar(f[0].text[0]) == 'k') {
        // Kname L1 L2 k: no nodes; the inductors are the instance's own.
        if (!Evaluated(ctx, card, Cat({"element '", e.name, "'"}), f)) return;
        for (size_t k = 1; k <= 2 && k < f.size(); ++k) f[k].text = ctx.prefix + Lower(f[k].text);
        if (ctx.def != nullptr && out_.elements.size() >= kMaxFlatElements) {
            Stop(ctx, Cat({"the circuit has more than ", std::to_string(kMaxFlatElements),
                                 " elements (at most ", std::to_string(kMaxComponents), " components with the ground)"}));
            return;
        }
        out_.elements.push_back(std::move(e));
        return;
    }
    if (IsBehaviouralCard(f)) {
        if (!Behavioural(ctx, card, e)) return;
        if (ctx.def != nullptr && out_.elements.size() >= kMaxFlatElements) {
            Stop(ctx, Cat({"the circuit has more than ", std::to_string(kMaxFlatElements),
                                 " elements (at most ", std::to_string(kMaxComponents), " components with the ground)"}));
            return;
        }
        out_.elements.push_back(std::move(e));
        return;
    }
    // The kinds and forms the reader refuses keep their expressions unread,
    // so that what is refused is the construct itself.
    const bool behavioural = (LowerChar(f[0].text[0]) == 'e' || LowerChar(f[0].text[0]) == 'g') && nodes == 2;
    if (nodes > 0 && !behavioural && !Evaluated(ctx, card, Cat({"element '", e.name, "'"}), f)) return;
    if ((nodes < 0 || behavioural) && ctx.def != nullptr) {
        // Its nodes are not known: a pin it names counts as used, so that
        // what is told is the refusal of the element itself.
        for (const Field &x : f) {
            const long k = x.expression ? -1 : Pin(*ctx.def, NodeName(x.text));
            if (k >= 0) ctx.used[static_cast<size_t>(k)] = 1;
        }
    }
    for (int k = 1; k <= nodes && static_cast<size_t>(k) < f.size(); ++k) f[static_cast<size_t>(k)].text = Node(ctx, f[static_cast<size_t>(k)].text);
    const char kind = LowerChar(f[0].text[0]);
    if (nodes > 0 && ctx.def != nullptr) {
        const size_t rest = static_cast<size_t>(nodes) + 1;
        if ((kind == 'h' || kind == 'f') && rest < f.size() && !Is(f[rest].text, "poly")) {
            // The controlling source is the instance's own.
            f[rest].text = ctx.prefix + Lower(f[rest].text);
        } else if (kind == 's' || kind == 'w') {
            // W's controlling source is the instance's own; the model follows.
            size_t k = rest;
            if (kind == 'w' && k < f.size()) {
                f[k].text = ctx.prefix + Lower(f[k].text);
                ++k;
            }
            if (k < f.size()) f[k].text = ModelName(ctx, f[k].text);
        } else if (kind == 'r' || kind == 'd' || kind == 'c' || kind == 'l' || kind == 'q' || kind == 'j' ||
                   kind == 'm') {
            // A word that is no value and no NAME=VALUE may name a model.
            for (size_t k = rest; k < f.size(); ++k) {
                const bool assigned = f[k].text == "=" || (k + 1 < f.size() && f[k + 1].text == "=") ||
                                      (k > 0 && f[k - 1].text == "=");
                if (!assigned && !ParseSpiceNumber(f[k].text)) f[k].text = ModelName(ctx, f[k].text);
            }
        }
    }
    // The top level's own are as many as its text holds, and counted whole
    // by the circuit checks; an instance can make any number.
    if (ctx.def != nullptr && out_.elements.size() >= kMaxFlatElements) {
        Stop(ctx, Cat({"the circuit has more than ", std::to_string(kMaxFlatElements),
                             " elements (at most ", std::to_string(kMaxComponents), " components with the ground)"}));
        return;
    }
    out_.elements.push_back(std::move(e));
}

// B, and the VALUE, POLY and TABLE forms: the nodes mapped, the controlling
// nodes and sources their instance's, each expression rewritten into its
// canonical text in the instance's scope, other values evaluated.
bool Flattener::Behavioural(const Context &ctx, const Card &card, FlatCard &e) {
    std::vector<Field> &f = e.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const char kind = LowerChar(f[0].text[0]);
    for (size_t k = 1; k <= 2 && k < f.size(); ++k) f[k].text = Node(ctx, f[k].text);
    // B's expression may stand without braces, as SPICE writes it: all the
    // statement holds after its "=", which the fields have cut at every
    // parenthesis, taken whole from the text.
    if (kind == 'b' && f.size() > 5 && f[4].text == "=" && !(f.size() == 6 && f[5].expression)) {
        const size_t at = FirstAssignment(card.text);
        const std::string_view rest = at == std::string::npos ? std::string_view() : Trim(std::string_view(card.text).substr(at + 1));
        if (!rest.empty() && rest[0] != '{' && rest[0] != '\'') {
            // Up to a TC1= or TC2= that follows it.
            size_t cut = rest.size();
            for (size_t p = 1; p + 3 < rest.size() && cut == rest.size(); ++p) {
                if (!IsSpace(rest[p - 1]) || !(Is(rest.substr(p, 3), "tc1") || Is(rest.substr(p, 3), "tc2"))) continue;
                size_t q = p + 3;
                while (q < rest.size() && IsSpace(rest[q])) ++q;
                if (q < rest.size() && rest[q] == '=') cut = p;
            }
            std::vector<Field> tail;
            std::string why;
            if (cut < rest.size() && !SplitFields(rest.substr(cut), tail, why)) tail.clear();
            f.resize(5);
            f.push_back(Field{std::string(Trim(rest.substr(0, cut))), true});
            f.insert(f.end(), tail.begin(), tail.end());
        }
    }
    const NameMap node = [&](std::string_view n) { return Node(ctx, n); };
    const NameMap source = [&](std::string_view n) { return ctx.prefix + Lower(n); };
    // The names POLY lists: 2n nodes for E and G, n sources for F and H.
    size_t namesFrom = 0, namesTo = 0;
    if (f.size() > 4 && Is(f[3].text, "poly")) {
        if (auto n = ParseSpiceNumber(f[4].text); n && *n >= 1 && *n <= 64 && *n == std::floor(*n)) {
            const size_t count = static_cast<size_t>(*n) * (kind == 'e' || kind == 'g' ? 2 : 1);
            namesFrom = 5;
            namesTo = std::min(f.size(), 5 + count);
        }
    }
    bool ok = true;
    for (size_t k = 3; k < f.size(); ++k) {
        Field &x = f[k];
        if (k >= namesFrom && k < namesTo && !x.expression) {
            x.text = kind == 'e' || kind == 'g' ? Node(ctx, x.text) : source(x.text);
            continue;
        }
        if (!x.expression) continue;
        std::string why;
        // An expression of the circuit, or the one a B, VALUE or TABLE gives.
        const bool main = kind == 'b' || (k == 4 && Is(f[3].text, "table")) ||
                          (k >= 4 && (Is(f[3].text, "value") || Is(f[3].text, "vol") || Is(f[3].text, "cur")));
        if (main || NamesCircuit(x.text)) {
            auto text = Canonical(x.text, *ctx.scope, node, source, why);
            if (!text) {
                diag_.Error(card.where, Cat({what, ": {", x.text, "}: ", why}));
                ok = false;
                continue;
            }
            x.text = std::move(*text);
            continue;
        }
        std::string notice;
        auto v = Evaluate(x.text, *ctx.scope, why, &notice);
        if (!v) {
            diag_.Error(card.where, Cat({what, ": {", x.text, "}: ", why}));
            ok = false;
            continue;
        }
        if (!notice.empty()) diag_.Warn(card.where, Cat({what, ": ", notice}));
        x.text = NumberText(*v);
        x.expression = false;
    }
    return ok;
}

void Flattener::Model(const Context &ctx, const Card &card) {
    FlatCard m;
    m.where = card.where;
    m.fields = card.fields;
    if (m.fields.size() < 2) {
        diag_.Error(card.where, ".model needs a name and a type");
        return;
    }
    m.name = ctx.shown + m.fields[1].text;
    if (!Evaluated(ctx, card, Cat({"model '", m.name, "'"}), m.fields)) return;
    m.fields[1].text = ctx.prefix + Lower(m.fields[1].text);
    out_.models.push_back(std::move(m));
}

void Flattener::Instance(const Context &ctx, const Card &card) {
    const std::string name = ctx.shown + card.fields[0].text;
    const std::string what = Cat({"element '", name, "'"});
    std::vector<Field> head;
    std::string assignments;
    SplitParameters(card, head, assignments);
    if (head.size() < 2) {
        diag_.Error(card.where, Cat({what, " needs a subcircuit name"}));
        return;
    }
    for (const Field &f : head)
        if (f.expression) {
            diag_.Error(card.where, Cat({what, ": unexpected {", f.text, "}"}));
            return;
        }
    // The nodes it is wired to, in the caller's names (which marks the
    // caller's pins used, whatever becomes of the instance).
    std::vector<std::string> actual;
    for (size_t k = 1; k + 1 < head.size(); ++k) actual.push_back(Node(ctx, head[k].text));
    const std::string sub = Lower(head.back().text);
    const Context *owner = nullptr;
    const Subcircuit *def = Definition(ctx, sub, owner);
    if (def == nullptr) {
        diag_.Error(card.where, Cat({what, ": no subcircuit '", head.back().text, "'"}));
        return;
    }
    for (const Context *c = &ctx; c != nullptr; c = c->parent)
        if (c->def == def) {
            diag_.Error(card.where, Cat({what, ": subcircuit '", def->shown, "' contains an instance of itself"}));
            return;
        }
    // Nothing but instances is on the depth budget here.
    if (budget_.depth + 1 > kMaxDepth) {
        diag_.Error(card.where, Cat({what, ": subcircuits nested deeper than ", std::to_string(kMaxDepth)}));
        return;
    }
    const size_t given = head.size() - 2;
    if (given != def->pins.size()) {
        diag_.Error(card.where, Cat({what, ": subcircuit '", def->shown, "' has ", std::to_string(def->pins.size()),
                                     " pins, ", std::to_string(given), " nodes given"}));
        return;
    }

    // Overrides are read where the instance stands, defaults where the
    // definition does; a default may use the parameters before it.
    std::vector<Assignment> overrides;
    std::string why;
    if (!SplitAssignments(assignments, overrides, why)) {
        diag_.Error(card.where, Cat({what, ": ", why}));
        return;
    }
    std::map<std::string, double> overridden;
    bool ok = true;
    for (const Assignment &a : overrides) {
        bool known = false;
        for (const Assignment &d : def->defaults) known = known || d.name == a.name;
        if (!known)
            diag_.Warn(card.where, Cat({what, ": '", a.name, "' is no parameter of subcircuit '", def->shown,
                                        "'; it is set in the instance all the same"}));
        auto v = !a.function ? Evaluate(a.value, *ctx.scope, why) : std::nullopt;
        if (!v) {
            diag_.Error(card.where, Cat({what, " ", a.name, ": ", !a.function ? why : "cannot take arguments"}));
            ok = false;
            continue;
        }
        overridden[a.name] = *v;
    }
    if (!ok) return;
    auto scope = std::make_unique<Scope>(owner->scope);
    for (const auto &[n, v] : overridden) scope->Set(n, v);
    for (const Assignment &d : def->defaults) {
        auto it = overridden.find(d.name);
        if (it != overridden.end()) {
            scope->Set(d.name, it->second);
            continue;
        }
        auto v = Evaluate(d.value, *scope, why);
        if (!v) {
            diag_.Error(def->where, Cat({"subcircuit '", def->shown, "' parameter ", d.name, ": ", why, " (in ", name, ")"}));
            return;
        }
        scope->Set(d.name, *v);
    }

    Context inner;
    inner.def = def;
    inner.parent = &ctx;
    inner.shown = name + ".";
    inner.prefix = Lower(inner.shown);
    inner.scope = scope.get();
    inner.own = scope.get();
    inner.at = card.where;
    inner.used.assign(def->pins.size(), 0);
    inner.actual = std::move(actual);
    struct Level {
        Budget &budget;
        explicit Level(Budget &b) : budget(b) { ++budget.depth; }
        ~Level() { --budget.depth; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;
    } level(budget_);
    Body(inner, def->body);
    if (Stopped()) return;
    // Told once for the definition, at its first instance.
    if (reported_.count(def)) return;
    for (size_t k = 0; k < def->pins.size(); ++k)
        if (def->pins[k] == "0") {
            const std::string &outside = inner.actual[k];
            if (outside != "0")
                diag_.Warn(card.where, Cat({what, ": pin ", std::to_string(k + 1), " of subcircuit '", def->shown,
                                            "' is named 0, ground inside it, so the node '", outside,
                                            "' given for it is not connected to the subcircuit"}));
        } else if (!inner.used[k]) {
            diag_.Error(def->where, Cat({"subcircuit '", def->shown, "': pin '", def->pins[k], "' is not used inside it"}));
            reported_.insert(def);
        }
}

}  // namespace

Flat Flatten(const Deck &deck, Diagnostics &diag) {
    Flat out;
    out.title = deck.title;
    out.last = deck.last;
    out.temperature = deck.temperature;
    out.nominal = deck.nominal;
    Flattener(deck, diag, out).Run();
    return out;
}

}  // namespace host::reader
