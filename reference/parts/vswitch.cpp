// SPDX-License-Identifier: GPL-3.0-or-later
// Voltage-controlled switch (SPICE S): RON or ROFF between n+ and n-, by
// the voltage between the control pins; the second branch senses that
// voltage and carries no current, as E's and G's do.
#include "switch.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit *init) {
    if (!world::BuildSwitch(c, WORLD_ID_VSWITCH, init[0])) return false;
    init[0].numCompo = WORLD_CONTROL_OUTPUT;
    init[1].id = WORLD_ID_VSWITCH;
    init[1].numCompo = WORLD_CONTROL_SENSE;
    init[1].pins[0] = 2;
    init[1].pins[1] = 3;
    return true;
}

// The sense branch's solver index: -1 when both control pins are on one
// node (the control is 0); false when the switch has no sense branch.
bool Control(const world::BranchView &b, int32_t &index) {
    const RComposant *sense = world::SenseBranch(b);
    if (sense == nullptr) return false;
    index = sense->Indice;
    return true;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    switch (b.branch->RNumCompo) {
    case WORLD_CONTROL_OUTPUT: {
        int32_t control = -1;
        if (!Control(b, control)) return false;
        world::SwitchLine(b, WORLD_SWITCH_VOLTAGE, control, line);
        return true;
    }
    case WORLD_CONTROL_SENSE:
        line.a = 0.0;
        line.r = 1.0;
        return true;
    default: return false;
    }
}

int16_t Accept(const world::BranchView &b) {
    if (b.branch->RNumCompo != WORLD_CONTROL_OUTPUT) return 4;
    int32_t control = -1;
    if (!Control(b, control)) return 4;
    const double *x = control >= 0 ? world::At(b.voltages, control) : nullptr;
    return world::SwitchAccept(b, x != nullptr ? *x : 0.0);
}

const world::PartOps kOps{Linearise, Accept};

}  // namespace

WORLD_DEFINE_PART_OF(2, Build, kOps)
