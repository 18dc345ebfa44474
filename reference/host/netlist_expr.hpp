// SPDX-License-Identifier: GPL-3.0-or-later
// Expressions of .param, {...} and '...': numbers in SPICE notation, names of
// parameters, + - * / ^ (also **), unary minus, parentheses, comparisons,
// && || ! and c ? a : b, the functions of ngspice's expressions and the
// functions a netlist defines (.func, or .param f(x) = ...).
//
// log is the natural logarithm, as ngspice and most simulators read it
// (log10 is the decimal one); some SPICE dialects read log as log10, so a
// netlist from one of those needs its log written as log10.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host::reader {

// What reading one netlist may spend, so that every netlist ends in a
// refusal or a circuit within a second or so, whatever it holds.
//
// Work: the steps of evaluating all its expressions: an operand or a sign
// one, a name one for each scope it is looked for in, a call of a netlist's
// function one and the length of its body, which is read again at every
// call (.func lines each calling the one before twice are exponential in
// their count).
inline constexpr long long kMaxEvaluationWork = 4'000'000;
// Depth: the levels of the reader's recursion, which stack up on one
// thread's stack: each subcircuit instance being expanded, each expression
// being evaluated in it, and inside that each parenthesis, function argument
// list, call of a netlist's function, middle branch of ?: and exponent of ^
// still open take one level of one budget. (Signs and ?: chains are read in
// loops and take none.)
inline constexpr int kMaxDepth = 256;

struct Budget {
    long long work = 0;  // spent so far
    int depth = 0;       // in use now
};

// A function defined by the netlist.
struct Function {
    std::vector<std::string> args;  // lower-cased
    std::string body;
};

// The parameters visible at one place of the netlist: its own, then those of
// the scope it lies in. Names are lower-cased.
class Scope {
public:
    explicit Scope(const Scope *parent = nullptr) : parent_(parent) {}

    void Set(const std::string &name, double value) { values_[name] = value; }
    void Define(const std::string &name, Function f) { functions_[name] = std::move(f); }
    bool HasOwn(const std::string &name) const { return values_.count(name) != 0; }

    // Each adds the scopes it looked in to *looked, when given.
    const double *Find(const std::string &name, long long *looked = nullptr) const;
    // The function and the scope it was defined in (its body sees that one).
    const Function *FindFunction(const std::string &name, const Scope *&definedIn, long long *looked = nullptr) const;

    // The budget of the netlist this scope belongs to: its root scope's,
    // which every evaluation in the netlist draws on.
    Budget &Spent() const;

private:
    const Scope *parent_;
    mutable Budget budget_;  // the root's counts; unused below the root
    std::unordered_map<std::string, double> values_;
    std::unordered_map<std::string, Function> functions_;
};

// The scope below every netlist's own: pi and the circuit's temperature
// (temper, in degrees Celsius).
Scope BuiltinScope(double temperature);

// The value of expr in scope; nullopt with the reason in why when it cannot
// be read, gives no finite number or would cross its netlist's budget (once
// the work is spent, every later evaluation fails). The statistical
// functions (agauss, gauss, aunif, unif, limit) give their nominal value, and
// say so in *notice when it is given, for the caller to warn about.
std::optional<double> Evaluate(std::string_view expr, const Scope &scope, std::string &why,
                               std::string *notice = nullptr);

}  // namespace host::reader
