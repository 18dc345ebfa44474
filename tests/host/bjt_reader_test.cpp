// SPDX-License-Identifier: GPL-3.0-or-later
// Q cards and NPN/PNP models: what the reader makes of good ones, and every
// bad one as file:line: message.
#include "netlist.hpp"

#include <world.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// A supply and a load around the lines under test, which start at line 4.
std::string Around(const std::string &lines) {
    return "title\nVCC vcc 0 5\nRC vcc c 1k\n" + lines + "\n*@scope S1 c 0\n.end\n";
}

TEST(BjtReader, ReadsCardsAndModels) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist(Around("Q1 c b 0 qn\n"
                                          "Q2 c b 0 s qn 2\n"
                                          "Q3 c b 0 QP AREA=3 M=2 OFF\n"
                                          "RB vcc b 100k\n"
                                          "RS s 0 1k\n"
                                          ".model qn NPN(IS=2e-15 BF=150 VA=80 PE=0.7 XTB=1.5 KF=1e-16)\n"
                                          ".model qp PNP IS=3e-15 CCS=1p SUBS=1\n"
                                          "X1 c b amp\n"
                                          ".subckt amp o i\nQ9 o i 0 0 qn\n.ends"),
                                   "t.cir", errors);
    // The text after << is evaluated only when the check fails, so errors[0] is not touched while
    // the vector is empty.
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_TRUE(n.warnings.empty()) << n.warnings[0];
    // VCC, RC, Q1, Q2, Q3, RB and RS make seven, and the subcircuit's Q9 is the eighth. X1 itself
    // adds no element, and Q9 takes the last place, index 7.
    ASSERT_EQ(n.elements.size(), 8u);
    const Element &q1 = n.elements[2], &q2 = n.elements[3], &q3 = n.elements[4], &q9 = n.elements[7];
    EXPECT_EQ(q1.kind, ElementKind::Bjt);
    // A card with three nodes gets ground as its fourth, the substrate. Q2 names four, so its s is
    // taken as a node and the name after it as the model.
    EXPECT_EQ(q1.nodes, (std::vector<std::string>{"c", "b", "0", "0"}));
    EXPECT_EQ(q2.nodes, (std::vector<std::string>{"c", "b", "0", "s"}));
    EXPECT_EQ(q2.area, 2);
    EXPECT_EQ(q3.model, "qp");
    // AREA and M are multiplied into one factor: 3 times 2 gives 6.
    EXPECT_EQ(q3.area, 6);
    EXPECT_EQ(q9.name, "X1.Q9");
    // The ports o and i are replaced by the nodes on the X1 line, c and b, while ground stays 0
    // inside the subcircuit.
    EXPECT_EQ(q9.nodes, (std::vector<std::string>{"c", "b", "0", "0"}));
    const BjtModel &qn = n.bjtModels.at("qn"), &qp = n.bjtModels.at("qp");
    // The size is asserted first because the checks below index the vector by fixed positions, up
    // to 28.
    ASSERT_EQ(qn.values.size(), size_t{WORLD_BJT_PARAMS});
    EXPECT_FALSE(qn.pnp);
    EXPECT_EQ(qn.values[0], 2e-15);   // IS
    EXPECT_EQ(qn.values[1], 150);     // BF
    EXPECT_EQ(qn.values[2], 1);       // BR, ngspice's default
    EXPECT_EQ(qn.values[5], 80);      // VAF by its alias VA
    EXPECT_EQ(qn.values[14], 0.7);    // VJE by its alias PE
    EXPECT_EQ(qn.values[22], 0.5);    // FC
    EXPECT_EQ(qn.values[28], 1);      // an NPN is vertical
    EXPECT_TRUE(qp.pnp);
    EXPECT_EQ(qp.values[19], 1e-12);  // CJS by its alias CCS
    EXPECT_EQ(qp.values[28], 1);      // SUBS given; a PNP is lateral by default
    // The same PNP without SUBS yields -1, which shows that the 1 above came from the model line
    // and not from a default.
    EXPECT_EQ(ParseNetlist(Around("Q1 c b 0 qp\nRB vcc b 1k\n.model qp PNP"), "t.cir", errors).bjtModels.at("qp").values[28], -1);
    // The series resistances after SUBS: RB RBM IRB RC RE XCJC, RBM being RB unless given.
    const auto series = [&](const std::string &model) {
        // The model's text is the only thing that varies. The values belong to the local netlist,
        // so the slice is copied out before that netlist is destroyed; the end of the range is
        // exclusive, giving the six entries 29 to 34.
        const Netlist net = ParseNetlist(Around("Q1 c b 0 qs\nRB vcc b 1k\n" + model), "t.cir", errors);
        const std::vector<double> &v = net.bjtModels.at("qs").values;
        return std::vector<double>(v.begin() + 29, v.begin() + 35);
    };
    EXPECT_EQ(series(".model qs NPN"), (std::vector<double>{0, 0, 0, 0, 0, 1}));
    // RBM is not given here and follows RB to 100; the next case gives RBM=10 and keeps it apart
    // from RB.
    EXPECT_EQ(series(".model qs NPN(RB=100 RC=5 RE=2 XCJC=0.4)"), (std::vector<double>{100, 100, 0, 5, 2, 0.4}));
    EXPECT_EQ(series(".model qs NPN(RB=100 RBM=10 IRB=1m)"), (std::vector<double>{100, 10, 1e-3, 0, 0, 1}));
    EXPECT_TRUE(errors.empty()) << errors[0];
}

