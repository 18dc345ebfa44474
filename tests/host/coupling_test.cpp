// SPDX-License-Identifier: GPL-3.0-or-later
// K lines: what the reader takes and refuses, and how the coupled
// inductors' cells name their ring and their coefficients.
#include "netlist.hpp"
#include "world_builder.hpp"

#include <world.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Two inductors, a resistor and the K line under test at line 5.
std::string WithCoupling(const std::string &k) {
    return "title\n"
           "V1 in 0 SIN(0 1 1k)\n"
           "L1 in 0 1m\n"
           "L2 out 0 4m\n" +
           k + "\nR1 out 0 1k\n*@scope S1 out 0\n.end\n";
}

struct BadCoupling {
    const char *name;
    std::string line;     // at line 5, or from it on
    std::string message;  // the one error, with its file and line
};

class BadCouplings : public ::testing::TestWithParam<BadCoupling> {};

TEST_P(BadCouplings, ReportFileLineMessage) {
    std::vector<std::string> errors;
    ParseNetlist(WithCoupling(GetParam().line), "t.cir", errors);
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0] + (errors.size() > 1 ? " / " + errors[1] : ""));
    EXPECT_EQ(errors[0], GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, BadCouplings,
    ::testing::Values(
        BadCoupling{"BeyondOne", "K1 L1 L2 1.001", "t.cir:5: coupling 'K1': coupling coefficient 1.001 is outside -1 to 1"},
        BadCoupling{"BelowMinusOne", "K1 L1 L2 -2", "t.cir:5: coupling 'K1': coupling coefficient -2 is outside -1 to 1"},
        BadCoupling{"NoCoefficient", "K1 L1 L2", "t.cir:5: coupling 'K1': value missing"},
        BadCoupling{"BadCoefficient", "K1 L1 L2 high", "t.cir:5: coupling 'K1': bad value 'high'"},
        BadCoupling{"OneInductor", "K1 L1", "t.cir:5: coupling 'K1' needs two inductors and a coupling coefficient"},
        BadCoupling{"Extra", "K1 L1 L2 0.5 0.7", "t.cir:5: coupling 'K1': unexpected '0.7'"},
        BadCoupling{"Missing", "K1 L1 L3 0.5", "t.cir:5: coupling 'K1': inductor 'l3' not found"},
        BadCoupling{"NotAnInductor", "K1 L1 R1 0.5", "t.cir:5: coupling 'K1': 'R1' is not an inductor"},
        BadCoupling{"Itself", "K1 L1 l1 0.5", "t.cir:5: coupling 'K1': an inductor cannot be coupled with itself"},
        BadCoupling{"PairTwice", "K1 L1 L2 0.5\nK2 L2 L1 0.3",
                    "t.cir:6: coupling 'K2': 'l2' and 'l1' are coupled already (line 5)"},
        BadCoupling{"NameTwice", "K1 L1 L2 0.5\nk1 L1 L2 0.3", "t.cir:6: coupling 'k1' defined twice (first on line 5)"},
        // An instance's inductors are its own: the top level cannot reach into them.
        BadCoupling{"IntoAnInstance", "K1 L1 x1.la 0.5\n.subckt t a\nLa a 0 1m\nRa a 0 1k\n.ends\nX1 in t",
                    "t.cir:5: coupling 'K1': inductor 'X1.La' is not of the coupling's own circuit or subcircuit "
                    "instance"},
        BadCoupling{"OutOfTheInstance", ".subckt t a\nLa a 0 1m\nK1 La L1 0.5\n.ends\nX1 in t",
                    "t.cir:7: coupling 'X1.K1': inductor 'x1.l1' not found"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Reader, CouplingsAsSpiceReadsThem) {
    std::vector<std::string> errors;
    const Netlist net = ParseNetlist(WithCoupling("K1 L1 L2 1\n"
                                                  ".param kk=0.25\n"
                                                  ".subckt tr p s\nLp p 0 1m\nLs s 0 1m\nKt Lp Ls {-2*kk}\n.ends\n"
                                                  "X1 in out tr\nX2 in out tr"),
                                     "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(net.couplings.size(), 3u);
    EXPECT_EQ(net.couplings[0].name, "K1");
    EXPECT_EQ(net.couplings[0].first, "l1");
    EXPECT_EQ(net.couplings[0].second, "l2");
    EXPECT_EQ(net.couplings[0].k, 1.0);  // k = 1 is allowed, as ngspice allows it
    EXPECT_EQ(net.couplings[0].line, 5);
    // Each instance couples its own pair.
    EXPECT_EQ(net.couplings[1].name, "X1.Kt");
    EXPECT_EQ(net.couplings[1].first, "x1.lp");
    EXPECT_EQ(net.couplings[1].second, "x1.ls");
    EXPECT_EQ(net.couplings[1].k, -0.5);
    EXPECT_EQ(net.couplings[2].first, "x2.lp");
}

// The builder's cells: each inductor names the next of its group's ring
// (netlist order) and holds its coefficients with the inductors 1, 2, ...
// steps along it; an inductor of no K line is as before.
TEST(Builder, CoupledInductorsFormARing) {
    std::vector<std::string> errors;
    const Netlist net = ParseNetlist("ring\nV1 a 0 SIN(0 1 1k)\nRa a b 1\nL1 b 0 1m\nL2 c 0 1m\nL3 d 0 1m\n"
                                     "L4 e 0 1m\nRc c 0 1k\nRd d 0 1k\nRe e 0 1k\n"
                                     "K2 L3 L2 0.5\nK1 L1 L2 0.9\n*@scope S1 c 0\n.end\n",
                                     "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    CircuitArrays arrays;
    ASSERT_TRUE(BuildComponents(net, arrays, errors)) << errors[0];
    auto cell = [&](int component, int k) {
        std::u16string s;
        for (int i = 0; i < KAN_CELL_LEN && arrays.components[component].ADonne[k][i] != 0; ++i)
            s += arrays.components[component].ADonne[k][i];
        return s;
    };
    // Components 2, 3, 4: L1, L2, L3; the ring L1 -> L2 -> L3 -> L1.
    EXPECT_EQ(cell(2, WORLD_CELL_REF), u"L2");
    EXPECT_EQ(cell(3, WORLD_CELL_REF), u"L3");
    EXPECT_EQ(cell(4, WORLD_CELL_REF), u"L1");
    EXPECT_EQ(cell(2, WORLD_CELL_COUPLING), u"0.9");      // L2, one step along
    EXPECT_EQ(cell(2, WORLD_CELL_COUPLING + 1), u"");     // L3, not coupled to L1
    EXPECT_EQ(cell(3, WORLD_CELL_COUPLING), u"0.5");      // L3
    EXPECT_EQ(cell(3, WORLD_CELL_COUPLING + 1), u"0.9");  // L1
    EXPECT_EQ(cell(4, WORLD_CELL_COUPLING), u"");         // L1
    EXPECT_EQ(cell(4, WORLD_CELL_COUPLING + 1), u"0.5");  // L2
    EXPECT_EQ(cell(5, WORLD_CELL_REF), u"");              // L4
    world::FreeArray(arrays.components);
}

TEST(Builder, RefusesAGroupBeyondItsLimit) {
    std::string text = "group\nV1 a 0 SIN(0 1 1k)\nRa a b 1\n";
    // Appended piece by piece: GCC 12 at -O3 takes "x" + std::to_string(n) for an overlap (-Wrestrict).
    for (int n = 1; n <= WORLD_COUPLED_MOST + 1; ++n) {
        const std::string k = std::to_string(n);
        text.append("L").append(k).append(" n").append(k).append(" 0 1m\nR").append(k).append(" n").append(k).append(
            " b 1k\n");
    }
    for (int n = 2; n <= WORLD_COUPLED_MOST + 1; ++n) {
        const std::string k = std::to_string(n);
        text.append("K").append(k).append(" L1 L").append(k).append(" 0.1\n");
    }
    text += "*@scope S1 b 0\n.end\n";
    std::vector<std::string> errors;
    const Netlist net = ParseNetlist(text, "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    CircuitArrays arrays;
    EXPECT_FALSE(BuildComponents(net, arrays, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "t.cir:4: inductor 'L1' is one of 10 coupled inductors (K lines join at most 9 into one group)");
}

}  // namespace
}  // namespace host
