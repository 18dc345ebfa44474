// SPDX-License-Identifier: GPL-3.0-or-later
// The run's start from the DC operating point (WORLD_PARAM_OPERATING_POINT),
// driven through the module API as the engine drives it: capacitors start
// at their DC voltage, inductors with their DC current, a junction that
// plain Newton cannot reach is found by gmin or source stepping, and a
// circuit without a DC solution ends its run with the step that gave up.
#include "bench_circuit.hpp"
#include "refusal.h"
#include "refusal_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

namespace refnum {
namespace {

// The diode without SPICE's junction limiting (no iteration memory): from
// zero, plain Newton overshoots up the exponential and comes down by about
// one thermal voltage an iteration, far more than SPICE's 100 iterations.
uint8_t UnlimitedDiode(uint16_t op, PTAc *a, PTRc *r, uint16_t numLg, TabDll *pd, int32_t i, TI *ai, TI *vi,
                       double *iq, TI *vm, int32_t i1, TI *par, TI *par2, double dxt, double vta, double t,
                       uint8_t def, char16_t *text, int32_t capacity, TA *ty, int16_t *ok, PTPa *parms, int32_t iB) {
    return SharedPart(WORLD_ID_DIODE)
        .calCompo(op, a, r, numLg, pd, i, ai, op == WORLD_OP_LINEARISE ? nullptr : vi, iq, vm, i1, par, par2, dxt,
                  vta, t, def, text, capacity, ty, ok, parms, iB);
}

// A part that cannot be evaluated.
uint8_t BrokenResistor(uint16_t, PTAc *, PTRc *, uint16_t, TabDll *, int32_t, TI *, TI *, double *iq, TI *, int32_t,
                       TI *, TI *, double, double, double, uint8_t, char16_t *, int32_t, TA *, int16_t *ok, PTPa *,
                       int32_t) {
    *iq = 0;
    *ok = 0;
    return 0;
}

struct StartCase {
    const char *name;
    // Builds the circuit; returns the component whose first point is checked.
    std::function<int(BenchCircuit &)> build;
    bool current;         // the component's current rather than its voltage
    double atStart;       // its value at the first point when the run starts from the operating point
    double tolerance;
    bool linear = false;  // the linear path (CalCirLin)
};

class FromOperatingPoint : public ::testing::TestWithParam<StartCase> {};

// The first point of a DC circuit at rest is its operating point; from zero
// (the parameter not given, or 0) it is not.
TEST_P(FromOperatingPoint, FirstPointIsTheOperatingPoint) {
    const StartCase &sc = GetParam();
    for (const double asked : {1.0, 0.0, -1.0}) {
        BenchCircuit c;
        c.linear = sc.linear;
        if (asked >= 0) c.params[WORLD_PARAM_OPERATING_POINT] = asked;
        const int comp = sc.build(c);
        ASSERT_TRUE(c.Build()) << c.why;
        ASSERT_TRUE(c.Step()) << c.why;
        const double first = sc.current ? c.Current(comp) : c.Voltage(comp);
        if (asked == 1.0) {
            EXPECT_NEAR(first, sc.atStart, sc.tolerance) << sc.name;
            // At rest it stays there.
            ASSERT_TRUE(c.RunTo(5 * c.dt)) << c.why;
            EXPECT_NEAR(sc.current ? c.Current(comp) : c.Voltage(comp), sc.atStart, sc.tolerance) << sc.name;
        } else {
            EXPECT_GT(std::fabs(first - sc.atStart), 100 * sc.tolerance) << sc.name << ": from zero";
        }
    }
}

int Divider(BenchCircuit &c, Cells capacitor) {
    c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"10"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    c.Add(WORLD_ID_RESISTOR, {{0, u"3k"}}, 2, 0);
    const int cap = c.Add(WORLD_ID_CAPACITOR, std::move(capacitor), 2, 0);
    c.Probe(2, 0);
    return cap;
}

// A diode at 1 mA or so through 1 kohm from `volts`; its junction voltage
// at the operating point, for the comparison, is the limited diode's.
int DiodeFrom(BenchCircuit &c, const char16_t *volts, bool unlimited) {
    c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, volts}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    const int d = c.Add(WORLD_ID_DIODE, {}, 2, 0);
    // From zero the junction would take seconds to charge it.
    c.Add(WORLD_ID_CAPACITOR, {{0, u"1m"}}, 2, 0);
    c.Probe(2, 0);
    if (unlimited) c.calcOf[WORLD_ID_DIODE] = UnlimitedDiode;
    return d;
}

// The limited diode's operating point, by the plain Newton of a run.
double JunctionAt(const char16_t *volts) {
    BenchCircuit c;
    c.params[WORLD_PARAM_OPERATING_POINT] = 1;
    const int d = DiodeFrom(c, volts, false);
    if (!c.Build() || !c.Step()) return NAN;
    return c.Voltage(d);
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, FromOperatingPoint,
    ::testing::Values(
        StartCase{"divider_with_capacitor", [](BenchCircuit &c) { return Divider(c, {{0, u"1u"}}); }, false, 7.5,
                  1e-9},
        // Without uic SPICE ignores a capacitor's IC=.
        StartCase{"capacitor_ic_ignored", [](BenchCircuit &c) { return Divider(c, {{0, u"1u"}, {2, u"2"}}); }, false,
                  7.5, 1e-9},
        StartCase{"divider_linear_path", [](BenchCircuit &c) { return Divider(c, {{0, u"1u"}}); }, false, 7.5, 1e-9,
                  true},
        StartCase{"rl_inductor_current",
                  [](BenchCircuit &c) {
                      c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"1"}}, 1, 0);
                      c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
                      const int l = c.Add(WORLD_ID_INDUCTOR, {{0, u"1"}}, 2, 0);
                      c.Probe(2, 0);
                      return l;
                  },
                  true, 1e-3, 1e-12},
        // A source's value at t = 0: PULSE's V1, SIN's offset plus VA sin(PHASE).
        StartCase{"sources_at_time_zero",
                  [](BenchCircuit &c) {
                      c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"2"}, {3, u"5"}, {4, u"1"}}, 1, 0);
                      c.Add(WORLD_ID_ISOURCE, {{0, u"SIN"}, {2, u"1m"}, {3, u"1m"}, {4, u"1k"}, {5, u"1"}, {6, u"0"},
                                               {7, u"90"}},
                            0, 2);
                      c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
                      c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
                      const int cap = c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
                      c.Probe(2, 0);
                      return cap;
                  },
                  false, 2.0, 1e-9},
        // Plain Newton gives up; gmin stepping finds the junction.
        StartCase{"unlimited_diode_by_gmin_stepping", [](BenchCircuit &c) { return DiodeFrom(c, u"5", true); },
                  false, JunctionAt(u"5"), 1e-6},
        // Gmin stepping gives up too at 50 V; source stepping finds it.
        StartCase{"unlimited_diode_by_source_stepping", [](BenchCircuit &c) { return DiodeFrom(c, u"50", true); },
                  false, JunctionAt(u"50"), 1e-6}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FromOperatingPoint, LimitedDiodeIsWhereItsCurrentMeetsTheResistor) {
    const double vd = JunctionAt(u"5");
    const double vt = 1.380649e-23 * 300.15 / 1.602176634e-19;
    const double id = 1e-14 * (std::exp(vd / vt) - 1) + 1e-12 * vd;
    EXPECT_NEAR(id, (5 - vd) / 1e3, 1e-9);
}

