// SPDX-License-Identifier: GPL-3.0-or-later
// The bipolar transistor through the module API: operating points and a
// switching transient against ngspice, started from zero as a run starts,
// the part's rows against finite differences of its own currents and
// charges, and the model numbers the part refuses.
#include "bench_circuit.hpp"

#include <dynarr.hpp>
#include <world.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace refnum {
namespace {

// The part's array of model numbers (world.h), ngspice's defaults, with
// `given` over them.
std::vector<double> ModelNumbers(const std::map<std::string, double> &given, bool pnp = false) {
    static const char *kNames[WORLD_BJT_PARAMS] = {"IS",  "BF",  "BR",  "NF",  "NR",  "VAF", "VAR", "IKF", "IKR",
                                                   "ISE", "NE",  "ISC", "NC",  "CJE", "VJE", "MJE", "CJC", "VJC",
                                                   "MJC", "CJS", "VJS", "MJS", "FC",  "TF",  "XTF", "VTF", "ITF",
                                                   "TR",  "SUBS", "RB", "RBM", "IRB", "RC", "RE", "XCJC", "TEMP"};
    std::vector<double> v = {1e-16, 100, 1, 1, 1, 0, 0, 0, 0, 0, 1.5, 0, 2, 0, 0.75, 0.33, 0, 0.75,
                             0.33,  0,   0.75, 0, 0.5, 0, 0, 0, 0, 0, pnp ? -1.0 : 1.0, 0, -1, 0, 0, 0, 1, 300.15};
    bool series = false;
    for (const auto &[name, value] : given)
        for (int k = 0; k < WORLD_BJT_PARAMS; ++k)
            if (name == kNames[k]) {
                v[static_cast<size_t>(k)] = value;
                series = series || k >= WORLD_BJT_SHORT_PARAMS;
            }
    if (v[30] < 0) v[30] = v[29];  // RBM is RB unless given
    // Without series resistances, the short array as the part also takes it.
    if (!series) v.resize(WORLD_BJT_SHORT_PARAMS);
    return v;
}

struct OperatingCase {
    const char *name;
    bool pnp;
    double supply, rc, rb;
    std::map<std::string, double> model;
    double collector, base;  // ngspice's .op
};

class Operating : public ::testing::TestWithParam<OperatingCase> {};

// VCC at node 1, RC to the collector (2), RB to the base (3), the emitter
// and the substrate grounded: one screen step from zero reaches the point.
TEST_P(Operating, MatchesNgspiceFromZero) {
    const OperatingCase &p = GetParam();
    BenchCircuit c;
    c.dt = 1e-3;
    c.Add(WORLD_ID_VSOURCE, {{2, std::u16string(u"") + (p.supply < 0 ? u"-5" : u"5")}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, p.rc == 100 ? u"100" : u"1k"}}, 1, 2);
    c.Add(WORLD_ID_RESISTOR, {{0, p.rb == 10e3 ? u"10k" : p.rb == 47e3 ? u"47k" : u"470k"}}, 1, 3);
    const int q = c.Add(WORLD_ID_BJT, {{0, p.pnp ? u"PNP" : u"NPN"}, {2, u"29"}}, 2, 3, 0, 0);
    c.Points(q, ModelNumbers(p.model, p.pnp));
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(c.Step()) << c.why;
    // The first branch is C-E, the second B-E.
    EXPECT_NEAR(c.Voltage(q), p.collector, 2e-5 * std::fabs(p.collector) + 2e-6);
    const double vbe = c.Block().Vm[c.SolverIndex(q) + 1];
    EXPECT_NEAR(vbe, p.base, 2e-5 * std::fabs(p.base) + 2e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Points, Operating,
    ::testing::Values(
        OperatingCase{"ForwardActive", false, 5, 1e3, 470e3, {{"IS", 1e-14}, {"BF", 200}, {"BR", 3}, {"VAF", 100}},
                      3.112854, 0.6709221},
        OperatingCase{"Saturated", false, 5, 1e3, 10e3, {{"IS", 1e-14}, {"BF", 200}, {"BR", 3}, {"VAF", 100}},
                      4.422033e-2, 0.7038413},
        OperatingCase{"HighInjectionAndLeakage",
                      false,
                      5,
                      100,
                      47e3,
                      {{"IS", 1e-15}, {"BF", 150}, {"BR", 2}, {"NF", 1.02}, {"NR", 1.05}, {"VAF", 60}, {"VAR", 20},
                       {"IKF", 20e-3}, {"IKR", 5e-3}, {"ISE", 1e-13}, {"NE", 1.6}, {"ISC", 1e-12}, {"NC", 1.8}},
                      4.229059, 0.7908605},
        OperatingCase{"PnpActive", true, -5, 1e3, 470e3, {{"IS", 2e-14}, {"BF", 120}, {"BR", 4}, {"VAF", 80}, {"IKF", 50e-3}},
                      -3.86660, -0.639963},
        OperatingCase{"PnpSaturated", true, -5, 1e3, 10e3, {{"IS", 2e-14}, {"BF", 120}, {"BR", 4}, {"VAF", 80}, {"IKF", 50e-3}},
                      -4.23081e-2, -0.689503}),
    [](const auto &info) { return std::string(info.param.name); });

class SeriesOperating : public ::testing::TestWithParam<OperatingCase> {};

// As above, with RB, RC and RE: the nodes outside them, read across the
// circuit's resistors, at ngspice's point.
TEST_P(SeriesOperating, MatchesNgspiceFromZero) {
    const OperatingCase &p = GetParam();
    BenchCircuit c;
    c.dt = 1e-3;
    c.Add(WORLD_ID_VSOURCE, {{2, std::u16string(u"") + (p.supply < 0 ? u"-5" : u"5")}}, 1, 0);
    const int rc = c.Add(WORLD_ID_RESISTOR, {{0, p.rc == 100 ? u"100" : u"1k"}}, 1, 2);
    const int rb = c.Add(WORLD_ID_RESISTOR, {{0, p.rb == 10e3 ? u"10k" : p.rb == 47e3 ? u"47k" : u"470k"}}, 1, 3);
    const int q = c.Add(WORLD_ID_BJT, {{0, p.pnp ? u"PNP" : u"NPN"}, {2, u"36"}}, 2, 3, 0, 0);
    c.Points(q, ModelNumbers(p.model, p.pnp));
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(p.supply - c.Voltage(rc), p.collector, 2e-5 * std::fabs(p.collector) + 2e-6);
    EXPECT_NEAR(p.supply - c.Voltage(rb), p.base, 2e-5 * std::fabs(p.base) + 2e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Points, SeriesOperating,
    ::testing::Values(
        OperatingCase{"SeriesResistances", false, 5, 1e3, 470e3,
                      {{"IS", 1e-14}, {"BF", 200}, {"BR", 3}, {"VAF", 100}, {"RB", 200}, {"RC", 20}, {"RE", 5}},
                      3.118507, 0.6821457},
        OperatingCase{"BaseResistanceFalls", false, 5, 100, 10e3,
                      {{"IS", 1e-14}, {"BF", 150}, {"VAF", 80}, {"IKF", 30e-3}, {"RB", 500}, {"RBM", 50}, {"RC", 10},
                       {"RE", 2}},
                      1.937353, 0.9356932},
        OperatingCase{"BaseResistanceByCurrent", false, 5, 100, 10e3,
                      {{"IS", 1e-14}, {"BF", 150}, {"VAF", 80}, {"IKF", 30e-3}, {"RB", 500}, {"RBM", 50}, {"IRB", 1e-3},
                       {"RE", 2}},
                      1.938783, 0.961679},
        OperatingCase{"PnpSeries", true, -5, 1e3, 47e3,
                      {{"IS", 2e-14}, {"BF", 120}, {"BR", 4}, {"VAF", 80}, {"RB", 100}, {"RC", 15}, {"RE", 3}},
                      -0.171605, -0.703278}),
    [](const auto &info) { return std::string(info.param.name); });

// A 1 us base pulse through 10k switches the transistor on into saturation
// and off again; the charges (CJE, CJC, TF, TR, CJS) set the delays. ngspice
// at 1 ns steps gives the collector's voltage.
TEST(BjtTransient, SwitchingDelaysMatchNgspice) {
    BenchCircuit c;
    c.dt = 0.5e-6;
    c.maxSub = 4096;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    const int rc = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"0"}, {3, u"2"}, {4, u"0.1u"}, {5, u"10n"}, {6, u"10n"}, {7, u"1u"}},
          3, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 3, 4);
    const int q = c.Add(WORLD_ID_BJT, {{0, u"NPN"}, {2, u"29"}}, 2, 4, 0, 0);
    c.Points(q, ModelNumbers({{"IS", 1e-14}, {"BF", 100}, {"BR", 2}, {"VAF", 50}, {"CJE", 10e-12}, {"CJC", 5e-12},
                              {"TF", 1e-9}, {"TR", 20e-9}, {"CJS", 2e-12}}));
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const std::vector<std::pair<double, double>> expected = {
        {0.25e-6, 1.387568}, {0.5e-6, 0.091401}, {1.0e-6, 0.090666}, {1.25e-6, 2.179111}, {1.5e-6, 4.993667},
        {2.0e-6, 4.999836}};
    for (const auto &[t, v] : expected) {
        ASSERT_TRUE(c.RunTo(t)) << c.why;
        // 1 px of a 1 V/div screen is 62 mV.
        EXPECT_NEAR(5.0 - c.Voltage(rc), v, 0.03) << "at " << t;
    }
}

