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

    const double *Find(const std::string &name) const;
    // The function and the scope it was defined in (its body sees that one).
    const Function *FindFunction(const std::string &name, const Scope *&definedIn) const;

private:
    const Scope *parent_;
    std::unordered_map<std::string, double> values_;
    std::unordered_map<std::string, Function> functions_;
};

// The scope below every netlist's own: pi and the circuit's temperature
// (temper, in degrees Celsius).
Scope BuiltinScope(double temperature);

// The value of expr in scope; nullopt with the reason in why when it cannot
// be read or gives no finite number. The statistical functions (agauss,
// gauss, aunif, unif, limit) give their nominal value, and say so in
// *notice when it is given, for the caller to warn about.
std::optional<double> Evaluate(std::string_view expr, const Scope &scope, std::string &why,
                               std::string *notice = nullptr);

}  // namespace host::reader
