// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_behave.hpp"

#include "netlist.hpp"
#include "netlist_text.hpp"

#include <behave.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace host::reader {
namespace {

namespace bh = world::behave;

// Turns the text of a netlist expression into a postfix program, in two passes over one grammar.
// Canonical parses with a scope at hand: parameters become numbers, functions are inlined as
// subtrees, names go through the caller's maps, and Print writes the tree as fully parenthesised
// text. Compile parses such text again without a scope and walks the tree into code, stack depth
// and control lists. The recursive-descent parsers for nested function bodies share one Tree and
// one Budget, which bounds both recursion and total work. Polynomial builds the same kind of
// program from coefficients alone, and ProgramCells puts the header in front of one.
const std::string kTooDeep = "expression nested too deeply";

// One node of the parsed expression.
struct Node {
    enum Kind { Const, Volt, Curr, Time, Op, Call } kind = Const;
    double value = 0;
    // Min and max are made as Op nodes of two kids, so a longer argument list becomes a chain of
    // them.
    int op = 0;                // Op: a behave::Op; Call: a behave::Func (kFunc) or Func2 (kFunc2), or an Op
    int callOp = 0;            // Call: kFunc, kFunc2 or the Op itself (kMin, kMax, kSelect, kLimit)
    // V(a) with one node is stored with b as "0", so a Volt node has both names.
    std::string a, b;          // Volt: the nodes; Curr: the source
    // Indices into Tree::nodes, in operand order. A kid is added before its parent, so its index
    // is the lower one.
    std::vector<int> kids;
    std::vector<double> points;  // Call kPwl: x y pairs, x rising
};

// Nodes refer to each other by index because the vector moves them as it grows. After inlining
// this need not be a plain tree: an argument that a function's body uses twice is one node with
// two parents. Nodes that the root does not reach, such as an argument the body ignores, stay in
// the vector unused.
struct Tree {
    std::vector<Node> nodes;
    int root = -1;
};

struct Unary1 {
    std::string_view name;
    int f;
};
// Several names may share one function, as ln and log do. Print writes the first name listed for a
// function, so the order of the entries decides the canonical spelling.
constexpr Unary1 kFuncs[] = {
    {"abs", bh::fAbs},     {"sqrt", bh::fSqrt},     {"sqr", bh::fSqr},     {"exp", bh::fExp},
    {"ln", bh::fLn},       {"log", bh::fLn},        {"log10", bh::fLog10}, {"sin", bh::fSin},
    {"cos", bh::fCos},     {"tan", bh::fTan},       {"asin", bh::fAsin},   {"acos", bh::fAcos},
    {"atan", bh::fAtan},   {"arctan", bh::fAtan},   {"sinh", bh::fSinh},   {"cosh", bh::fCosh},
    {"tanh", bh::fTanh},   {"asinh", bh::fAsinh},   {"acosh", bh::fAcosh}, {"atanh", bh::fAtanh},
    {"int", bh::fInt},     {"nint", bh::fNint},     {"floor", bh::fFloor}, {"ceil", bh::fCeil},
    {"sgn", bh::fSgn},     {"u", bh::fStep},        {"step", bh::fStep},   {"uramp", bh::fRamp},
    {"u2", bh::fStep2},    {"eq0", bh::fEq0},       {"ne0", bh::fNe0},     {"gt0", bh::fGt0},
    {"lt0", bh::fLt0},     {"ge0", bh::fGe0},       {"le0", bh::fLe0},
};
constexpr Unary1 kFuncs2[] = {{"pow", bh::fPow}, {"pwr", bh::fPwr}, {"atan2", bh::fAtan2}};
// Of these only the first argument, the nominal value, is used; the others must parse but are then
// dropped.
constexpr std::string_view kStatistical[] = {"agauss", "gauss", "aunif", "unif"};

// The shortest decimal text that reads back as the same double. A negative number gets parentheses
// because a sign binds looser than a power: with a = -2, a^2 is written ((-2)^2), which is 4,
// where -2^2 would be read back as -(2^2), which is -4.
std::string NumberOut(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    return v < 0 ? "(" + s + ")" : s;
}

std::string TooMuchWork() {
    return Cat({"the netlist's expressions take more than ", std::to_string(kMaxEvaluationWork),
                " steps to evaluate"});
}

// Arguments of a netlist's function being inlined: name -> subtree.
struct Bindings {
    // Names are looked up here first and then outward; the values are node indices in the Tree
    // shared by caller and body, not text.
    const Bindings *parent = nullptr;
    std::vector<std::pair<std::string, int>> items;
    const int *Find(const std::string &n) const {
        for (const Bindings *b = this; b != nullptr; b = b->parent)
            for (const auto &[k, v] : b->items)
                if (k == n) return &v;
        return nullptr;
    }
};

// One instance reads one text: the expression itself or the body of one function. Each grammar
// method reads from p_, adds what it finds to the shared Tree and gives the index of its node, or
// nothing once a message is in why_. From loosest to tightest the levels are Ternary, Or, And,
// Compare, Sum, Product, Unary, Power, Primary.
class Parser {
public:
    Parser(std::string_view text, const Scope *scope, const Bindings *args, Tree &tree, Budget &budget,
           std::string &why, const NameMap *node, const NameMap *source)
        : s_(text), scope_(scope), args_(args), t_(tree), budget_(budget), why_(why), node_(node), source_(source) {}

