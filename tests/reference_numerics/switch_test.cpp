// SPDX-License-Identifier: GPL-3.0-or-later
// The switches S and W: what InitParCompo refuses, the state they keep
// with hysteresis, and the flip the error control lands where the control
// crosses its level.
#include "bench_circuit.hpp"
#include "dynarr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace refnum {
namespace {

// One switch component, stamped into an array of four branches from branch 1.
struct Stamped {
    PTAc comps = world::NewArray<AComposant>(1);
    PTRc pr = world::NewArray<RComposant>(4);
    TabDll modules = nullptr;
    PTPa parms = nullptr;
    uint16_t serial = 7;
    uint16_t branch = 1;
    explicit Stamped(const Cells &cells) {
        for (const auto &[cell, text] : cells)
            for (size_t u = 0; u < text.size() && u < KAN_CELL_LEN; ++u) comps[0].ADonne[cell][u] = text[u];
    }
    ~Stamped() {
        world::FreeArray(comps);
        world::FreeArray(pr);
    }
    uint8_t Init(uint32_t id) {
        return SharedPart(id).initParCompo(0, 0, &branch, &comps, &pr, &modules, &serial, &parms, 9, nullptr, 0);
    }
};

TEST(SwitchStamp, SHasASenseBranchAndWNamesItsSource) {
    Stamped s({{0, u"on"}, {2, u"2.5"}, {3, u"0.5"}, {4, u"50m"}, {5, u"1meg"}});
    EXPECT_EQ(SharedPart(WORLD_ID_VSWITCH).rInCompo(0, &s.comps[0], &s.modules, &s.parms), 2);
    ASSERT_EQ(s.Init(WORLD_ID_VSWITCH), 1);
    EXPECT_EQ(s.branch, 2);
    EXPECT_EQ(s.pr[1].RNumCompo, WORLD_CONTROL_OUTPUT);
    EXPECT_EQ(s.pr[2].RNumCompo, WORLD_CONTROL_SENSE);
    EXPECT_EQ(s.pr[2].RABorn[0], 2);
    EXPECT_EQ(s.pr[2].RABorn[1], 3);
    const double want[] = {2.5, 0.5, 50e-3, 1e6, 1};
    for (int n = 0; n < 5; ++n) EXPECT_DOUBLE_EQ(s.pr[1].RDonne[n], want[n]) << n;

    Stamped w({{1, u"V3"}});
    EXPECT_EQ(SharedPart(WORLD_ID_CSWITCH).rInCompo(0, &w.comps[0], &w.modules, &w.parms), 1);
    ASSERT_EQ(w.Init(WORLD_ID_CSWITCH), 1);
    EXPECT_EQ(w.pr[1].LienCompo, KAN_LIEN_BY_NAME);
    // SPICE's defaults: VT 0, VH 0, RON 1, ROFF 1/GMIN, off.
    const double defaults[] = {0, 0, 1, 1e12, 0};
    for (int n = 0; n < 5; ++n) EXPECT_DOUBLE_EQ(w.pr[1].RDonne[n], defaults[n]) << n;
}

struct RefusedCase {
    const char *name;
    Cells cells;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class SwitchRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SwitchRefused, NothingIsStamped) {
    for (uint32_t id : {WORLD_ID_VSWITCH, WORLD_ID_CSWITCH}) {
        Stamped s(GetParam().cells);
        EXPECT_EQ(s.Init(id), 0) << id;
        EXPECT_EQ(s.serial, 7);
        EXPECT_EQ(s.pr[1].RComposant, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchRefused,
                         ::testing::Values(RefusedCase{"RonZero", {{4, u"0"}}},
                                           RefusedCase{"RoffNegative", {{5, u"-1k"}}},
                                           RefusedCase{"HysteresisNegative", {{3, u"-0.1"}}},
                                           RefusedCase{"ThresholdNotANumber", {{2, u"1.2.3"}}},
                                           RefusedCase{"StateNeitherOnNorOff", {{0, u"closed"}}}),
                         [](const auto &info) { return std::string(info.param.name); });

// 1 V through the switch into a 1 ohm load, the switch's control held by a
// DC source: the load's voltage tells the state.
struct HoldCase {
    const char *name;
    bool current;     // W, controlled by the current of a 0 V source, else S
    const char16_t *state;
    double control;   // volts or amperes
    double hyst;
    bool on;          // the state after a few screen steps
};

void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.name; }

class SwitchState : public ::testing::TestWithParam<std::tuple<HoldCase, bool>> {};

TEST_P(SwitchState, FollowsTheControlWithHysteresis) {
    const auto &[p, linear] = GetParam();
    BenchCircuit c;
    c.linear = linear;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    const std::u16string hyst = p.hyst == 0 ? u"" : u"0.5";
    const Cells model{{0, p.state}, {2, u"1"}, {3, hyst}, {4, u"1m"}, {5, u"1meg"}};
    std::u16string value(16, u'\0');
    const std::string text = std::to_string(p.control);
    value.assign(text.begin(), text.end());
    int sw;
    if (p.current) {
        c.Add(WORLD_ID_ISOURCE, {{2, value}}, 0, 2);
        const int sense = c.Add(WORLD_ID_VSOURCE, {{2, u"0"}}, 2, 0);
        Cells cells = model;
        cells.push_back({1, u"V2"});
        sw = c.Add(WORLD_ID_CSWITCH, cells, 1, 3);
        c.ControlledBy(sw, sense);
    } else {
        c.Add(WORLD_ID_VSOURCE, {{2, value}}, 2, 0);
        c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
        sw = c.Add(WORLD_ID_VSWITCH, model, 1, 3, 2, 0);
    }
    const int load = c.Add(WORLD_ID_RESISTOR, {{0, u"1"}}, 3, 0);
    c.Probe(3, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(c.Step()) << c.why;
    const double want = p.on ? 1.0 / 1.001 : 1.0 / (1 + 1e6);
    EXPECT_NEAR(c.Voltage(load), want, 1e-9);
    EXPECT_NEAR(c.Current(sw), want, 1e-9);
}

// VT = 1; VH = 0.5 (on above 1.5, off below 0.5) or 0.
const HoldCase kHoldCases[] = {
    {"OffInTheBandStaysOff", false, u"", 1.0, 0.5, false},
    {"OnInTheBandStaysOn", false, u"ON", 1.0, 0.5, true},
    {"OffAboveTheBandTurnsOn", false, u"OFF", 1.6, 0.5, true},
    {"OnBelowTheBandTurnsOff", false, u"on", 0.4, 0.5, false},
    {"OffAtTheBandsTopStaysOff", false, u"", 1.5, 0.5, false},
    {"NoHysteresisJustAbove", false, u"", 1.001, 0, true},
    {"NoHysteresisJustBelow", false, u"ON", 0.999, 0, false},
    {"CurrentOffInTheBandStaysOff", true, u"", 1.0, 0.5, false},
    {"CurrentOnInTheBandStaysOn", true, u"ON", 1.0, 0.5, true},
    {"CurrentAboveTurnsOn", true, u"", 1.6, 0.5, true},
    {"CurrentBelowTurnsOff", true, u"ON", 0.4, 0.5, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SwitchState, ::testing::Combine(::testing::ValuesIn(kHoldCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Linear" : "_Newton");
                         });

class SwitchTiming : public ::testing::TestWithParam<bool> {};

TEST_P(SwitchTiming, ClosesWhereTheRampCrossesAndOpensWhereItFalls) {
    // A triangle of 0 -> 2 -> 0 V over 20 screen steps controls S (on above
    // 1.5 V, off below 0.5 V), which charges 1 uF from 1 V through 1 kOhm
    // (tau = 1 ms) and lets it hold its charge when open. The ramp crosses
    // 1.5 V at 7.5 screen steps and 0.5 V at 17.5, inside screen steps: a
    // flip at a screen step's end would be wrong by 6 % of tau in the charge.
    BenchCircuit c;
    c.linear = GetParam();
    c.dt = 1e-3;
    const double step = c.dt / 16, tau = 1e-3;
    const int ctl = c.Add(WORLD_ID_VSOURCE, {{0, u"PWL"}, {4, u"3"}}, 2, 0);
    c.Points(ctl, {0, 0, 10 * step, 2, 20 * step, 0});
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_VSWITCH, {{2, u"1"}, {3, u"0.5"}, {4, u"1m"}, {5, u"1e15"}}, 1, 3, 2, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 3, 4);
    const int cap = c.Add(WORLD_ID_CAPACITOR, {{0, u"1u"}}, 4, 0);
    c.Probe(4, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const double on = 7.5 * step, off = 17.5 * step;
    auto exact = [&](double t) { return t <= on ? 0.0 : 1 - std::exp(-(std::fmin(t, off) - on) / tau); };
    for (int n = 1; n <= 24; ++n) {
        ASSERT_TRUE(c.Step()) << c.why;
        // The flip comes at the end of the sub-step that crosses, and the
        // trapezoidal step after it starts from the old current: up to 1.5
        // sub-steps late, a sixteenth of a screen step each (0.4 % of tau).
        // A flip at a screen step's end would be up to 6 % wrong.
        EXPECT_NEAR(c.Voltage(cap), exact(c.Time()), 0.008) << "screen step " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SwitchTiming, ::testing::Values(false, true));

// CalCompo operation 1 on a W whose control is branch 0, in a row `width` wide.
struct Line {
    bool ok;
    double cell[WORLD_TY_CHARGE_WIDTH];
};

template <int kWidth>
Line LineOfW(double state) {
    Stamped s({{2, u"1"}, {3, u"0.5"}, {4, u"2"}, {5, u"3"}});
    Line out{};
    if (s.Init(WORLD_ID_CSWITCH) != 1) return out;
    s.pr[0].Indice = 0;
    s.pr[1].Indice = 1;
    s.pr[1].LienCompo = -1;  // the controlling source is branch 0
    TI vm = world::NewArray<double>(2), am = world::NewArray<double>(2), vj = world::NewArray<double>(2),
       par = world::NewArray<double>(2), par2 = world::NewArray<double>(1);
    par[1] = state;
    world::FixedArray<double, kWidth> row;
    world::FixedArray<TI, 1> rows;
    rows.items[0] = row.data();
    TA ty = rows.data();
    double iq = 0;
    int16_t ok = -1;
    char16_t ano[8] = {};
    out.ok = SharedPart(WORLD_ID_CSWITCH).calCompo(WORLD_OP_LINEARISE, &s.comps, &s.pr, 9, nullptr, 1, &am, &vj, &iq,
                                                   &vm, 1, &par, &par2, 2e-6, 27, 1e-6, 0, ano, 8, &ty, &ok, nullptr,
                                                   1) != 0 &&
             ok == WORLD_LIN_LINEAR;
    for (int n = 0; n < kWidth; ++n) out.cell[n] = row.items[n];
    for (TI v : {vm, am, vj, par, par2}) world::FreeArray(v);
    return out;
}

TEST(SwitchLine, TellsTheFlipOnlyInARowWideEnough) {
    // Par 1 = off after an accepted sub-step: flips above VT + VH; 2 = on: below VT - VH.
    const Line off = LineOfW<WORLD_TY_SWITCH_WIDTH>(1), on = LineOfW<WORLD_TY_SWITCH_WIDTH>(2);
    ASSERT_TRUE(off.ok && on.ok);
    EXPECT_EQ(off.cell[WORLD_TY_R], -3);
    EXPECT_EQ(on.cell[WORLD_TY_R], -2);
    EXPECT_EQ(off.cell[WORLD_TY_SWITCH], WORLD_SWITCH_CURRENT);
    EXPECT_EQ(off.cell[WORLD_TY_SWITCH_BRANCH], 0);
    EXPECT_EQ(off.cell[WORLD_TY_SWITCH_LEVEL], 1.5);
    EXPECT_EQ(off.cell[WORLD_TY_SWITCH_SIDE], 1);
    EXPECT_EQ(on.cell[WORLD_TY_SWITCH_LEVEL], 0.5);
    EXPECT_EQ(on.cell[WORLD_TY_SWITCH_SIDE], -1);
    // A row wide enough for a nonlinear charge's constant too tells the same.
    const Line wider = LineOfW<WORLD_TY_CHARGE_WIDTH>(1);
    ASSERT_TRUE(wider.ok);
    for (int n = 0; n < WORLD_TY_SWITCH_WIDTH; ++n) EXPECT_EQ(wider.cell[n], off.cell[n]) << n;
    // A mathematics module of the contract's row, or of the error control's
    // without switching, gets the same equation and nothing more.
    const Line full = LineOfW<WORLD_TY_FULL_WIDTH>(2), plain = LineOfW<WORLD_TY_WIDTH>(2);
    ASSERT_TRUE(full.ok && plain.ok);
    for (int n = 0; n < WORLD_TY_WIDTH; ++n) {
        EXPECT_EQ(full.cell[n], on.cell[n]) << n;
        EXPECT_EQ(plain.cell[n], on.cell[n]) << n;
    }
}

}  // namespace
}  // namespace refnum
