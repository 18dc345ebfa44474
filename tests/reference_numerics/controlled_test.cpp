// SPDX-License-Identifier: GPL-3.0-or-later
// The voltage-controlled sources E and G: their two branches as InitParCompo
// stamps them, the equations CalCompo gives for each, and circuits with them
// solved through the module API on both solver paths.
#include "bench_circuit.hpp"
#include "dynarr.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace refnum {
namespace {

struct Part2 {
    uint32_t id;
    const char *name;
    double a, r;  // the output's own coefficients
};

class Controlled : public ::testing::TestWithParam<Part2> {};

// One component in an array of its own, its branches stamped from index 1
// of a branch array of four.
struct Stamped {
    PTAc comps = world::NewArray<AComposant>(1);
    PTRc pr = world::NewArray<RComposant>(4);
    TabDll modules = nullptr;
    PTPa parms = nullptr;
    uint16_t serial = 7, branch = 1;
    explicit Stamped(const char16_t *gain) {
        for (size_t u = 0; gain[u] != 0; ++u) comps[0].ADonne[0][u] = gain[u];
    }
    ~Stamped() {
        world::FreeArray(comps);
        world::FreeArray(pr);
    }
    uint8_t Init(uint32_t id) {
        return SharedPart(id).initParCompo(0, 0, &branch, &comps, &pr, &modules, &serial, &parms, 9, nullptr, 0);
    }
};

TEST_P(Controlled, StampsAnOutputAndASenseBranch) {
    Part &p = SharedPart(GetParam().id);
    Stamped s(u"2.5");
    EXPECT_EQ(p.rInCompo(0, &s.comps[0], &s.modules, &s.parms), 2);
    ASSERT_EQ(s.Init(GetParam().id), 1);
    EXPECT_EQ(s.branch, 2) << "left at the last branch filled";
    EXPECT_EQ(s.serial, 9);
    const RComposant &out = s.pr[1], &sense = s.pr[2];
    EXPECT_EQ(out.RNumCompo, WORLD_CONTROL_OUTPUT);
    EXPECT_EQ(sense.RNumCompo, WORLD_CONTROL_SENSE);
    for (const RComposant *b : {&out, &sense}) {
        EXPECT_EQ(b->RComposant, GetParam().id);
        EXPECT_EQ(b->AffiCompo, 0);
        EXPECT_EQ(b->LienCompo, 0);
        EXPECT_EQ(b->RNbBorn, 2);
    }
    EXPECT_EQ(out.RangCompo, 8);
    EXPECT_EQ(sense.RangCompo, 9);
    EXPECT_EQ(out.RABorn[0], 0);
    EXPECT_EQ(out.RABorn[1], 1);
    EXPECT_EQ(sense.RABorn[0], 2);
    EXPECT_EQ(sense.RABorn[1], 3);
    EXPECT_EQ(out.RDonne[0], 2.5);
    EXPECT_EQ(s.pr[0].RangCompo, 0);
    EXPECT_EQ(s.pr[3].RangCompo, 0);
}

TEST_P(Controlled, RefusesWithNothingStamped) {
    {
        Stamped s(u"");  // no gain
        EXPECT_EQ(s.Init(GetParam().id), 0);
        EXPECT_EQ(s.serial, 7);
    }
    {
        Stamped s(u"1");
        s.branch = 3;  // the second branch would lie outside the array
        EXPECT_EQ(s.Init(GetParam().id), 0);
        EXPECT_EQ(s.pr[3].RComposant, 0u);
        EXPECT_EQ(s.serial, 7);
        s.branch = 0;
        s.serial = 65534;  // the second serial would wrap
        EXPECT_EQ(s.Init(GetParam().id), 0);
        EXPECT_EQ(s.pr[0].RComposant, 0u);
    }
}

// CalCompo operation 1 on branch `which` of a stamped E or G whose sense
// branch has solver index `senseIndex`, in a row `width` wide.
struct Row {
    bool ok;
    double cell[WORLD_TY_FULL_WIDTH];
};

Row Linearise(uint32_t id, int which, int16_t senseIndex, bool fullWidth, bool foreignSense = false) {
    Stamped s(u"4");
    Row out{};
    if (s.Init(id) != 1) return out;
    s.pr[0].Indice = 0;
    s.pr[1].Indice = 1;
    s.pr[2].Indice = senseIndex;
    if (foreignSense) s.pr[2].AffiCompo = 5;
    TI vm = world::NewArray<double>(3), am = world::NewArray<double>(3), vj = world::NewArray<double>(3),
       par = world::NewArray<double>(3), par2 = world::NewArray<double>(6);
    world::FixedArray<double, WORLD_TY_FULL_WIDTH> wide;
    world::FixedArray<double, WORLD_TY_WIDTH> narrow;
    world::FixedArray<TI, 1> rows;
    rows.items[0] = fullWidth ? wide.data() : narrow.data();
    TA ty = rows.data();
    double iq = 0;
    int16_t ok = -1;
    char16_t ano[8] = {};
    const int k = which == 0 ? 1 : 2;
    out.ok = SharedPart(id).calCompo(WORLD_OP_LINEARISE, &s.comps, &s.pr, 9, nullptr, k, &am, &vj, &iq, &vm, k, &par,
                                     &par2, 1e-6, 27, 1e-6, 0, ano, 8, &ty, &ok, nullptr, 1) != 0;
    for (int n = 0; n < (fullWidth ? WORLD_TY_FULL_WIDTH : WORLD_TY_WIDTH); ++n)
        out.cell[n] = fullWidth ? wide.items[n] : narrow.items[n];
    for (TI v : {vm, am, vj, par, par2}) world::FreeArray(v);
    return out;
}

TEST_P(Controlled, OutputNamesTheSenseBranchVoltage) {
    const Part2 &p = GetParam();
    const Row o = Linearise(p.id, 0, 2, true);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.cell[WORLD_TY_A], p.a);
    EXPECT_EQ(o.cell[WORLD_TY_R], p.r);
    EXPECT_EQ(o.cell[WORLD_TY_C], 0);
    EXPECT_EQ(o.cell[WORLD_TY_D], 0);
    EXPECT_EQ(o.cell[WORLD_TY_G], -4);
    EXPECT_EQ(o.cell[WORLD_TY_VCTRL], 2);
}

