// SPDX-License-Identifier: GPL-3.0-or-later
// The JFET through the module API: operating points in every region, an
// output curve and a switching transient against ngspice, the part's rows against finite
// differences of its own currents and charges, and the model numbers the
// part refuses.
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
std::vector<double> ModelNumbers(const std::map<std::string, double> &given) {
    static const char *kNames[WORLD_JFET_PARAMS] = {"VTO", "BETA", "LAMBDA", "IS", "N",  "RD",
                                                    "RS",  "CGS",  "CGD",    "PB", "FC", "B"};
    std::vector<double> v = {-2, 1e-4, 0, 1e-14, 1, 0, 0, 0, 0, 1, 0.5, 1};
    for (const auto &[name, value] : given)
        for (int k = 0; k < WORLD_JFET_PARAMS; ++k)
            if (name == kNames[k]) v[static_cast<size_t>(k)] = value;
    return v;
}

std::u16string Text(double v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

struct OperatingCase {
    const char *name;
    bool pchannel;
    double supply, gate, rd, rs;
    std::map<std::string, double> model;
    double drain, source;  // ngspice's .op
};

class JfetOperating : public ::testing::TestWithParam<OperatingCase> {};

// The supply at node 1 through RD to the drain (2), the gate (3) through
// 10k from a source at node 5, the source (4) through RS to the ground: a
// run from zero reaches the point within its first screen steps.
TEST_P(JfetOperating, MatchesNgspice) {
    const OperatingCase &p = GetParam();
    BenchCircuit c;
    c.dt = 1e-3;
    c.Add(WORLD_ID_VSOURCE, {{2, Text(p.supply)}}, 1, 0);
    const int rd = c.Add(WORLD_ID_RESISTOR, {{0, Text(p.rd)}}, 1, 2);
    c.Add(WORLD_ID_VSOURCE, {{2, Text(p.gate)}}, 5, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 5, 3);
    const int j = c.Add(WORLD_ID_JFET, {{0, p.pchannel ? u"PJF" : u"NJF"}, {2, u"12"}}, 2, 3, 4);
    c.Points(j, ModelNumbers(p.model));
    const int rs = c.Add(WORLD_ID_RESISTOR, {{0, Text(p.rs)}}, 4, 0);
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(c.Step()) << c.why;
    EXPECT_NEAR(p.supply - c.Voltage(rd), p.drain, 2e-5 * std::fabs(p.drain) + 2e-6);
    EXPECT_NEAR(c.Voltage(rs), p.source, 2e-5 * std::fabs(p.source) + 2e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Points, JfetOperating,
    ::testing::Values(
        OperatingCase{"Saturation", false, 15, 0, 1e3, 1e3, {{"VTO", -2}, {"BETA", 1e-3}, {"LAMBDA", 0.02}},
                      13.92484, 1.075155},
        OperatingCase{"Linear", false, 15, 0, 10e3, 100, {{"VTO", -2}, {"BETA", 1e-3}, {"LAMBDA", 0.02}},
                      0.5806479, 0.1441935},
        OperatingCase{"DopingTailBelowOne", false, 15, -0.5, 2.2e3, 470,
                      {{"VTO", -2.5}, {"BETA", 1.5e-3}, {"LAMBDA", 0.01}, {"B", 0.6}, {"PB", 0.8}}, 11.18965, 0.814029},
        OperatingCase{"DopingTailAboveOne", false, 15, -0.5, 4.7e3, 470,
                      {{"VTO", -2.5}, {"BETA", 1.5e-3}, {"B", 1.4}, {"PB", 0.8}}, 5.358832, 0.9641168},
        OperatingCase{"SeriesResistances", false, 12, 0, 1e3, 220,
                      {{"VTO", -1.5}, {"BETA", 4e-3}, {"LAMBDA", 0.03}, {"RD", 50}, {"RS", 30}, {"IS", 1e-13}},
                      9.068262, 0.6449824},
        OperatingCase{"GateForward", false, 10, 3, 1e3, 100, {{"VTO", -2}, {"BETA", 1e-3}, {"IS", 1e-12}, {"RS", 10}},
                      3.791278, 0.6389267},
        OperatingCase{"PinchedOff", false, 15, -3, 1e3, 10, {{"VTO", -2}, {"BETA", 1e-3}}, 15.0, -3.01e-11},
        OperatingCase{"Inverse", false, -2, 0, 1e3, 1e3, {{"VTO", -2}, {"BETA", 1e-3}, {"LAMBDA", 0.02}, {"B", 0.8}},
                      -1.0607, -0.890901},
        OperatingCase{"PChannel", true, -15, 0, 1e3, 1e3,
                      {{"VTO", -2}, {"BETA", 1e-3}, {"LAMBDA", 0.02}, {"RD", 20}, {"RS", 20}}, -13.9397, -1.06028},
        OperatingCase{"PChannelTail", true, -15, 0.7, 2.2e3, 220,
                      {{"VTO", -3}, {"BETA", 0.8e-3}, {"LAMBDA", 0.01}, {"B", 0.7}, {"PB", 0.6}}, -9.81803, -0.518197}),
    [](const auto &info) { return std::string(info.param.name); });

// ngspice's .dc of the drain current against the drain voltage from -1 V
// (the channel inverted) to 6 V at VGS = -1 V, against a slow ramp: each
// point a DC solution, through the linear region, saturation and both
// directions of the channel.
TEST(JfetSweep, OutputCurveMatchesNgspiceDc) {
    BenchCircuit c;
    c.dt = 8e-3;  // a point each 0.5 ms
    const int vd = c.Add(WORLD_ID_VSOURCE, {{0, u"PWL"}, {4, u"2"}}, 1, 0);
    c.Points(vd, {0, -1, 7e-3, 6});
    c.Add(WORLD_ID_VSOURCE, {{2, u"-1"}}, 2, 0);
    const int j = c.Add(WORLD_ID_JFET, {{0, u"NJF"}, {2, u"12"}}, 1, 2, 0);
    c.Points(j, ModelNumbers({{"VTO", -2.2}, {"BETA", 1.5e-3}, {"LAMBDA", 0.03}, {"B", 0.8}, {"PB", 0.9}, {"IS", 1e-13}}));
    c.Probe(1, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    // i(VD) at VD = -0.5, 0, 0.5, ... 6 V.
    const double expected[] = {2.078949e-03,  -1.10000e-12, -1.29314e-03, -1.90185e-03, -1.98051e-03,
                               -2.00894e-03, -2.03737e-03, -2.06580e-03, -2.09422e-03, -2.12265e-03,
                               -2.15108e-03, -2.17951e-03, -2.20794e-03, -2.23637e-03};
    for (double want : expected) {
        ASSERT_TRUE(c.Step()) << c.why;
        EXPECT_NEAR(c.Current(vd), want, 2e-5 * std::fabs(want) + 1e-12) << "at " << c.Time() << " s";
    }
}

// A 1 us gate pulse from -4 V to 0 through 10k switches the JFET on and off
// again into 2.2k; the gate's charges (CGS, CGD, with RD and RS inside) set
// the edges. ngspice at 1 ns steps gives the drain's voltage.
TEST(JfetTransient, SwitchingEdgesMatchNgspice) {
    BenchCircuit c;
    c.dt = 0.5e-6;
    c.maxSub = 4096;
    c.Add(WORLD_ID_VSOURCE, {{2, u"10"}}, 1, 0);
    const int rd = c.Add(WORLD_ID_RESISTOR, {{0, u"2.2k"}}, 1, 2);
    c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"-4"}, {3, u"0"}, {4, u"0.1u"}, {5, u"20n"}, {6, u"20n"}, {7, u"1u"}},
          3, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 3, 4);
    const int j = c.Add(WORLD_ID_JFET, {{0, u"NJF"}, {2, u"12"}}, 2, 4, 0);
    c.Points(j, ModelNumbers({{"VTO", -2}, {"BETA", 2e-3}, {"LAMBDA", 0.01}, {"CGS", 20e-12}, {"CGD", 8e-12},
                              {"RD", 20}, {"RS", 10}, {"B", 0.9}, {"PB", 0.8}}));
    c.Probe(2, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const std::vector<std::pair<double, double>> expected = {
        {0.25e-6, 2.783451}, {0.5e-6, 1.040598}, {1.0e-6, 0.799643}, {1.25e-6, 6.441624}, {1.5e-6, 9.981906},
        {2.0e-6, 9.999862}};
    for (const auto &[t, v] : expected) {
        ASSERT_TRUE(c.RunTo(t)) << c.why;
        // 1 px of a 1 V/div screen is 62 mV.
        EXPECT_NEAR(10.0 - c.Voltage(rd), v, 0.03) << "at " << t;
    }
}

// The rows of the intrinsic JFET (RD = RS = 0) at node potentials e, each
// branch linearised where it stands, so that no limiting moves the point.
class Rows {
public:
    Rows(bool pchannel, const std::map<std::string, double> &model) {
        c_.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
        c_.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 2, 0);
        c_.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 3, 0);
        j_ = c_.Add(WORLD_ID_JFET, {{0, pchannel ? u"PJF" : u"NJF"}, {2, u"12"}}, 1, 2, 3);
        c_.Points(j_, ModelNumbers(model));
        c_.Probe(1, 0);
        ok_ = c_.Build();
        sign_ = pchannel ? -1.0 : 1.0;
        for (auto &r : extra_) r.assign(WORLD_TY_TERM_WIDTH, 0.0);
    }
    bool ok() const { return ok_; }
    const std::string &why() const { return c_.why; }

    struct Row {
        double a, r, g, d;
        int vctrl;
    };
    // Branch n's row at drain, gate and source potentials d, g, s.
    Row At(int n, double d, double g, double s) {
        TBlockPar &b = c_.Block();
        const int k0 = c_.SolverIndex(j_);
        const double v[5] = {d - s, g - s, g - d, g - s, g - d};
        for (int m = 0; m < 5; ++m) b.Vm[k0 + m] = v[m];
        b.Vj[k0 + 1] = sign_ * v[1];  // the lead's memory at the point itself
        b.Vj[k0 + 2] = sign_ * v[2];
        TI row = world::NewArray<double>(WORLD_TY_CHARGE_WIDTH);
        std::vector<TI> rows{row};
        for (auto &r : extra_) rows.push_back(r.data());
        TA ty = world::NewArray<TI>(static_cast<int64_t>(rows.size()));
        for (size_t m = 0; m < rows.size(); ++m) ty[m] = rows[m];
        double iq = 0;
        int16_t ok = 0;
        PTRc pr = *b.PR;
        TI ai = b.Am, vi = b.Vj, vm = b.Vm, par = b.Par, par2 = b.Par2;
        row[WORLD_TY_VCTRL] = -1;
        const uint8_t done = SharedPart(WORLD_ID_JFET).calCompo(
            WORLD_OP_LINEARISE, b.Pa, &pr, 9, nullptr, c_.Branch(j_) + n, &ai, &vi, &iq, &vm, k0 + n, &par, &par2,
            1e-9, 0, 1e-9, 1, nullptr, 0, &ty, &ok, nullptr, 1);
        Row out{row[WORLD_TY_A], row[WORLD_TY_R], row[WORLD_TY_G], row[WORLD_TY_D],
                static_cast<int>(row[WORLD_TY_VCTRL]) - k0};
        world::FreeArray(ty);
        world::FreeArray(row);
        EXPECT_TRUE(done);
        return out;
    }
    // The branch current the row gives at its own point.
    double Current(int n, double d, double g, double s) {
        const Row r = At(n, d, g, s);
        const double v[5] = {d - s, g - s, g - d, g - s, g - d};
        const double ctrl = r.vctrl >= 0 && r.vctrl < 5 ? v[r.vctrl] : 0.0;
        return (r.d - r.a * v[n] - r.g * ctrl) / r.r;
    }

