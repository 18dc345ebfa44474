// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of a netlist as a circuit, made once it has been read and before
// anything runs: what SPICE itself refuses, what the instrument's arrays
// cannot carry, and what runs but deserves a word.
#pragma once

#include "netlist.hpp"

#include <cstddef>
#include <string>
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