TEST_P(Controlled, SenseBranchIsOpen) {
    const Row s = Linearise(GetParam().id, 1, 2, true);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.cell[WORLD_TY_A], 0);
    EXPECT_EQ(s.cell[WORLD_TY_R], 1);
    EXPECT_EQ(s.cell[WORLD_TY_D], 0);
    EXPECT_EQ(s.cell[WORLD_TY_G], 0);
}

TEST_P(Controlled, SenseOnOneNodeControlsWithNothing) {
    // Both control pins on one node: the sense branch is inactive, its voltage 0.
    const Row o = Linearise(GetParam().id, 0, -1, true);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.cell[WORLD_TY_G], 0);
}

TEST_P(Controlled, FailsWhereTheControlCannotBeTold) {
    EXPECT_FALSE(Linearise(GetParam().id, 0, 2, false).ok) << "a row without the control cells";
    EXPECT_FALSE(Linearise(GetParam().id, 0, 2, true, true).ok) << "the next branch is another component's";
}

INSTANTIATE_TEST_SUITE_P(Parts, Controlled,
                         ::testing::Values(Part2{WORLD_ID_VCVS, "Vcvs", 1, 0}, Part2{WORLD_ID_VCCS, "Vccs", 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Circuits on both paths: the Newton iterations and the linear path.
class ControlledCircuit : public ::testing::TestWithParam<bool> {};

TEST_P(ControlledCircuit, AmplifierGainsFollowTheControlVoltage) {
    // A divider gives 2 V across nodes 2 and 0; E1 puts 3 x 2 V on node 3, G1
    // drives 1 mS x (v3 - v2) = 4 mA from node 4 through itself to ground, so
    // node 4 sits at -4 mA x 500 ohm.
    BenchCircuit c;
    c.linear = GetParam();
    c.Add(WORLD_ID_VSOURCE, {{2, u"6"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"2k"}}, 1, 2);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    const int e = c.Add(WORLD_ID_VCVS, {{0, u"3"}}, 3, 0, 2, 0);
    const int load = c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 3, 0);
    const int g = c.Add(WORLD_ID_VCCS, {{0, u"1m"}}, 4, 0, 3, 2);
    const int out = c.Add(WORLD_ID_RESISTOR, {{0, u"500"}}, 4, 0);
    c.Probe(4, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(c.Voltage(e), 6.0, 1e-9);
    EXPECT_NEAR(c.Voltage(load), 6.0, 1e-9);
    // SPICE's sign: E's current flows into its n+ pin from the load's side.
    EXPECT_NEAR(c.Current(e), -6.0 / 10e3, 1e-12);
    EXPECT_NEAR(c.Current(g), 4e-3, 1e-12);
    EXPECT_NEAR(c.Voltage(out), -2.0, 1e-9);
}

TEST_P(ControlledCircuit, TransconductanceIntoAnRcLoadChargesAsTheRecurrence) {
    // i = GM v_in into R || C from node 2: v(2) tends to -GM R v_in with tau = R C.
    BenchCircuit c;
    c.linear = GetParam();
    c.dt = 1e-3;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    c.Add(WORLD_ID_VCCS, {{0, u"2m"}}, 2, 0, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    const int cap = c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int n = 0; n < 48; ++n) {
        ASSERT_TRUE(c.Step()) << c.why;
        EXPECT_NEAR(c.Voltage(cap), -2.0 * (1 - std::exp(-c.Time() / 1e-3)), 4e-3) << "step " << n;
    }
}

TEST_P(ControlledCircuit, ControlPinsOnOneNodeGiveNothing) {
    BenchCircuit c;
    c.linear = GetParam();
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    const int e = c.Add(WORLD_ID_VCVS, {{0, u"10"}}, 2, 0, 1, 1);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_EQ(c.SolverIndex(e) >= 0, true);
    EXPECT_NEAR(c.Voltage(e), 0.0, 1e-12);
}

TEST_P(ControlledCircuit, HighGainChainIsSolvedNotTakenForSingular) {
    // Four G stages of 10 mS into 1 Gohm each: a gain of -1e7 a stage puts
    // the last pivot some 1e-28 below the largest, made by products of the
    // gains with nothing cancelled, so the matrix is sound. 1e-24 V comes
    // out as 1e4 V (the probe's 1e15 ohm beside the last load).
    BenchCircuit c;
    c.linear = GetParam();
    c.Add(WORLD_ID_VSOURCE, {{2, u"1e-24"}}, 1, 0);
    int load = 0;
    for (int n = 1; n <= 4; ++n) {
        c.Add(WORLD_ID_VCCS, {{0, u"10m"}}, n + 1, 0, n, 0);
        load = c.Add(WORLD_ID_RESISTOR, {{0, u"1g"}}, n + 1, 0);
    }
    c.Probe(5, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_EQ(c.Block().Err, 0);
    const double last = 1e9 * 1e15 / (1e9 + 1e15);
    const double want = 1e-24 * std::pow(1e-2 * 1e9, 3) * 1e-2 * last;
    EXPECT_NEAR(c.Voltage(load), want, 1e-9 * want);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ControlledCircuit, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Linear" : "Newton"; });

TEST(ControlledCircuit, ChainOfBuffersTakesTheSparseSolver) {
    // 40 stages of E (gain 1.05) and a load each: beyond the dense limit.
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"0.1"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    int last = 0;
    for (int n = 1; n <= 40; ++n) {
        last = c.Add(WORLD_ID_VCVS, {{0, u"1.05"}}, n + 1, 0, n, 0);
        c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, n + 1, 0);
    }
    c.Probe(41, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(c.Voltage(last), 0.1 * std::pow(1.05, 40), 1e-9);
}

TEST(ControlledCircuit, DependentSourcesStaySingular) {
    // V1 and E2 both hold node 1 (E2 at half of E1's twice node 1: the same
    // 1 V), so how their currents share is not determined: the pivot their
    // rows leave is zero, not small, and no sub-step is solved.
    BenchCircuit c;
    c.maxSub = 2;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_VCVS, {{0, u"2"}}, 2, 0, 1, 0);
    c.Add(WORLD_ID_VCVS, {{0, u"0.5"}}, 1, 0, 2, 0);
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    EXPECT_FALSE(c.Step());
    EXPECT_EQ(c.why, "Number of points reached");
}

// A part that names a controlling voltage by a solver index the circuit has not.
uint8_t BadControl(uint16_t op, PTAc *, PTRc *, uint16_t, TabDll *, int32_t, TI *, TI *, double *iq, TI *, int32_t,
                   TI *, TI *, double, double, double, uint8_t, char16_t *, int32_t, TA *ty, int16_t *ok, PTPa *,
                   int32_t) {
    *iq = 0;
    *ok = op == WORLD_OP_LINEARISE ? WORLD_LIN_LINEAR : 4;
    if (op != WORLD_OP_LINEARISE) return 1;
    double *row = (*ty)[0];
    row[WORLD_TY_A] = 1;
    row[WORLD_TY_R] = -1e3;
    row[WORLD_TY_G] = 2;
    row[WORLD_TY_VCTRL] = 99;
    return 1;
}

TEST(ControlledCircuit, AControlByAnUnknownBranchFailsTheStep) {
    for (bool linear : {false, true}) {
        BenchCircuit c;
        c.linear = linear;
        c.maxSub = 1;
        c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
        c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
        c.Probe(1, 0);
        c.calcOf[WORLD_ID_RESISTOR] = BadControl;
        ASSERT_TRUE(c.Build()) << c.why;
        if (linear) {
            ASSERT_TRUE(c.Step());
            EXPECT_EQ(c.Block().Err, 1) << "CalCirLin refuses the step";
        } else {
            EXPECT_FALSE(c.Step()) << "no Newton call converges";
        }
    }
}

}  // namespace
}  // namespace refnum
