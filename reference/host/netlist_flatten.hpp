// SPDX-License-Identifier: GPL-3.0-or-later
// Stage 3 of the netlist reader: the deck flattened. Every X instance is
// replaced by the statements of its subcircuit, nested as deep as the
// reader's depth budget allows (netlist_expr.hpp), each instance with its
// own parameters (the definition's defaults, the instance's overrides, the
// .param lines of the body); every expression is
// evaluated into a number in its instance's scope. Names become hierarchical:
// element R3 of instance X1 is "X1.R3", its internal node n2 is "x1.n2",
// while the instance's pins take the nodes it is wired to and ground and
// .global nodes stay themselves. A model or a controlling source named inside
// a subcircuit is its own instance's.
#pragma once

#include "circuit_checks.hpp"
#include "netlist_deck.hpp"

#include <string>
#include <vector>

namespace host::reader {

// Subcircuit instances may nest as deep as the reader's depth budget
// (netlist_expr.hpp) allows: one level each, and the expressions evaluated
// inside the deepest instance take the rest.

// Expansion: instances may bring the flat circuit to at most the component
// limit's elements (less the ground), and expanding the instances reads at most three
// statements of their bodies for every component (elements, models,
// instances, parameter lines: an element in an instance of its own takes
// two). The instance at which either is crossed is refused, and nothing
// more is expanded.
inline constexpr size_t kMaxFlatElements = kMaxComponents - 1;
inline constexpr size_t kMaxExpandedStatements = 3 * kMaxComponents;

struct FlatCard {
    std::string name;            // hierarchical, as written ("X1.R3"); a model's too
    std::vector<Field> fields;   // fields[0] is the element's own name; nodes,
                                 // model and source names mapped; no expression left
    Where where;
};

struct Flat {
    std::string title;
    Where last;                      // as Lines::last
    std::vector<FlatCard> elements;
    std::vector<FlatCard> models;    // .model cards, the name in fields[1] mapped
    std::vector<Card> commands;      // the top level's other dot commands, expressions evaluated
    std::vector<Card> directives;    // "*@" lines
    double temperature = 27.0;
    double nominal = 27.0;
    bool stopped = false;            // a budget was crossed (told): the rest is not expanded
};

Flat Flatten(const Deck &deck, Diagnostics &diag);

// How many of an element's fields after its name are nodes, by its kind
// (the first letter of its name), for the kinds that have a fixed number;
// -1 for X and for the kinds the reader does not know.
int NodeCount(const std::vector<Field> &fields);

}  // namespace host::reader