// The same switching with the series resistances, RB falling with the
// base current (RBM, IRB) and CJC split around it (XCJC).
TEST(BjtTransient, SeriesResistancesMatchNgspice) {
    BenchCircuit c;
    c.dt = 0.5e-6;
    c.maxSub = 4096;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    const int rc = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"0"}, {3, u"2"}, {4, u"0.1u"}, {5, u"10n"}, {6, u"10n"}, {7, u"1u"}},
          3, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 3, 4);
    const int q = c.Add(WORLD_ID_BJT, {{0, u"NPN"}, {2, u"36"}}, 2, 4, 0, 0);
    c.Points(q, ModelNumbers({{"IS", 1e-14}, {"BF", 100}, {"BR", 2}, {"VAF", 50}, {"CJE", 10e-12}, {"CJC", 5e-12},
                              {"TF", 1e-9}, {"TR", 20e-9}, {"CJS", 2e-12}, {"RB", 300}, {"RBM", 30}, {"IRB", 0.2e-3},
                              {"RC", 25}, {"RE", 3}, {"XCJC", 0.6}}));
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const std::vector<std::pair<double, double>> expected = {
        {0.25e-6, 1.539290}, {0.5e-6, 0.225634}, {1.0e-6, 0.224812}, {1.25e-6, 2.243249}, {1.5e-6, 4.993754},
        {2.0e-6, 4.999819}};
    for (const auto &[t, v] : expected) {
        ASSERT_TRUE(c.RunTo(t)) << c.why;
        EXPECT_NEAR(5.0 - c.Voltage(rc), v, 0.03) << "at " << t;
    }
}