    // The entry point, which insists that the text is used up: "1 2" parses as 1 and then fails at
    // the 2.
    std::optional<int> Whole() {
        auto v = Inner();
        if (!v) return v;
        Blank();
        if (p_ < s_.size()) return Fail(Cat({"unexpected '", s_.substr(p_, 1), "'"}));
        return v;
    }
    // Tells a caller that inlines this text that a limit was reached, not that the text is wrong,
    // so that the message is passed on without naming the function.
    bool overBudget = false;

private:
    using R = std::optional<int>;
    // Keeps the first message, which is the one closest to the cause. This relies on why_ being
    // empty at the start, which is why Parse clears it.
    R Fail(std::string why) {
        if (why_.empty()) why_ = std::move(why);
        return std::nullopt;
    }
    // Unlike Fail this replaces a message already there.
    R Exhausted(std::string why) {
        overBudget = true;
        why_ = std::move(why);
        return std::nullopt;
    }
    // Counts one level of nesting for as long as it lives, so each way out of a method, failures
    // included, gives the level back. A copy would give it back twice, hence the deleted copy
    // operations. The count is in the shared Budget, so it covers the recursion through function
    // bodies as well as through parentheses.
    struct Level {
        Budget &budget;
        explicit Level(Budget &b) : budget(b) { ++budget.depth; }
        ~Level() { --budget.depth; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;
        // Asked after the constructor has counted, so a depth of exactly kMaxDepth is still
        // allowed.
        bool Crossed() const { return budget.depth > kMaxDepth; }
    };
    // The steps are added even when they cross the limit, so the budget stays spent and the next
    // Parse that uses it fails at once.
    bool Spend(long long steps) {
        budget_.work += steps;
        return budget_.work <= kMaxEvaluationWork;
    }
    int Add(Node n) {
        t_.nodes.push_back(std::move(n));
        return static_cast<int>(t_.nodes.size() - 1);
    }
    int Constant(double v) {
        Node n;
        n.kind = Node::Const;
        n.value = v;
        return Add(std::move(n));
    }
    int OpNode(int op, std::vector<int> kids) {
        Node n;
        n.kind = Node::Op;
        n.op = op;
        n.kids = std::move(kids);
        return Add(std::move(n));
    }
    int CallNode(int callOp, int f, std::vector<int> kids) {
        Node n;
        n.kind = Node::Call;
        n.callOp = callOp;
        n.op = f;
        n.kids = std::move(kids);
        return Add(std::move(n));
    }
    void Blank() {
        while (p_ < s_.size() && IsSpace(s_[p_])) ++p_;
    }
    char Next() {
        Blank();
        return p_ < s_.size() ? s_[p_] : '\0';
    }
    // Skips blanks before the operator but not inside it, so "< =" is not "<=". On a mismatch
    // nothing but the blanks is consumed, which lets callers try one operator after another.
    bool Take(std::string_view op) {
        if (Next() != op[0] || s_.substr(p_, op.size()) != op) return false;
        p_ += op.size();
        return true;
    }
    // Take for an operator that is also the start of a longer one: "!" must not be taken from
    // "!=", which Compare has to see whole.
    bool TakeAlone(std::string_view op, std::string_view notFollowedBy) {
        if (Next() != op[0] || s_.substr(p_, op.size()) != op) return false;
        if (p_ + op.size() < s_.size() && notFollowedBy.find(s_[p_ + op.size()]) != std::string_view::npos)
            return false;
        p_ += op.size();
        return true;
    }

