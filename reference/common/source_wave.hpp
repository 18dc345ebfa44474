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

// A corner of the waveform, where its slope jumps, and the longest sub-step
// that may hold it: a fraction of the shorter of the two segments that meet
// there, so that neither is smeared over one sub-step.
struct Break {
    double at = 0;    // seconds; 0 = none
    double step = 0;  // seconds
};

// Share of the shorter neighbouring segment that a sub-step holding a corner may span.
inline constexpr double kBreakShare = 0.25;

// The first corner later than after + margin (`step` as for SourceValue).
Break BreakAfter(const double *donne, double after, double margin, double step);

// A source branch's right-hand side at the end of the sub-step and its
// first corner after the sub-step's start. SPICE's TSTEP for the PULSE
// edges is the screen step.
inline void SourceTerms(const BranchView &b, Line &line) {
    const double screenStep = b.T * b.iB;
    line.d = SourceValue(b.branch->RDonne, b.t, screenStep);
    const double start = b.t - b.T;
    const Break next = BreakAfter(b.branch->RDonne, start, TimeMargin(b.T, b.t), screenStep);
    line.breakAt = next.at;
    line.breakStep = next.step;
}

}  // namespace world