private:
    BenchCircuit c_;
    int j_ = 0;
    bool ok_ = false;
    double sign_ = 1;
    std::vector<double> extra_[WORLD_TY_TERM_ROWS];
};

struct JacobianCase {
    const char *name;
    bool pchannel;
    double d, g, s;
    std::map<std::string, double> model;
};

class JfetJacobian : public ::testing::TestWithParam<JacobianCase> {};

// Each branch's row names its own voltage and at most one other: the
// derivatives of its current by the three node potentials, from the row,
// match central differences of the currents the part gives there. The
// charge branches (backward Euler over 1 ns) check the capacitance against
// the charge likewise.
TEST_P(JfetJacobian, RowsMatchFiniteDifferences) {
    const JacobianCase &p = GetParam();
    Rows rows(p.pchannel, p.model);
    ASSERT_TRUE(rows.ok()) << rows.why();
    // dv/de of each branch voltage by (d, g, s).
    const double dv[5][3] = {{1, 0, -1}, {0, 1, -1}, {-1, 1, 0}, {0, 1, -1}, {-1, 1, 0}};
    for (int n = 0; n < 5; ++n) {
        const Rows::Row r = rows.At(n, p.d, p.g, p.s);
        ASSERT_EQ(r.r, -1.0) << n;
        for (int x = 0; x < 3; ++x) {
            double analytic = -r.a * dv[n][x] / r.r;
            if (r.vctrl >= 0) analytic += -r.g * dv[r.vctrl][x] / r.r;
            const double h = 1e-6;
            double e[3] = {p.d, p.g, p.s};
            e[x] += h;
            const double up = rows.Current(n, e[0], e[1], e[2]);
            e[x] -= 2 * h;
            const double down = rows.Current(n, e[0], e[1], e[2]);
            const double numeric = (up - down) / (2 * h);
            EXPECT_NEAR(analytic, numeric, 1e-5 * std::fabs(numeric) + 1e-12)
                << "branch " << n << " by node " << x;
        }
    }
}

