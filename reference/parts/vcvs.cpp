// Voltage-controlled voltage source (SPICE E): v = GAIN v_ctrl. Its second
// branch senses v_ctrl between the control pins and carries no current.
#include "controlled.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit *init) {
    return world::BuildVoltageControlled(c, WORLD_ID_VCVS, init);
}

// Output: v - GAIN v_ctrl = 0.
bool Output(const world::BranchView &b, world::Line &line) {
    line.a = 1.0;
    line.r = 0.0;
    return world::ControlTerm(b, line);
}

const world::PartOps kOps{world::VoltageControlled<Output>, nullptr};

}  // namespace

WORLD_DEFINE_PART_OF(2, Build, kOps)