    // Parentheses, the middle part of ?: and function arguments come back in through here, so this
    // is where their nesting is counted.
    R Inner() {
        const Level level(budget_);
        if (level.Crossed()) return Exhausted(kTooDeep);
        return Ternary();
    }
    // c1 ? a1 : c2 ? a2 : z, read in a loop and built from the right.
    R Ternary() {
        // Condition and value of each arm passed so far. For c1 ? a1 : c2 ? a2 : z the last Or
        // gives z; the fold then makes select(c2, a2, z) and, around it, select(c1, a1, that).
        // Reading the chain in a loop keeps a long one from using up nesting depth.
        std::vector<std::pair<int, int>> arms;
        for (;;) {
            auto c = Or();
            if (!c) return c;
            if (!Take("?")) {
                int z = *c;
                for (auto it = arms.rbegin(); it != arms.rend(); ++it) z = CallNode(bh::kSelect, 0, {it->first, it->second, z});
                return z;
            }
            auto a = Inner();
            if (!a) return a;
            if (!Take(":")) return Fail("'?' without its ':'");
            arms.emplace_back(*c, *a);
        }
    }
    // ngspice's B also reads a lone | and & as || and &&, and ~ as !.
    bool TakeOr() { return Take("||") || TakeAlone("|", "|"); }
    bool TakeAnd() { return Take("&&") || TakeAlone("&", "&"); }
    R Or() {
        auto v = And();
        while (v && TakeOr()) {
            auto r = And();
            if (!r) return r;
            v = OpNode(bh::kOr, {*v, *r});
        }
        return v;
    }
    R And() {
        auto v = Compare();
        while (v && TakeAnd()) {
            auto r = Compare();
            if (!r) return r;
            v = OpNode(bh::kAnd, {*v, *r});
        }
        return v;
    }
    R Compare() {
        auto v = Sum();
        if (!v) return v;
        struct Cmp {
            std::string_view text, notFollowedBy;
            int op;
        };
        // Tried from the top, so the two-character operators stand before the one-character ones
        // they begin with; with "=" first, "a==b" would take one "=" and fail on the second.
        static constexpr Cmp kOps[] = {{"==", "", bh::kEq}, {"!=", "", bh::kNe}, {"<>", "", bh::kNe},
                                       {"<=", "", bh::kLe}, {">=", "", bh::kGe}, {"<", "=>", bh::kLt},
                                       {">", "=", bh::kGt}, {"=", "", bh::kEq}};
        const char next = Next();
        if (next != '=' && next != '!' && next != '<' && next != '>') return v;
        for (const Cmp &op : kOps) {
            if (!TakeAlone(op.text, op.notFollowedBy)) continue;
            auto r = Sum();
            if (!r) return r;
            // One comparison at most: for a<b<c the second "<" is left over, and Whole reports it
            // unless an enclosing construct does so first.
            return OpNode(op.op, {*v, *r});
        }
        return v;
    }
    R Sum() {
        auto v = Product();
        for (;;) {
            if (!v) return v;
            if (Take("+")) {
                auto r = Product();
                if (!r) return r;
                v = OpNode(bh::kAdd, {*v, *r});
            } else if (Take("-")) {
                auto r = Product();
                if (!r) return r;
                v = OpNode(bh::kSub, {*v, *r});
            } else {
                return v;
            }
        }
    }
    R Product() {
        auto v = Unary();
        for (;;) {
            if (!v) return v;
            Blank();
            if (s_.substr(p_, 2) == "**") return v;
            if (Take("*")) {
                auto r = Unary();
                if (!r) return r;
                v = OpNode(bh::kMul, {*v, *r});
            } else if (Take("/")) {
                auto r = Unary();
                if (!r) return r;
                v = OpNode(bh::kDiv, {*v, *r});
            } else {
                return v;
            }
        }
    }
    // Signs are gathered in a loop, so a long run of them does not recurse, and are applied from
    // the one nearest the operand outward: "-!x" becomes neg(not(x)). A plus leaves no node. The
    // power is read before the signs are applied, so -2^2 is -(2^2) = -4.
    R Unary() {
        std::string signs;
        for (;;) {
            // Each operand and each sign comes through here and costs a step, which ties the work
            // counted to the length of the text read.
            if (!Spend(1)) return Exhausted(TooMuchWork());
            if (Take("-")) signs += '-';
            else if (Take("+")) continue;
            else if (TakeAlone("!", "=") || Take("~")) signs += '!';
            else break;
        }
        auto v = Power();
        if (!v) return v;
        for (auto it = signs.rbegin(); it != signs.rend(); ++it) v = OpNode(*it == '-' ? bh::kNeg : bh::kNot, {*v});
        return v;
    }
    // The exponent is read by Unary, which comes back here, so powers group from the right, 2^3^2
    // being 2^9 = 512, and 2^-1 needs no parentheses. That recursion does not pass through Inner,
    // so it counts its own level.
    R Power() {
        auto base = Primary();
        if (!base) return base;
        if (Take("^") || Take("**")) {
            const Level level(budget_);
            if (level.Crossed()) return Exhausted(kTooDeep);
            auto e = Unary();
            if (!e) return e;
            return OpNode(bh::kPow, {*base, *e});
        }
        return base;
    }
    R Primary() {
        Blank();
        if (p_ >= s_.size()) return Fail("expression ends too soon");
        const char c = s_[p_];
        // Braces and quotes inside an expression group as parentheses do,
        // as ngspice reads {a}*'b'.
        if (c == '(' || c == '{' || c == '\'') {
            // A quote opens a group only here, where an operand is due; after an operand the same
            // character is left for Take below as the closing one. The group adds no node of its
            // own.
            ++p_;
            auto v = Inner();
            if (!v) return v;
            const char close = c == '(' ? ')' : c == '{' ? '}' : '\'';
            if (!Take(std::string_view(&close, 1))) return Fail(Cat({"'", std::string_view(&c, 1), "' without its '", std::string_view(&close, 1), "'"}));
            return v;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return Name();
        return Fail(Cat({"unexpected '", s_.substr(p_, 1), "'"}));
    }
    // Finds where the number ends and leaves its value to ParseSpiceNumber. Kept out of line, its
    // locals add nothing to the frame of Primary, which is on the stack once per nesting level.
    [[gnu::noinline]] R Number() {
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
            // Looks ahead with q and moves p_ only when a digit follows, so the e in "2e" stays to
            // be read as a unit letter.
            size_t q = p_ + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
                p_ = q;
                digits();
            }
        }
        const size_t letters = p_;
        while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
        // Digits after the letters belong to the same number, as in 4k7, which gives 4700.
        if (p_ > letters) digits();
        const std::string_view token = s_.substr(start, p_ - start);
        auto v = ParseSpiceNumber(token);
        if (!v || !std::isfinite(*v)) return Fail(Cat({"bad number '", token, "'"}));
        return Constant(*v);
    }
    // The text of one argument of V() or I(): a node or source name.
    std::optional<std::string> Word() {
        // Ends only at a comma, a parenthesis or a blank, so a node name may hold characters that
        // are operators elsewhere, such as "out-1" or "x1.out".
        Blank();
        const size_t start = p_;
        while (p_ < s_.size() && s_[p_] != ',' && s_[p_] != ')' && !IsSpace(s_[p_]) && s_[p_] != '(') ++p_;
        if (p_ == start) return std::nullopt;
        return Lower(s_.substr(start, p_ - start));
    }
    R Circuit(bool voltage) {
        const std::string what = voltage ? "V" : "I";
        auto first = Word();
        if (!first) return Fail(Cat({what, "() needs ", voltage ? "a node" : "a voltage source"}));
        Node n;
        n.kind = voltage ? Node::Volt : Node::Curr;
        n.a = *first;
        if (Take(",")) {
            if (!voltage) return Fail("I() takes one voltage source");
            auto second = Word();
            if (!second) return Fail("V(a,b) needs its second node");
            n.b = *second;
        } else if (voltage) {
            n.b = "0";
        }
        if (!Take(")")) return Fail(Cat({what, "(): ',' or ')' expected"}));
        if (voltage) {
            // The maps are applied first and gnd is turned into "0" afterwards, so a name that the
            // map gives back as gnd is ground too. Without maps, as in Compile, the names stand as
            // written.
            if (node_ != nullptr) {
                n.a = (*node_)(n.a);
                n.b = (*node_)(n.b);
            }
            if (n.a == "gnd") n.a = "0";
            if (n.b == "gnd") n.b = "0";
        } else if (source_ != nullptr) {
            n.a = (*source_)(n.a);
        }
        return Add(std::move(n));
    }
    [[gnu::noinline]] R Name() {
        const size_t start = p_;
        while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
        const std::string name = Lower(s_.substr(start, p_ - start));
        Blank();
        // A name without "(" is a value. A function's own argument is found first and so hides
        // both time and a parameter of that name; time in turn hides a parameter called time.
        if (p_ >= s_.size() || s_[p_] != '(') {
            if (args_ != nullptr)
                if (const int *bound = args_->Find(name)) return *bound;
            if (name == "time") {
                Node n;
                n.kind = Node::Time;
                return Add(std::move(n));
            }
            if (scope_ != nullptr) {
                const double *v = scope_->Find(name, &budget_.work);
                // The lookup adds to the same counter. It is tested before the result, so a spent
                // budget is not reported as an unknown parameter.
                if (budget_.work > kMaxEvaluationWork) return Exhausted(TooMuchWork());
                if (v != nullptr) return Constant(*v);
            }
            return Fail(Cat({"unknown parameter '", name, "'"}));
        }
        ++p_;
        // v and i are taken before functions are looked up, so a netlist cannot redefine them. Its
        // functions do come before the built-in ones below: a netlist's own min replaces min.
        if (name == "v" || name == "i") return Circuit(name == "v");
        const Scope *definedIn = nullptr;
        const Function *f = scope_ != nullptr ? scope_->FindFunction(name, definedIn, &budget_.work) : nullptr;
        // At the limit the body could not be entered. Said here, before the arguments are read,
        // the message names the function.
        if (f != nullptr && budget_.depth + 1 > kMaxDepth)
            return Exhausted(Cat({"function '", name, "': functions call each other too deeply"}));
        std::vector<int> args;
        if (!Take(")")) {
            for (;;) {
                auto a = Inner();
                if (!a) return a;
                args.push_back(*a);
                if (Take(")")) break;
                if (!Take(",")) return Fail(Cat({"function '", name, "': ',' or ')' expected"}));
            }
        }
        auto arity = [&](size_t n) -> bool {
            if (args.size() == n) return true;
            Fail(Cat({"function '", name, "' takes ", std::to_string(n), " argument", n == 1 ? "" : "s"}));
            return false;
        };
        if (f != nullptr) {
            if (!arity(f->args.size())) return std::nullopt;
            // Inlining costs the length of the body each time, since calls can multiply: if each
            // of ten functions calls the one before it twice, one use of the last reads the first
            // one's body 512 times.
            if (!Spend(static_cast<long long>(f->body.size()) + 1)) return Exhausted(TooMuchWork());
            // The body sees its own arguments and the scope the function was defined in, not the
            // arguments of a function that calls it. Arguments are bound as parsed nodes, so no
            // precedence is lost: for f(x) = x*2, f(1+2) is (1+2)*2 = 6.
            Bindings local;
            for (size_t k = 0; k < args.size(); ++k) local.items.emplace_back(f->args[k], args[k]);
            // The body writes to a message of its own, so that it can be put after the function's
            // name; with nested calls the names line up from the outermost to the one at fault.
            std::string inner;
            const Level level(budget_);
            Parser body(f->body, definedIn, &local, t_, budget_, inner, node_, source_);
            auto v = body.Whole();
            if (!v && body.overBudget) return Exhausted(std::move(inner));
            if (!v) return Fail(Cat({"in function '", name, "': ", inner}));
            return v;
        }
        if (name == "pwl") {
            // pwl(x, x1, y1, x2, y2, ...): literal points, rising or falling.
            if (args.size() < 3 || args.size() % 2 == 0)
                return Fail("function 'pwl' takes x and pairs of points, pwl(x, x1, y1, x2, y2, ...)");
            std::vector<double> pts;
            for (size_t k = 1; k < args.size(); ++k) {
                const Node &n = t_.nodes[static_cast<size_t>(args[k])];
                double v;
                if (n.kind == Node::Const) v = n.value;
                else if (n.kind == Node::Op && n.op == bh::kNeg && t_.nodes[static_cast<size_t>(n.kids[0])].kind == Node::Const)
                    v = -t_.nodes[static_cast<size_t>(n.kids[0])].value;
                else return Fail("function 'pwl': its points must be numbers");
                pts.push_back(v);
            }
            // Falling points are turned round pair by pair: 3,a,2,b,1,c becomes 1,c,2,b,3,a.
            if (pts.size() >= 4 && pts[0] > pts[2])
                for (size_t lo = 0, hi = pts.size() - 2; lo < hi; lo += 2, hi -= 2) {
                    std::swap(pts[lo], pts[hi]);
                    std::swap(pts[lo + 1], pts[hi + 1]);
                }
            // Checked after the turn, so points that rise and then fail to, or repeat an x, are
            // refused either way.
            for (size_t k = 2; k < pts.size(); k += 2)
                if (!(pts[k] > pts[k - 2])) return Fail("function 'pwl': its x values must rise or fall");
            const int node = CallNode(bh::kPwl, 0, {args[0]});
            t_.nodes[static_cast<size_t>(node)].points = std::move(pts);
            return node;
        }
        if (name == "ternary_fcn" || name == "if") {
            if (!arity(3)) return std::nullopt;
            return CallNode(bh::kSelect, 0, args);
        }
        if (name == "min" || name == "max") {
            if (args.empty()) return Fail(Cat({"function '", name, "' needs an argument"}));
            int v = args[0];
            // Folded from the left: min(a,b,c) is min(min(a,b),c), and a single argument is its
            // own result.
            for (size_t k = 1; k < args.size(); ++k) v = OpNode(name == "min" ? bh::kMin : bh::kMax, {v, args[k]});
            return v;
        }
        if (name == "limit") {
            // limit(x, low, high) holds x within the two; limit(nominal,
            // spread) is the statistical one, its nominal value.
            if (args.size() == 3) return CallNode(bh::kLimit, 0, args);
            if (args.size() == 2) return args[0];
            return Fail("function 'limit' takes 3 arguments (x, low, high)");
        }
        for (std::string_view s : kStatistical)
            if (s == name) {
                if (args.empty()) return Fail(Cat({"function '", name, "' needs its nominal value"}));
                return args[0];
            }
        for (const Unary1 &u : kFuncs)
            if (u.name == name) {
                if (!arity(1)) return std::nullopt;
                return CallNode(bh::kFunc, u.f, args);
            }
        for (const Unary1 &u : kFuncs2)
            if (u.name == name) {
                if (!arity(2)) return std::nullopt;
                return CallNode(bh::kFunc2, u.f, args);
            }
        return Fail(Cat({"unknown function '", name, "'"}));
    }