// The transistor's CalCompo seen through a row of WORLD_TY_SWITCH_WIDTH, as
// a mathematics module from before the charges' constant offers: the part
// says nothing of its charges' state there, and the run goes on, its
// charges unjudged. `told` counts the charge states it did tell.
struct NarrowRow {
    static inline int told = 0;
    static uint8_t Calc(uint16_t op, PTAc *a, PTRc *r, uint16_t lg, TabDll *dll, int32_t i, TI *ai, TI *vi,
                        double *iq, TI *vm, int32_t i1, TI *par, TI *par2, double dxt, double ta, double t,
                        uint8_t def, char16_t *ano, int32_t n, TA *ty, int16_t *ok, PTPa *parm, int32_t ib) {
        if (op != WORLD_OP_LINEARISE || ty == nullptr)
            return SharedPart(WORLD_ID_BJT).calCompo(op, a, r, lg, dll, i, ai, vi, iq, vm, i1, par, par2, dxt, ta, t,
                                                     def, ano, n, ty, ok, parm, ib);
        TI row = world::NewArray<double>(WORLD_TY_SWITCH_WIDTH);
        TA rows = world::NewArray<TI>(1);
        rows[0] = row;
        for (int k = 0; k < WORLD_TY_SWITCH_WIDTH; ++k) row[k] = (*ty)[0][k];
        const uint8_t done = SharedPart(WORLD_ID_BJT).calCompo(op, a, r, lg, dll, i, ai, vi, iq, vm, i1, par, par2,
                                                               dxt, ta, t, def, ano, n, &rows, ok, parm, ib);
        for (int k = 0; k < WORLD_TY_SWITCH_WIDTH; ++k) (*ty)[0][k] = row[k];
        if (row[WORLD_TY_STATE] == WORLD_STATE_CHARGE) ++told;
        world::FreeArray(rows);
        world::FreeArray(row);
        return done;
    }
};

