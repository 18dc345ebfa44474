// SPDX-License-Identifier: GPL-3.0-or-later
// Base module: grounds ("Gnd", one pin) and the evaluation of the
// instrument's probe branch, a resistance of RDonne[0] ohms.
#include "part_kit.hpp"

#include <cmath>

namespace {

bool BuildGround(const AComposant &, world::BranchInit &init) {
    init.id = KAN_BASE_COMPO_ID;
    init.numCompo = WORLD_BASE_GROUND;
    init.terminals = 1;
    init.pins[0] = 0;
    init.pins[1] = -1;
    return true;
}

// A ground never becomes active; only the probe branch is evaluated here.
bool Linearise(const world::BranchView &b, world::Line &line) {
    if (b.branch->RNumCompo != WORLD_BASE_PROBE) return false;
    const double r = b.branch->RDonne[0];
    if (!std::isfinite(r) || r <= 0) return false;
    line.a = 1.0;
    line.r = -r;
    return true;
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(BuildGround, kOps)
