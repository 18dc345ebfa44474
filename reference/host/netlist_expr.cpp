// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_expr.hpp"

#include "netlist.hpp"
#include "netlist_text.hpp"

#include <cctype>
#include <cmath>
#include <numbers>

namespace host::reader {

// Goes from this scope outward through the parents and stops at the first hit, so an inner
// parameter hides an outer one of the same name. The lookup is exact, so callers pass the name
// already lower-cased. *looked is added to, not reset, which lets Name pass the budget's work
// counter straight in. A miss is counted too, one for each scope tried.
const double *Scope::Find(const std::string &name, long long *looked) const {
    for (const Scope *s = this; s != nullptr; s = s->parent_) {
        if (looked != nullptr) ++*looked;
        auto it = s->values_.find(name);
        if (it != s->values_.end()) return &it->second;
    }
    return nullptr;
}

// Same walk as Find. definedIn is written only on a hit, so it keeps the caller's value when null
// is returned.
const Function *Scope::FindFunction(const std::string &name, const Scope *&definedIn, long long *looked) const {
    for (const Scope *s = this; s != nullptr; s = s->parent_) {
        if (looked != nullptr) ++*looked;
        auto it = s->functions_.find(name);
        if (it != s->functions_.end()) {
            definedIn = s;
            return &it->second;
        }
    }
    return nullptr;
}

// Follows the parents to the root, so the scopes of one chain, the temporary ones made by Call
// included, share one count. The budget is mutable because evaluation sees its scopes as const and
// still has to count.
Budget &Scope::Spent() const {
    const Scope *s = this;
    while (s->parent_ != nullptr) s = s->parent_;
    return s->budget_;
}

// Has no parent, so it is the root of whatever chain is built on it, and its budget is the one
// that chain spends.
Scope BuiltinScope(double temperature) {
    Scope s;
    s.Set("pi", std::numbers::pi);
    s.Set("temper", temperature);
    return s;
}

namespace {

const std::string kTooDeep = "expression nested too deeply";

std::string TooMuchWork() {
    return Cat({"the netlist's expressions take more than ", std::to_string(kMaxEvaluationWork),
                " steps to evaluate"});
}

// A function of one or two arguments. Both kinds share one signature, and the one-argument entries
// ignore the second value, for which Name passes 0.
struct Builtin {
    std::string_view name;
    int args;
    double (*f)(double, double);
};

// NaN fails both comparisons and so gives 0.
double Sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }

// Names are lower-case because Name lowers what it reads before searching here. Arguments outside
// a function's domain give NaN or an infinity, as sqrt(-1) or ln(0) do, and no entry reports an
// error itself. int cuts toward zero, so int(-1.7) is -1, while floor(-1.7) is -2.
const Builtin kBuiltins[] = {
    {"abs", 1, [](double x, double) { return std::fabs(x); }},
    {"sqrt", 1, [](double x, double) { return std::sqrt(x); }},
    {"sqr", 1, [](double x, double) { return x * x; }},
    {"exp", 1, [](double x, double) { return std::exp(x); }},
    {"ln", 1, [](double x, double) { return std::log(x); }},
    {"log", 1, [](double x, double) { return std::log(x); }},
    {"log10", 1, [](double x, double) { return std::log10(x); }},
    {"sin", 1, [](double x, double) { return std::sin(x); }},
    {"cos", 1, [](double x, double) { return std::cos(x); }},
    {"tan", 1, [](double x, double) { return std::tan(x); }},
    {"asin", 1, [](double x, double) { return std::asin(x); }},
    {"acos", 1, [](double x, double) { return std::acos(x); }},
    {"atan", 1, [](double x, double) { return std::atan(x); }},
    {"arctan", 1, [](double x, double) { return std::atan(x); }},
    {"sinh", 1, [](double x, double) { return std::sinh(x); }},
    {"cosh", 1, [](double x, double) { return std::cosh(x); }},
    {"tanh", 1, [](double x, double) { return std::tanh(x); }},
    {"asinh", 1, [](double x, double) { return std::asinh(x); }},
    {"acosh", 1, [](double x, double) { return std::acosh(x); }},
    {"atanh", 1, [](double x, double) { return std::atanh(x); }},
    {"int", 1, [](double x, double) { return std::trunc(x); }},
    {"nint", 1, [](double x, double) { return std::nearbyint(x); }},
    {"floor", 1, [](double x, double) { return std::floor(x); }},
    {"ceil", 1, [](double x, double) { return std::ceil(x); }},
    {"sgn", 1, [](double x, double) { return Sign(x); }},
    {"pow", 2, [](double x, double y) { return std::pow(x, y); }},
    {"pwr", 2, [](double x, double y) { return std::pow(std::fabs(x), y); }},
    {"atan2", 2, [](double x, double y) { return std::atan2(x, y); }},
};

// Monte Carlo's functions, each with its nominal value first: a run of the
// scope is one circuit, the nominal one.
constexpr std::string_view kStatistical[] = {"agauss", "gauss", "aunif", "unif", "limit"};

// A recursive descent parser that computes values while it reads and builds no tree. The methods
// call each other from the loosest operator to the tightest: Ternary, Or, And, Compare, Sum,
// Product, Unary, Power, Primary. Each returns nullopt as soon as a part fails, with the reason in
// why_, and callers hand that on untouched. A call of a netlist function starts a second Parser on
// the body with the same budget.
class Parser {
public:
    // Only views and references are kept, so the text, scope, why and budget must outlive the
    // parser. why must come in empty, since Fail keeps whatever it already holds.
    Parser(std::string_view text, const Scope &scope, std::string &why, Budget &budget, std::string *notice)
        : s_(text), scope_(scope), why_(why), budget_(budget), notice_(notice) {}