TEST(BjtTransient, ANarrowRowLeavesTheChargesUnjudged) {
    auto build = [](BenchCircuit &c) {
        c.dt = 0.5e-6;
        c.maxSub = 4096;
        c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
        c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
        c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"0"}, {3, u"2"}, {4, u"0.1u"}, {5, u"10n"}, {6, u"10n"}, {7, u"1u"}},
              3, 0);
        c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 3, 4);
        const int q = c.Add(WORLD_ID_BJT, {{0, u"NPN"}, {2, u"29"}}, 2, 4, 0, 0);
        c.Points(q, ModelNumbers({{"IS", 1e-14}, {"CJE", 10e-12}, {"CJC", 5e-12}, {"TF", 1e-9}}));
        return c.Probe(2, 0);
    };
    BenchCircuit wide, narrow;
    const int probe = build(wide);
    build(narrow);
    narrow.calcOf[WORLD_ID_BJT] = NarrowRow::Calc;
    ASSERT_TRUE(wide.Build()) << wide.why;
    ASSERT_TRUE(narrow.Build()) << narrow.why;
    NarrowRow::told = 0;
    ASSERT_TRUE(wide.RunTo(1.5e-6)) << wide.why;
    ASSERT_TRUE(narrow.RunTo(1.5e-6)) << narrow.why;
    EXPECT_EQ(NarrowRow::told, 0);
    // Unjudged, its charges take the sub-steps the other parts ask for.
    EXPECT_LT(narrow.NewtonCalls(), wide.NewtonCalls());
    EXPECT_NEAR(narrow.Voltage(probe), wide.Voltage(probe), 0.5);
}

// Biased and left alone from its operating point, a transistor whose B-E
// charge names its B-C voltage (TF with VAF) stays there: the first
// sub-step starts every charge at the point, that one too, rather than
// charging it from zero through the base.
TEST(BjtOperatingPoint, ChargesStartAtThePoint) {
    BenchCircuit c;
    c.dt = 1e-3;
    c.params[WORLD_PARAM_OPERATING_POINT] = 1;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    const int rc = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    c.Add(WORLD_ID_RESISTOR, {{0, u"470k"}}, 1, 3);
    const int q = c.Add(WORLD_ID_BJT, {{0, u"NPN"}, {2, u"29"}}, 2, 3, 0, 0);
    c.Points(q, ModelNumbers({{"IS", 1e-14}, {"BF", 200}, {"BR", 3}, {"VAF", 100}, {"CJE", 25e-12}, {"CJC", 8e-12},
                              {"TF", 0.4e-9}, {"TR", 50e-9}}));
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int n = 0; n < 4; ++n) {
        ASSERT_TRUE(c.Step()) << c.why;
        // ngspice's .op: 3.112854 V.
        EXPECT_NEAR(5.0 - c.Voltage(rc), 3.112854, 2e-5) << "point " << n;
    }
}

