// Current-controlled current source (SPICE F): i = GAIN i_ctrl.
// The controlling part is named in cell 1; the engine resolves it into the
// LienCompo offset to that part's first branch, whose current controls.
#include "part_kit.hpp"
#include "spice_value.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    const auto gain = world::CellValue(c, WORLD_CELL_VALUE, std::nullopt);
    if (!gain) return false;
    init.id = WORLD_ID_CCCS;
    init.lien = KAN_LIEN_BY_NAME;
    init.donne[0] = *gain;
    return true;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    line.ctrl = world::ControllingIndex(b);
    if (line.ctrl < 0) return false;
    line.a = 0.0;
    line.r = 1.0;
    line.c = -b.branch->RDonne[0];
    return true;
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
