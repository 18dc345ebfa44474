// SPDX-License-Identifier: GPL-3.0-or-later
// Small circuits solved end to end through the module API, stepped as the
// engine steps them, against analytic answers and ngspice's.
#include "bench_circuit.hpp"
#include "dynarr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace refnum {
namespace {

constexpr double kVt = 1.380649e-23 * 300.15 / 1.602176634e-19;

TEST(Circuit, VoltageDividerAndSourceCurrent) {
    BenchCircuit c;
    const int v1 = c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"10"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    const int r2 = c.Add(WORLD_ID_RESISTOR, {{0, u"3k"}}, 2, 0);
    const int probe = c.Probe(2, 0);
    c.Add(KAN_BASE_COMPO_ID, {}, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(c.Voltage(probe), 7.5, 1e-9);
    EXPECT_NEAR(c.Voltage(r2), 7.5, 1e-9);
    EXPECT_NEAR(c.Current(r2), 2.5e-3, 1e-12);
    // SPICE's sign: the source's current flows into its + pin.
    EXPECT_NEAR(c.Current(v1), -2.5e-3, 1e-12);
    EXPECT_EQ(c.Doublings(), 0);
}

TEST(Circuit, LongDividerChainTakesTheSparseSolver) {
    // 120 nodes: beyond the dense limit. Node n of the chain sits at 1 - n/120 V.
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    for (int n = 1; n < 120; ++n) c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, n, n + 1);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 120, 0);
    const int probe = c.Probe(90, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_GT(c.Block().l, 60);
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(c.Voltage(probe), 1 - 89.0 / 120, 1e-9);
}

// Capacitor voltage of the RC step as the integration must give it: backward
// Euler over the first sub-step, trapezoidal after.
std::vector<double> RcRecurrence(double vs, double r, double cap, double h, int steps) {
    std::vector<double> out;
    double v = 0, i = 0;
    for (int n = 0; n < steps; ++n) {
        double next;
        if (n == 0) next = (v * cap / h + vs / r) / (cap / h + 1 / r);
        else next = (2 * cap / h * v + i + vs / r) / (2 * cap / h + 1 / r);
        i = (vs - next) / r;
        v = next;
        out.push_back(v);
    }
    return out;
}

class RcStep : public ::testing::TestWithParam<bool> {};

TEST_P(RcStep, FollowsTrapezoidalRecurrenceAndTheExponential) {
    BenchCircuit c;
    c.linear = GetParam();
    c.dt = 1e-3;  // sub-step 62.5 us against tau = 1 ms
    c.maxSub = 1;  // the integration itself, with no sub-steps the error control would ask for
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    const int cap = c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
    const int probe = c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const auto expected = RcRecurrence(1.0, 1e3, 1e-6, 62.5e-6, 48);
    for (int n = 0; n < 48; ++n) {
        ASSERT_TRUE(c.Step()) << c.why;
        EXPECT_NEAR(c.Voltage(probe), expected[static_cast<size_t>(n)], 1e-9) << "step " << n;
        EXPECT_NEAR(c.Voltage(cap), 1 - std::exp(-c.Time() / 1e-3), 2e-3) << "step " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, RcStep, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Linear" : "Newton"; });

struct InitialCase {
    const char *name;
    uint32_t part;
    const char16_t *value;
    const char16_t *ic;
    double tau;
    bool voltage;  // the capacitor's voltage, else the inductor's current
};

class InitialCondition : public ::testing::TestWithParam<std::tuple<InitialCase, bool>> {};

TEST_P(InitialCondition, DecaysFromIt) {
    const InitialCase &p = std::get<0>(GetParam());
    BenchCircuit c;
    c.linear = std::get<1>(GetParam());
    c.dt = p.tau;
    const int x = c.Add(p.part, {{0, p.value}, {2, p.ic}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    c.Probe(1, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const double start = p.voltage ? 2.0 : 1e-3;
    for (int n = 0; n < 40; ++n) {
        ASSERT_TRUE(c.Step()) << c.why;
        const double got = p.voltage ? c.Voltage(x) : c.Current(x);
        EXPECT_NEAR(got, start * std::exp(-c.Time() / p.tau), 3e-3 * start) << "step " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, InitialCondition,
    ::testing::Combine(::testing::Values(InitialCase{"Capacitor", WORLD_ID_CAPACITOR, u"1u", u"2", 1e-3, true},
                                         InitialCase{"Inductor", WORLD_ID_INDUCTOR, u"1", u"1m", 1e-3, false}),
                       ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Linear" : "Newton");
    });

TEST(Circuit, TimeBaseChangedAtTheFirstStepStillStartsFromTheInitialVoltage) {
    // The first point's time was fixed with the old time base; the first
    // sub-step is a quarter as long, so it does not look as if it started at 0.
    BenchCircuit c;
    c.dt = 1e-3;
    c.lamp = [](int step, double dt) { return step == 0 ? dt / 4 : dt; };
    const int cap = c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}, {2, u"2"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    c.Probe(1, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    const double h = 0.25e-3 / 16;  // backward Euler from 2 V over the sub-step
    EXPECT_NEAR(c.Voltage(cap), 2 * (1e-6 / h) / (1e-6 / h + 1e-3), 1e-9);
}

TEST(Circuit, RlStepCurrentRises) {
    BenchCircuit c;
    c.dt = 1e-3;
    c.Add(WORLD_ID_VSOURCE, {{0, u"pulse"}, {2, u"0"}, {3, u"1"}, {5, u"1n"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"10"}}, 1, 2);
    const int l = c.Add(WORLD_ID_INDUCTOR, {{0, u"10mH"}}, 2, 0);
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.RunTo(5e-3)) << c.why;
    EXPECT_NEAR(c.Current(l), 0.1 * (1 - std::exp(-c.Time() / 1e-3)), 1e-3);
}

// Shockley with series resistance against a 1 kohm load from 5 V, by bisection.
double DiodeDrop(double is, double n, double rs) {
    double lo = 0, hi = 1;
    for (int k = 0; k < 200; ++k) {
        const double vd = (lo + hi) / 2;
        const double id = is * (std::exp(vd / (n * kVt)) - 1) + 1e-12 * vd;
        (vd + id * rs + id * 1e3 > 5 ? hi : lo) = vd;
    }
    const double vd = (lo + hi) / 2;
    return vd + rs * (is * (std::exp(vd / (n * kVt)) - 1) + 1e-12 * vd);
}

struct DiodeCase {
    const char16_t *is, *n, *rs;
    double isv, nv, rsv;
};

class DiodeCircuit : public ::testing::TestWithParam<DiodeCase> {};

TEST_P(DiodeCircuit, ConvergesToTheShockleyPoint) {
    const DiodeCase &p = GetParam();
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    const int d = c.Add(WORLD_ID_DIODE, {{2, p.is}, {3, p.n}, {4, p.rs}}, 1, 2);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    const int probe = c.Probe(1, 2);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(c.Voltage(probe), DiodeDrop(p.isv, p.nv, p.rsv), 1e-6);
    EXPECT_NEAR(c.Current(d), (5 - c.Voltage(probe)) / 1e3, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Models, DiodeCircuit,
                         ::testing::Values(DiodeCase{u"", u"", u"", 1e-14, 1, 0},
                                           DiodeCase{u"1e-9", u"1.8", u"10", 1e-9, 1.8, 10},
                                           DiodeCase{u"2.52n", u"1.752", u"0.568", 2.52e-9, 1.752, 0.568}));

TEST(Circuit, DiodeMatchesNgspiceOperatingPoint) {
    // ngspice -b: D1 4 5 (IS=1e-14 N=1), 5 V, 1 kohm: v(4,5), to within its
    // own tolerances (RELTOL 1e-3 on the current, VNTOL 1 uV). The value is
    // written by tools/ngspice-golden.py.
    constexpr double kNgspice =
#include "diode_golden.inc"
        ;
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    c.Add(WORLD_ID_DIODE, {{2, u"1e-14"}}, 1, 2);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    const int probe = c.Probe(1, 2);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(c.Voltage(probe), kNgspice, 1e-5);
}

TEST(Circuit, DependentSourcesFollowTheControllingCurrent) {
    // ngspice -b gives v(2) = -2 and v(3) = 3 for this circuit.
    BenchCircuit c;
    const int v1 = c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    const int h = c.Add(WORLD_ID_CCVS, {{0, u"2k"}, {1, u"V1"}}, 2, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    const int f = c.Add(WORLD_ID_CCCS, {{0, u"3"}, {1, u"V1"}}, 3, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 3, 0);
    c.Probe(2, 0);
    c.ControlledBy(h, v1);
    c.ControlledBy(f, v1);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(c.Voltage(h), -2.0, 1e-9);
    EXPECT_NEAR(c.Voltage(f), 3.0, 1e-9);
    EXPECT_NEAR(c.Current(f), -3e-3, 1e-12);
}

// A circuit with every kind of state: capacitor, inductor, diode.
void BuildMixed(BenchCircuit &c) {
    c.dt = 1e-3;
    c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"5"}, {4, u"500"}}, 1, 0);
    c.Add(WORLD_ID_DIODE, {{2, u"1e-12"}}, 1, 2);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"2u"}}, 2, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 3);
    c.Add(WORLD_ID_INDUCTOR, {{0, u"0.5"}}, 3, 0);
    c.Probe(2, 0);
}

TEST(Circuit, ScreenStepTakenAgainStartsFromTheSavedState) {
    // Reference: screen step 3 goes straight to four sub-steps. Test: it
    // first accepts one sub-step of two, then fails the second, so that the
    // engine restores TV, TP and TP2 before taking four.
    BenchCircuit reference, restarted;
    BuildMixed(reference);
    BuildMixed(restarted);
    reference.failSubStep = [](int step, int iB, int sub) { return step == 3 && iB < 4 && sub == 0; };
    restarted.failSubStep = [](int step, int iB, int sub) {
        return step == 3 && (iB == 1 || (iB == 2 && sub == 1));
    };
    ASSERT_TRUE(reference.Build()) << reference.why;
    ASSERT_TRUE(restarted.Build()) << restarted.why;
    for (int n = 0; n < 12; ++n) {
        ASSERT_TRUE(reference.Step()) << reference.why;
        ASSERT_TRUE(restarted.Step()) << restarted.why;
        for (int comp = 0; comp < 6; ++comp) {
            EXPECT_NEAR(restarted.Voltage(comp), reference.Voltage(comp), 1e-9) << n << "/" << comp;
            EXPECT_NEAR(restarted.Current(comp), reference.Current(comp), 1e-12) << n << "/" << comp;
        }
    }
    // The error control refines this circuit on its own too, alike in both.
    EXPECT_GE(reference.Doublings(), 2);
    EXPECT_EQ(restarted.Doublings(), reference.Doublings());
}

// Newton's iteration limit per sub-step: plenty, or so few that screen steps
// near the diode's turn-on are taken again with more sub-steps.
class HalfWaveRectifier : public ::testing::TestWithParam<int> {};

TEST_P(HalfWaveRectifier, MatchesNgspice) {
    // ngspice -b, .tran 1u 2m uic: V1 1 0 SIN(0 5 1k); D1 1 2 (IS=1e-14);
    // C1 2 0 10u; R1 2 0 1k. Values of v(2), written by tools/ngspice-golden.py.
    BenchCircuit c;
    c.dt = 2e-4;
    c.maxIter = GetParam();
    c.Add(WORLD_ID_VSOURCE, {{0, u"sin"}, {2, u"0"}, {3, u"5"}, {4, u"1k"}}, 1, 0);
    c.Add(WORLD_ID_DIODE, {}, 1, 2);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"10u"}}, 2, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    const int probe = c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const std::pair<double, double> golden[] = {
#include "rectifier_golden.inc"
    };
    for (const auto &[t, v] : golden) {
        ASSERT_TRUE(c.RunTo(t)) << c.why;
        ASSERT_NEAR(c.Time(), t, 1e-12);
        EXPECT_NEAR(c.Voltage(probe), v, 5e-3) << "t = " << t;
    }
    if (GetParam() < 5) {
        EXPECT_GT(c.Doublings(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(IterationLimits, HalfWaveRectifier, ::testing::Values(50, 3));

// Counts a part type's accept and report calls; `plain` false makes the part
// say its operations are its own, so the mathematics module must call it.
template <uint32_t Id, bool Plain>
struct Counted {
    static inline int calls = 0;
    static uint8_t Calc(uint16_t op, PTAc *a, PTRc *r, uint16_t lg, TabDll *tb, int32_t i, TI *ai, TI *vi,
                        double *iq, TI *vm, int32_t i1, TI *par, TI *par2, double dxt, double ta, double t,
                        uint8_t def, char16_t *ano, int32_t n, TA *ty, int16_t *ok, PTPa *parm, int32_t ib) {
        if (op == WORLD_OP_ACCEPT || op == WORLD_OP_REPORT) ++calls;
        const uint8_t done = SharedPart(Id).calCompo(op, a, r, lg, tb, i, ai, vi, iq, vm, i1, par, par2, dxt, ta,
                                                     t, def, ano, n, ty, ok, parm, ib);
        if (!Plain && op == WORLD_OP_LINEARISE && ty != nullptr && world::Count((*ty)[0]) > WORLD_TY_PLAIN)
            (*ty)[0][WORLD_TY_PLAIN] = 0;
        return done;
    }
};

TEST(Circuit, PlainAcceptAndReportAreAnsweredWithoutThePart) {
    // An RC low-pass driven by a sine: the resistor's and the source's
    // operations 5 and 6 are the plain ones, the capacitor's accept is not.
    auto build = [](BenchCircuit &c, TCalCompo resistor, TCalCompo capacitor) {
        c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"200"}}, 1, 0);
        c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
        c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
        c.calcOf[WORLD_ID_RESISTOR] = resistor;
        c.calcOf[WORLD_ID_CAPACITOR] = capacitor;
        return c.Probe(2, 0);
    };
    using PlainR = Counted<WORLD_ID_RESISTOR, true>;
    using PlainC = Counted<WORLD_ID_CAPACITOR, true>;
    using OwnR = Counted<WORLD_ID_RESISTOR, false>;
    using OwnC = Counted<WORLD_ID_CAPACITOR, false>;
    BenchCircuit plain, own;
    const int probe = build(plain, PlainR::Calc, PlainC::Calc);
    build(own, OwnR::Calc, OwnC::Calc);
    ASSERT_TRUE(plain.Build()) << plain.why;
    ASSERT_TRUE(own.Build()) << own.why;
    for (int step = 0; step < 40; ++step) {
        ASSERT_TRUE(plain.Step()) << plain.why;
        ASSERT_TRUE(own.Step()) << own.why;
        ASSERT_EQ(plain.Voltage(probe), own.Voltage(probe)) << "step " << step;
        ASSERT_EQ(plain.Current(1), own.Current(1)) << "step " << step;
        ASSERT_EQ(plain.Current(2), own.Current(2)) << "step " << step;
    }
    EXPECT_EQ(PlainR::calls, 0);
    // The capacitor's accept stores its charge: called once a sub-step.
    EXPECT_GE(PlainC::calls, 40);
    EXPECT_LT(PlainC::calls, OwnC::calls);
    EXPECT_GE(OwnR::calls, 80);
    EXPECT_EQ(plain.Messages(), own.Messages());
}

TEST(Circuit, LinearPathRefusesANonlinearBranch) {
    BenchCircuit c;
    c.linear = true;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    c.Add(WORLD_ID_DIODE, {}, 1, 2);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    const int probe = c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_EQ(c.Voltage(probe), 0.0);
}

TEST(Circuit, SourceAcrossALargeCapacitorAtAFineStepIsNotSingular) {
    // 9.8 F across 1 V, its first screen step cut into 16 sub-steps: the
    // node row carries C/T = 2.5e10 beside the source's 1, pivots 1e21
    // apart, which is stiff, not singular. The run charges it at once.
    BenchCircuit c;
    c.dt = 1e-7;
    c.maxSub = 256;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"9.8"}}, 1, 0);
    const int probe = c.Probe(1, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int step = 0; step < 8; ++step) {
        ASSERT_TRUE(c.Step()) << c.why << " at step " << step;
        EXPECT_NEAR(c.Voltage(probe), 1.0, 1e-9);
    }
}

TEST(Circuit, ParallelSourcesThatDisagreeNeverConverge) {
    BenchCircuit c;
    c.maxSub = 4;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_VSOURCE, {{2, u"2"}}, 1, 0);
    c.Probe(1, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    EXPECT_FALSE(c.Step());
    EXPECT_EQ(c.why, "Number of points reached");
}

}  // namespace
}  // namespace refnum