    // The entry point: the text has to be used up to its end. "2 3" reads 2 and is then refused at
    // the 3.
    std::optional<double> Whole() {
        auto v = Inner();
        if (!v) return v;
        Blank();
        if (p_ < s_.size()) return Fail(Cat({"unexpected '", s_.substr(p_, 1), "'"}));
        return v;
    }

private:
    // The first reason stays, as it is the one nearest the cause.
    std::optional<double> Fail(std::string why) {
        if (why_.empty()) why_ = std::move(why);
        return std::nullopt;
    }
    // A crossed budget is told as it is, without the functions it was
    // crossed in: recursion would make that list as long as the budget.
    std::optional<double> Exhausted(std::string why) {
        // Marks the failure for Call, which then passes the message up without adding its
        // function's name. Unlike Fail, this replaces an earlier reason.
        overBudget_ = true;
        why_ = std::move(why);
        return std::nullopt;
    }
    // Holds one level of the depth budget while it lives.
    struct Level {
        Budget &budget;
        // Counts the level even when it crosses the limit. The destructor takes it back on every
        // way out, so depth is balanced after a failure too.
        explicit Level(Budget &b) : budget(b) { ++budget.depth; }
        ~Level() { --budget.depth; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;
        // Tested after the increment: 256 open levels are allowed and the 257th is refused.
        bool Crossed() const { return budget.depth > kMaxDepth; }
    };
    // Work is never given back, so once the limit is passed every later Spend in the same netlist
    // fails too.
    bool Spend(long long steps) {
        budget_.work += steps;
        return budget_.work <= kMaxEvaluationWork;
    }
    void Blank() {
        while (p_ < s_.size() && IsSpace(s_[p_])) ++p_;
    }
    // The next character, after blanks; '\0' at the end. The operators are
    // tried one by one, so each first looks at one character.
    char Next() {
        Blank();
        return p_ < s_.size() ? s_[p_] : '\0';
    }
    // op must not be empty. Blanks before the operator are skipped even when it does not match,
    // but none are accepted inside it, so "& &" is not "&&".
    bool Take(std::string_view op) {
        if (Next() != op[0] || s_.substr(p_, op.size()) != op) return false;
        p_ += op.size();
        return true;
    }
    // One of "<", ">", ... but not the start of a longer operator.
    bool TakeAlone(std::string_view op, std::string_view notFollowedBy) {
        if (Next() != op[0] || s_.substr(p_, op.size()) != op) return false;
        if (p_ + op.size() < s_.size() && notFollowedBy.find(s_[p_ + op.size()]) != std::string_view::npos)
            return false;
        p_ += op.size();
        return true;
    }

