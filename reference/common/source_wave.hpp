// SPDX-License-Identifier: GPL-3.0-or-later
// Waveforms of the independent sources, as SPICE defines DC, SIN, PULSE, PWL,
// EXP, SFFM and AM. Kept in RDonne: [0] kind, [1..] parameters; NaN = not
// given. A PWL keeps [1] TD, [2] R (NaN: no repetition), [3] its number of
// points and [4] the index of the point R names; its points stay in the
// host's array at the component's RPtr (world.h).
#pragma once

#include "part_kit.hpp"

namespace world {

enum SourceKind {
    kSourceDc = 0,
    kSourceSin = 1,
    kSourcePulse = 2,
    kSourcePwl = 3,
    kSourceExp = 4,
    kSourceSffm = 5,
    kSourceAm = 6
};

// A PWL's points: count pairs of time and value.
struct Points {
    const double *data = nullptr;
    int64_t count = 0;
};

// Reads cell 0 (kind) and cells 2.. (parameters) into init.donne, and checks
// a PWL's points at the component's RPtr; false on an unknown kind, a bad
// value, a missing required value or unusable points.
bool BuildSource(const AComposant &c, BranchInit &init);

// The points of the PWL source whose branch data is donne, from its
// component; false when they are not there as InitParCompo found them.
bool SourcePoints(const double *donne, const AComposant *component, Points &points);

// Value at time t. `step` stands for SPICE's TSTEP, the default (and the
// replacement of 0) for the PULSE rise and fall times and EXP's times.
double SourceValue(const double *donne, double t, double step, const Points &points = {});

// A corner of the waveform, where its slope jumps, and the longest sub-step
// that may hold it: a fraction of the shorter of the two segments that meet
// there, so that neither is smeared over one sub-step.
struct Break {
    double at = 0;    // seconds; 0 = none
    double step = 0;  // seconds
};

// Share of the shorter neighbouring segment that a sub-step holding a corner may span.
inline constexpr double kBreakShare = 0.25;

// The first corner later than after + margin (`step` as for SourceValue):
// every PULSE corner, the start of a delayed SIN or AM, EXP's TD1 and TD2,
// every PWL point (over and over when it repeats). SFFM has none.
Break BreakAfter(const double *donne, double after, double margin, double step, const Points &points = {});

// A source branch's right-hand side at the end of the sub-step and its
// first corner after the sub-step's start. SPICE's TSTEP for the default
// times is the screen step. False when a PWL's points are not at hand.
inline bool SourceTerms(const BranchView &b, Line &line) {
    Points points;
    if (static_cast<int>(b.branch->RDonne[0]) == kSourcePwl && !SourcePoints(b.branch->RDonne, b.component, points))
        return false;
    const double screenStep = b.T * b.iB;
    line.d = SourceValue(b.branch->RDonne, b.t, screenStep, points);
    const double start = b.t - b.T;
    const Break next = BreakAfter(b.branch->RDonne, start, TimeMargin(b.T, b.t), screenStep, points);
    line.breakAt = next.at;
    line.breakStep = next.step;
    return true;
}

}  // namespace world