    std::string_view s_;
    size_t p_ = 0;
    const Scope *scope_;
    const Bindings *args_;
    Tree &t_;
    Budget &budget_;
    std::string &why_;
    const NameMap *node_;
    const NameMap *source_;
};

std::optional<Tree> Parse(std::string_view text, const Scope *scope, Budget &budget, std::string &why,
                          const NameMap *node, const NameMap *source) {
    // Fail writes only to an empty message, so one left from an earlier expression would hide the
    // new one.
    why.clear();
    if (Trim(text).empty()) {
        why = "empty expression";
        return std::nullopt;
    }
    if (budget.work > kMaxEvaluationWork) {
        why = TooMuchWork();
        return std::nullopt;
    }
    Tree t;
    Parser p(text, scope, nullptr, t, budget, why, node, source);
    auto root = p.Whole();
    if (!root) return std::nullopt;
    t.root = *root;
    return t;
}

const char *OpText(int op) {
    switch (op) {
    case bh::kAdd: return "+";
    case bh::kSub: return "-";
    case bh::kMul: return "*";
    case bh::kDiv: return "/";
    case bh::kPow: return "^";
    case bh::kEq: return "==";
    case bh::kNe: return "!=";
    case bh::kLt: return "<";
    case bh::kLe: return "<=";
    case bh::kGt: return ">";
    case bh::kGe: return ">=";
    case bh::kAnd: return "&&";
    case bh::kOr: return "||";
    default: return "?";
    }
}

// The canonical text, written without recursion so that the depth of the
// tree costs no stack: each node's text is made once its kids' are.
std::string Print(const Tree &t, Budget &budget, bool &over) {
    std::vector<std::string> text(t.nodes.size());
    // A node with several parents can be on the stack more than once; its text is made the first
    // time and reused after that.
    std::vector<char> done(t.nodes.size(), 0);
    std::vector<std::pair<int, bool>> stack{{t.root, false}};
    over = false;
    while (!stack.empty()) {
        auto [k, expanded] = stack.back();
        stack.pop_back();
        const Node &n = t.nodes[static_cast<size_t>(k)];
        if (done[static_cast<size_t>(k)]) continue;
        // First visit: the node goes back on the stack beneath its kids, so it comes up again once
        // their texts are ready.
        if (!expanded) {
            stack.emplace_back(k, true);
            for (int kid : n.kids)
                if (!done[static_cast<size_t>(kid)]) stack.emplace_back(kid, false);
            continue;
        }
        std::string s;
        auto kid = [&](size_t m) -> const std::string & { return text[static_cast<size_t>(n.kids[m])]; };
        switch (n.kind) {
        case Node::Const: s = NumberOut(n.value); break;
        case Node::Volt: s = Cat({"v(", n.a, ",", n.b, ")"}); break;
        case Node::Curr: s = Cat({"i(", n.a, ")"}); break;
        case Node::Time: s = "time"; break;
        case Node::Op:
            if (n.op == bh::kNeg) s = Cat({"(-", kid(0), ")"});
            else if (n.op == bh::kNot) s = Cat({"(!", kid(0), ")"});
            else if (n.op == bh::kMin || n.op == bh::kMax) s = Cat({n.op == bh::kMin ? "min(" : "max(", kid(0), ",", kid(1), ")"});
            else s = Cat({"(", kid(0), OpText(n.op), kid(1), ")"});
            break;
        case Node::Call:
            if (n.callOp == bh::kSelect) s = Cat({"if(", kid(0), ",", kid(1), ",", kid(2), ")"});
            else if (n.callOp == bh::kLimit) s = Cat({"limit(", kid(0), ",", kid(1), ",", kid(2), ")"});
            else if (n.callOp == bh::kPwl) {
                s = Cat({"pwl(", kid(0)});
                for (double p : n.points) s += Cat({",", NumberOut(p)});
                s += ")";
            }
            else if (n.callOp == bh::kFunc2) {
                std::string_view name;
                for (const Unary1 &u : kFuncs2)
                    if (u.f == n.op) name = u.name;
                s = Cat({name, "(", kid(0), ",", kid(1), ")"});
            } else {
                std::string_view name;
                for (const Unary1 &u : kFuncs)
                    if (u.f == n.op && name.empty()) name = u.name;
                s = Cat({name, "(", kid(0), ")"});
            }
            break;
        }
        // Charged by length, one step for each 16 characters and one more, so 40 characters cost
        // 3. The count of nodes would not do: a shared node is written out at each use, and with
        // f(x) = x+x each nested call doubles the text while adding a single node.
        budget.work += static_cast<long long>(s.size() / 16 + 1);
        if (budget.work > kMaxEvaluationWork || s.size() > (16u << 20)) {
            over = true;
            return "";
        }
        text[static_cast<size_t>(k)] = std::move(s);
        done[static_cast<size_t>(k)] = 1;
    }
    return text[static_cast<size_t>(t.root)];
}

}  // namespace

