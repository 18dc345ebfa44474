// SPDX-License-Identifier: GPL-3.0-or-later
// Stage 2 of the netlist reader: statements into a deck. Each statement is
// split into fields, .subckt ... .ends bodies are set apart as definitions
// (nested ones inside their own), .global nodes and the circuit's
// temperature are noted, and the parameters and functions of the top level
// (.param, .func) are evaluated in order. Expressions elsewhere wait for
// stage 3, since inside a subcircuit they depend on its instance.
#pragma once

#include "netlist_expr.hpp"
#include "netlist_lines.hpp"
#include "netlist_text.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace host::reader {

// One statement split into fields.
struct Card {
    std::vector<Field> fields;  // never empty; fields[0] is the name or the command
    std::string text;           // the statement as written, for its assignments
    Where where;
    bool directive = false;     // a "*@" line
};

struct Subcircuit {
    std::string name;                  // lower-cased
    std::string shown;                 // as written
    std::vector<std::string> pins;     // lower-cased
    std::vector<Assignment> defaults;  // its parameters, in the scope it is defined in
    std::vector<Card> body;            // without the nested definitions
    std::vector<Subcircuit> local;     // definitions inside this one
    NameIndex localIndex;              // local's names: their places in it
    std::set<std::string> models;      // names of its own .model cards
    Where where;

    Subcircuit() = default;
    Subcircuit(const Subcircuit &) = default;
    Subcircuit(Subcircuit &&) noexcept = default;
    Subcircuit &operator=(const Subcircuit &) = default;
    Subcircuit &operator=(Subcircuit &&) noexcept = default;
    // Takes the nested definitions apart one by one, so that however deep
    // they nest, no destructor calls itself.
    ~Subcircuit();
};

// The definition of `name` in a list that ReadDeck made, with its index
// (Deck::index, Subcircuit::localIndex); null when there is none.
const Subcircuit *FindDefinition(const std::vector<Subcircuit> &defs, const NameIndex &index, std::string_view name);

struct Deck {
    std::string title;
    Where last;                           // as Lines::last
    std::vector<Card> top;                // statements outside every definition
    std::vector<Subcircuit> subcircuits;  // defined at the top level
    NameIndex index;                      // subcircuits' names: their places in it
    std::set<std::string> globals;        // .global nodes, lower-cased
    double temperature = 27.0;            // .temp or .options TEMP, degrees Celsius
    double nominal = 27.0;                // .options TNOM
    std::unique_ptr<Scope> builtins;      // pi, temper
    std::unique_ptr<Scope> params;        // the top level's .param and .func (parent: builtins)
};

// Definitions nest at most kMaxDepth deep (the depth budget, netlist_expr.hpp):
// one nested deeper could never be instanced, and is refused.
Deck ReadDeck(Lines lines, Diagnostics &diag);

// The fields of a .subckt or X line before its parameters, and the text of
// its parameter list ("params:" dropped).
void SplitParameters(const Card &card, std::vector<Field> &head, std::string &assignments);

// Evaluates .param (and .csparam) assignments, and .param f(x) = ...
// definitions, into scope; errors go to diag. `what` names the command.
void EvaluateParameters(const Card &card, Scope &scope, Diagnostics &diag);
// Defines the function of a .func card in scope.
void DefineFunction(const Card &card, Scope &scope, Diagnostics &diag);

}  // namespace host::reader
