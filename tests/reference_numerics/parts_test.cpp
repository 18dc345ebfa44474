// SPDX-License-Identifier: GPL-3.0-or-later
// The component modules: what InitParCompo stamps and the branch equation
// each CalCompo gives (WORLD_OP_LINEARISE), its state (WORLD_OP_ACCEPT).
#include "bench_circuit.hpp"
#include "dynarr.hpp"
#include "source_wave.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>

namespace refnum {
namespace {

// Thermal voltage k*T/q at 300.15 K, about 0.025865 V. It has to match the 27 degrees that
// Evaluate passes to calCompo, or the diode's expected exponentials would be off.
constexpr double kVt = 1.380649e-23 * 300.15 / 1.602176634e-19;

// One component in a one-component array and room for its branch.
struct Stage {
    // One component and three branches: the part is stamped into branch 1, so branches 0 and 2
    // show whether a stamp writes outside its own slot.
    PTAc comps = world::NewArray<AComposant>(1);
    PTRc pr = world::NewArray<RComposant>(3);
    TabDll modules = nullptr;
    PTPa parms = nullptr;
    // Starts away from zero, so 41 after a stamp proves an increment rather than a fixed value,
    // and 40 after a refusal proves that nothing was consumed.
    uint16_t serial = 40;
    uint16_t branch = 1;
    // Each pair gives a cell index and its text. Text beyond KAN_CELL_LEN is cut, and no
    // terminator is written, so the rest of the cell stays as NewArray left it.
    explicit Stage(const Cells &cells) {
        for (const auto &[cell, text] : cells)
            for (size_t u = 0; u < text.size() && u < KAN_CELL_LEN; ++u) comps[0].ADonne[cell][u] = text[u];
    }
    ~Stage() {
        world::FreeArray(comps);
        world::FreeArray(pr);
    }
    // Branch and serial go in by address because the part may advance them. The tests compare both
    // fields afterwards to see what the call consumed.
    uint8_t Init(Part &p) {
        return p.initParCompo(0, 0, &branch, &comps, &pr, &modules, &serial, &parms, 9, nullptr, 0);
    }
};

// The donne0 field is what the part puts first in RDonne: the parsed value for a resistor, but the
// kind of waveform for a source.
struct StampCase {
    const char *name;
    uint32_t id;
    Cells cells;
    uint16_t terminals;
    int32_t lien;
    double donne0;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const StampCase &c, std::ostream *os) { *os << c.name; }

class Stamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(Stamp, FillsTheBranchAndAdvancesTheSerial) {
    const StampCase &p = GetParam();
    Part &part = SharedPart(p.id);
    Stage s(p.cells);
    EXPECT_EQ(part.rInCompo(0, &s.comps[0], &s.modules, &s.parms), 1);
    // A fatal check, since everything below reads the branch this call should have stamped.
    ASSERT_EQ(s.Init(part), 1);
    const RComposant &r = s.pr[1];
    EXPECT_EQ(s.serial, 41);
    EXPECT_EQ(r.RangCompo, 41);
    EXPECT_EQ(s.branch, 1) << "a one-branch part leaves the branch index";
    EXPECT_EQ(r.RComposant, p.id);
    EXPECT_EQ(r.RNumCompo, 0);
    EXPECT_EQ(r.AffiCompo, 0);
    EXPECT_EQ(r.LienCompo, p.lien);
    EXPECT_EQ(r.RNbBorn, p.terminals);
    // Terminals are numbered from 0 in the order of the part. Ground has a single one, so the
    // second is compared only for two-terminal parts.
    EXPECT_EQ(r.RABorn[0], 0);
    if (p.terminals == 2) {
        EXPECT_EQ(r.RABorn[1], 1);
    }
    EXPECT_DOUBLE_EQ(r.RDonne[0], p.donne0);
    EXPECT_EQ(s.pr[0].RangCompo, 0) << "neighbour untouched";
    EXPECT_EQ(s.pr[2].RangCompo, 0) << "neighbour untouched";
}

// Cells left out test the defaults: a diode with no cells gets 1e-14, and a current source with an
// empty cell 0 counts as DC. The two current-controlled sources name their controlling part in
// cell 1, so their link is still KAN_LIEN_BY_NAME after stamping, to be resolved later.
INSTANTIATE_TEST_SUITE_P(
    Parts, Stamp,
    ::testing::Values(StampCase{"Ground", KAN_BASE_COMPO_ID, {}, 1, 0, 0},
                      StampCase{"Resistor", WORLD_ID_RESISTOR, {{0, u"4.7k"}}, 2, 0, 4700},
                      StampCase{"Capacitor", WORLD_ID_CAPACITOR, {{0, u"10uF"}, {2, u"1"}}, 2, 0, 10e-6},
                      StampCase{"Inductor", WORLD_ID_INDUCTOR, {{0, u"1mH"}}, 2, 0, 1e-3},
                      StampCase{"VoltageSource", WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"1k"}}, 2, 0, world::kSourceSin},
                      StampCase{"CurrentSource", WORLD_ID_ISOURCE, {{2, u"1m"}}, 2, 0, world::kSourceDc},
                      StampCase{"Diode", WORLD_ID_DIODE, {}, 2, 0, 1e-14},
                      StampCase{"Ccvs", WORLD_ID_CCVS, {{0, u"2k"}, {1, u"V2"}}, 2, KAN_LIEN_BY_NAME, 2000},
                      StampCase{"Cccs", WORLD_ID_CCCS, {{0, u"3"}, {1, u"V2"}}, 2, KAN_LIEN_BY_NAME, 3}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase {
    const char *name;
    uint32_t id;
    Cells cells;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedValues : public ::testing::TestWithParam<RefusedCase> {};

// A refusal must leave no trace: the serial is not used up and the branch keeps id 0, so the same
// slot and number remain free for the next part.
TEST_P(RefusedValues, FailWithNothingStamped) {
    const RefusedCase &p = GetParam();
    Stage s(p.cells);
    EXPECT_EQ(s.Init(SharedPart(p.id)), 0);
    EXPECT_EQ(s.serial, 40);
    EXPECT_EQ(s.pr[1].RComposant, 0u);
}

// Missing and malformed values are both refused. The text 1k5 is not read as 1.5k, and a capacitor
// with a good value still fails when its optional initial voltage cannot be parsed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedValues,
    ::testing::Values(RefusedCase{"ResistorWithoutValue", WORLD_ID_RESISTOR, {}},
                      RefusedCase{"ResistorBadText", WORLD_ID_RESISTOR, {{0, u"1k5"}}},
                      RefusedCase{"CapacitorBadInitialVoltage", WORLD_ID_CAPACITOR, {{0, u"1u"}, {2, u"x"}}},
                      RefusedCase{"UnknownSourceKind", WORLD_ID_VSOURCE, {{0, u"EXP"}}},
                      RefusedCase{"SinWithoutFrequency", WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}}},
                      RefusedCase{"PulseWithoutV2", WORLD_ID_ISOURCE, {{0, u"PULSE"}, {2, u"0"}}},
                      RefusedCase{"DiodeNegativeIs", WORLD_ID_DIODE, {{2, u"-1f"}}},
                      RefusedCase{"CcvsWithoutGain", WORLD_ID_CCVS, {{1, u"V1"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Each call breaks one argument while the others stay valid, so a refusal can have only one cause.
// That is why serial and branch are put back to usable values between the steps.
TEST(Stamp, RefusesUnusableArguments) {
    Part &part = SharedPart(WORLD_ID_RESISTOR);
    Stage s({{0, u"1k"}});
    s.serial = UINT16_MAX;
    EXPECT_EQ(s.Init(part), 0) << "serial would wrap";
    s.serial = 0;
    // The array has three branches, so 3 is the first index outside it.
    s.branch = 3;
    EXPECT_EQ(s.Init(part), 0) << "branch index beyond the array";
    s.branch = 0;
    EXPECT_EQ(part.initParCompo(0, 1, &s.branch, &s.comps, &s.pr, &s.modules, &s.serial, &s.parms, 9, nullptr, 0), 0)
        << "component index beyond the array";
    EXPECT_EQ(part.initParCompo(0, 0, nullptr, &s.comps, &s.pr, &s.modules, &s.serial, &s.parms, 9, nullptr, 0), 0);
    EXPECT_EQ(part.initParCompo(0, 0, &s.branch, nullptr, &s.pr, &s.modules, &s.serial, &s.parms, 9, nullptr, 0), 0);
    // Still 0 after five refusals, so none of them advanced the serial before failing.
    EXPECT_EQ(s.serial, 0);
}

// CalCompo called directly on a two-branch array: branch 0 is a voltage
// source that may control, branch 1 is the part under test.
struct Evaluation {
    double v = 0, i = 0;        // the iterate of branch 1
    double par = 0, par2 = 0;   // its state
    double work = 1;            // Vi[1]: a capacitor or inductor accepted a sub-step already
    double t = 0, T = 1e-6;
    bool first = false;
    int iB = 1;
    double donne[10] = {};
    uint16_t numCompo = 0;
    // Link to the controlling branch. The controlled cases set -1 on branch 1 and expect branch 0
    // as the control.
    int32_t lien = 0;
};

struct Outcome {
    bool ok;
    world::Line line;
    double par, par2, work;
    int16_t acceptOk;
};

// Runs linearise and then accept on the same arrays, so that one call yields both the branch
// equation and the state stored from the iterate. The component array, module table and parameters
// are null: the part has to work from its branch record alone.
Outcome Evaluate(uint32_t id, const Evaluation &e) {
    PTRc pr = world::NewArray<RComposant>(2);
    pr[0].Indice = 0;
    pr[0].AffiCompo = 0;
    pr[1].Indice = 1;
    pr[1].AffiCompo = 1;
    pr[1].RComposant = id;
    pr[1].RNumCompo = e.numCompo;
    pr[1].LienCompo = e.lien;
    for (int n = 0; n < 10; ++n) pr[1].RDonne[n] = e.donne[n];
    TI vm = world::NewArray<double>(2), am = world::NewArray<double>(2), vj = world::NewArray<double>(2),
       par = world::NewArray<double>(2), par2 = world::NewArray<double>(2);
    vm[1] = e.v;
    am[1] = e.i;
    vj[1] = e.work;
    par[1] = e.par;
    par2[1] = e.par2;
    world::FixedArray<double, WORLD_TY_WIDTH> row;
    world::FixedArray<TI, 1> rows;
    // The part writes its coefficients through a table of row pointers. A single row is enough
    // because a single branch is evaluated.
    rows.items[0] = row.data();
    TA ty = rows.data();
    double iq = 0;
    // Starts at -1, so a call that leaves it alone cannot pass for one that reported a kind.
    int16_t ok = -1;
    char16_t ano[16] = {};
    Part &p = SharedPart(id);
    Outcome out{};
    out.ok = p.calCompo(WORLD_OP_LINEARISE, nullptr, &pr, 9, nullptr, 1, &am, &vj, &iq, &vm, 1, &par, &par2,
                        e.t, 27, e.T, e.first, ano, 16, &ty, &ok, nullptr, e.iB) != 0;
    out.line = {row.items[0], row.items[1], row.items[2], row.items[3], static_cast<int32_t>(row.items[4]), ok};
    // Read before the accept call, so it shows the working value that linearise left behind.
    out.work = vj[1];
    // Runs even when linearise failed, and its return value is dropped. Outcome starts zeroed, so
    // acceptOk stays 0 if the part never sets it.
    p.calCompo(WORLD_OP_ACCEPT, nullptr, &pr, 9, nullptr, 1, &am, &vj, &iq, &vm, 1, &par, &par2, e.t, 27, e.T,
               e.first, ano, 16, &ty, &out.acceptOk, nullptr, e.iB);
    out.par = par[1];
    out.par2 = par2[1];
    for (TI v : {vm, am, vj, par, par2}) world::FreeArray(v);
    world::FreeArray(pr);
    return out;
}

struct LineCase {
    const char *name;
    uint32_t id;
    Evaluation in;
    double a, r, c, d;
    int32_t ctrl;
    int16_t kind;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class BranchEquation : public ::testing::TestWithParam<LineCase> {};

// One tolerance serves all four coefficients and scales with the largest of them, with 1 as a
// floor for zero values. For CapacitorTrapezoidal it is 1e-9 * (6.5 + 1 + 2 + 1), about 1e-8.
TEST_P(BranchEquation, Coefficients) {
    const LineCase &p = GetParam();
    const Outcome o = Evaluate(p.id, p.in);
    ASSERT_TRUE(o.ok);
    const double tol = 1e-9 * (std::fabs(p.d) + std::fabs(p.r) + std::fabs(p.a) + 1);
    EXPECT_NEAR(o.line.a, p.a, tol);
    EXPECT_NEAR(o.line.r, p.r, tol);
    EXPECT_NEAR(o.line.c, p.c, tol);
    EXPECT_NEAR(o.line.d, p.d, tol);
    EXPECT_EQ(o.line.ctrl, p.ctrl);
    EXPECT_EQ(o.line.kind, p.kind);
}

// Fills donne from the front and leaves the rest at zero. The array holds ten values, so the list
// must not be longer.
Evaluation With(std::initializer_list<double> donne, double v = 0, double i = 0, double par = 0, double par2 = 0,
                bool first = false, double t = 0) {
    Evaluation e;
    int n = 0;
    for (double d : donne) e.donne[n++] = d;
    e.v = v, e.i = i, e.par = par, e.par2 = par2, e.first = first, e.t = t;
    return e;
}

// Clears the working value to mark a reactive branch on which no sub-step has been accepted,
// whatever the first flag says.
Evaluation Fresh(Evaluation e) {
    e.work = 0;
    return e;
}

Evaluation Controlled(double gain) {
    Evaluation e = With({gain});
    e.lien = -1;
    return e;
}

// A probe shares the id of ground and is told apart by its component number alone. With
// WORLD_BASE_PROBE it acts as a 1e15 ohm resistor; with number 0 it is ground and refuses
// evaluation.
Evaluation ProbeBranch() {
    Evaluation e = With({1e15});
    e.numCompo = WORLD_BASE_PROBE;
    return e;
}

// Offset 1, amplitude 2, 1 kHz, delay 0.5 ms, damping 100 per second, phase 30 degrees. At 0.75 ms
// a quarter period has passed since the delay, so the value is 1 + 2 * exp(-0.025) * sin(120
// degrees), about 2.689.
const double kSin[] = {world::kSourceSin, 1, 2, 1e3, 0.5e-3, 100, 30};

// The initial-condition cases carry 9 in both state values. A part that read its state instead of
// the initial condition would miss the expected d of 2 or -100.
INSTANTIATE_TEST_SUITE_P(
    Parts, BranchEquation,
    ::testing::Values(
        // a*v + r*i + c*i_ctrl = d
        LineCase{"Resistor", WORLD_ID_RESISTOR, With({1e3}), 1, -1e3, 0, 0, -1, WORLD_LIN_LINEAR},
        LineCase{"Probe", KAN_BASE_COMPO_ID, ProbeBranch(), 1, -1e15, 0, 0, -1, WORLD_LIN_LINEAR},
        // first sub-step: backward Euler from IC = 2 V, C/T = 1
        LineCase{"CapacitorFirst", WORLD_ID_CAPACITOR, With({1e-6, 2}, 0, 0, 9, 9, true), 1, -1, 0, 2, -1, WORLD_LIN_LINEAR},
        // no sub-step accepted yet (Vi 0) although not at time 0: still from IC
        LineCase{"CapacitorBeforeFirstAccept", WORLD_ID_CAPACITOR, Fresh(With({1e-6, 2}, 0, 0, 9, 9)), 1, -1, 0, 2, -1, WORLD_LIN_LINEAR},
        LineCase{"InductorBeforeFirstAccept", WORLD_ID_INDUCTOR, Fresh(With({1e-3, 0.1}, 0, 0, 9, 9)), 1, -1e3, 0, -100, -1, WORLD_LIN_LINEAR},
        // later: trapezoidal from v = 3, i = 0.5: 2C/T v - i = 2C/T 3 + 0.5
        LineCase{"CapacitorTrapezoidal", WORLD_ID_CAPACITOR, With({1e-6, 2}, 0, 0, 3, 0.5), 2, -1, 0, 6.5, -1, WORLD_LIN_LINEAR},
        // first: v - L/T i = -L/T IC with IC = 0.1 A, L/T = 1000
        LineCase{"InductorFirst", WORLD_ID_INDUCTOR, With({1e-3, 0.1}, 0, 0, 9, 9, true), 1, -1e3, 0, -100, -1, WORLD_LIN_LINEAR},
        // later from i = 0.2, v = 0.3: v - 2L/T i = -2L/T 0.2 - 0.3
        LineCase{"InductorTrapezoidal", WORLD_ID_INDUCTOR, With({1e-3, 0.1}, 0, 0, 0.2, 0.3), 1, -2e3, 0, -400.3, -1, WORLD_LIN_LINEAR},
        LineCase{"VoltageDc", WORLD_ID_VSOURCE, With({world::kSourceDc, 5}), 1, 0, 0, 5, -1, WORLD_LIN_LINEAR},
        LineCase{"CurrentDc", WORLD_ID_ISOURCE, With({world::kSourceDc, 2e-3}), 0, 1, 0, 2e-3, -1, WORLD_LIN_LINEAR},
        LineCase{"VoltageSinAt0_75ms", WORLD_ID_VSOURCE,
                 With({kSin[0], kSin[1], kSin[2], kSin[3], kSin[4], kSin[5], kSin[6]}, 0, 0, 0, 0, false, 0.75e-3), 1, 0, 0,
                 1 + 2 * std::exp(-0.25e-3 * 100) * std::sin(2 * std::numbers::pi * 0.25 + std::numbers::pi / 6), -1,
                 WORLD_LIN_LINEAR},
        LineCase{"Ccvs", WORLD_ID_CCVS, Controlled(2e3), 1, 0, -2e3, 0, 0, WORLD_LIN_LINEAR},
        LineCase{"Cccs", WORLD_ID_CCCS, Controlled(3), 0, 1, -3, 0, 0, WORLD_LIN_LINEAR}),
    [](const auto &info) { return std::string(info.param.name); });

// A control still known only by name and a link that leaves the array must both fail, rather than
// yield an equation that refers to no valid branch.
TEST(BranchEquation, DependentSourceWithoutResolvedControlFails) {
    Evaluation e = Controlled(2);
    e.lien = KAN_LIEN_BY_NAME;
    EXPECT_FALSE(Evaluate(WORLD_ID_CCVS, e).ok);
    e.lien = 5;  // beyond the branch array
    EXPECT_FALSE(Evaluate(WORLD_ID_CCCS, e).ok);
}

TEST(BranchEquation, GroundIsNeverEvaluated) {
    EXPECT_FALSE(Evaluate(KAN_BASE_COMPO_ID, With({0})).ok);
}

// The two reactive parts store the same pair in opposite order: the capacitor keeps voltage then
// current, the inductor current then voltage. The trapezoidal cases above feed the state back in
// that order, so both must change together. The resistor leaves the 7 and 8 it was given
// untouched.
TEST(BranchEquation, ReactivePartsStoreTheirStateOnAccept) {
    const Outcome c = Evaluate(WORLD_ID_CAPACITOR, With({1e-6, 0}, 1.5, 0.25));
    EXPECT_EQ(c.par, 1.5);
    EXPECT_EQ(c.par2, 0.25);
    EXPECT_EQ(c.acceptOk, 3);
    const Outcome l = Evaluate(WORLD_ID_INDUCTOR, With({1e-3, 0}, 1.5, 0.25));
    EXPECT_EQ(l.par, 0.25);
    EXPECT_EQ(l.par2, 1.5);
    EXPECT_EQ(l.acceptOk, 2);
    const Outcome r = Evaluate(WORLD_ID_RESISTOR, With({1e3}, 1.5, 0.25, 7, 8));
    EXPECT_EQ(r.par, 7);
    EXPECT_EQ(r.par2, 8);
    EXPECT_EQ(r.acceptOk, 4);
}

class DiodePoint : public ::testing::TestWithParam<double> {};

// The expected current passes through zero at 0 V, where a purely relative tolerance would be zero
// too, hence the small absolute term in the current check.
TEST_P(DiodePoint, LineIsTheShockleyTangent) {
    const double v = GetParam(), is = 1e-14;
    Evaluation e = With({is, 1, 0}, v);
    e.work = v;  // no jump from the last iterate: no limiting
    const Outcome o = Evaluate(WORLD_ID_DIODE, e);
    ASSERT_TRUE(o.ok);
    // A conductance of 1e-12 lies in parallel with the junction, and its slope appears again in g.
    // At -1 V it carries -1e-12 A against -1e-14 A from the junction, so it dominates in reverse.
    const double id = is * (std::exp(v / kVt) - 1) + 1e-12 * v;
    const double g = is * std::exp(v / kVt) / kVt + 1e-12;
    EXPECT_EQ(o.line.kind, WORLD_LIN_NONLINEAR);
    // The line goes through (v, id) with slope g: i = (d - a v) / r.
    EXPECT_NEAR((o.line.d - o.line.a * v) / o.line.r, id, 1e-9 * std::fabs(id) + 1e-20);
    // Solving a*v + r*i = d for i gives a slope of -a/r.
    EXPECT_NEAR(-o.line.a / o.line.r, g, 1e-9 * g);
}

INSTANTIATE_TEST_SUITE_P(Voltages, DiodePoint, ::testing::Values(-1.0, 0.0, 0.3, 0.6, 0.7));

// At 5 V the exponential would ask for a current around 1e70 A. The part instead moves a little
// way up from the last value of 0.6 V, stores that point in the working value, and reports
// WORLD_LIN_LIMITED so the iterate is not taken as converged.
TEST(BranchEquation, DiodeLimitsALargeJump) {
    Evaluation e = With({1e-14, 1, 0}, 5.0);
    e.work = 0.6;
    const Outcome o = Evaluate(WORLD_ID_DIODE, e);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.line.kind, WORLD_LIN_LIMITED);
    EXPECT_GT(o.work, 0.6);
    EXPECT_LT(o.work, 0.8);
}

// The step matters only where a waveform takes a default from it. Cases that give all their
// parameters can pass 0.
struct WaveCase {
    const char *name;
    std::vector<double> donne;
    double t, step, expected;
};

class Waveform : public ::testing::TestWithParam<WaveCase> {};

// Values not listed stay zero, and donne may hold ten at most. The tolerance is absolute, which
// suits expected values of the order of one.
TEST_P(Waveform, MatchesSpice) {
    const WaveCase &p = GetParam();
    double d[10] = {};
    for (size_t n = 0; n < p.donne.size(); ++n) d[n] = p.donne[n];
    EXPECT_NEAR(world::SourceValue(d, p.t, p.step), p.expected, 1e-12);
}

// Stands for a parameter left blank, which a plain 0 cannot always express.
const double kNaN = std::nan("");
const double kPi = std::numbers::pi;
// From 0 to 5 with delay 1, rise 2, fall 3, width 10 and period 20 us. The fall therefore starts
// at 1 + 2 + 10 = 13 us and is halfway, at 2.5, at 14.5 us. At 23 us the pulse is where it was at
// 3 us.
const std::vector<double> kPulse = {world::kSourcePulse, 0, 5, 1e-6, 2e-6, 3e-6, 10e-6, 20e-6};
// Rises from 1 ms with time constant 0.2 ms and falls from 3 ms with 0.5 ms. At 3.5 ms the rise
// has run for 12.5 time constants and the fall for one, and the two exponentials are summed.
const std::vector<double> kExp = {world::kSourceExp, 0, 1, 1e-3, 0.2e-3, 3e-3, 0.5e-3};
// Offset 1, amplitude 2, carrier 1 kHz, modulation index 0.5, signal 100 Hz. At 0.3 ms the carrier
// has gone through 0.3 of a period and the signal through 0.03.
const std::vector<double> kSffm = {world::kSourceSffm, 1, 2, 1e3, 0.5, 100, 0, 0};
// Amplitude 2, offset 1, modulation 100 Hz, carrier 1 kHz, delay 1 ms. Time counts from the delay,
// so 1.3 ms gives the fractions 0.03 and 0.3, and the output is 0 before it.
const std::vector<double> kAm = {world::kSourceAm, 2, 1, 100, 1e3, 1e-3, 0, 0};
// With rise blank and a step of 1 us, the ramp is halfway at 0.5 us. With width and period blank,
// the pulse stays at its top, even at 1000 s.
const std::vector<double> kPulseDefaults = {world::kSourcePulse, 0, 1, 0, kNaN, kNaN, kNaN, kNaN};
// Before the delay the output holds at the starting phase instead of the bare offset: 1 + 2 *
// sin(30 degrees) = 2.
const std::vector<double> kSine = {world::kSourceSin, 1, 2, 1e3, 0.5e-3, 100, 30};

// For the exponential source, zero delays and time constants mean the same as blank ones. With a
// step of 0.1 ms the rise starts at 0.1 ms and the fall at 0.2 ms, so at 0.25 ms they have run for
// 1.5 and 0.5 time constants.
INSTANTIATE_TEST_SUITE_P(
    Sources, Waveform,
    ::testing::Values(WaveCase{"Dc", {world::kSourceDc, 3.3}, 1, 1, 3.3},
                      WaveCase{"SinBeforeDelayHoldsPhase", kSine, 0.2e-3, 0, 2.0},
                      WaveCase{"SinAtDelay", kSine, 0.5e-3, 0, 2.0},
                      WaveCase{"SinDampedQuarter", {world::kSourceSin, 0, 1, 1e3, 0, 1e3, 0}, 0.25e-3, 0, std::exp(-0.25)},
                      WaveCase{"PulseAtZero", kPulse, 0, 0, 0},
                      WaveCase{"PulseDuringDelay", kPulse, 1e-6, 0, 0},
                      WaveCase{"PulseHalfRise", kPulse, 2e-6, 0, 2.5},
                      WaveCase{"PulseTop", kPulse, 3e-6, 0, 5},
                      WaveCase{"PulseEndOfWidth", kPulse, 13e-6, 0, 5},
                      WaveCase{"PulseHalfFall", kPulse, 14.5e-6, 0, 2.5},
                      WaveCase{"PulseLow", kPulse, 17e-6, 0, 0},
                      WaveCase{"PulseSecondPeriod", kPulse, 23e-6, 0, 5},
                      WaveCase{"PulseDefaultRiseIsTheStep", kPulseDefaults, 0.5e-6, 1e-6, 0.5},
                      WaveCase{"PulseDefaultWidthNeverEnds", kPulseDefaults, 1e3, 1e-6, 1},
                      WaveCase{"ExpBeforeTd1", kExp, 0.5e-3, 1e-4, 0}, WaveCase{"ExpAtTd1", kExp, 1e-3, 1e-4, 0},
                      WaveCase{"ExpRising", kExp, 1.2e-3, 1e-4, 1 - std::exp(-1.0)},
                      WaveCase{"ExpFalling", kExp, 3.5e-3, 1e-4, (1 - std::exp(-12.5)) - (1 - std::exp(-1.0))},
                      // TD1, TAU1 and TAU2 take TSTEP, TD2 one TSTEP after TD1.
                      WaveCase{"ExpDefaults", {world::kSourceExp, 0, 1, kNaN, kNaN, kNaN, kNaN}, 1.5e-4, 1e-4,
                               1 - std::exp(-0.5)},
                      WaveCase{"ExpZeroIsTheDefault", {world::kSourceExp, 0, 1, 0, 0, 0, 0}, 2.5e-4, 1e-4,
                               (1 - std::exp(-1.5)) - (1 - std::exp(-0.5))},
                      WaveCase{"Sffm", kSffm, 0.3e-3, 1e-4,
                               1 + 2 * std::sin(2 * kPi * 0.3 + 0.5 * std::sin(2 * kPi * 0.03))},
                      WaveCase{"SffmPhases", {world::kSourceSffm, 0, 1, 1e3, 0, 100, 90, 0}, 0, 1e-4, 1},
                      WaveCase{"AmBeforeTd", kAm, 0.5e-3, 1e-4, 0},
                      WaveCase{"Am", kAm, 1.3e-3, 1e-4, 2 * (1 + std::sin(2 * kPi * 0.03)) * std::sin(2 * kPi * 0.3)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace refnum