// Names are resolved here for good, so the result can be compiled later without the scope. The
// budget belongs to the scope and is not reset, so the work of one expression counts against those
// that follow.
std::optional<std::string> Canonical(std::string_view expr, const Scope &scope, const NameMap &node,
                                     const NameMap &source, std::string &why) {
    Budget &budget = scope.Spent();
    auto t = Parse(expr, &scope, budget, why, &node, &source);
    if (!t) return std::nullopt;
    bool over = false;
    std::string s = Print(*t, budget, over);
    if (over) {
        why = TooMuchWork();
        return std::nullopt;
    }
    return s;
}

// Judged by the text alone, without parsing it. A name counts only as a whole word: "vin(" and
// "x1.v(" are passed over, while "v (" with a blank is found.
bool NamesCircuit(std::string_view expr) {
    // A name v or i before "(", or the word time, outside other names.
    for (size_t k = 0; k < expr.size(); ++k) {
        const char c = LowerChar(expr[k]);
        const bool startsWord = k == 0 || !(std::isalnum(static_cast<unsigned char>(expr[k - 1])) || expr[k - 1] == '_' || expr[k - 1] == '.');
        if (!startsWord) continue;
        if (c == 'v' || c == 'i') {
            size_t q = k + 1;
            while (q < expr.size() && IsSpace(expr[q])) ++q;
            if (q < expr.size() && expr[q] == '(') return true;
        }
        if (c == 't' && Is(expr.substr(k, 4), "time") &&
            (k + 4 >= expr.size() || !(std::isalnum(static_cast<unsigned char>(expr[k + 4])) || expr[k + 4] == '_')))
            return true;
    }
    return false;
}

