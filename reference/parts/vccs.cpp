// Voltage-controlled current source (SPICE G): i = GM v_ctrl, flowing from
// n+ through the source to n-. Its second branch senses v_ctrl between the
// control pins and carries no current.
#include "controlled.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit *init) {
    return world::BuildVoltageControlled(c, WORLD_ID_VCCS, init);
}

// Output: i - GM v_ctrl = 0.
bool Output(const world::BranchView &b, world::Line &line) {
    line.a = 0.0;
    line.r = 1.0;
    return world::ControlTerm(b, line);
}

const world::PartOps kOps{world::VoltageControlled<Output>, nullptr};

}  // namespace

WORLD_DEFINE_PART_OF(2, Build, kOps)