// One refused input and its exact report. The name becomes the suffix of the test's name, so it
// must be unique in the list and made of letters, digits or underscores.
struct BadBjt {
    const char *name;
    std::string lines;    // from line 4; a refused model is also no model for the elements that name it
    std::string message;  // the one error
};

class BjtBadLines : public ::testing::TestWithParam<BadBjt> {};

TEST_P(BjtBadLines, ReportFileLineMessage) {
    std::vector<std::string> errors;
    ParseNetlist(Around(GetParam().lines + "\nRB vcc b 100k\n.model qn NPN\n.model dm D"), "t.cir", errors);
    // Exactly one error is allowed, so a bad line must not set off further reports. The message
    // shows up to two errors and tests for an empty vector first, since it is also built when no
    // error came at all.
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0] + (errors.size() > 1 ? " / " + errors[1] : ""));
    EXPECT_EQ(errors[0], GetParam().message);
}

// The first six cases are faults on a card, the rest values a model refuses. MJE=1 checks that the
// upper end of its range is excluded, and the re=-2 case that a parameter typed in small letters
// is reported in capitals.
INSTANTIATE_TEST_SUITE_P(
    Cards, BjtBadLines,
    ::testing::Values(
        BadBjt{"NoModel", "Q1 c b 0", "t.cir:4: element 'Q1' needs three nodes and a model (Q C B E [S] model)"},
        BadBjt{"UnknownModel", "Q1 c b 0 qx", "t.cir:4: element 'Q1': no transistor model 'qx'"},
        BadBjt{"DiodeModel", "Q1 c b 0 dm",
               "t.cir:4: element 'Q1': model 'dm' is of type D, not a bipolar transistor model (NPN or PNP)"},
        BadBjt{"ZeroArea", "Q1 c b 0 qn 0", "t.cir:4: element 'Q1': AREA and M must be positive"},
        BadBjt{"UnknownParameter", "Q1 c b 0 qn W=1u", "t.cir:4: element 'Q1': unknown parameter 'W'"},
        BadBjt{"Extra", "Q1 c b 0 qn 2 3", "t.cir:4: element 'Q1': unexpected '3'"},
        BadBjt{"NegativeIs", ".model qb NPN(IS=-1e-15)", "t.cir:4: model 'qb': IS must be positive"},
        BadBjt{"ZeroBf", ".model qb NPN(BF=0)", "t.cir:4: model 'qb': BF must be positive"},
        BadBjt{"NegativeVaf", ".model qb PNP(VAF=-10)", "t.cir:4: model 'qb': VAF must not be negative"},
        BadBjt{"MjeOne", ".model qb NPN(MJE=1)", "t.cir:4: model 'qb': MJE must lie in [0, 1)"},
        BadBjt{"Level", ".model qb NPN(LEVEL=4)",
               "t.cir:4: model 'qb': level 4 is not supported (only 1, Gummel-Poon)"},
        BadBjt{"Subs", ".model qb NPN(SUBS=2)", "t.cir:4: model 'qb': SUBS must be 1 (vertical) or -1 (lateral)"},
        BadBjt{"NegativeRb", ".model qb NPN(RB=-1)", "t.cir:4: model 'qb': RB must not be negative"},
        BadBjt{"NegativeIrb", ".model qb NPN(RB=10 IRB=-1m)", "t.cir:4: model 'qb': IRB must not be negative"},
        BadBjt{"NegativeRe", ".model qb PNP(re=-2)", "t.cir:4: model 'qb': RE must not be negative"},
        BadBjt{"NegativePtf", ".model qb NPN(TF=1n PTF=-30)", "t.cir:4: model 'qb': PTF must not be negative"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BjtReader, WarnsWhatItLeavesOut) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist(Around("Q1 c b 0 qn IC=0.6,5\nRB vcc b 100k\n"
                                          ".model qn NPN(RB=10 RC=0 PTF=20 ISS=1f FOO=1)\n.temp 50"),
                                   "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    // Comparing whole vectors checks the order as well: the model's warnings come before the
    // element's, though the element stands on an earlier line. It also proves that RB, RC=0 and
    // PTF raise none.
    EXPECT_EQ(n.warnings, (std::vector<std::string>{
                              "t.cir:6: warning: model 'qn': parameter ISS is not modelled and is left out",
                              "t.cir:6: warning: model 'qn': parameter FOO ignored",
                              "t.cir:4: warning: element 'Q1': IC is not used (the run starts from rest)"}));
    // Its temperature and its excess phase are modelled: kept, not warned about.
    EXPECT_EQ(n.elements[2].temperature, 50);
    EXPECT_EQ(n.bjtModels.at("qn").ptf, 20);
}

}  // namespace
}  // namespace host