// Expects the text Canonical gives: with no scope and no maps, a name that is neither time nor a
// built-in function is an error. Its Budget is a fresh one, so this work is not charged to the
// netlist's. As an example, "(v(a,0)+1)" becomes kVolt 0 kConst 1 kAdd with a stack of 2.
std::optional<Behaviour> Compile(std::string_view canonical, std::string &why) {
    Budget budget;
    auto t = Parse(canonical, nullptr, budget, why, nullptr, nullptr);
    if (!t) return std::nullopt;
    Behaviour b;
    // Postfix, without recursion: kids first, in order.
    std::vector<std::pair<int, bool>> stack{{t->root, false}};
    int depth = 0;
    while (!stack.empty()) {
        auto [k, expanded] = stack.back();
        stack.pop_back();
        const Node &n = t->nodes[static_cast<size_t>(k)];
        if (!expanded) {
            stack.emplace_back(k, true);
            // Pushed last kid first, so that the first one is popped and written first;
            // subtraction, division and select depend on that order.
            for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) stack.emplace_back(*it, false);
            continue;
        }
        switch (n.kind) {
        case Node::Const: b.code.insert(b.code.end(), {bh::kConst, n.value}); break;
        case Node::Time:
            b.code.push_back(bh::kTime);
            b.timed = true;
            break;
        case Node::Volt: {
            // Each distinct pair is listed once and the code holds its place in the list. The
            // order counts: v(a,b) and v(b,a) are two entries.
            const auto pair = std::make_pair(n.a, n.b);
            auto it = std::find(b.voltages.begin(), b.voltages.end(), pair);
            if (it == b.voltages.end()) it = b.voltages.insert(b.voltages.end(), pair);
            b.code.insert(b.code.end(), {bh::kVolt, static_cast<double>(it - b.voltages.begin())});
            break;
        }
        case Node::Curr: {
            auto it = std::find(b.currents.begin(), b.currents.end(), n.a);
            if (it == b.currents.end()) it = b.currents.insert(b.currents.end(), n.a);
            b.code.insert(b.code.end(), {bh::kCurr, static_cast<double>(it - b.currents.begin())});
            break;
        }
        case Node::Op: b.code.push_back(n.op); break;
        case Node::Call:
            if (n.callOp == bh::kFunc || n.callOp == bh::kFunc2) {
                b.code.insert(b.code.end(), {static_cast<double>(n.callOp), static_cast<double>(n.op)});
            } else if (n.callOp == bh::kPwl) {
                b.code.insert(b.code.end(), {static_cast<double>(bh::kPwl), static_cast<double>(n.points.size() / 2)});
                b.code.insert(b.code.end(), n.points.begin(), n.points.end());
            } else {
                b.code.push_back(n.callOp);
            }
            break;
        }
        // Depth: a leaf pushes one, an operation of m kids takes m and gives one.
        const int pushed = n.kids.empty() ? 1 : 1 - static_cast<int>(n.kids.size());
        depth += pushed;
        b.stack = std::max(b.stack, depth);
    }
    if (b.voltages.size() + b.currents.size() > static_cast<size_t>(bh::kMaxControls)) {
        why = Cat({"names ", std::to_string(b.voltages.size() + b.currents.size()),
                   " controlling voltages and currents (at most ", std::to_string(bh::kMaxControls), ")"});
        return std::nullopt;
    }
    if (b.stack > bh::kMaxStack) {
        why = "expression nested too deeply";
        return std::nullopt;
    }
    return b;
}

