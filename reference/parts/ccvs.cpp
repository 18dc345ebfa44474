// SPDX-License-Identifier: GPL-3.0-or-later
// Current-controlled voltage source (SPICE H): v = RM i_ctrl.
// The controlling part is named in cell 1; the engine resolves it into the
// LienCompo offset to that part's first branch, whose current controls.
#include "part_kit.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    init.lien = KAN_LIEN_BY_NAME;
    return world::BuildRequiredValue(c, WORLD_ID_CCVS, init);
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    line.ctrl = world::ControllingIndex(b);
    if (line.ctrl < 0) return false;
    line.a = 1.0;
    line.r = 0.0;
    line.c = -b.branch->RDonne[0];
    return true;
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
