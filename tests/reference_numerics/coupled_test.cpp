// SPDX-License-Identifier: GPL-3.0-or-later
// Coupled inductors (SPICE K) through the module API: the mutual terms of
// each inductor's row, its ring of partners and the flux the error control
// judges, against the exact solutions of transformer circuits.
#include "bench_circuit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace refnum {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Inductor j of a group in a loop of its own resistance: the first is driven
// by amp sin(2 pi f t) through r[0], the others close on r[j].
// L x' = e0 V(t) - diag(r) x, from rest.
struct Group {
    std::vector<double> l, r;
    std::vector<std::vector<double>> k;  // symmetric, zero diagonal
};

constexpr double kAmp = 10, kFreq = 1e3;

// The exact currents, by RK4 at a step far below anything that shows,
// carried on from one time to the next.
class Exact {
public:
    explicit Exact(const Group &g) : g_(g), n_(g.l.size()), inv_(n_, std::vector<double>(n_, 0)), x_(n_, 0) {
        std::vector<std::vector<double>> m(n_, std::vector<double>(n_));
        for (size_t a = 0; a < n_; ++a)
            for (size_t b = 0; b < n_; ++b) m[a][b] = a == b ? g.l[a] : g.k[a][b] * std::sqrt(g.l[a] * g.l[b]);
        // x' = M^-1 (e0 V - R x), M inverted once by Gauss-Jordan.
        for (size_t a = 0; a < n_; ++a) inv_[a][a] = 1;
        for (size_t c = 0; c < n_; ++c) {
            const double p = m[c][c];
            for (size_t j = 0; j < n_; ++j) {
                m[c][j] /= p;
                inv_[c][j] /= p;
            }
            for (size_t row = 0; row < n_; ++row) {
                if (row == c) continue;
                const double f = m[row][c];
                for (size_t j = 0; j < n_; ++j) {
                    m[row][j] -= f * m[c][j];
                    inv_[row][j] -= f * inv_[c][j];
                }
            }
        }
    }
    const std::vector<double> &At(double t) {
        const int steps = static_cast<int>(std::ceil((t - t_) / 1e-7));
        if (steps <= 0) return x_;
        const double h = (t - t_) / steps;
        std::vector<double> y(n_);
        for (int s = 0; s < steps; ++s) {
            const double at = t_ + s * h;
            const auto k1 = Rate(at, x_);
            for (size_t a = 0; a < n_; ++a) y[a] = x_[a] + h / 2 * k1[a];
            const auto k2 = Rate(at + h / 2, y);
            for (size_t a = 0; a < n_; ++a) y[a] = x_[a] + h / 2 * k2[a];
            const auto k3 = Rate(at + h / 2, y);
            for (size_t a = 0; a < n_; ++a) y[a] = x_[a] + h * k3[a];
            const auto k4 = Rate(at + h, y);
            for (size_t a = 0; a < n_; ++a) x_[a] += h / 6 * (k1[a] + 2 * k2[a] + 2 * k3[a] + k4[a]);
        }
        t_ = t;
        return x_;
    }

private:
    std::vector<double> Rate(double at, const std::vector<double> &x) const {
        std::vector<double> e(n_), d(n_, 0);
        for (size_t a = 0; a < n_; ++a) e[a] = -g_.r[a] * x[a];
        e[0] += kAmp * std::sin(2 * kPi * kFreq * at);
        for (size_t a = 0; a < n_; ++a)
            for (size_t b = 0; b < n_; ++b) d[a] += inv_[a][b] * e[b];
        return d;
    }
    const Group &g_;
    size_t n_;
    std::vector<std::vector<double>> inv_;
    std::vector<double> x_;
    double t_ = 0;
};

std::u16string Text(double v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Builds the group's circuit: V on node 1, r[0] to node 2, the first
// inductor from node 2 to ground; inductor j >= 1 and r[j] from node 2 + j to
// ground. The inductors form their ring in order; cell 3 + q - 1 holds the
// coefficient with the inductor q steps along. Returns the inductors.
std::vector<int> BuildGroup(BenchCircuit &c, const Group &g, bool ring = true) {
    const size_t n = g.l.size();
    c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, Text(kAmp)}, {4, Text(kFreq)}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, Text(g.r[0])}}, 1, 2);
    std::vector<int> inductors;
    for (size_t j = 0; j < n; ++j) {
        const int node = static_cast<int>(2 + j);
        Cells cells{{0, Text(g.l[j])}};
        if (ring) {
            cells.push_back({1, u"L"});  // any name: the offsets are set below, as the engine would
            for (size_t q = 1; q < n; ++q) cells.push_back({static_cast<int>(3 + q - 1), Text(g.k[j][(j + q) % n])});
        }
        inductors.push_back(c.Add(WORLD_ID_INDUCTOR, cells, node, 0));
        if (j > 0) c.Add(WORLD_ID_RESISTOR, {{0, Text(g.r[j])}}, node, 0);
    }
    if (ring)
        for (size_t j = 0; j < n; ++j) c.ControlledBy(inductors[j], inductors[(j + 1) % n]);
    c.Probe(static_cast<int>(n + 1), 0);
    c.Add(KAN_BASE_COMPO_ID, {}, 0);
    return inductors;
}

