// Inductor, trapezoidal companion model. State: Par[k] = current and
// Par2[component] = voltage at the end of the last accepted sub-step. The
// sub-step that starts at time 0 starts from the initial current and is
// taken by backward Euler. Its flux L i is what the error control judges.
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <cmath>

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    const auto ic = world::CellValue(c, WORLD_CELL_ARG0, 0.0);
    if (!ic) return false;
    init.donne[1] = *ic;
    return world::BuildRequiredValue(c, WORLD_ID_INDUCTOR, init);
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    if (!(b.T > 0) || !std::isfinite(b.T)) return false;
    const double l = b.branch->RDonne[0];
    line.a = 1.0;
    line.state = WORLD_STATE_FLUX;
    line.stateI = l;
    if (world::StartsFromInitialCondition(b)) {
        line.r = -l / b.T;
        line.d = line.r * b.branch->RDonne[1];
        line.order = 1;
        line.start = l * b.branch->RDonne[1];
    } else {
        line.r = -2.0 * l / b.T;
        line.d = line.r * *b.par - *b.par2;
        line.start = l * *b.par;
        line.startD = *b.par2;
    }
    return true;
}

int16_t Accept(const world::BranchView &b) {
    world::MarkAccepted(b);
    *b.par = b.cur;
    *b.par2 = b.v;
    return 2;  // the engine's TP[k] := Ai[k], the current just stored
}

const world::PartOps kOps{Linearise, Accept};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
