// SPDX-License-Identifier: GPL-3.0-or-later
// Current-controlled switch (SPICE W): RON or ROFF between n+ and n-, by
// the current of the V source named in cell 1, which the engine resolves
// into the LienCompo offset as for H and F.
#include "switch.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    init.lien = KAN_LIEN_BY_NAME;
    return world::BuildSwitch(c, WORLD_ID_CSWITCH, init);
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    const int32_t control = world::ControllingIndex(b);
    if (control < 0) return false;
    world::SwitchLine(b, WORLD_SWITCH_CURRENT, control, line);
    return true;
}

int16_t Accept(const world::BranchView &b) {
    const double *x = world::At(b.currents, world::ControllingIndex(b));
    if (x == nullptr) return 4;
    return world::SwitchAccept(b, *x);
}

const world::PartOps kOps{Linearise, Accept};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