Group Pair(double l1, double l2, double k, double r1, double r2) {
    return {{l1, l2}, {r1, r2}, {{0, k}, {k, 0}}};
}

struct Case {
    const char *name;
    Group g;
};

class CoupledGroup : public ::testing::TestWithParam<Case> {};

// Every inductor's current at every point within what the error control's
// tolerances let the integration drift from the exact solution, over five
// periods: an uncoupled RL loop of the first case's primary strays by 0.8 %
// of its peak at the default RELTOL, the coupled ones as much; a wrong sign
// or size of M strays by tens of percent.
TEST_P(CoupledGroup, FollowsTheExactCurrents) {
    const Group &g = GetParam().g;
    BenchCircuit c;
    c.dt = 1e-3;  // 16 points a period of 1 kHz
    c.maxSub = 256;
    const std::vector<int> inductors = BuildGroup(c, g);
    ASSERT_TRUE(c.Build()) << c.why;
    double peak = 0, worst = 0;
    Exact exact(g);
    for (int point = 1; point <= 80; ++point) {
        ASSERT_TRUE(c.Step()) << c.why;
        const std::vector<double> &x = exact.At(c.Time());
        for (size_t j = 0; j < inductors.size(); ++j) {
            peak = std::fmax(peak, std::fabs(x[j]));
            worst = std::fmax(worst, std::fabs(c.Current(inductors[j]) - x[j]));
        }
    }
    EXPECT_LT(worst, 1.5e-2 * peak) << "peak " << peak;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, CoupledGroup,
    ::testing::Values(Case{"transformer", Pair(10e-3, 2.5e-3, 0.95, 10, 50)},
                      Case{"inverted_winding", Pair(10e-3, 40e-3, -0.8, 10, 200)},
                      // Three windings, the outer two coupled only through the middle one.
                      Case{"chain_of_three",
                           {{10e-3, 5e-3, 20e-3}, {10, 30, 100}, {{0, 0.6, 0}, {0.6, 0, 0.7}, {0, 0.7, 0}}}},
                      Case{"three_on_one_core",
                           {{10e-3, 2.5e-3, 2.5e-3}, {5, 20, 40}, {{0, 0.9, 0.9}, {0.9, 0, 0.85}, {0.9, 0.85, 0}}}}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// k = 1: an ideal transformer. The secondary's voltage is the primary's times
// sqrt(L2 / L1) at every sub-step whatever the load, as the integration rule
// is linear in the fluxes and both start at zero.
TEST(Coupled, IdealTransformerStepsTheVoltageDownExactly) {
    BenchCircuit c;
    c.dt = 1e-3;
    c.maxSub = 256;
    // The primary straight across the source: its resistor is a short.
    c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, Text(kAmp)}, {4, Text(kFreq)}}, 1, 0);
    const int lp = c.Add(WORLD_ID_INDUCTOR, {{0, u"10m"}, {1, u"L2"}, {3, u"1"}}, 1, 0);
    const int ls = c.Add(WORLD_ID_INDUCTOR, {{0, u"2.5m"}, {1, u"L1"}, {3, u"1"}}, 2, 0);
    const int load = c.Add(WORLD_ID_RESISTOR, {{0, u"100"}}, 2, 0);
    c.ControlledBy(lp, ls);
    c.ControlledBy(ls, lp);
    c.Probe(2, 0);
    c.Add(KAN_BASE_COMPO_ID, {}, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int point = 1; point <= 48; ++point) {
        ASSERT_TRUE(c.Step()) << c.why;
        const double v1 = kAmp * std::sin(2 * kPi * kFreq * c.Time());
        EXPECT_NEAR(c.Voltage(ls), 0.5 * v1, 1e-9 * kAmp) << "t " << c.Time();
        EXPECT_NEAR(c.Current(load), -c.Current(ls), 1e-12);
    }
}

// k = 0 in every cell: the ring is there but couples nothing, and each
// inductor's current is, to the bit, what it is without any coupling.
TEST(Coupled, ZeroCouplingIsTheUncoupledCircuit) {
    const Group g = Pair(10e-3, 2.5e-3, 0.0, 10, 50);
    BenchCircuit coupled, plain;
    for (BenchCircuit *c : {&coupled, &plain}) {
        c->dt = 1e-3;
        c->maxSub = 256;
    }
    const std::vector<int> a = BuildGroup(coupled, g, true), b = BuildGroup(plain, g, false);
    ASSERT_TRUE(coupled.Build()) << coupled.why;
    ASSERT_TRUE(plain.Build()) << plain.why;
    for (int point = 1; point <= 32; ++point) {
        ASSERT_TRUE(coupled.Step()) << coupled.why;
        ASSERT_TRUE(plain.Step()) << plain.why;
        EXPECT_EQ(coupled.Current(a[0]), plain.Current(b[0]));
        EXPECT_EQ(coupled.Current(a[1]), 0.0);
    }
    EXPECT_EQ(coupled.NewtonCalls(), plain.NewtonCalls());
}