// The rows of the intrinsic transistor (RB = RC = RE = 0) at node
// potentials c, b, e (the substrate grounded), each branch linearised where
// it stands: the lead's memory holds the point's own junction voltages, so
// that no limiting moves it. Branches 0 to 4: C-E, B-E, the B-E and B-C
// charges, S-C.
class BjtRows {
public:
    BjtRows(bool pnp, const std::map<std::string, double> &model) {
        c_.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
        c_.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 2, 0);
        c_.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 3, 0);
        q_ = c_.Add(WORLD_ID_BJT, {{0, pnp ? u"PNP" : u"NPN"}, {2, u"29"}}, 1, 2, 3, 0);
        c_.Points(q_, ModelNumbers(model, pnp));
        c_.Probe(1, 0);
        ok_ = c_.Build();
        sign_ = pnp ? -1.0 : 1.0;
        for (auto &r : extra_) r.assign(WORLD_TY_TERM_WIDTH, 0.0);
    }
    bool ok() const { return ok_; }
    const std::string &why() const { return c_.why; }

    struct Row {
        double a, r, g, d;
        int vctrl;
    };
    static void Voltages(double c, double b, double e, double v[5]) {
        v[0] = c - e;
        v[1] = b - e;
        v[2] = b - e;
        v[3] = b - c;
        v[4] = -c;
    }
    Row At(int n, double c, double b, double e) {
        TBlockPar &blk = c_.Block();
        const int k0 = c_.SolverIndex(q_);
        double v[5];
        Voltages(c, b, e, v);
        for (int m = 0; m < 5; ++m) blk.Vm[k0 + m] = v[m];
        blk.Vj[k0] = sign_ * v[1];
        blk.Vj[k0 + 1] = sign_ * v[3];
        TI row = world::NewArray<double>(WORLD_TY_CHARGE_WIDTH);
        std::vector<TI> rows{row};
        for (auto &r : extra_) rows.push_back(r.data());
        TA ty = world::NewArray<TI>(static_cast<int64_t>(rows.size()));
        for (size_t m = 0; m < rows.size(); ++m) ty[m] = rows[m];
        double iq = 0;
        int16_t ok = 0;
        PTRc pr = *blk.PR;
        TI ai = blk.Am, vi = blk.Vj, vm = blk.Vm, par = blk.Par, par2 = blk.Par2;
        row[WORLD_TY_VCTRL] = -1;
        const uint8_t done = SharedPart(WORLD_ID_BJT).calCompo(
            WORLD_OP_LINEARISE, blk.Pa, &pr, 9, nullptr, c_.Branch(q_) + n, &ai, &vi, &iq, &vm, k0 + n, &par, &par2,
            1e-9, 0, 1e-9, 1, nullptr, 0, &ty, &ok, nullptr, 1);
        Row out{row[WORLD_TY_A], row[WORLD_TY_R], row[WORLD_TY_G], row[WORLD_TY_D],
                static_cast<int>(row[WORLD_TY_VCTRL]) - k0};
        world::FreeArray(ty);
        world::FreeArray(row);
        EXPECT_TRUE(done);
        return out;
    }
    // The branch current the row gives at its own point.
    double Current(int n, double c, double b, double e) {
        const Row r = At(n, c, b, e);
        double v[5];
        Voltages(c, b, e, v);
        const double ctrl = r.vctrl >= 0 && r.vctrl < 5 ? v[r.vctrl] : 0.0;
        return (r.d - r.a * v[n] - r.g * ctrl) / r.r;
    }

private:
    BenchCircuit c_;
    int q_ = 0;
    bool ok_ = false;
    double sign_ = 1;
    std::vector<double> extra_[WORLD_TY_TERM_ROWS];
};

struct JacobianCase {
    const char *name;
    bool pnp;
    double c, b, e;
};

class BjtJacobian : public ::testing::TestWithParam<JacobianCase> {};