// The layout is five header cells, then the source indices, then the code. The header counts the
// currents from b.currents and has no separate length for sourceIndices, so the two should agree.
// A stack of 0 is written as 1.
std::vector<double> ProgramCells(const Behaviour &b, int output, const std::vector<double> &sourceIndices) {
    std::vector<double> cells = {bh::kBehaveVersion, static_cast<double>(output),
                                 static_cast<double>(b.voltages.size()), static_cast<double>(b.currents.size()),
                                 static_cast<double>(std::max(b.stack, 1))};
    cells.insert(cells.end(), sourceIndices.begin(), sourceIndices.end());
    cells.insert(cells.end(), b.code.begin(), b.code.end());
    return cells;
}

// The code refers to controls by the numbers 0 to n-1, and the lists of voltages and currents in
// the result stay empty, so the caller keeps the controls in that order. n must be at least 1 once
// p has more than the constant term.
Behaviour Polynomial(int n, const std::vector<double> &p, bool currents) {
    Behaviour b;
    const double control = currents ? bh::kCurr : bh::kVolt;
    // Terms of rising degree; within one, the index tuples i1 <= i2 <= ...
    // in lexicographic order, as SPICE numbers the coefficients.
    std::vector<int> tuple;
    bool first = true;
    int depth = 0;
    for (size_t k = 0; k < p.size(); ++k) {
        // With n = 2 the tuples run (), 0, 1, 00, 01, 11, 000. The last index that can still grow
        // is raised and those after it are set to the same value, which keeps them from falling;
        // when none can grow, the degree goes up by one.
        if (k > 0) {
            // The next tuple.
            if (tuple.empty()) {
                tuple.assign(1, 0);
            } else {
                int m = static_cast<int>(tuple.size()) - 1;
                while (m >= 0 && tuple[static_cast<size_t>(m)] == n - 1) --m;
                if (m < 0) {
                    tuple.assign(tuple.size() + 1, 0);
                } else {
                    const int v = tuple[static_cast<size_t>(m)] + 1;
                    for (size_t q = static_cast<size_t>(m); q < tuple.size(); ++q) tuple[q] = v;
                }
            }
        }
        // Only after the tuple has moved on, or the later coefficients would go to the wrong
        // terms.
        if (p[k] == 0) continue;
        b.code.insert(b.code.end(), {bh::kConst, p[k]});
        int d = 1;
        for (int index : tuple) {
            b.code.insert(b.code.end(), {control, static_cast<double>(index)});
            b.code.push_back(bh::kMul);
            d = 2;
        }
        if (!first) b.code.push_back(bh::kAdd);
        // A term needs one place, or two while it multiplies by a control, and one more when the
        // sum so far lies beneath it.
        depth = std::max(depth, (first ? 0 : 1) + d);
        first = false;
    }
    // With no coefficients, or only zeros, the program must still leave a value.
    if (first) {
        b.code.insert(b.code.end(), {bh::kConst, 0.0});
        depth = 1;
    }
    b.stack = depth;
    return b;
}