// What the inductor refuses: a coefficient beyond 1, coefficients without a
// ring, and a ring that does not lead back to an inductor.
TEST(Coupled, RefusesBadCellsAndABrokenRing) {
    {
        BenchCircuit c;
        c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
        c.Add(WORLD_ID_INDUCTOR, {{0, u"1m"}, {1, u"L2"}, {3, u"1.01"}}, 1, 0);
        c.Probe(1, 0);
        c.Add(KAN_BASE_COMPO_ID, {}, 0);
        EXPECT_FALSE(c.Build());
    }
    {
        BenchCircuit c;
        c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
        c.Add(WORLD_ID_INDUCTOR, {{0, u"1m"}, {3, u"0.5"}}, 1, 0);
        c.Probe(1, 0);
        c.Add(KAN_BASE_COMPO_ID, {}, 0);
        EXPECT_FALSE(c.Build());
    }
    {
        // The ring's next part is a resistor: the inductor cannot be evaluated.
        BenchCircuit c;
        c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
        const int r = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
        const int l = c.Add(WORLD_ID_INDUCTOR, {{0, u"1m"}, {1, u"R1"}, {3, u"0.5"}}, 2, 0);
        c.ControlledBy(l, r);
        c.Probe(2, 0);
        c.Add(KAN_BASE_COMPO_ID, {}, 0);
        ASSERT_TRUE(c.Build()) << c.why;
        EXPECT_FALSE(c.Step());
    }
}

}  // namespace
}  // namespace refnum

namespace refnum {
namespace {

// 1 V DC into five sections of 10 uH and 2.5 nF, each inductor coupled with
// its neighbours (k = 0.2), 1 ohm in series and 10 kohm at the end: modes
// near 1 MHz that settle in microseconds to 10k / 10001 V, watched at 1 and
// 10 ms per division. The trapezoidal rule alone turns those modes over at
// every sub-step; a coupled flux whose points see-saw is damped by backward
// Euler as an uncoupled one is, its mutual terms rebuilt from its state.
struct LadderCase {
    const char *name;
    double dt;
    bool linear;
};

class CoupledLadder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(CoupledLadder, SettlesWithoutSeeSaw) {
    BenchCircuit c;
    c.dt = GetParam().dt;
    c.linear = GetParam().linear;
    c.maxSub = 256;
    c.Add(WORLD_ID_VSOURCE, {{0, u"DC"}, {2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1"}}, 1, 2);
    std::vector<int> inductors;
    for (int k = 0; k < 5; ++k) {
        Cells cells{{0, u"10u"}, {1, u"L"}};
        if (k < 4) cells.push_back({WORLD_CELL_COUPLING, u"0.2"});          // the next one
        if (k > 0) cells.push_back({WORLD_CELL_COUPLING + 3, u"0.2"});      // four along: the one before
        inductors.push_back(c.Add(WORLD_ID_INDUCTOR, cells, 2 + k, 3 + k));
        c.Add(WORLD_ID_CAPACITOR, {{0, u"2.5n"}}, 3 + k, 0);
    }
    for (int k = 0; k < 5; ++k) c.ControlledBy(inductors[static_cast<size_t>(k)], inductors[static_cast<size_t>((k + 1) % 5)]);
    const int load = c.Add(WORLD_ID_RESISTOR, {{0, u"10k"}}, 7, 0);
    c.Probe(7, 0);
    c.Add(KAN_BASE_COMPO_ID, {}, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const double exact = 1e4 / 10001;
    double worst = 0;
    for (int n = 1; n <= 159; ++n) {
        ASSERT_TRUE(c.Step()) << c.why;
        if (c.Time() > 1e-3 * (1 + 1e-9)) worst = std::fmax(worst, std::fabs(c.Voltage(load) / exact - 1));
    }
    // Damped: 2e-8 at both time bases. Left trapezoidal, the coupled rows
    // see-saw to 7.5e-7 at 1 ms (in six times the Newton calls) and 4e-5 at 10 ms.
    EXPECT_LT(worst, 2e-7);
}

INSTANTIATE_TEST_SUITE_P(TimeBases, CoupledLadder,
                         ::testing::Values(LadderCase{"OneMillisecond", 1e-3, false},
                                           LadderCase{"TenMilliseconds", 1e-2, false},
                                           LadderCase{"TenMillisecondsLinearPath", 1e-2, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace refnum