    // Every way the parser recurses passes here (or through Exponent): a
    // parenthesis, an argument, a function's body, the middle of ?:.
    std::optional<double> Inner() {
        // The level is held until the whole inner expression has been read, so nested parentheses
        // add up.
        const Level level(budget_);
        if (level.Crossed()) return Exhausted(kTooDeep);
        return Ternary();
    }
    // c1 ? a1 : c2 ? a2 : ... : z, read in a loop: the branch of the first
    // condition that holds, else z. Every part is evaluated.
    std::optional<double> Ternary() {
        // "0 ? 5 : 1 ? 6 : 7" reads 0 and 5 and chooses nothing, then 1 and 6 and chooses 6, then
        // 7 with no "?" after it, and returns 6. Since branches not chosen are evaluated as well,
        // an error in one fails the whole expression, and a function calling itself in one
        // recurses until a budget ends it.
        std::optional<double> chosen;
        for (;;) {
            auto c = Or();
            if (!c) return c;
            if (!Take("?")) return chosen ? chosen : c;
            auto a = Inner();
            if (!a) return a;
            if (!Take(":")) return Fail("'?' without its ':'");
            if (!chosen && *c != 0) chosen = a;
        }
    }
    // The right side is read even when the left one decides, because p_ has to move past it. A
    // lone operand passes through unchanged: "5" is 5, but "5 || 0" is 1.
    std::optional<double> Or() {
        auto v = And();
        while (v && Take("||")) {
            auto r = And();
            if (!r) return r;
            v = (*v != 0 || *r != 0) ? 1.0 : 0.0;
        }
        return v;
    }
    // Binds tighter than ||, so "1 || 0 && 0" is 1 || (0 && 0), which is 1.
    std::optional<double> And() {
        auto v = Compare();
        while (v && Take("&&")) {
            auto r = Compare();
            if (!r) return r;
            v = (*v != 0 && *r != 0) ? 1.0 : 0.0;
        }
        return v;
    }
    // Reads at most one comparison. In "1 < 2 < 3" the second "<" is left over and Whole refuses
    // it.
    std::optional<double> Compare() {
        auto v = Sum();
        if (!v) return v;
        // kind is the index into t below; two spellings of one comparison share it. The
        // two-character operators come first in the table, so that "<>" is not read as "<".
        struct Op {
            std::string_view text, notFollowedBy;
            int kind;
        };
        // A lone "=" compares too, as in ".if (a = 2)".
        static constexpr Op kOps[] = {{"==", "", 0}, {"!=", "", 1}, {"<>", "", 1}, {"<=", "", 2},
                                      {">=", "", 3}, {"<", "=>", 4}, {">", "=", 5}, {"=", "", 0}};
        // Most operands have no comparison after them, and this one look spares them the walk
        // through the table.
        const char next = Next();
        if (next != '=' && next != '!' && next != '<' && next != '>') return v;
        for (const Op &op : kOps) {
            if (!TakeAlone(op.text, op.notFollowedBy)) continue;
            auto r = Sum();
            if (!r) return r;
            const double a = *v, b = *r;
            const bool t[] = {a == b, a != b, a <= b, a >= b, a < b, a > b};
            return t[op.kind] ? 1.0 : 0.0;
        }
        // Reached when the character starts no operator of the table, as a "!" without "=" does.
        // It stays unread for the callers.
        return v;
    }
    // The loop groups from the left: 7-2-1 is (7-2)-1, which is 4.
    std::optional<double> Sum() {
        auto v = Product();
        for (;;) {
            if (!v) return v;
            if (Take("+")) {
                auto r = Product();
                if (!r) return r;
                v = *v + *r;
            } else if (Take("-")) {
                auto r = Product();
                if (!r) return r;
                v = *v - *r;
            } else {
                return v;
            }
        }
    }
    // Groups from the left like Sum: 8/4/2 is 1. Division by zero is not caught here; it gives an
    // infinity or NaN.
    std::optional<double> Product() {
        auto v = Unary();
        for (;;) {
            if (!v) return v;
            Blank();
            if (s_.substr(p_, 2) == "**") return v;  // the power, below
            if (Take("*")) {
                auto r = Unary();
                if (!r) return r;
                v = *v * *r;
            } else if (Take("/")) {
                auto r = Unary();
                if (!r) return r;
                v = *v / *r;
            } else {
                return v;
            }
        }
    }
    // -2^2 is -(2^2), and 2^3^2 is 2^(3^2).
    // The signs before an operand are read in a loop and applied from the
    // innermost out.
    std::optional<double> Unary() {
        // Each operand passes through here, which makes this the place where operands and signs
        // are charged, one step each. The "+" costs a step but is not kept, as it changes nothing.
        std::string signs;
        for (;;) {
            if (!Spend(1)) return Exhausted(TooMuchWork());
            if (Take("-")) signs += '-';
            else if (Take("+")) continue;
            else if (TakeAlone("!", "=")) signs += '!';
            else break;
        }
        auto v = Power();
        if (!v) return v;
        // For "-!0" signs is "-!": read from the back, "!" turns 0 into 1, then "-" gives -1.
        for (auto it = signs.rbegin(); it != signs.rend(); ++it) *v = *it == '-' ? -*v : *v == 0 ? 1.0 : 0.0;
        return v;
    }
    // The base comes from Primary, without its sign, which Unary applies afterwards. The exponent
    // may have signs of its own: 2^-1 is 0.5.
    std::optional<double> Power() {
        auto base = Primary();
        if (!base) return base;
        if (Take("^") || Take("**")) {
            auto e = Exponent();
            if (!e) return e;
            return std::pow(*base, *e);
        }
        return base;
    }
    // Goes back to Unary without passing Inner, so it has to take its own level; otherwise a long
    // 2^2^2^... would recurse without limit.
    std::optional<double> Exponent() {
        const Level level(budget_);
        if (level.Crossed()) return Exhausted(kTooDeep);
        return Unary();
    }

