// SPDX-License-Identifier: GPL-3.0-or-later
// The error control of the transient: its decisions on single parts, the
// sources' corners and the estimator, then whole circuits stepped through
// the module API as the engine steps them.
#include "bench_circuit.hpp"
#include "control.hpp"
#include "source_wave.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace refnum {
namespace {

using torvanel::Control;
using torvanel::StepFacts;
using torvanel::SubStep;
using torvanel::Tolerances;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Sources' corners ----

struct BreakCase {
    const char *name;
    double donne[9];  // RDonne of the source: kind, then its parameters (NaN = not given)
    double after, step;
    double at, allowed;  // expected corner and longest sub-step; at 0 = none
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class Breaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(Breaks, FirstCornerAfterTheStart) {
    const BreakCase &c = GetParam();
    const world::Break b = world::BreakAfter(c.donne, c.after, 1e-12, c.step);
    EXPECT_NEAR(b.at, c.at, 1e-15);
    EXPECT_NEAR(b.step, c.allowed, 1e-15);
}

// PULSE(0 5 1m 10u 20u 100u 1m): corners at 1m, 1.01m, 1.11m, 1.13m, then every 1 ms.
#define PULSE_TRAIN {world::kSourcePulse, 0, 5, 1e-3, 10e-6, 20e-6, 100e-6, 1e-3, 0}
INSTANTIATE_TEST_SUITE_P(
    Sources, Breaks,
    ::testing::Values(
        BreakCase{"BeforeTheDelay", PULSE_TRAIN, 0.2e-3, 1e-4, 1e-3, 0.25 * 10e-6},
        BreakCase{"InTheRise", PULSE_TRAIN, 1.005e-3, 1e-4, 1.01e-3, 0.25 * 10e-6},
        BreakCase{"OnACornerTakesTheNext", PULSE_TRAIN, 1.01e-3, 1e-4, 1.11e-3, 0.25 * 20e-6},
        BreakCase{"EndOfTheFall", PULSE_TRAIN, 1.12e-3, 1e-4, 1.13e-3, 0.25 * 20e-6},
        BreakCase{"NextPeriod", PULSE_TRAIN, 1.5e-3, 1e-4, 2e-3, 0.25 * 10e-6},
        BreakCase{"ManyPeriodsOn", PULSE_TRAIN, 7.2e-3, 1e-4, 8e-3, 0.25 * 10e-6},
        // A zero pulse width makes one corner of the rise's end and the fall's start.
        BreakCase{"Triangle", {world::kSourcePulse, 0, 1, 0, 1e-3, 2e-3, 0, kNaN, 0}, 0.5e-3, 1e-4, 1e-3,
                  0.25 * 1e-3},
        // Empty rise and fall times are the screen step; no period: one pulse.
        BreakCase{"Defaults", {world::kSourcePulse, 0, 1, 2e-3, kNaN, kNaN, 1e-3, kNaN, 0}, 3.05e-3, 1e-4,
                  3.1e-3, 0.25 * 1e-4},
        BreakCase{"SinglePulseOver", {world::kSourcePulse, 0, 1, 2e-3, kNaN, kNaN, 1e-3, kNaN, 0}, 4e-3, 1e-4,
                  0, 0},
        BreakCase{"FlatPulse", {world::kSourcePulse, 1, 1, 1e-3, 1e-6, 1e-6, 1e-6, 1e-5, 0}, 0, 1e-4, 0, 0},
        // A delayed SIN bends where it starts; a quarter period is its feature.
        BreakCase{"DelayedSin", {world::kSourceSin, 0, 1, 50, 5e-3, 0, 0, 0, 0}, 1e-3, 1e-4, 5e-3,
                  0.25 * 5e-3},
        BreakCase{"SinStarted", {world::kSourceSin, 0, 1, 50, 5e-3, 0, 0, 0, 0}, 6e-3, 1e-4, 0, 0},
        BreakCase{"SinAtOnce", {world::kSourceSin, 0, 1, 50, 0, 0, 0, 0, 0}, 0, 1e-4, 0, 0},
        BreakCase{"Dc", {world::kSourceDc, 3, 0, 0, 0, 0, 0, 0, 0}, 0, 1e-4, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The estimator ----

TEST(TruncationStep, KnownAnswerOfACubicCharge) {
    // q = t^3 (q''' = 6, third divided difference 1), derivative 3 t^2.
    const Tolerances tol;
    const double h = 1e-3;
    const double t[4] = {4 * h, 3 * h, 2 * h, h};
    double q[4];
    for (int i = 0; i < 4; ++i) q[i] = t[i] * t[i] * t[i];
    const double d1 = 3 * t[0] * t[0], d0 = 3 * t[1] * t[1];
    const double within =
        std::fmax(tol.abstol + tol.reltol * std::fmax(d1, d0), tol.reltol * std::fmax(q[0], tol.chgtol) / h);
    const double spice = std::sqrt(tol.trtol * within / (1.0 / 12.0));
    EXPECT_NEAR(torvanel::TruncationStep(t, q, 2, d1, d0, tol, false), spice, 1e-12);
    // A state that only grows does not drift in phase.
    EXPECT_NEAR(torvanel::TruncationStep(t, q, 2, d1, d0, tol, true), spice, 1e-12);
    // Backward Euler: the second divided difference, no root.
    const double second = t[0] + t[1] + t[2];
    EXPECT_NEAR(torvanel::TruncationStep(t, q, 1, d1, d0, tol, false), tol.trtol * within / (0.5 * second), 1e-9);
}

TEST(TruncationStep, AnOscillationIsHeldToItsShareOfAPeriodWhereItMayRing) {
    // A 1 kHz charge sampled every 40 us, on its slope: SPICE's test alone lets it pass.
    const Tolerances tol;
    const double w = 2 * std::numbers::pi * 1e3, h = 40e-6, t1 = 1.1e-3;
    double t[4], q[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = t1 - i * h;
        q[i] = 1e-6 * std::sin(w * t[i]);
    }
    const double d1 = 1e-6 * w * std::cos(w * t[0]), d0 = 1e-6 * w * std::cos(w * t[1]);
    const double plain = torvanel::TruncationStep(t, q, 2, d1, d0, tol, false);
    EXPECT_GT(plain, h);
    const double held = torvanel::TruncationStep(t, q, 2, d1, d0, tol, true);
    EXPECT_NEAR(held, std::sqrt(12 * tol.reltol) / w, 0.1 * held);
}

TEST(DriftStep, HoldsAnOscillationToItsShareOfAPeriod) {
    const Tolerances tol;
    const double w = 2 * std::numbers::pi * 1e3, a = 1e-6, h = 1e-5;
    const double expected = std::sqrt(12 * tol.reltol) / w;
    // Mid-slope of a sine: q' = a w, q''' = -a w^3.
    EXPECT_NEAR(torvanel::DriftStep(h, a * w, a * w, 0, -a * w * w * w, a, tol), expected, 1e-9 * expected);
    // At the turn of a sine riding on a decay, q' vanishes but q''' does
    // not: q'' carries the frequency.
    const double e = 1e-3;
    EXPECT_NEAR(torvanel::DriftStep(h, a * w * e, a * w * e, a * w * w, -a * w * w * w * 0.5, a, tol),
                2 * expected, 1e-6 * expected);
    // A state that decays bends along its slope: no drift.
    EXPECT_EQ(torvanel::DriftStep(h, -a * w, a * w, a * w * w, -a * w * w * w, a, tol), kInf);
    // What rounding leaves of a constant state asks for nothing.
    EXPECT_EQ(torvanel::DriftStep(h, 1e-30, 1e-30, 1e-20, -1e-10, 1.0, tol), kInf);
    // Nor does an oscillation too small to move its state by RELTOL, which
    // is what the trapezoidal rule leaves of a damped mode far faster than
    // the step: 1e-5 of a state of size 1, and the same at 1e-3 of it.
    EXPECT_EQ(torvanel::DriftStep(h, a * w, a * w, 0, -a * w * w * w, 1e5 * a, tol), kInf);
    EXPECT_NEAR(torvanel::DriftStep(h, a * w, a * w, 0, -a * w * w * w, 1e3 * a, tol), expected, 1e-9 * expected);
}

// ---- An operating point between the ends of a sub-step ----

struct RiseCase {
    const char *name;
    double amplitude, offset, w, h;  // junction voltage offset + amplitude sin(w t), sampled h apart
    double t1;                       // the sub-step's end
    bool refused;                    // the longest step it allows is shorter than h
};

class HiddenRise : public ::testing::TestWithParam<RiseCase> {};

TEST_P(HiddenRise, TheJunctionMayNotRiseUnseenBetweenTheEnds) {
    // A diode of floor 0.47 V and move 0.1 V a sub-step.
    const RiseCase &c = GetParam();
    double t[4];
    torvanel::History history;
    for (int j = 3; j >= 1; --j) {
        t[j] = c.t1 - j * c.h;
        std::vector<double> state{c.offset + c.amplitude * std::sin(c.w * t[j])};
        history.Push(t[j], 0, state);
    }
    t[0] = c.t1;
    const torvanel::Spans spans(t, 4);
    const torvanel::History::Point *before[2] = {&history[1], &history[2]};
    const double end = c.offset + c.amplitude * std::sin(c.w * t[0]);
    const double step = std::sqrt(torvanel::HiddenRiseSquared(spans, 0, end, history[0].state[0], before, 2, 0.47,
                                                                0.1));
    EXPECT_EQ(step < c.h, c.refused) << step;
}

const double kCarrier = 2 * std::numbers::pi * 20e3;  // 50 us a period

INSTANTIATE_TEST_SUITE_P(
    Junctions, HiddenRise,
    ::testing::Values(
        // The carrier's peak (at 12.5 us) between two ends far below it, 31.25 us apart.
        RiseCase{"PeakBetweenCoarseEnds", 1.0, -0.3, kCarrier, 31.25e-6, 12.5e-6 + 15.625e-6, true},
        // The same peak between ends 1 us apart on either side, followed closely.
        RiseCase{"PeakBetweenCloseEnds", 1.0, -0.3, kCarrier, 1e-6, 13e-6, false},
        // Both ends conducting, 12.5 us apart, and the peak 0.3 V above them.
        RiseCase{"PeakAboveConductingEnds", 1.0, -0.2, kCarrier, 12.5e-6, 18.75e-6, true},
        // Deep in reverse: the same coarse sampling cannot reach the floor.
        RiseCase{"FarBelowTheFloor", 1.0, -10.0, kCarrier, 31.25e-6, 28.125e-6, false},
        // Conducting steadily: nothing moves.
        RiseCase{"SteadyConduction", 0.0, 0.7, kCarrier, 31.25e-6, 1e-3, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The trapezoidal rule's ringing ----

TEST(Seesaws, OnlyAStateThatTurnsAtEverySubStepBeyondNoise) {
    const Tolerances tol;
    struct Case {
        const char *name;
        double q[4];  // newest first
        bool rings;
    } cases[] = {
        {"AlternatingAroundItsValue", {1.001, 0.999, 1.001, 0.999}, true},
        {"AlternatingWhileItDrifts", {1.003, 1.000, 1.002, 0.999}, true},
        {"AlternatingAtRoundingLevel", {1 + 1e-12, 1 - 1e-12, 1 + 1e-12, 1 - 1e-12}, false},
        {"OneTurnOfAFollowedWave", {0.98, 1.0, 0.99, 0.96}, false},
        {"Rising", {1.0, 0.9, 0.8, 0.7}, false},
        {"Settled", {1.0, 1.0, 1.0, 1.0}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(torvanel::Seesaws(c.q, tol), c.rings) << c.name;
}

// ---- Decisions on single parts ----

// One capacitor-like part at solver index 0 whose charge is its voltage.
StepFacts Reactive(double start, double startD) {
    StepFacts f;
    f.parts.push_back({0, WORLD_STATE_CHARGE, 2, 1.0, 0.0, start, startD, 0.0});
    return f;
}

// Steps the control through accepted sub-steps of a charge q(t) (voltage
// q, current q') with n sub-steps per screen step of `screen`, up to time
// `until`; returns false at the first rejection.
template <class Q, class D>
bool Follow(Control &control, Q q, D dq, double screen, int n, double until, bool judging = true) {
    const Tolerances tol;
    for (double t = 0; t < until - 1e-15; t += screen) {
        for (int m = 1; m <= n; ++m) {
            const SubStep s{t + m * screen / n, screen / n, n};
            control.Begin(s);
            const StepFacts f = Reactive(q(s.Start()), dq(s.Start()));
            const double v = q(s.end), i = dq(s.end);
            if (!control.Judge(f, s, &v, &i, tol, judging)) return false;
        }
    }
    return true;
}

TEST(Decisions, SmoothChargeIsAcceptedAtOneSubStep) {
    Control control;
    control.b = 1;
    const double w = 2 * std::numbers::pi * 200;  // 80 sub-steps a period
    EXPECT_TRUE(Follow(control, [&](double t) { return std::sin(w * t); },
                       [&](double t) { return w * std::cos(w * t); }, 62.5e-6, 1, 20e-3));
}

TEST(Decisions, FastChargeIsRejectedUnlessAtTheLastDoubling) {
    const double w = 2 * std::numbers::pi * 4e3;  // 4 sub-steps a period
    auto q = [&](double t) { return std::sin(w * t); };
    auto dq = [&](double t) { return w * std::cos(w * t); };
    Control refused, accepted;
    refused.b = accepted.b = 1;
    EXPECT_FALSE(Follow(refused, q, dq, 62.5e-6, 1, 2e-3));
    // At run parameter 4 the sub-step stands as it is.
    EXPECT_TRUE(Follow(accepted, q, dq, 62.5e-6, 1, 2e-3, false));
}

struct CornerCase {
    const char *name;
    double at;        // the source's corner
    bool attemptStart;  // judged at the first sub-step of its attempt
    bool rejected;
};

class Corners : public ::testing::TestWithParam<CornerCase> {};

TEST_P(Corners, InsideASubStepTooLongForIt) {
    // Screen step (1 ms, 2 ms] in four sub-steps of 0.25 ms; the corner allows 0.1 ms.
    const CornerCase &c = GetParam();
    Control control;
    control.b = 1;
    control.Begin({1.25e-3, 0.25e-3, 1});  // commits the screen step's start
    const SubStep first{1.25e-3, 0.25e-3, 4}, third{1.75e-3, 0.25e-3, 4};
    control.Begin(first);
    if (!c.attemptStart) control.Begin(third);
    StepFacts f;
    f.corners.push_back({c.at, 0.1e-3});
    EXPECT_EQ(control.RefusesBeforeSolving(f, c.attemptStart ? first : third), c.rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Corners,
    ::testing::Values(CornerCase{"Inside", 1.6e-3, false, true}, CornerCase{"AtTheEnd", 1.75e-3, false, false},
                      CornerCase{"Outside", 1.9e-3, false, false},
                      // An attempt's first sub-step looks over the whole screen step...
                      CornerCase{"LaterInTheAttempt", 1.9e-3, true, true},
                      // ...but a corner on one of its sub-step boundaries is met exactly.
                      CornerCase{"OnABoundary", 1.5e-3, true, false},
                      CornerCase{"AfterTheScreenStep", 2.1e-3, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Decisions, OperatingPointMovesWithinItsBound) {
    // A junction voltage that may move 0.1 V a sub-step, freely below 0.5 V.
    const Tolerances tol;
    struct Case {
        double from, to;
        bool accepted;
    } cases[] = {{0.60, 0.65, true}, {0.60, 0.75, false}, {-5.0, 0.45, true}, {0.2, 0.65, false},
                 {0.7, -3.0, false}};
    for (const Case &c : cases) {
        Control control;
        control.b = 1;
        StepFacts f;
        f.parts.push_back({0, WORLD_STATE_OPERATING, 2, 1.0, 0.0, 0.0, 0.5, 0.1});
        const SubStep first{1e-3, 1e-3, 1}, second{2e-3, 1e-3, 1};
        const double none = 0;
        control.Begin(first);
        ASSERT_TRUE(control.Judge(f, first, &c.from, &none, tol, true));
        control.Begin(second);
        EXPECT_EQ(control.Judge(f, second, &c.to, &none, tol, true), c.accepted) << c.from << " -> " << c.to;
    }
}

TEST(Decisions, APartThatSaysNothingIsNotJudged) {
    Control control;
    control.b = 1;
    const Tolerances tol;
    const StepFacts silent;
    for (int n = 1; n <= 8; ++n) {
        const SubStep s{n * 1e-3, 1e-3, 1};
        control.Begin(s);
        const double v = std::pow(-1.0, n) * 1e3, i = 1e6 * n;  // wild, yet not judged
        EXPECT_TRUE(control.Judge(silent, s, &v, &i, tol, true));
        EXPECT_FALSE(control.TooLongAtOnce(s));
    }
}

TEST(History, RetakingAScreenStepForgetsItsAttemptWhateverItPushed) {
    // Three points of the screen steps before, then an attempt of one or
    // of five sub-steps that is thrown away.
    for (int pushed : {1, 5}) {
        torvanel::History h;
        for (int n = 1; n <= 3; ++n) {
            std::vector<double> s{double(n)};
            h.Push(n, 10.0 * n, s);
        }
        h.Commit();
        for (int n = 1; n <= pushed; ++n) {
            std::vector<double> s{-1.0};
            h.Push(3 + 0.1 * n, 0, s);
        }
        ASSERT_EQ(h.Size(), 3);
        EXPECT_DOUBLE_EQ(h[0].t, 3 + 0.1 * pushed);
        h.Retake();
        ASSERT_EQ(h.Size(), 3) << pushed;
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(h[j].t, 3 - j);
            EXPECT_EQ(h[j].proposal, 10.0 * (3 - j));
            EXPECT_EQ(h[j].state, std::vector<double>{double(3 - j)});
        }
    }
}

TEST(History, CommitKeepsTheNewestAndDropAfterForgetsLaterPoints) {
    torvanel::History h;
    for (int n = 1; n <= 2; ++n) {
        std::vector<double> s{double(n)};
        h.Push(n, 0, s);
    }
    h.Commit();
    for (int n = 3; n <= 4; ++n) {
        std::vector<double> s{double(n)};
        h.Push(n, 0, s);
    }
    h.Commit();  // 4, 3, 2
    h.Retake();
    ASSERT_EQ(h.Size(), 3);
    EXPECT_EQ(h[0].t, 4);
    EXPECT_EQ(h[2].t, 2);
    h.DropAfter(2.5);
    ASSERT_EQ(h.Size(), 1);
    EXPECT_EQ(h[0].state, std::vector<double>{2.0});
}

// ---- Whole circuits through the module API ----

TEST(ErrorControl, SmoothRcTakesOneNewtonCallAPoint) {
    // The RC low-pass example: 5 V at 200 Hz into 1 kohm and 1 uF, 1 ms a division.
    BenchCircuit c;
    c.dt = 1e-3;
    c.maxSub = 256;
    c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"5"}, {4, u"200"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    // The run's first screen step starts with a tenth of it or less, as
    // SPICE's first step does: 16 sub-steps; the sub-steps then at most
    // double from one screen step to the next: 8, 4, 2, 1.
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_EQ(c.Doublings(), 4);
    for (int n = 1; n < 5; ++n) ASSERT_TRUE(c.Step()) << c.why;
    const int calls = c.NewtonCalls(), doublings = c.Doublings();
    for (int n = 5; n < 159; ++n) ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_EQ(c.NewtonCalls() - calls, 154);
    EXPECT_EQ(c.Doublings(), doublings);
}

// A 5 V step with 1 us edges into 1 kohm and 1 uF, whose rise starts at `td`.
void EdgeIntoRc(BenchCircuit &c, const char16_t *td) {
    c.dt = 1e-3;  // 62.5 us a screen step
    c.maxSub = 256;
    c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"0"}, {3, u"5"}, {4, td}, {5, u"1u"}, {6, u"1u"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
    c.Probe(2, 0);
}

TEST(ErrorControl, EdgeInsideAScreenStepIsResolved) {
    // Rise from 100 us to 101 us: inside the second screen step, which is
    // cut into sub-steps of at most a quarter of the edge.
    BenchCircuit c;
    EdgeIntoRc(c, u"100u");
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    const int first = c.Doublings();  // the run's first screen step: a tenth or less
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_GE(c.Doublings() - first, 8);  // 62.5 us / 256 < 0.25 us
    // The charge the edge brings in: 5 V over 1 kohm from the middle of the edge.
    ASSERT_TRUE(c.RunTo(1e-3)) << c.why;
    EXPECT_NEAR(c.Voltage(3), 5 * (1 - std::exp(-(1e-3 - 100.5e-6) / 1e-3)), 5e-3);
}

TEST(ErrorControl, EdgeOnAPointTimeNeedsNoSubSteps) {
    // The rise starts on the end of the sixteenth screen step (1 ms) and
    // ends 1 us into the next: only that one needs sub-steps.
    BenchCircuit c;
    EdgeIntoRc(c, u"1m");
    ASSERT_TRUE(c.Build()) << c.why;
    for (int n = 0; n < 15; ++n) ASSERT_TRUE(c.Step()) << c.why;
    const int before = c.Doublings();
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_EQ(c.Doublings(), before);
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_GT(c.Doublings(), before);
}

TEST(ErrorControl, AtMaxPtOfOneTheRunGoesOnAsBefore) {
    // The same edge with one sub-step allowed: nothing is refused.
    BenchCircuit c;
    EdgeIntoRc(c, u"100u");
    c.maxSub = 1;
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.RunTo(1e-3)) << c.why;
    EXPECT_EQ(c.Doublings(), 0);
    EXPECT_EQ(c.NewtonCalls(), 16);
}

// A part's CalCompo with the cells of the error control wiped, as a part
// written before they existed leaves them.
template <uint32_t Id>
uint8_t OldProtocol(uint16_t op, PTAc *a, PTRc *r, uint16_t lg, TabDll *tb, int32_t i, TI *ai, TI *vi, double *iq,
                    TI *vm, int32_t i1, TI *par, TI *par2, double dxt, double ta, double t, uint8_t def,
                    char16_t *ano, int32_t n, TA *ty, int16_t *ok, PTPa *parm, int32_t ib) {
    const uint8_t done = SharedPart(Id).calCompo(op, a, r, lg, tb, i, ai, vi, iq, vm, i1, par, par2, dxt, ta, t,
                                                 def, ano, n, ty, ok, parm, ib);
    if (op == WORLD_OP_LINEARISE && ty != nullptr)
        for (int64_t k = WORLD_TY_WIDTH; k < world::Count((*ty)[0]); ++k) (*ty)[0][k] = 0;
    return done;
}

TEST(ErrorControl, PartsOfTheOldProtocolAreNotJudged) {
    // The series RLC at resonance, 16 points a period: judged, its phase
    // asks for sub-steps; with parts that say nothing, none are taken.
    auto build = [](BenchCircuit &c) {
        c.dt = 1e-3;
        c.maxSub = 256;
        c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"1k"}}, 1, 0);
        c.Add(WORLD_ID_RESISTOR, {{0, u"10"}}, 1, 2);
        c.Add(WORLD_ID_INDUCTOR, {{0, u"10m"}}, 2, 3);
        c.Add(WORLD_ID_CAPACITOR, {{0, u"2.533u"}}, 3, 0);
        c.Probe(3, 0);
    };
    BenchCircuit judged, old;
    build(judged);
    build(old);
    old.calcOf[WORLD_ID_CAPACITOR] = OldProtocol<WORLD_ID_CAPACITOR>;
    old.calcOf[WORLD_ID_INDUCTOR] = OldProtocol<WORLD_ID_INDUCTOR>;
    ASSERT_TRUE(judged.Build()) << judged.why;
    ASSERT_TRUE(old.Build()) << old.why;
    ASSERT_TRUE(judged.RunTo(5e-3)) << judged.why;
    ASSERT_TRUE(old.RunTo(5e-3)) << old.why;
    EXPECT_GT(judged.Doublings(), 0);
    EXPECT_EQ(old.Doublings(), 0);
    EXPECT_EQ(old.NewtonCalls(), 80);
}

TEST(ErrorControl, RejectedSubStepsRemainingIterationsDoNotSolve) {
    BenchCircuit c;
    EdgeIntoRc(c, u"100u");
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    // The second screen step at one sub-step holds the edge: its first
    // iteration is refused; a later iteration of it returns at once and
    // leaves the solution vectors alone.
    TBlockPar &b = c.Block();
    b.Dxt = 125e-6;
    b.T = 62.5e-6;
    b.iB = 1;
    b.Ni = 1;
    b.Err = 0;
    Maths &m = SharedMaths();
    void *lock = m.mathLock();
    pthread_mutex_lock(static_cast<pthread_mutex_t *>(lock));
    EXPECT_EQ(m.newton(&b), 1);
    for (int k = 0; k <= b.j; ++k) b.Vm[k] = 1234.5;
    b.Ni = 2;
    EXPECT_EQ(m.newton(&b), 1);
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(lock));
    for (int k = 0; k <= b.j; ++k) EXPECT_EQ(b.Vm[k], 1234.5);
}

TEST(ErrorControl, NewtonFinalSaysWhichAnswersTheErrorControlGave) {
    BenchCircuit c;
    EdgeIntoRc(c, u"100u");
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    TBlockPar &b = c.Block();
    Maths &m = SharedMaths();
    auto *lock = static_cast<pthread_mutex_t *>(m.mathLock());
    pthread_mutex_lock(lock);
    // The second screen step at one sub-step holds the edge: refused, and
    // every later iteration of it would say so again.
    b.Dxt = 125e-6;
    b.T = 62.5e-6;
    b.iB = 1;
    b.Err = 0;
    for (int32_t ni : {1, 2}) {
        b.Ni = ni;
        EXPECT_EQ(m.newton(&b), 1) << ni;
        EXPECT_EQ(m.newtonFinal(&b), 1) << ni;
    }
    TBlockPar other = b;
    EXPECT_EQ(m.newtonFinal(&other), 0) << "another block";
    // A stop request is no verdict on the sub-step.
    __atomic_store_n(b.Termine, 1, __ATOMIC_RELEASE);
    EXPECT_EQ(m.newton(&b), 1);
    EXPECT_EQ(m.newtonFinal(&b), 0);
    __atomic_store_n(b.Termine, 0, __ATOMIC_RELEASE);
    // The step before the edge, cut finely, converges: nothing is final.
    b.iB = 256;
    b.T = 62.5e-6 / 256;
    b.Dxt = 62.5e-6 + b.T;
    b.Ni = 1;
    EXPECT_EQ(m.newton(&b), 0);
    EXPECT_EQ(m.newtonFinal(&b), 0);
    pthread_mutex_unlock(lock);
}

TEST(ErrorControl, LinearPathCutsItsScreenStepAsNewtonDoes) {
    BenchCircuit newton, linear;
    EdgeIntoRc(newton, u"100u");
    EdgeIntoRc(linear, u"100u");
    linear.linear = true;
    ASSERT_TRUE(newton.Build()) << newton.why;
    ASSERT_TRUE(linear.Build()) << linear.why;
    for (int n = 0; n < 16; ++n) {
        ASSERT_TRUE(newton.Step()) << newton.why;
        ASSERT_TRUE(linear.Step()) << linear.why;
        EXPECT_NEAR(linear.Voltage(3), newton.Voltage(3), 1e-9) << "step " << n;
    }
    EXPECT_GT(newton.Doublings(), 0);
}

TEST(ErrorControl, InterleavedCircuitsOnOneThreadKeepTheirOwnHistory) {
    // Each alone, then both stepped in turn on this thread: the same points.
    // The circuits made one after the other may even reuse the same arrays.
    const char16_t *starts[2] = {u"100u", u"300u"};
    std::vector<double> alone[2], turns[2];
    for (int x = 0; x < 2; ++x) {
        BenchCircuit c;
        EdgeIntoRc(c, starts[x]);
        ASSERT_TRUE(c.Build()) << c.why;
        for (int n = 0; n < 16; ++n) {
            ASSERT_TRUE(c.Step()) << c.why;
            alone[x].push_back(c.Voltage(3));
        }
    }
    BenchCircuit c[2];
    for (int x = 0; x < 2; ++x) {
        EdgeIntoRc(c[x], starts[x]);
        ASSERT_TRUE(c[x].Build()) << c[x].why;
    }
    for (int n = 0; n < 16; ++n)
        for (int x = 0; x < 2; ++x) {
            ASSERT_TRUE(c[x].Step()) << c[x].why;
            turns[x].push_back(c[x].Voltage(3));
        }
    EXPECT_EQ(turns[0], alone[0]);
    EXPECT_EQ(turns[1], alone[1]);
}

// A peak detector on a 20 kHz carrier, amplitude-modulated at 500 Hz: the
// diode conducts only near the carrier's peaks, with nothing that stores
// between it and the source.
void PeakDetector(BenchCircuit &c, double dt) {
    c.dt = dt;
    c.maxSub = 256;
    c.Add(WORLD_ID_VSOURCE, {{0, u"AM"}, {2, u"1"}, {3, u"0.5"}, {4, u"500"}, {5, u"20k"}}, 1, 0);
    c.Add(WORLD_ID_DIODE, {}, 1, 2);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"10n"}}, 2, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"100k"}}, 2, 0);
    c.Probe(2, 0);
}

TEST(ErrorControl, DiodeConductionBetweenThePointsIsFound) {
    // At 500 us a division a point lasts 31.25 us, more than half a carrier
    // period; the same circuit at 1/64 of that time base follows the carrier
    // at 100 points a period. Before the diode's path between the points was
    // judged, the envelope's minimum came out 0.37 V low.
    BenchCircuit coarse, fine;
    PeakDetector(coarse, 0.5e-3);
    PeakDetector(fine, 0.5e-3 / 64);
    ASSERT_TRUE(coarse.Build()) << coarse.why;
    ASSERT_TRUE(fine.Build()) << fine.why;
    double worst = 0;
    for (int n = 1; n <= 159; ++n) {
        ASSERT_TRUE(coarse.Step()) << coarse.why;
        ASSERT_TRUE(fine.RunTo(coarse.Time())) << fine.why;
        worst = std::fmax(worst, std::fabs(coarse.Voltage(2) - fine.Voltage(2)));
    }
    EXPECT_LT(worst, 0.01);  // a third of a pixel at 0.5 V a division
}

struct LadderCase {
    const char *name;
    double dt;
    bool linear;
};

class StiffLadder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(StiffLadder, SettlesWithoutSeeSaw) {
    // 1 V DC into five sections of 10 uH and 2.5 nF (modes near 1 MHz),
    // 1 ohm in series and 10 kohm at the end: it settles in microseconds to
    // 10k / 10001 V. The trapezoidal rule alone turns those modes over at
    // every sub-step and the points see-saw around the value for 100 ms.
    BenchCircuit c;
    c.dt = GetParam().dt;
    c.linear = GetParam().linear;
    c.maxSub = 256;
    c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1"}}, 1, 2);
    for (int k = 0; k < 5; ++k) {
        c.Add(WORLD_ID_INDUCTOR, {{0, u"10u"}}, 2 + k, 3 + k);
        c.Add(WORLD_ID_CAPACITOR, {{0, u"2.5n"}}, 3 + k, 0);
    }
    const int load = c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 7, 0);
    c.Probe(7, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const double exact = 1e4 / 10001;
    double worst = 0;
    for (int n = 1; n <= 159; ++n) {
        ASSERT_TRUE(c.Step()) << c.why;
        if (c.Time() > 1e-3 * (1 + 1e-9)) worst = std::fmax(worst, std::fabs(c.Voltage(load) / exact - 1));
    }
    EXPECT_LT(worst, 5e-4);
}

INSTANTIATE_TEST_SUITE_P(TimeBases, StiffLadder,
                         ::testing::Values(LadderCase{"OneMillisecond", 1e-3, false},
                                           LadderCase{"TenMilliseconds", 1e-2, false},
                                           LadderCase{"OneMillisecondLinearPath", 1e-3, true},
                                           LadderCase{"TenMillisecondsLinearPath", 1e-2, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace refnum