struct FailCase {
    const char *name;
    std::function<void(BenchCircuit &)> build;
    std::vector<std::string> says;
};

class NoOperatingPoint : public ::testing::TestWithParam<FailCase> {};

// The run ends at its first screen step with the steps that gave up, the
// later attempts at once: never a hang.
TEST_P(NoOperatingPoint, RunEndsNamingTheStep) {
    const FailCase &fc = GetParam();
    BenchCircuit c;
    c.params[WORLD_PARAM_OPERATING_POINT] = 1;
    fc.build(c);
    ASSERT_TRUE(c.Build()) << c.why;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Step());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(c.why, "Number of points reached");
    const auto lastRefusals = SharedMaths().module.Get<TLastRefusals>("LastRefusals");
    WorldRefusals r{};
    ASSERT_EQ(lastRefusals(c.Block().Pa, &r), 1);
    EXPECT_EQ(r.last.kind, WORLD_REFUSAL_SOURCE_STEPPING);
    EXPECT_EQ(r.judged.kind, WORLD_REFUSAL_GMIN_STEPPING);
    const std::string line = host::RefusalLine(r, {}, c.maxSub);
    for (const std::string &part : fc.says) EXPECT_NE(line.find(part), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, NoOperatingPoint,
    ::testing::Values(
        // A diode from a gain-of-ten output back into its own input: every
        // current it draws raises the voltage across it.
        FailCase{"runaway_feedback",
                 [](BenchCircuit &c) {
                     c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"1"}}, 1, 0);
                     c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
                     c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
                     c.Add(WORLD_ID_VCVS, {{0, u"10"}}, 3, 0, 2, 0);
                     c.Add(WORLD_ID_DIODE, {}, 3, 2);
                     c.Probe(2, 0);
                 },
                 {"gmin stepping failed at gmin = 0.01 S", "source stepping failed at 11", "% of the sources"}},
        // A current source into a capacitor: no DC path at all.
        FailCase{"current_into_a_capacitor",
                 [](BenchCircuit &c) {
                     c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"1"}}, 1, 0);
                     c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
                     c.Add(WORLD_ID_ISOURCE, {{0, u"DC"}, {2, u"1m"}}, 0, 2);
                     c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
                     c.Probe(1, 0);
                 },
                 {"gmin stepping failed at its last step", "source stepping failed at 0 % of the sources",
                  "(the DC equations are singular)"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A part that fails at the operating point is named, not the steppings.
TEST(NoOperatingPoint, PartThatCannotBeEvaluatedIsNamed) {
    BenchCircuit c;
    c.params[WORLD_PARAM_OPERATING_POINT] = 1;
    c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"1"}}, 1, 0);
    const int r = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    c.Probe(1, 0);
    c.calcOf[WORLD_ID_RESISTOR] = BrokenResistor;
    ASSERT_TRUE(c.Build()) << c.why;
    EXPECT_FALSE(c.Step());
    const auto lastRefusals = SharedMaths().module.Get<TLastRefusals>("LastRefusals");
    WorldRefusals out{};
    ASSERT_EQ(lastRefusals(c.Block().Pa, &out), 1);
    EXPECT_EQ(out.last.kind, WORLD_REFUSAL_PART);
    EXPECT_EQ(out.last.component, r);
}

}  // namespace
}  // namespace refnum