const std::map<std::string, double> kCharged = {{"VTO", -2},   {"BETA", 1.3e-3}, {"LAMBDA", 0.02}, {"IS", 1e-13},
                                                {"CGS", 5e-12}, {"CGD", 2e-12},  {"PB", 0.8},      {"B", 0.8}};

INSTANTIATE_TEST_SUITE_P(
    Regions, JfetJacobian,
    ::testing::Values(JacobianCase{"Saturation", false, 8, -0.7, 0.3, kCharged},
                      JacobianCase{"Linear", false, 0.4, 0.1, 0, kCharged},
                      JacobianCase{"InverseSaturation", false, -6, -0.5, 0, kCharged},
                      JacobianCase{"InverseLinear", false, -0.3, 0.2, 0, kCharged},
                      JacobianCase{"DopingTailAboveOne", false, 5, -1, 0, {{"VTO", -2}, {"BETA", 1e-3}, {"B", 1.5}, {"LAMBDA", 0.05}}},
                      JacobianCase{"GateForwardBeyondFc", false, 1, 0.6, 0, kCharged},
                      JacobianCase{"ReverseTail", false, 10, -8, 0, kCharged},
                      JacobianCase{"PChannel", true, -8, 0.7, -0.3, kCharged},
                      JacobianCase{"PChannelInverse", true, 3, 0.4, 0, kCharged}),
    [](const auto &info) { return std::string(info.param.name); });

