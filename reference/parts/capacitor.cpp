// SPDX-License-Identifier: GPL-3.0-or-later
// Capacitor, trapezoidal companion model. State: Par[k] = voltage and
// Par2[component] = current at the end of the last accepted sub-step. The
// sub-step that starts at time 0 starts from the initial voltage instead
// and is taken by backward Euler, which needs no initial current. Its
// charge C v is what the error control judges.
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <cmath>

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    const auto ic = world::CellValue(c, WORLD_CELL_ARG0, 0.0);
    if (!ic) return false;
    init.donne[1] = *ic;
    return world::BuildRequiredValue(c, WORLD_ID_CAPACITOR, init);
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    if (!(b.T > 0) || !std::isfinite(b.T)) return false;
    const double c = b.branch->RDonne[0];
    line.r = -1.0;
    line.state = WORLD_STATE_CHARGE;
    line.stateV = c;
    if (world::StartsFromInitialCondition(b)) {
        line.a = c / b.T;
        line.d = line.a * b.branch->RDonne[1];
        line.order = 1;
        line.start = c * b.branch->RDonne[1];
    } else {
        line.a = 2.0 * c / b.T;
        line.d = line.a * *b.par + *b.par2;
        line.start = c * *b.par;
        line.startD = *b.par2;
    }
    return true;
}

int16_t Accept(const world::BranchView &b) {
    world::MarkAccepted(b);
    *b.par = b.v;
    *b.par2 = b.cur;
    return 3;  // the engine's TP[k] := TV[k], the voltage just stored
}

const world::PartOps kOps{Linearise, Accept};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
WORLD_DEFINE_BATCH(kOps)