    // The first character decides what is read. The casts to unsigned char are needed because the
    // ctype functions are undefined for negative char values.
    std::optional<double> Primary() {
        Blank();
        if (p_ >= s_.size()) return Fail("expression ends too soon");
        const char c = s_[p_];
        if (c == '(') {
            ++p_;
            auto v = Inner();
            if (!v) return v;
            if (!Take(")")) return Fail("'(' without its ')'");
            return v;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return Name();
        return Fail(Cat({"unexpected '", s_.substr(p_, 1), "'"}));
    }

    // A function of the netlist: its body read in a scope of its arguments
    // (a frame of its own, off the argument lists' recursion).
    [[gnu::noinline]] std::optional<double> Call(const std::string &name, const Function &f, const Scope &definedIn,
                               const std::vector<double> &args) {
        // Must come before the binding loop below, which uses one index for both lists.
        if (args.size() != f.args.size())
            return Fail(Cat({"function '", name, "' takes ", std::to_string(f.args.size()), " arguments"}));
        // Reading the body again is the work of a call.
        if (!Spend(static_cast<long long>(f.body.size()) + 1)) return Exhausted(TooMuchWork());
        // The body's own Inner would refuse this level as well; testing it here gives a message
        // that names the function.
        if (budget_.depth + 1 > kMaxDepth) return Exhausted(Cat({"function '", name, "': functions call each other too deeply"}));
        // The parent is the scope of the definition, not the caller's, so the body cannot see the
        // caller's parameters. With body "x*x" a call costs 4 steps here, then 2 for the operands
        // and 2 for finding x in this scope, 8 in all.
        Scope local(&definedIn);
        for (size_t k = 0; k < args.size(); ++k) local.Set(f.args[k], args[k]);
        std::string inner;
        Parser body(f.body, local, inner, budget_, notice_);
        auto v = body.Whole();
        // inner belongs to the body's parser. A crossed budget goes up as it is; other errors get
        // this function's name in front, once for each call they pass through.
        if (!v && body.overBudget_) return Exhausted(std::move(inner));
        if (!v) return Fail(Cat({"in function '", name, "': ", inner}));
        return v;
    }

    [[gnu::noinline]] std::optional<double> Number() {
        // Digits, fraction and exponent, then the scale and unit letters and
        // the digits of the notation 4k7, all read as one SPICE value.
        const size_t start = p_;
        auto digits = [&] {
            while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
        };
        digits();
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            digits();
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            // Looks ahead with q and moves p_ only if a digit follows. Otherwise the "e" is left
            // to the letters below, and a sign after it to Sum.
            size_t q = p_ + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
                p_ = q;
                digits();
            }
        }
        const size_t letters = p_;
        while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
        // Only after letters: "4k7" is taken as digits 4, letter k, digits 7, and ParseSpiceNumber
        // gets the whole token.
        if (p_ > letters) digits();
        const std::string_view token = s_.substr(start, p_ - start);
        auto v = ParseSpiceNumber(token);
        if (!v) return Fail(Cat({"bad number '", token, "'"}));
        return v;
    }