// What the part refuses in InitParCompo: a polarity other than NJF or PJF,
// an array of another length, and numbers the equations cannot take.
struct RefusedModel {
    const char *name;
    std::u16string type;
    std::u16string count;
    std::map<std::string, double> model;
    int drop = 0;  // numbers left out of the array
};

class JfetRefuses : public ::testing::TestWithParam<RefusedModel> {};

bool Builds(const RefusedModel &p) {
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    const int j = c.Add(WORLD_ID_JFET, {{0, p.type}, {2, p.count}}, 2, 0, 0);
    std::vector<double> numbers = ModelNumbers(p.model);
    numbers.resize(numbers.size() - static_cast<size_t>(p.drop));
    c.Points(j, numbers);
    c.Probe(2, 0);
    return c.Build();
}

TEST_P(JfetRefuses, InitParCompoFails) {
    EXPECT_TRUE(Builds({"Good", u"NJF", u"12", {{"RD", 10}, {"RS", 10}}})) << "the circuit itself builds";
    EXPECT_FALSE(Builds(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Models, JfetRefuses,
    ::testing::Values(RefusedModel{"NoPolarity", u"NPN", u"12", {}}, RefusedModel{"WrongCount", u"NJF", u"13", {}},
                      RefusedModel{"ShortArray", u"NJF", u"12", {}, 1},
                      RefusedModel{"NegativeIs", u"NJF", u"12", {{"IS", -1e-14}}},
                      RefusedModel{"ZeroN", u"PJF", u"12", {{"N", 0}}},
                      RefusedModel{"NegativeBeta", u"NJF", u"12", {{"BETA", -1e-3}}},
                      RefusedModel{"NegativeLambda", u"NJF", u"12", {{"LAMBDA", -0.1}}},
                      RefusedModel{"NegativeRd", u"NJF", u"12", {{"RD", -1}}},
                      RefusedModel{"ZeroPb", u"NJF", u"12", {{"PB", 0}}},
                      RefusedModel{"FcBeyondLimit", u"NJF", u"12", {{"FC", 0.96}}},
                      RefusedModel{"TailAtPinchOff", u"NJF", u"12", {{"B", 0.5}, {"PB", -2}}},
                      RefusedModel{"NotANumber", u"NJF", u"12", {{"CGS", NAN}}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace refnum
