// SPDX-License-Identifier: GPL-3.0-or-later
// What E and G share: two branches, the output on pins 0 and 1 and the sense
// branch on the control pins 2 and 3, whose voltage the output's equation
// names with the gain from cell 0.
#pragma once

#include "part_kit.hpp"

namespace world {

inline bool BuildVoltageControlled(const AComposant &c, uint32_t id, BranchInit *init) {
    if (!BuildRequiredValue(c, id, init[0])) return false;
    init[0].numCompo = WORLD_CONTROL_OUTPUT;
    init[1].id = id;
    init[1].numCompo = WORLD_CONTROL_SENSE;
    init[1].pins[0] = 2;
    init[1].pins[1] = 3;
    return true;
}

// - GAIN v_ctrl on the output's left side. A sense branch without a solver
// index has both its terminals on one node: its voltage is 0.
inline bool ControlTerm(const BranchView &b, Line &line) {
    const RComposant *sense = SenseBranch(b);
    if (sense == nullptr) return false;
    if (sense->Indice >= 0) {
        line.g = -b.branch->RDonne[0];
        line.vctrl = sense->Indice;
    }
    return true;
}

// The sense branch: i = 0, an open circuit.
inline bool Sense(const BranchView &, Line &line) {
    line.a = 0.0;
    line.r = 1.0;
    line.d = 0.0;
    return true;
}

// The output of E (a = 1, r = 0: v - GAIN v_ctrl = 0) or of G (a = 0,
// r = 1: i - GM v_ctrl = 0), or the sense branch.
template <int kA, int kR>
bool VoltageControlled(const BranchView &b, Line &line) {
    switch (b.branch->RNumCompo) {
    case WORLD_CONTROL_OUTPUT:
        line.a = kA;
        line.r = kR;
        return ControlTerm(b, line);
    case WORLD_CONTROL_SENSE: return Sense(b, line);
    default: return false;
    }
}

}  // namespace world

// The three entry points of E or G, of type identifier `id`.
#define WORLD_DEFINE_VOLTAGE_CONTROLLED(id, a, r)                                                  \
    namespace {                                                                                    \
    bool Build(const AComposant &c, world::BranchInit *init) {                                     \
        return world::BuildVoltageControlled(c, id, init);                                         \
    }                                                                                              \
    const world::PartOps kOps{world::VoltageControlled<a, r>, nullptr};                            \
    }                                                                                              \
    WORLD_DEFINE_PART_OF(2, Build, kOps)
