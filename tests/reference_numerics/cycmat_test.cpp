// SPDX-License-Identifier: GPL-3.0-or-later
// CycMat: a fundamental loop matrix of the incidence matrix's graph.
#include "modules.hpp"
#include "bench_circuit.hpp"
#include "dynarr.hpp"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace refnum {
namespace {

using Edges = std::vector<std::pair<int, int>>;  // (node of terminal 0, node of terminal 1)

// TA and TC as the engine sizes them: b rows of l + 1 and of b - l columns.
struct Matrices {
    TA a = nullptr, c = nullptr;
    int b, l;
    Matrices(const Edges &edges, int l_, int loopColumns) : b(static_cast<int>(edges.size())), l(l_) {
        a = world::NewArray<TI>(b);
        c = world::NewArray<TI>(b);
        for (int k = 0; k < b; ++k) {
            a[k] = world::NewArray<double>(l + 1);
            c[k] = world::NewArray<double>(loopColumns);
            a[k][edges[static_cast<size_t>(k)].first] += -1;
            a[k][edges[static_cast<size_t>(k)].second] += 1;
            for (int m = 0; m < loopColumns; ++m) c[k][m] = 7;  // must be overwritten
        }
    }
    ~Matrices() {
        for (int k = 0; k < world::Count(a); ++k) world::FreeArray(a[k]);
        for (int k = 0; k < world::Count(c); ++k) world::FreeArray(c[k]);
        world::FreeArray(a);
        world::FreeArray(c);
    }
    Eigen::MatrixXd Dense(TA m) const {
        const int cols = m == nullptr || world::Count(m) == 0 ? 0 : static_cast<int>(world::Count(m[0]));
        Eigen::MatrixXd out(b, cols);
        for (int k = 0; k < b; ++k)
            for (int j = 0; j < cols; ++j) out(k, j) = m[k][j];
        return out;
    }
};

// The loops CycLists gives for the graph, as the dense C they stand for;
// an empty matrix when it refuses.
Eigen::MatrixXd Lists(const Edges &edges, int l, int lastLoopShift = 0) {
    const int b = static_cast<int>(edges.size());
    int32_t *ends = world::NewArray<int32_t>(2 * b);
    for (int k = 0; k < b; ++k) {
        ends[2 * k] = edges[static_cast<size_t>(k)].first;
        ends[2 * k + 1] = edges[static_cast<size_t>(k)].second;
    }
    int32_t *start = world::NewArray<int32_t>(std::max(b - l + 1, 0)), *branches = nullptr;
    const bool ok =
        SharedMaths().cycLists(ends, b - 1, l - 1, b - l - 1 + lastLoopShift, &start, &branches) == 0;
    Eigen::MatrixXd c = ok ? Eigen::MatrixXd::Zero(b, b - l) : Eigen::MatrixXd();
    if (ok) {
        EXPECT_EQ(start[0], 0);
        EXPECT_EQ(start[b - l], world::Count(branches));
        for (int m = 0; m < b - l; ++m)
            for (int32_t e = start[m]; e < start[m + 1]; ++e) {
                const int32_t x = branches[e];
                c(x >= 0 ? x : -x - 1, m) = x >= 0 ? 1.0 : -1.0;
            }
    } else {
        EXPECT_EQ(branches, nullptr) << "nothing handed back from a refusal";
    }
    world::FreeArray(ends);
    world::FreeArray(start);
    world::FreeArray(branches);
    return c;
}

struct GraphCase {
    const char *name;
    int l;
    Edges edges;
};

class CycMatGraph : public ::testing::TestWithParam<GraphCase> {};

TEST_P(CycMatGraph, LoopsSatisfyKirchhoffAndAreIndependent) {
    const GraphCase &g = GetParam();
    const int b = static_cast<int>(g.edges.size());
    Matrices m(g.edges, g.l, b - g.l);
    ASSERT_EQ(SharedMaths().cycMat(&m.a, b - 1, g.l - 1, &m.c, b - g.l - 1), 0);
    const Eigen::MatrixXd a = m.Dense(m.a), c = m.Dense(m.c);
    // Checked in full, the ground column included.
    EXPECT_TRUE((a.transpose() * c).isZero(0)) << a.transpose() * c;
    EXPECT_EQ(c.cols(), b - g.l);
    if (c.cols() > 0) {
        EXPECT_EQ(Eigen::FullPivLU<Eigen::MatrixXd>(c).rank(), b - g.l);
        EXPECT_TRUE((c.array() == 0 || c.array() == 1 || c.array() == -1).all());
    }
    // CycLists: the very same loops as index lists.
    EXPECT_TRUE(Lists(g.edges, g.l) == c) << Lists(g.edges, g.l);
}

// A ring through nodes 0..l, branch k from node k to node k + 1: rows wide
// enough to be read in blocks, their entries at every position.
Edges Ring(int l) {
    Edges e;
    for (int k = 0; k < l; ++k) e.push_back({k, k + 1});
    e.push_back({l, 0});
    e.push_back({0, l / 2});
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, CycMatGraph,
    ::testing::Values(
        GraphCase{"WideRing", 29, Ring(29)},
        GraphCase{"SourceAndResistor", 1, {{1, 0}, {1, 0}}},
        GraphCase{"Divider", 2, {{1, 0}, {1, 2}, {2, 0}, {2, 0}}},
        GraphCase{"Bridge", 3, {{1, 0}, {1, 2}, {1, 3}, {2, 3}, {2, 0}, {3, 0}, {0, 2}}},
        GraphCase{"Ladder", 3, {{1, 0}, {1, 2}, {2, 0}, {2, 3}, {3, 0}, {3, 0}, {2, 1}}},
        GraphCase{"ReversedBranches", 2, {{0, 1}, {2, 1}, {0, 2}, {1, 2}}},
        GraphCase{"Tree", 3, {{1, 0}, {2, 1}, {0, 3}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CycMat, TreeGivesRowsWithoutColumns) {
    Matrices m({{1, 0}, {1, 2}}, 2, 0);
    EXPECT_EQ(SharedMaths().cycMat(&m.a, 1, 1, &m.c, -1), 0);
}

struct BadCase {
    const char *name;
    std::function<void(Matrices &, int32_t &lastBranch, int32_t &lastNode, int32_t &lastLoop)> spoil;
};

class CycMatRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(CycMatRefuses, InconsistentInput) {
    // The divider: b = 4, l = 2, two loops.
    Matrices m({{1, 0}, {1, 2}, {2, 0}, {2, 0}}, 2, 2);
    int32_t lastBranch = 3, lastNode = 1, lastLoop = 1;
    GetParam().spoil(m, lastBranch, lastNode, lastLoop);
    EXPECT_EQ(SharedMaths().cycMat(&m.a, lastBranch, lastNode, &m.c, lastLoop), 1);
    for (int k = 0; k < world::Count(m.c); ++k)
        for (int j = 0; j < world::Count(m.c[k]); ++j) EXPECT_EQ(m.c[k][j], 7) << "C written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CycMatRefuses,
    ::testing::Values(
        BadCase{"MoreBranchesThanRows", [](Matrices &, int32_t &b, int32_t &, int32_t &l) { ++b; ++l; }},
        BadCase{"MoreNodesThanColumns", [](Matrices &, int32_t &, int32_t &n, int32_t &l) { ++n; --l; }},
        BadCase{"LoopCountNotBMinusL", [](Matrices &, int32_t &, int32_t &, int32_t &l) { --l; }},
        BadCase{"NegativeCounts", [](Matrices &, int32_t &b, int32_t &n, int32_t &l) { b = -1; n = -5; l = 3; }},
        BadCase{"ShortRowOfA",
                [](Matrices &m, int32_t &, int32_t &, int32_t &) {
                    world::FreeArray(m.a[2]);
                    m.a[2] = world::NewArray<double>(2);
                }},
        BadCase{"ShortRowOfC",
                [](Matrices &m, int32_t &, int32_t &, int32_t &) {
                    world::FreeArray(m.c[3]);
                    m.c[3] = world::NewArray<double>(1);
                    m.c[3][0] = 7;
                }},
        BadCase{"RowWithTwoPlusOnes", [](Matrices &m, int32_t &, int32_t &, int32_t &) { m.a[1][1] = 1; }},
        BadCase{"RowOfZeros",
                [](Matrices &m, int32_t &, int32_t &, int32_t &) { m.a[0][0] = m.a[0][1] = 0; }}),
    [](const auto &info) { return std::string(info.param.name); });

// One entry of a wide row of A set: a value away from the ±1 entries,
// inside a block of zeros or in the row's tail.
struct WideEntry {
    const char *name;
    int row, column;
    double value;
    bool refused;
};

class CycMatWideRow : public ::testing::TestWithParam<WideEntry> {};

TEST_P(CycMatWideRow, EveryEntryIsRead) {
    const WideEntry &e = GetParam();
    const Edges edges = Ring(29);
    const int b = static_cast<int>(edges.size()), l = 29;
    Matrices m(edges, l, b - l);
    m.a[e.row][e.column] = e.value;
    // Left-overs in C that are zero in value only are zeroed too.
    m.c[4][1] = -0.0;
    EXPECT_EQ(SharedMaths().cycMat(&m.a, b - 1, l - 1, &m.c, b - l - 1), e.refused ? 1 : 0);
    for (int k = 0; k < b; ++k)
        for (int j = 0; j < b - l; ++j) {
            const double x = m.c[k][j];
            if (e.refused) EXPECT_TRUE(x == 7 || (k == 4 && j == 1)) << k << "," << j;
            else EXPECT_TRUE(x == 1 || x == -1 || (x == 0 && !std::signbit(x))) << k << "," << j << ": " << x;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CycMatWideRow,
    ::testing::Values(WideEntry{"StrayInZeroBlock", 3, 17, 0.5, true},
                      WideEntry{"StrayInTail", 3, 28, 1e-300, true},
                      WideEntry{"NaNInTail", 20, 29, std::nan(""), true},
                      WideEntry{"ThirdUnit", 10, 0, -1, true},
                      WideEntry{"NegativeZero", 3, 17, -0.0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CycMat, DisconnectedGraph) {
    // Two loops that share no node: b - l = 1 is not their loop count.
    Matrices m({{1, 0}, {1, 0}, {2, 3}, {2, 3}}, 3, 1);
    EXPECT_EQ(SharedMaths().cycMat(&m.a, 3, 2, &m.c, 0), 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.c[k][0], 7);
}

// What CycMat refuses CycLists refuses too: a graph in two parts, a branch
// with both ends at one node (a row of A with no -1 and no +1), a loop count
// that is not b - l.
TEST(CycLists, RefusesWhatCycMatRefuses) {
    EXPECT_EQ(Lists({{1, 0}, {1, 0}, {2, 3}, {2, 3}}, 3).size(), 0);
    EXPECT_EQ(Lists({{1, 1}, {1, 0}}, 1).size(), 0);
    EXPECT_EQ(Lists({{1, 0}, {1, 2}, {2, 0}, {2, 0}}, 2, -1).size(), 0);
    EXPECT_EQ(Lists({{1, 0}, {1, 3}}, 2).size(), 0) << "a node beyond the last";
    int32_t *start = nullptr, *branches = nullptr;
    EXPECT_EQ(SharedMaths().cycLists(nullptr, 0, 0, 0, &start, &branches), 1);
}

TEST(CycMat, NullMatrices) {
    EXPECT_EQ(SharedMaths().cycMat(nullptr, 0, 0, nullptr, 0), 1);
    TA empty = nullptr;
    EXPECT_EQ(SharedMaths().cycMat(&empty, 0, -1, &empty, 1), 1);
}

TEST(CycMat, LoopMatrixOfABenchCircuitIsConsistent) {
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    for (int n = 1; n < 30; ++n) {
        c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, n, n + 1);
        c.Add(WORLD_ID_CAPACITOR, {{0, u"1n"}}, n + 1, 0);
    }
    c.Probe(30, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    const int b = c.Block().j + 1, l = c.Block().l;
    Eigen::MatrixXd a(b, l + 1), loops(b, b - l);
    for (int k = 0; k < b; ++k) {
        for (int n = 0; n <= l; ++n) a(k, n) = c.Incidence()[k][n];
        for (int j = 0; j < b - l; ++j) loops(k, j) = c.LoopMatrix()[k][j];
    }
    EXPECT_TRUE((a.transpose() * loops).isZero(0));
}


// A large circuit's matrices are read through the kernel's page map: what
// was never written is passed over, what was written is still read (a stray
// value in A is refused, a left-over in C is cleared).
struct LargeCase {
    const char *name;
    bool strayInA, leftOverInC;
};

class CycMatLarge : public ::testing::TestWithParam<LargeCase> {};

TEST_P(CycMatLarge, ReadsWhatWasWritten) {
    // An RC ladder of 1200 sections: 2400 branches, 1200 nodes; A and C are
    // some 23 MB each, nearly all pages never written.
    const int sections = 1200, l = sections, b = 2 * sections;
    Edges edges;
    for (int k = 1; k <= sections; ++k) {
        edges.push_back({k - 1, k});  // the series branch
        edges.push_back({k, 0});      // the shunt branch
    }
    const int loops = b - l;
    TA a = world::NewArray<TI>(b), c = world::NewArray<TI>(b);
    for (int k = 0; k < b; ++k) {
        a[k] = world::NewArray<double>(l + 1);
        c[k] = world::NewArray<double>(loops);
        a[k][edges[static_cast<size_t>(k)].first] += -1;
        a[k][edges[static_cast<size_t>(k)].second] += 1;
    }
    const LargeCase &p = GetParam();
    if (p.strayInA) a[100][1100] = 0.25;
    if (p.leftOverInC) c[2000][900] = 7;
    const uint8_t result = SharedMaths().cycMat(&a, b - 1, l - 1, &c, loops - 1);
    EXPECT_EQ(result, p.strayInA ? 1 : 0);
    if (result == 0) {
        // Each loop closes at every node: the sum over its branches of the
        // incidence entries vanishes.
        std::map<std::pair<int, int>, double> sums;  // (loop, node)
        int entries = 0;
        for (int k = 0; k < b; ++k)
            for (int m = 0; m < loops; ++m) {
                const double x = c[k][m];
                if (x == 0) continue;
                ASSERT_TRUE(x == 1 || x == -1) << k << "," << m;
                ++entries;
                sums[{m, edges[static_cast<size_t>(k)].first}] -= x;
                sums[{m, edges[static_cast<size_t>(k)].second}] += x;
            }
        for (const auto &[key, sum] : sums) EXPECT_EQ(sum, 0) << "loop " << key.first << " node " << key.second;
        EXPECT_GE(entries, loops);
        EXPECT_EQ(c[2000][900] == 0 || c[2000][900] == 1 || c[2000][900] == -1, true);
    }
    for (int k = 0; k < b; ++k) {
        world::FreeArray(a[k]);
        world::FreeArray(c[k]);
    }
    world::FreeArray(a);
    world::FreeArray(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, CycMatLarge,
                         ::testing::Values(LargeCase{"Fresh", false, false}, LargeCase{"StrayInA", true, false},
                                           LargeCase{"LeftOverInC", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace refnum
