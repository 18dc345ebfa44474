// Resistor: v = R i.
#include "part_kit.hpp"
#include "spice_value.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    const auto r = world::CellValue(c, WORLD_CELL_VALUE, std::nullopt);
    if (!r) return false;
    init.id = WORLD_ID_RESISTOR;
    init.donne[0] = *r;
    return true;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    line.a = 1.0;
    line.r = -b.branch->RDonne[0];
    return true;
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