// Each row's derivatives by the three node potentials match central
// differences of the currents the part gives there, the charge rows
// (backward Euler over 1 ns) included: with the transit time's dependence
// on both junctions (XTF, VTF, ITF), high injection (IKF) and the Early
// effect, the regions a regenerative edge passes through.
TEST_P(BjtJacobian, RowsMatchFiniteDifferences) {
    const JacobianCase &p = GetParam();
    // A small-signal transistor's numbers, without its series resistances.
    const std::map<std::string, double> model = {
        {"IS", 14.34e-15}, {"BF", 255.9}, {"NE", 1.307}, {"ISE", 14.34e-15}, {"IKF", 0.2847}, {"VAF", 74.03},
        {"BR", 6.092},     {"NC", 2},     {"CJC", 7.306e-12}, {"MJC", 0.3416}, {"VJC", 0.75}, {"FC", 0.5},
        {"CJE", 22.01e-12}, {"MJE", 0.377}, {"VJE", 0.75}, {"TR", 46.91e-9}, {"TF", 411.1e-12}, {"ITF", 0.6},
        {"VTF", 1.7},      {"XTF", 3},    {"VAR", 30},  {"ISC", 1e-14}};
    BjtRows rows(p.pnp, model);
    ASSERT_TRUE(rows.ok()) << rows.why();
    const double dv[5][3] = {{1, 0, -1}, {0, 1, -1}, {0, 1, -1}, {-1, 1, 0}, {-1, 0, 0}};
    for (int n = 0; n < 4; ++n) {
        const BjtRows::Row r = rows.At(n, p.c, p.b, p.e);
        ASSERT_EQ(r.r, -1.0) << n;
        for (int x = 0; x < 3; ++x) {
            double analytic = -r.a * dv[n][x] / r.r;
            if (r.vctrl >= 0) analytic += -r.g * dv[r.vctrl][x] / r.r;
            const double h = 1e-6;
            double pt[3] = {p.c, p.b, p.e};
            pt[x] += h;
            const double up = rows.Current(n, pt[0], pt[1], pt[2]);
            pt[x] -= 2 * h;
            const double down = rows.Current(n, pt[0], pt[1], pt[2]);
            const double numeric = (up - down) / (2 * h);
            // The difference's rounding, from currents of up to amperes.
            const double rounding = 1e-13 * (std::fabs(up) + std::fabs(down)) / h;
            EXPECT_NEAR(analytic, numeric, 1e-5 * std::fabs(numeric) + rounding + 1e-12)
                << "branch " << n << " by node " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, BjtJacobian,
    ::testing::Values(JacobianCase{"ForwardActive", false, 5, 0.70, 0},
                      JacobianCase{"HighInjection", false, 3, 0.85, 0},
                      JacobianCase{"Saturated", false, 0.1, 0.75, 0},
                      JacobianCase{"Reverse", false, -2, 0.3, 0.9},
                      JacobianCase{"ReverseTail", false, 8, -1, 0},
                      JacobianCase{"BeyondFc", false, 0.2, 0.8, 0.1},
                      JacobianCase{"PnpActive", true, -5, -0.72, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// What the part refuses in InitParCompo: a polarity other than NPN or PNP,
// an array of another length, and numbers the equations cannot take.
struct RefusedModel {
    const char *name;
    std::u16string type;
    std::u16string count;
    std::map<std::string, double> model;
    int drop = 0;  // numbers left out of the array
};

class BjtRefuses : public ::testing::TestWithParam<RefusedModel> {};

bool Builds(const RefusedModel &p) {
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    const int q = c.Add(WORLD_ID_BJT, {{0, p.type}, {2, p.count}}, 2, 1, 0, 0);
    std::vector<double> numbers = ModelNumbers(p.model);
    numbers.resize(numbers.size() - static_cast<size_t>(p.drop));
    c.Points(q, numbers);
    c.Probe(2, 0);
    return c.Build();
}

TEST_P(BjtRefuses, InitParCompoFails) {
    EXPECT_TRUE(Builds({"Good", u"NPN", u"29", {}})) << "the circuit itself builds";
    EXPECT_FALSE(Builds(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Models, BjtRefuses,
    ::testing::Values(RefusedModel{"NoPolarity", u"NMOS", u"29", {}}, RefusedModel{"WrongCount", u"NPN", u"28", {}},
                      RefusedModel{"ShortArray", u"NPN", u"29", {}, 1},
                      RefusedModel{"NegativeIs", u"NPN", u"29", {{"IS", -1e-14}}},
                      RefusedModel{"ZeroBf", u"NPN", u"29", {{"BF", 0}}},
                      RefusedModel{"MjeOne", u"NPN", u"29", {{"MJE", 1}}},
                      RefusedModel{"FcOne", u"NPN", u"29", {{"FC", 1}}},
                      RefusedModel{"NegativeTf", u"NPN", u"29", {{"TF", -1e-9}}},
                      RefusedModel{"NotANumber", u"NPN", u"29", {{"VAF", NAN}}},
                      RefusedModel{"BadSubstrate", u"NPN", u"29", {{"SUBS", 0}}},
                      RefusedModel{"ShortCountOfAFullArray", u"NPN", u"29", {{"RB", 10}}},
                      RefusedModel{"NegativeRb", u"NPN", u"36", {{"RB", -10}}},
                      RefusedModel{"NegativeRe", u"NPN", u"36", {{"RE", -1}}},
                      RefusedModel{"NegativeIrb", u"NPN", u"36", {{"RB", 10}, {"IRB", -1e-3}}},
                      RefusedModel{"XcjcAboveOne", u"NPN", u"36", {{"RB", 10}, {"XCJC", 1.5}}},
                      RefusedModel{"ZeroKelvin", u"NPN", u"36", {{"TEMP", 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace refnum
