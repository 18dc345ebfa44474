// SPDX-License-Identifier: GPL-3.0-or-later
// The sources PWL, EXP, SFFM and AM: PWL values, their corners as SPICE
// defines them, what InitParCompo takes and refuses of them (a PWL's points
// at RPtr), and a PWL driving a circuit through the module API.
#include "bench_circuit.hpp"
#include "dynarr.hpp"
#include "source_wave.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace refnum {
namespace {

// Marks a PWL without repeat. Zero could not serve, because repeating from time 0 is a valid
// setting, as RepeatedFromZero shows.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Points of a PWL with a ramp, a flat, a jump at 2 ms and a fall.
const std::vector<double> kPoints = {0, 0, 1e-3, 1, 2e-3, 1, 2e-3, 3, 3e-3, 0};

// Fills by hand the settings that InitParCompo would leave in RDonne, in the same order as
// PwlKeepsItsSettingsAndFindsItsRepeatPoint checks them, so that the wave functions can be tested
// without a module call.
struct Pwl {
    double donne[10] = {};
    world::Points points;
    Pwl(double td, double repeat, int repeatIndex) {
        donne[0] = world::kSourcePwl;
        donne[1] = td;
        donne[2] = repeat;
        // Counts points, not doubles: the 10 numbers are 5 pairs of time and value. The view set
        // below has the same count and refers to kPoints without owning it.
        donne[3] = static_cast<double>(kPoints.size() / 2);
        donne[4] = repeatIndex;
        points = {kPoints.data(), static_cast<int64_t>(kPoints.size() / 2)};
    }
};

struct PwlCase {
    const char *name;
    double td, repeat;
    int repeatIndex;
    double t, value;
};

class PwlValue : public ::testing::TestWithParam<PwlCase> {};

// The time is first shifted back by the delay and, past the last point, folded into the repeated
// stretch; the value then comes from the line between the two neighbouring points.
TEST_P(PwlValue, InterpolatesAsSpice) {
    const PwlCase &c = GetParam();
    const Pwl p(c.td, c.repeat, c.repeatIndex);
    EXPECT_NEAR(world::SourceValue(p.donne, c.t, 1e-4, p.points), c.value, 1e-12);
}

// With R = 1 ms the repeated stretch is 3 - 1 = 2 ms long. At 4.5 ms the time folds to 2.5 ms,
// halfway down from 3 to 0, giving 1.5; 20.5 ms folds nine times to the same place. Exactly at the
// jump (2 ms) the earlier of the two points counts, so the value is still 1.
INSTANTIATE_TEST_SUITE_P(
    Sources, PwlValue,
    ::testing::Values(PwlCase{"BeforeTheFirstPoint", 0, kNaN, 0, -1e-3, 0},
                      PwlCase{"HalfTheRamp", 0, kNaN, 0, 0.5e-3, 0.5}, PwlCase{"OnAPoint", 0, kNaN, 0, 1e-3, 1},
                      PwlCase{"UpToTheJump", 0, kNaN, 0, 2e-3, 1},
                      PwlCase{"AfterTheJump", 0, kNaN, 0, 2.5e-3, 1.5},
                      PwlCase{"LastValueHeld", 0, kNaN, 0, 9e-3, 0},
                      PwlCase{"Delayed", 1e-3, kNaN, 0, 1.5e-3, 0.5},
                      // R=1m repeats 1m..3m every 2 ms.
                      PwlCase{"RepeatedFlat", 0, 1e-3, 1, 3.5e-3, 1},
                      PwlCase{"RepeatedJump", 0, 1e-3, 1, 4.5e-3, 1.5},
                      PwlCase{"ManyRepeatsOn", 0, 1e-3, 1, 20.5e-3, 1.5},
                      PwlCase{"RepeatedFromZero", 0, 0, 0, 3.5e-3, 0.5}),
    [](const auto &info) { return std::string(info.param.name); });

struct CornerCase {
    const char *name;
    double td, repeat;
    int repeatIndex;
    // A corner at 0 stands for no further corner, and allowed is then 0 as well.
    double after, at, allowed;  // at 0: none
};

class PwlCorner : public ::testing::TestWithParam<CornerCase> {};

// The corner returned lies strictly after the given time: asked at 1 ms, which is itself a corner,
// the answer is 2 ms. The step allowed there is a quarter of the shorter stretch beside the
// corner.
TEST_P(PwlCorner, EveryPointIsACorner) {
    const CornerCase &c = GetParam();
    const Pwl p(c.td, c.repeat, c.repeatIndex);
    const world::Break b = world::BreakAfter(p.donne, c.after, 1e-12, 1e-4, p.points);
    EXPECT_NEAR(b.at, c.at, 1e-15);
    EXPECT_NEAR(b.step, c.allowed, 1e-15);
}

// In FirstPointDelayed the rest of 0.5 ms is shorter than the ramp of 1 ms after it, so 0.5 / 4 =
// 0.125 ms. In RepeatFromTheLast the end at 3 ms is also the repeat point at 1 ms; the flat of 1
// ms follows, so the next corner is at 4 ms.
INSTANTIATE_TEST_SUITE_P(
    Sources, PwlCorner,
    ::testing::Values(CornerCase{"Next", 0, kNaN, 0, 0.5e-3, 1e-3, 0.25e-3},
                      // The jump's two points make one corner between the flat and the fall.
                      CornerCase{"TheJump", 0, kNaN, 0, 1e-3, 2e-3, 0.25e-3},
                      CornerCase{"TheLast", 0, kNaN, 0, 2.5e-3, 3e-3, 0.25e-3},
                      CornerCase{"NoneAfterTheLast", 0, kNaN, 0, 3e-3, 0, 0},
                      // Delayed, the first point bends after resting TD = 0.5 ms.
                      CornerCase{"FirstPointDelayed", 0.5e-3, kNaN, 0, 0.1e-3, 0.5e-3, 0.125e-3},
                      CornerCase{"Delayed", 0.5e-3, kNaN, 0, 0.6e-3, 1.5e-3, 0.25e-3},
                      CornerCase{"RepeatedPeriods", 0, 1e-3, 1, 3.5e-3, 4e-3, 0.25e-3},
                      CornerCase{"RepeatFromTheLast", 0, 1e-3, 1, 3e-3, 4e-3, 0.25e-3},
                      CornerCase{"FarOn", 0, 1e-3, 1, 101.2e-3, 102e-3, 0.25e-3}),
    [](const auto &info) { return std::string(info.param.name); });

const std::vector<double> kExp = {world::kSourceExp, 0, 1, 1e-3, 0.2e-3, 3e-3, 0.5e-3};
const std::vector<double> kSffm = {world::kSourceSffm, 1, 2, 1e3, 0.5, 100, 0, 0};
// Index 4 is the carrier of 1 kHz and index 5 the delay of 1 ms. A quarter of the carrier's period
// is 0.25 ms, and the step allowed is a quarter of that, 62.5 us.
const std::vector<double> kAm = {world::kSourceAm, 2, 1, 100, 1e3, 1e-3, 0, 0};

// EXP's second corner also allows only 0.25 * 0.2 ms, because the shorter of TAU1 and TAU2
// decides, not the one that starts there. SFFM has no corner at all.
TEST(Wave, CornersOfExpSffmAndAm) {
    double exp[10] = {}, sffm[10] = {}, am[10] = {};
    for (size_t n = 0; n < kExp.size(); ++n) exp[n] = kExp[n];
    for (size_t n = 0; n < kSffm.size(); ++n) sffm[n] = kSffm[n];
    for (size_t n = 0; n < kAm.size(); ++n) am[n] = kAm[n];
    struct Case {
        const double *donne;
        double after, at, allowed;
    } cases[] = {
        // At TD1 the rest meets a rise of TAU1 = 0.2 ms; at TD2 the rise meets TAU2.
        {exp, 0, 1e-3, 0.25 * 0.2e-3},
        {exp, 1.5e-3, 3e-3, 0.25 * 0.2e-3},
        {exp, 3.5e-3, 0, 0},
        {sffm, 0, 0, 0},
        // AM starts from rest at TD; a quarter of the carrier's period is its feature.
        {am, 0, 1e-3, 0.25 * 0.25e-3},
        {am, 1.5e-3, 0, 0},
    };
    for (const Case &c : cases) {
        // The points argument is left out: these waves are described by their settings alone.
        const world::Break b = world::BreakAfter(c.donne, c.after, 1e-12, 1e-4);
        EXPECT_NEAR(b.at, c.at, 1e-15) << c.donne[0] << " after " << c.after;
        EXPECT_NEAR(b.step, c.allowed, 1e-15) << c.donne[0] << " after " << c.after;
    }
}

// InitParCompo of a voltage source on one component whose cells and PWL
// points the case sets.
struct SourceStage {
    PTAc comps = world::NewArray<AComposant>(1);
    PTRc pr = world::NewArray<RComposant>(1);
    TI points = nullptr;
    TabDll modules = nullptr;
    PTPa parms = nullptr;
    uint16_t serial = 0, branch = 0;
    SourceStage(const Cells &cells, const std::vector<double> *data) {
        for (const auto &[cell, text] : cells)
            for (size_t u = 0; u < text.size(); ++u) comps[0].ADonne[cell][u] = text[u];
        if (data != nullptr) {
            // RPtr hands over a bare address, so the part has to learn the length from the array
            // itself. That is why the points are copied into one made by NewArray and not passed
            // as the vector's data.
            points = world::NewArray<double>(static_cast<int64_t>(data->size()));
            for (size_t k = 0; k < data->size(); ++k) points[k] = (*data)[k];
            comps[0].RPtr = reinterpret_cast<uint64_t>(points);
        }
    }
    ~SourceStage() {
        world::FreeArray(comps);
        world::FreeArray(pr);
        // Freed through the stage's own pointer. RPtr is only an alias, which lets a test redirect
        // or clear it without changing what is released here.
        world::FreeArray(points);
    }
    uint8_t Init() {
        return SharedPart(WORLD_ID_VSOURCE)
            .initParCompo(0, 0, &branch, &comps, &pr, &modules, &serial, &parms, 9, nullptr, 0);
    }
};

// The type is written in lower case on purpose, and the settings carry SPICE suffixes. The repeat
// time of 1 ms is looked up among the points and kept as an index counted from 0, hence 1 in d[4],
// next to the count of 5 in d[3].
TEST(SourceCells, PwlKeepsItsSettingsAndFindsItsRepeatPoint) {
    SourceStage s({{0, u"pwl"}, {2, u"0.5m"}, {3, u"1m"}, {4, u"5"}}, &kPoints);
    ASSERT_EQ(s.Init(), 1);
    const double *d = s.pr[0].RDonne;
    EXPECT_EQ(d[0], world::kSourcePwl);
    EXPECT_DOUBLE_EQ(d[1], 0.5e-3);
    EXPECT_DOUBLE_EQ(d[2], 1e-3);
    EXPECT_EQ(d[3], 5);
    EXPECT_EQ(d[4], 1);
}

struct Refusal {
    const char *name;
    Cells cells;
    std::vector<double> points;  // none when empty
};

class SourceRefused : public ::testing::TestWithParam<Refusal> {};

// A refusal must leave no trace: the serial number is not advanced and the branch record stays
// empty, so a rejected source cannot leave half a stamp behind.
TEST_P(SourceRefused, NothingIsStamped) {
    const Refusal &r = GetParam();
    SourceStage s(r.cells, r.points.empty() ? nullptr : &r.points);
    EXPECT_EQ(s.Init(), 0);
    EXPECT_EQ(s.serial, 0);
    EXPECT_EQ(s.pr[0].RComposant, 0u);
}

const double kBad = std::numeric_limits<double>::infinity();

// Each PWL case isolates one rule. A count of 1.5 matches the 3 doubles exactly, so only the
// demand for a whole number can refuse it; a count of 3 would need 6 doubles where 4 are given. A
// repeat from the last point would give a period of zero length.
INSTANTIATE_TEST_SUITE_P(
    Cells, SourceRefused,
    ::testing::Values(
        Refusal{"PwlWithoutPoints", {{0, u"PWL"}, {4, u"2"}}, {}},
        Refusal{"PwlWithoutCount", {{0, u"PWL"}}, {0, 0, 1, 1}},
        Refusal{"PwlCountAgainstTheArray", {{0, u"PWL"}, {4, u"3"}}, {0, 0, 1, 1}},
        Refusal{"PwlCountNotWhole", {{0, u"PWL"}, {4, u"1.5"}}, {0, 0, 1}},
        Refusal{"PwlTimesDecrease", {{0, u"PWL"}, {4, u"3"}}, {0, 0, 2, 1, 1, 0}},
        Refusal{"PwlValueNotFinite", {{0, u"PWL"}, {4, u"2"}}, {0, 0, 1, kBad}},
        Refusal{"PwlRepeatOffThePoints", {{0, u"PWL"}, {3, u"0.5"}, {4, u"2"}}, {0, 0, 1, 1}},
        Refusal{"PwlRepeatAtTheLast", {{0, u"PWL"}, {3, u"1"}, {4, u"2"}}, {0, 0, 1, 1}},
        Refusal{"ExpWithoutV2", {{0, u"EXP"}, {2, u"0"}}, {}},
        Refusal{"SffmWithoutFc", {{0, u"SFFM"}, {2, u"0"}, {3, u"1"}}, {}},
        Refusal{"AmWithoutMf", {{0, u"AM"}, {2, u"1"}, {3, u"0"}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SourceCircuit, PwlPointsReachTheCircuitAndItsCornersAreResolved) {
    // A step from a ramp of 10 us that starts at 0.5 ms (a screen point) and
    // ends at 0.51 ms, inside the next screen step, into R C with tau = 1 ms.
    for (bool linear : {false, true}) {
        BenchCircuit c;
        c.linear = linear;
        // Screen steps are 1 ms / 16 = 62.5 us, so the ramp starts at the end of the eighth and is
        // over 10 us into the ninth.
        c.dt = 1e-3;
        const int v = c.Add(WORLD_ID_VSOURCE, {{0, u"PWL"}, {4, u"3"}}, 1, 0);
        c.Points(v, {0, 0, 0.5e-3, 0, 0.51e-3, 1});
        c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
        const int cap = c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 2, 0);
        c.Probe(2, 0);
        ASSERT_TRUE(c.Build()) << c.why;
        const double tau = 1e-3, t0 = 0.5e-3, ramp = 10e-6;
        // Capacitor voltage at the top of the ramp, from the exact response of R C to a ramp: (10
        // us - 1 ms * (1 - exp(-0.01))) / 10 us, about 0.005 V.
        const double atTop = (ramp - tau * (1 - std::exp(-ramp / tau))) / ramp;
        for (int n = 0; n < 40; ++n) {
            ASSERT_TRUE(c.Step()) << c.why;
            const double t = c.Time();
            // No branch for the ramp itself is needed: the first screen point after 0.5 ms is
            // 0.5625 ms, when the ramp is already over and a plain exponential towards 1 V
            // remains.
            const double expected = t <= t0 ? 0 : 1 - (1 - atTop) * std::exp(-(t - t0 - ramp) / tau);
            // A ramp misplaced by 10 us would shift the voltage by about 0.009 V at the first
            // point after it, so this tolerance does tell whether the corners were resolved.
            EXPECT_NEAR(c.Voltage(cap), expected, 2e-3) << (linear ? "linear" : "newton") << " at " << t;
        }
    }
}

// CalCompo reads the points again from the component array it is handed,
// and fails when they are no longer what InitParCompo took.
TEST(SourceCells, PointsThatChangedAfterAssemblyFailTheBranch) {
    SourceStage s({{0, u"PWL"}, {4, u"5"}}, &kPoints);
    ASSERT_EQ(s.Init(), 1);
    s.pr[0].Indice = 0;
    TI vm = world::NewArray<double>(1), am = world::NewArray<double>(1), vj = world::NewArray<double>(1),
       par = world::NewArray<double>(1), par2 = world::NewArray<double>(1);
    world::FixedArray<double, WORLD_TY_FULL_WIDTH> row;
    world::FixedArray<TI, 1> rows;
    rows.items[0] = row.data();
    TA ty = rows.data();
    // Only the component array varies between calls; the stamped record stays as InitParCompo left
    // it, so a change in the result comes from the points alone.
    auto linearise = [&](PTAc *components) {
        double iq = 0;
        int16_t ok = 0;
        char16_t ano[4] = {};
        return SharedPart(WORLD_ID_VSOURCE).calCompo(WORLD_OP_LINEARISE, components, &s.pr, 9, nullptr, 0, &am, &vj,
                                                     &iq, &vm, 0, &par, &par2, 0.5e-3, 27, 1e-4, 0, ano, 4, &ty,
                                                     &ok, nullptr, 1);
    };
    ASSERT_EQ(linearise(&s.comps), 1);
    // At 0.5 ms the source is halfway up its first ramp, and the next corner is the point at 1 ms.
    // This good call first shows that the later failures come from the changed points.
    EXPECT_DOUBLE_EQ(row.items[WORLD_TY_D], 0.5);
    EXPECT_DOUBLE_EQ(row.items[WORLD_TY_BREAK], 1e-3);
    EXPECT_EQ(linearise(nullptr), 0) << "no component array";
    // Eight doubles are 4 points, one fewer than the 5 in cell 4.
    TI shorter = world::NewArray<double>(8);
    s.comps[0].RPtr = reinterpret_cast<uint64_t>(shorter);
    EXPECT_EQ(linearise(&s.comps), 0) << "fewer points than cell 4 says";
    s.comps[0].RPtr = 0;
    EXPECT_EQ(linearise(&s.comps), 0) << "no points";
    world::FreeArray(shorter);
    for (TI v : {vm, am, vj, par, par2}) world::FreeArray(v);
}

}  // namespace
}  // namespace refnum
