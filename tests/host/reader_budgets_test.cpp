// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's budgets on netlists built to exhaust it: expansion, depth,
// evaluation work, and the branches the engine can hold. Each row generates
// its input, reads it as ReadNetlistFile does (the reader, then the circuit
// checks), and expects a netlist or one refusal at its file and line, within
// a bound on processor time that catches a hang. The deepest netlists the
// depth budget allows are read again on a thread with the stack a host's
// reading thread gets.
#include "circuit_checks.hpp"
#include "netlist.hpp"

#include "peak_memory.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

namespace host {
namespace {

std::string Repeat(const std::string &s, int n) {
    std::string r;
    r.reserve(s.size() * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) r += s;
    return r;
}

std::string N(int k) { return std::to_string(k); }

// Appended part by part (GCC 12 warns of "literal" + a temporary string).
template <class... Parts>
std::string Join(const Parts &...parts) {
    std::string r;
    ((r += parts), ...);
    return r;
}

// `levels` subcircuits s1..sN, each instancing the one below `fanout` times;
// s0 holds `base`. The top level instances sN as X1 between 1 and 0.
std::string Tree(int levels, int fanout, const std::string &base, const std::string &pins = " a b") {
    std::string t = "tree\n.subckt s0" + pins + "\n" + base + ".ends\n";
    for (int k = 1; k <= levels; ++k) {
        t += ".subckt s" + N(k) + pins + "\n";
        for (int j = 0; j < fanout; ++j) t += Join("X", N(j), pins, " s", N(k - 1), "\n");
        t += ".ends\n";
    }
    return t + "X1" + (pins.empty() ? "" : " 1 0") + " s" + N(levels) + "\nR1 1 0 1k\n*@scope S1 1 0\n";
}

// Functions f1..fN, each calling the one below `calls` times; f0(x) is
// `base`. The .param on the line after them calls fN.
std::string Functions(int n, int calls, const std::string &base) {
    std::string t = "functions\n.func f0(x) {" + base + "}\n";
    for (int k = 1; k <= n; ++k) {
        std::string body;
        for (int c = 0; c < calls; ++c) body += Join(c > 0 ? " + " : "", "f", N(k - 1), "(x)");
        t += ".func f" + N(k) + "(x) {" + body + "}\n";
    }
    return t + ".param p = {f" + N(n) + "(1)}\nR1 1 0 1k\n*@scope S1 1 0\n";
}

// An element whose value is `expr`, beside one that stays when it is refused.
std::string Valued(const std::string &expr) { return "t\nR1 1 0 {" + expr + "}\nR2 1 0 1k\n*@scope S1 1 0\n"; }

// The start of a message, for messages that quote a long expression.
std::string Start(const std::string &s) { return s.substr(0, 300); }

// Elements `kind`first.."kind"last, each followed by `rest`.
std::string Numbered(const std::string &kind, int first, int last, const std::string &rest) {
    std::string t;
    for (int k = first; k <= last; ++k) t += kind + N(k) + rest + "\n";
    return t;
}

// Resistors R1..Rn from a to ground, then `tail`, then a scope on a.
std::string Parallel(int n, const std::string &tail = "") {
    std::string t = "parallel\n";
    t.reserve(static_cast<size_t>(n) * 16);
    for (int k = 1; k <= n; ++k) t += "R" + N(k) + " a 0 1k\n";
    return t + tail + "*@scope S1 a 0\n";
}

// V1 and 20000 resistors measured by S1, and H1, controlled by V1, with
// 20000 resistors of its own on nodes that nothing else touches; then `tail`.
std::string Island(const std::string &tail) {
    std::string t = "island\nV1 a 0 SIN(0 1 1k)\n" + Numbered("R", 1, 20000, " a 0 1k") + "H1 x y V1 2\n" +
                    Numbered("R", 20001, 40000, " x y 1k") + "*@scope S1 a 0\n";
    return t + tail;
}

// A chain of n subcircuits, each holding the next, the last holding `inner`.
std::string Chain(int n, const std::string &inner) {
    std::string t = "chain\n";
    for (int k = 1; k <= n; ++k)
        t += ".subckt c" + N(k) + " a b\n" + (k < n ? "X1 a b c" + N(k + 1) + "\n" : inner) + ".ends\n";
    return t + "X1 1 0 c1\nR1 1 0 1k\n*@scope S1 1 0\n";
}

struct BudgetCase {
    const char *name;
    std::function<std::string()> text;
    std::string at;       // "t.cir:LINE: " of the one error, "" for a netlist that reads
    std::string message;  // a part of the error's message
};

std::vector<std::string> Read(const std::string &text) {
    std::vector<std::string> errors;
    const FileLoader none = [](const std::string &, std::string &, std::string &why) {
        why = "no files here";
        return false;
    };
    Netlist net = ParseNetlist(text, "t.cir", errors, none);
    if (errors.empty()) CheckCircuit(net, errors);
    return errors;
}

// The processor time of this thread: a bound on it catches a hang without
// taking a busy machine's waits for one.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class Budgets : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budgets, EndInARefusalOrACircuit) {
    const BudgetCase &c = GetParam();
    const std::string text = c.text();
    const double start = ThreadSeconds();
    const std::vector<std::string> errors = Read(text);
    const double seconds = ThreadSeconds() - start;
    EXPECT_LT(seconds, 2.0) << "a budget that should end it";
    if (testing_support::kMemoryMeasured) {
        EXPECT_LT(testing_support::PeakMiB(), testing_support::kMostMiB) << "MiB at the peak";
    }
    if (c.at.empty()) {
        EXPECT_TRUE(errors.empty()) << Start(errors[0]);
        return;
    }
    ASSERT_EQ(errors.size(), 1u) << Start(errors[0]) << "\n" << Start(errors[1]);
    EXPECT_EQ(errors[0].substr(0, c.at.size()), c.at) << Start(errors[0]);
    EXPECT_NE(errors[0].find(c.message), std::string::npos) << Start(errors[0]);
}

// The depth budget's edge: 256 levels in all.
const std::string kDeepest = Repeat("(", 255) + "1" + Repeat(")", 255);
const std::string kTooDeep = "(" + kDeepest + ")";

INSTANTIATE_TEST_SUITE_P(
    Table, Budgets,
    ::testing::Values(
        // Expansion. Ten levels of ten instances are 10^10 resistors: the
        // one that crosses the component limit is the 65535th, R1 of the
        // instance numbered 0000065534 in its digits, which s1 holds at
        // line 10.
        BudgetCase{"TenLevelsOfTen", [] { return Tree(10, 10, "R1 a b 1k\n"); }, "t.cir:10: ",
                   "instance 'X1.X0.X0.X0.X0.X0.X6.X5.X5.X3.X4': the circuit has more than 65534 elements"},
        // Without an element, the statements expanded are counted.
        BudgetCase{"TenLevelsOfTenModels", [] { return Tree(10, 10, ".model dm D\n", ""); }, "t.cir:",
                   "the subcircuits takes more than 196605 statements"},
        // 61441 elements, most of them not active.
        BudgetCase{"NearTheComponentLimit", [] { return Tree(4, 8, "R1 a b 1k\n" + Numbered("R", 2, 15, " a a 1k")); }, "", ""},

        // Depth. A ?: chain is read in a loop, a deep one in its middle
        // branch or in parentheses is refused.
        BudgetCase{"TernaryChain", [] { return Valued(Repeat("1 ? 2 : ", 200000) + "3"); }, "", ""},
        BudgetCase{"TernaryMiddle", [] { return Valued(Repeat("1 ? ", 200000) + "2" + Repeat(" : 3", 200000)); }, "t.cir:2: ",
                   "expression nested too deeply"},
        BudgetCase{"Parentheses", [] { return Valued(Repeat("(", 200000) + "1" + Repeat(")", 200000)); }, "t.cir:2: ",
                   "expression nested too deeply"},
        BudgetCase{"DeepestParentheses", [] { return "t\n.param p = " + kDeepest + "\nR1 1 0 {" + kDeepest + "}\n*@scope S1 1 0\n"; }, "", ""},
        BudgetCase{"ParenthesesOneTooDeep", [] { return Valued(kTooDeep); }, "t.cir:2: ", "expression nested too deeply"},
        // A function that calls itself inside 100 parentheses: the two
        // nestings add up instead of multiplying.
        BudgetCase{"RecursiveFunctionInParentheses",
                   [] { return "t\n.func f(x) {" + Repeat("(", 100) + "f(x)" + Repeat(")", 100) + "}\n.param p = {f(1)}\nR1 1 0 1k\n*@scope S1 1 0\n"; },
                   "t.cir:3: ", "nested too deeply"},
        BudgetCase{"DeepestCalls", [] { return Functions(254, 1, "x"); }, "", ""},
        BudgetCase{"CallsOneTooDeep", [] { return Functions(255, 1, "x"); }, "t.cir:258: ", "functions call each other too deeply"},
        BudgetCase{"DeepestSubcircuits", [] { return Chain(256, "R1 a b 1k\n"); }, "", ""},
        BudgetCase{"SubcircuitsOneTooDeep", [] { return Chain(257, "R1 a b 1k\n"); }, "t.cir:768: ",
                   "subcircuits nested deeper than 256"},
        // The deepest instance's expressions have what its nesting leaves.
        BudgetCase{"SubcircuitsAndExpressions", [] { return Chain(128, "R1 a b {" + Repeat("(", 127) + "1" + Repeat(")", 127) + "}\n"); }, "", ""},
        BudgetCase{"SubcircuitsAndExpressionsTooDeep",
                   [] { return Chain(128, "R1 a b {" + Repeat("(", 128) + "1" + Repeat(")", 128) + "}\nR2 a b 1k\n"); },
                   "t.cir:384: ", "expression nested too deeply"},

        // Evaluation work: 2^40 calls, or 10^12.
        BudgetCase{"FunctionsFanOut", [] { return Functions(40, 2, "x"); }, "t.cir:43: ", "take more than 4000000 steps to evaluate"},
        BudgetCase{"FunctionsFanOutWide", [] { return Functions(12, 10, "x*x + x"); }, "t.cir:15: ", "take more than 4000000 steps"},
        BudgetCase{"FunctionsWithinBudget", [] { return Functions(12, 2, "x*x + x"); }, "", ""},

        // Active branches: 32768 in one circuit, the scope's own included.
        BudgetCase{"MostActiveBranches", [] { return Parallel(32767); }, "", ""},
        BudgetCase{"OneActiveBranchTooMany", [] { return Parallel(32768); }, "t.cir:32770: ",
                   "scope 'S1': its circuit has 32769 active branches"},
        // E makes two branches, active where their nodes differ.
        BudgetCase{"VcvsSensesItsControlPins", [] { return Parallel(32766, "E1 a 0 a 0 2\n"); }, "t.cir:32769: ",
                   "its circuit has 32769 active branches"},
        BudgetCase{"SwitchSensesItsControlPins", [] { return Parallel(32766, ".model sw SW\nS1 a 0 a 0 sw\n"); },
                   "t.cir:32770: ", "its circuit has 32769 active branches"},
        BudgetCase{"VcvsControlPinsOnOneNode", [] { return Parallel(32765, "E1 b 0 a a 2\nR32766 b 0 1k\n"); }, "", ""},
        // The circuit of an H is not the circuit of its controlling source:
        // the engine follows the control from H to V only.
        BudgetCase{"ControlledCircuitNotReached", [] { return Island(""); }, "", ""},
        BudgetCase{"ControlledCircuitReachesItsSource", [] { return Island("*@scope S2 x y\n"); }, "t.cir:40005: ",
                   "scope 'S2': its circuit has 40004 active branches"},
        // Branches: G makes two, which with both ends on one node are not
        // active, but count against the engine's 65535.
        BudgetCase{"MostBranches", [] { return "t\nR1 a 0 1k\n" + Numbered("G", 1, 32766, " a a a a 1") + "*@scope S1 a 0\n"; }, "", ""},
        BudgetCase{"OneBranchTooMany", [] { return "t\nR1 a 0 1k\n" + Numbered("G", 1, 32767, " a a a a 1") + "*@scope S1 a 0\n"; },
                   "t.cir:32769: ", "too many branches: the elements (E, G and S make two each, Q nine), the scopes and the ground make 65537"},
        // Q makes nine.
        BudgetCase{"MostTransistorBranches",
                   [] { return "t\nR1 a 0 1k\n.model qm NPN\n" + Numbered("Q", 1, 7281, " a a a qm") + "*@scope S1 a 0\n"; }, "", ""},
        BudgetCase{"TransistorBranchesTooMany",
                   [] { return "t\nR1 a 0 1k\n.model qm NPN\n" + Numbered("Q", 1, 7282, " a a a qm") + "*@scope S1 a 0\n"; },
                   "t.cir:7285: ", "the scopes and the ground make 65541"}),
    [](const ::testing::TestParamInfo<BudgetCase> &info) { return std::string(info.param.name); });

// Runs f on a thread of `bytes` of stack.
void OnThreadWithStack(size_t bytes, const std::function<void()> &f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(DepthBudget, DeepestNetlistsReadOnAReadingThreadsStack) {
    // Every kind of nesting to its edge, and them all stacked on each other.
    const std::vector<std::string> deepest = {
        "t\nR1 1 0 {" + kDeepest + "}\n*@scope S1 1 0\n",
        "t\nR1 1 0 {" + Repeat("abs(", 255) + "1" + Repeat(")", 255) + "}\n*@scope S1 1 0\n",
        "t\nR1 1 0 {" + Repeat("min(1, ", 255) + "1" + Repeat(")", 255) + "}\n*@scope S1 1 0\n",
        "t\nR1 1 0 {" + Repeat("1 ? (", 127) + "1" + Repeat(") : 1", 127) + "}\n*@scope S1 1 0\n",
        "t\nR1 1 0 {" + Repeat("1^", 255) + "1}\n*@scope S1 1 0\n",
        Functions(254, 1, "x"),
        Functions(120, 1, Repeat("(", 130) + "x" + Repeat(")", 130)),
        Chain(256, "R1 a b 1k\n"),
        Chain(100, ".func g0(x) {" + Repeat("(", 50) + "x" + Repeat(")", 50) + "}\n" +
                       [] {
                           std::string t;
                           for (int k = 1; k <= 100; ++k) t += ".func g" + N(k) + "(x) {g" + N(k - 1) + "(x)}\n";
                           return t;
                       }() +
                       "R1 a b {g100(1)}\n"),
    };
    for (const std::string &text : deepest) {
        std::vector<std::string> errors;
        OnThreadWithStack(size_t{8} << 20, [&] { errors = Read(text); });
        EXPECT_TRUE(errors.empty()) << Start(errors[0]);
    }
}

}  // namespace
}  // namespace host
