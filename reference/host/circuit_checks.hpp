// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of a netlist as a circuit, made once it has been read and before
// anything runs: what SPICE itself refuses, what the instrument's arrays
// cannot carry, and what runs but deserves a word.
#pragma once

#include "netlist.hpp"
#include "netlist_text.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

// Components a host can hand the instrument: indices and ranks are 16-bit,
// and the elements, the scopes and the one ground all count.
inline constexpr size_t kMaxComponents = 65535;

// What the engine's 16-bit fields hold of the branches the parts make of the
// components (E and G make two, an output and a sense branch; every other
// element, a scope and the ground one): branch indices run to 65534, and
// the solver indices of one measured circuit's active branches (those whose
// two ends lie on different nodes) to 32767.
inline constexpr size_t kMaxBranches = 65535;
inline constexpr size_t kMaxActiveBranches = 32768;

// A circuit as the reader has just built it, with where each element, scope
// and coupling was written (kept in step with net's arrays as elements and
// couplings are left out), the index of the elements by key, and each
// model's lower-cased type.
struct ReadCircuit {
    Netlist &net;
    std::vector<reader::Where> &elementWhere;
    const std::vector<reader::Where> &scopeWhere;
    std::vector<reader::Where> &couplingWhere;
    std::unordered_map<std::string, size_t> &elementIndex;
    const std::unordered_map<std::string, std::string> &modelTypes;
    reader::Where last;  // the netlist's last line
};

// The reader's judgement of the circuit it built, told through diag:
//   - an element with a node that nothing else is wired to carries no
//     current and is left out (warned), which may leave its other node
//     alone in turn;
//   - a netlist without elements, a scope on a node that is no node of the
//     circuit, an element whose model is missing or of another device, an
//     H, F or W whose controlling source is no V source, a node with one
//     connection, no element on ground;
//   - each K names two distinct inductors of its own circuit or subcircuit
//     instance, each pair once; a K of an inductor left out goes with it.
void CheckReadCircuit(ReadCircuit circuit, reader::Diagnostics &diag);

// Refuses, each as "file:line: message" in errors:
//   - more components than kMaxComponents, more branches than kMaxBranches,
//     and a scope whose circuit (what its pins reach through nodes, the
//     pins of one element, and an H's or F's controlling source) has more
//     active branches than kMaxActiveBranches;
//   - a voltage source (V or H) whose two nodes are the same node;
//   - a loop made only of voltage sources (V and H), which no current satisfies;
//   - a value that no text of a 16-character ADonne cell reads back as.
// Warns, as "file:line: warning: ..." in net.warnings, of every node with no
// DC path to ground (reached only through capacitors and current sources):
// such a circuit runs, from a zero state.
// Meant for a netlist that ParseNetlist read without errors.
void CheckCircuit(Netlist &net, std::vector<std::string> &errors);

}  // namespace host
