// SPDX-License-Identifier: GPL-3.0-or-later
// Resistor: v = R i.
#include "part_kit.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    return world::BuildRequiredValue(c, WORLD_ID_RESISTOR, init);
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    line.a = 1.0;
    // The row reads a v + r i = 0, so r carries the minus sign: 100 ohms gives v - 100 i = 0.
    line.r = -b.branch->RDonne[0];
    return true;
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
WORLD_DEFINE_BATCH(kOps)
