// Waveforms of the independent sources, as SPICE defines DC, SIN and PULSE.
// Kept in RDonne: [0] kind, [1..8] parameters; NaN = not given.
#pragma once

#include "part_kit.hpp"

namespace world {

enum SourceKind { kSourceDc = 0, kSourceSin = 1, kSourcePulse = 2 };

// Reads cell 0 (kind) and cells 2.. (parameters) into init.donne; false on
// an unknown kind, a bad value or a missing required value.
bool BuildSource(const AComposant &c, BranchInit &init);

// Value at time t. `step` stands for SPICE's TSTEP, the default (and the
// replacement of 0) for the PULSE rise and fall times.
double SourceValue(const double *donne, double t, double step);

}  // namespace world