    // Kept out of line, with Call and Number, so that the frames of the
    // parser's recursion (a parenthesis, an argument) stay small.
    [[gnu::noinline]] std::optional<double> Name() {
        // Lowered because scopes hold lower-cased names. A "(" after the name, blanks allowed
        // between, makes it a function; otherwise it is a parameter, so one name can serve as
        // both.
        const size_t start = p_;
        while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
        const std::string name = Lower(s_.substr(start, p_ - start));
        Blank();
        if (p_ >= s_.size() || s_[p_] != '(') {
            // A lookup is a step for every scope it looks in.
            const double *v = scope_.Find(name, &budget_.work);
            // Find has already added its steps, so the limit is tested before the value is used.
            if (budget_.work > kMaxEvaluationWork) return Exhausted(TooMuchWork());
            if (v != nullptr) return *v;
            return Fail(Cat({"unknown parameter '", name, "'"}));
        }
        // Comes before the lookup of functions, so v(...) and i(...) are refused even if the
        // netlist defines functions of those names. Parameters called v or i still work.
        if (name == "v" || name == "i")
            return Fail("node voltages and branch currents (V(...), I(...)) are not supported in expressions");
        ++p_;
        const Scope *definedIn = nullptr;
        const Function *f = scope_.FindFunction(name, definedIn, &budget_.work);
        // Its arguments and its body each take a level.
        if (f != nullptr && budget_.depth + 1 > kMaxDepth)
            return Exhausted(Cat({"function '", name, "': functions call each other too deeply"}));
        std::vector<double> args;
        // An empty list "f()" is accepted here and leaves the count check to the function.
        if (!Take(")")) {
            for (;;) {
                auto a = Inner();
                if (!a) return a;
                args.push_back(*a);
                if (Take(")")) break;
                if (!Take(",")) return Fail(Cat({"function '", name, "': ',' or ')' expected"}));
            }
        }
        // Tried before everything below, so a netlist's own function replaces a built-in one of
        // the same name.
        if (f != nullptr) return Call(name, *f, *definedIn, args);
        // Works like ?: on three arguments, all of them evaluated by now.
        if (name == "ternary_fcn") {
            if (args.size() != 3) return Fail("function 'ternary_fcn' takes 3 arguments");
            return args[0] != 0 ? args[1] : args[2];
        }
        if (name == "min" || name == "max") {
            // Of any number of arguments, as ngspice reads them.
            if (args.empty()) return Fail(Cat({"function '", name, "' needs an argument"}));
            double m = args[0];
            for (double a : args) m = name == "min" ? std::fmin(m, a) : std::fmax(m, a);
            return m;
        }
        for (std::string_view s : kStatistical) {
            if (s != name) continue;
            if (args.empty()) return Fail(Cat({"function '", name, "' needs its nominal value"}));
            // Only the first such function is noted. Parsers of function bodies share the pointer,
            // so a use inside a body is told as well.
            if (notice_ != nullptr && notice_->empty())
                *notice_ = Cat({name, "() gives its nominal value: a run is of one circuit, without variation"});
            return args[0];
        }
        for (const Builtin &b : kBuiltins) {
            if (b.name != name) continue;
            // Guards the indexing of args below.
            if (args.size() != static_cast<size_t>(b.args))
                return Fail(Cat({"function '", name, "' takes ", std::to_string(b.args), " argument",
                                 b.args == 1 ? "" : "s"}));
            return b.f(args[0], b.args == 2 ? args[1] : 0.0);
        }
        return Fail(Cat({"unknown function '", name, "'"}));
    }

    std::string_view s_;
    // Never beyond s_.size(), which the substr calls rely on, since they throw for a start past
    // the end.
    size_t p_ = 0;
    const Scope &scope_;
    std::string &why_;
    Budget &budget_;
    std::string *notice_;
    // Set by Exhausted; Call reads it from the parser of the body.
    bool overBudget_ = false;
};

}  // namespace

// Clears why first, as the parser needs it empty, then refuses blank text and a spent budget
// before parsing starts.
std::optional<double> Evaluate(std::string_view expr, const Scope &scope, std::string &why, std::string *notice) {
    why.clear();
    if (Trim(expr).empty()) {
        why = "empty expression";
        return std::nullopt;
    }
    // Its depth may already be above zero, since Flattener holds a level for each open instance;
    // the expression gets what is left of the 256.
    Budget &budget = scope.Spent();
    if (budget.work > kMaxEvaluationWork) {
        why = TooMuchWork();
        return std::nullopt;
    }
    auto v = Parser(expr, scope, why, budget, notice).Whole();
    // Tests the end result only: "1/0" is refused here, not in Product.
    if (v && !std::isfinite(*v)) {
        why = "the expression gives no finite number";
        return std::nullopt;
    }
    return v;
}

}  // namespace host::reader
