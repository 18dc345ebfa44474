// SPDX-License-Identifier: GPL-3.0-or-later
// Behavioural expressions: the expression stage's grammar and functions
// (netlist_expr.hpp) plus node voltages V(a) and V(a,b), branch currents
// I(Vx), time and the functions of ngspice's B source (u, uramp, u2, if,
// limit, ...). Two steps, so that names are resolved where they mean
// something:
//   - the flattener rewrites an expression in its instance's scope into a
//     canonical text: parameters and the netlist's functions replaced by
//     what they stand for, node and source names mapped to the flat
//     circuit's (Canonical);
//   - the element's card compiles that text into the postfix program the
//     part evaluates (Compile, reference/common/behave.hpp).
// Both refuse unknown names, wrong arities and expressions beyond the
// reader's depth and work budgets, with the reason.
#pragma once

#include "netlist_expr.hpp"
#include "netlist_text.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::reader {

// Maps a node name (as written, lower-cased) or a source name to the flat
// circuit's.
using NameMap = std::function<std::string(std::string_view)>;

// The canonical text of expr in scope, or nullopt with the reason.
std::optional<std::string> Canonical(std::string_view expr, const Scope &scope, const NameMap &node,
                                     const NameMap &source, std::string &why);

// Whether a canonical or written expression names the circuit (V(...),
// I(...) or time), so that it cannot be read as a number.
bool NamesCircuit(std::string_view expr);

// Whether the element's fields are a behavioural form: B, E and G with
// VALUE, TABLE or POLY, F and H with POLY, R with a value {...} that names
// the circuit.
bool IsBehaviouralCard(const std::vector<Field> &fields);

// A compiled expression: the code and what it names.
struct Behaviour {
    std::vector<std::pair<std::string, std::string>> voltages;  // (n+, n-) of each controlling voltage
    std::vector<std::string> currents;                          // the V sources whose currents control
    std::vector<double> code;                                   // the operations after the header
    int stack = 0;                                              // the depth the code needs
    bool timed = false;                                         // it names time
};

// Compiles a canonical text; nullopt with the reason.
std::optional<Behaviour> Compile(std::string_view canonical, std::string &why);

// The part's program: the header of behave.hpp (output kind, counts, stack,
// the controlling sources' component indices) and the code.
std::vector<double> ProgramCells(const Behaviour &b, int output, const std::vector<double> &sourceIndices);

// Code of common shapes, for the POLY and TABLE forms: the sum of the
// polynomial's terms in the controls 0..n-1 (SPICE's order of the
// coefficients), and the table of points applied to the expression.
Behaviour Polynomial(int n, const std::vector<double> &coefficients, bool currents);
void ApplyTable(Behaviour &b, const std::vector<double> &points);

}  // namespace host::reader