// Appends the table behind the existing code as the operation, the count of pairs and the pairs:
// points 0,0,1,5 add kTable 2 0 0 1 5. The number of points must be even, or the last cell would
// fall outside the count.
void ApplyTable(Behaviour &b, const std::vector<double> &points) {
    b.code.push_back(bh::kTable);
    b.code.push_back(static_cast<double>(points.size() / 2));
    b.code.insert(b.code.end(), points.begin(), points.end());
}

}  // namespace host::reader

namespace host::reader {

// Decides from the first letter of the name and, for E, G, F and H, the keyword after the two
// output nodes. An R qualifies only when one of its fields from the fourth on is an expression
// that names the circuit; otherwise its value is an ordinary number.
bool IsBehaviouralCard(const std::vector<Field> &f) {
    if (f.empty() || f[0].text.empty()) return false;
    const char k = LowerChar(f[0].text[0]);
    if (k == 'b') return true;
    if (f.size() < 4) return false;
    if (k == 'e' || k == 'g')
        return Is(f[3].text, "value") || Is(f[3].text, "table") || Is(f[3].text, "poly") ||
               (k == 'e' && Is(f[3].text, "vol")) || (k == 'g' && Is(f[3].text, "cur"));
    if (k == 'f' || k == 'h') return Is(f[3].text, "poly");
    if (k == 'r')
        for (size_t j = 3; j < f.size(); ++j)
            if (f[j].expression && NamesCircuit(f[j].text)) return true;
    return false;
}

}  // namespace host::reader
