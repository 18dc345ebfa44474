// SPDX-License-Identifier: GPL-3.0-or-later
// M cards and NMOS/PMOS models: what the reader makes of good ones, and
// every bad one as file:line: message.
#include "netlist.hpp"

#include <world.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace host {
namespace {

// A supply and a load around the lines under test, which start at line 4.
std::string Around(const std::string &lines) {
    return "title\nVDD vdd 0 5\nRD vdd d 1k\n" + lines + "\n*@scope S1 d 0\n.end\n";
}

TEST(MosfetReader, ReadsCardsAndModels) {
    std::vector<std::string> errors;
    // M1 gives most geometry values, M2 gives none, and M9 sits in a subcircuit. The models are
    // defined after the cards that use them, so the reader has to resolve names once it has seen
    // the whole text.
    const Netlist n = ParseNetlist(Around("M1 d g 0 0 nch L=2u W=10u AD=20p AS=20p PD=24u PS=24u NRD=1 M=2\n"
                                          "M2 d g vdd vdd PCH OFF\n"
                                          "VG g 0 1\n"
                                          ".model nch NMOS(LEVEL=1 VTO=0.7 KP=110u U0=500 TOX=20n KF=1e-25)\n"
                                          ".model pch pmos VT0=-0.8 LAMBDA=0.05\n"
                                          ".model n3 NMOS(LEVEL=3 NSUB=1e16 VMAX=1e5 KAPPA=0.3 ETA=0.05 THETA=0.1)\n"
                                          "X1 d g inv\n"
                                          ".subckt inv o i\nM9 o i 0 0 nch\n.ends"),
                                   "t.cir", errors);
    // The message is evaluated only when the assertion fails, so errors[0] is not touched while
    // the vector is empty.
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_TRUE(n.warnings.empty()) << n.warnings[0];
    // VDD, RD, M1, M2, VG and the expanded X1.M9 make six. The X1 call itself leaves no element,
    // and the indices below rely on this order.
    ASSERT_EQ(n.elements.size(), 6u);
    const Element &m1 = n.elements[2], &m2 = n.elements[3], &m9 = n.elements[5];
    EXPECT_EQ(m1.kind, ElementKind::Mosfet);
    // Nodes keep the order of the card: drain, gate, source, bulk.
    EXPECT_EQ(m1.nodes, (std::vector<std::string>{"d", "g", "0", "0"}));
    // The vector has a slot for every instance parameter, given or not, so a fixed index can be
    // used for each below.
    ASSERT_EQ(m1.geometry.size(), size_t{kMosInstanceParams});
    EXPECT_DOUBLE_EQ(m1.geometry[0], 2e-6);   // L
    EXPECT_DOUBLE_EQ(m1.geometry[1], 10e-6);  // W
    EXPECT_DOUBLE_EQ(m1.geometry[5], 24e-6);  // PS
    EXPECT_EQ(m1.geometry[6], 2);      // M
    // NaN marks a parameter that was not given. It compares unequal even to itself, so isnan is
    // the way to test for it.
    EXPECT_TRUE(std::isnan(m2.geometry[0])) << "L not given: the part's default";
    // The card says PCH and the model pch; names are folded to lower case, so the two meet.
    EXPECT_EQ(m2.model, "pch");
    // An element inside a subcircuit is named after its instance, with the spelling of both names
    // kept.
    EXPECT_EQ(m9.name, "X1.M9");
    const MosModel &nch = n.mosModels.at("nch"), &pch = n.mosModels.at("pch");
    // Instance parameters come out of the total, and what remains are the model's own values,
    // indexed from 0 with LEVEL first.
    ASSERT_EQ(nch.values.size(), size_t{WORLD_MOS_PARAMS - kMosInstanceParams});
    EXPECT_FALSE(nch.pmos);
    EXPECT_EQ(nch.values[0], 1);        // LEVEL
    EXPECT_EQ(nch.values[1], 0.7);      // VTO
    EXPECT_DOUBLE_EQ(nch.values[2], 110e-6);  // KP
    EXPECT_EQ(nch.values[24], 500);     // UO by its alias U0
    EXPECT_TRUE(std::isnan(nch.values[3])) << "GAMMA not given";
    // This model is written with a lower-case type and without parentheses, and both have to be
    // accepted.
    EXPECT_TRUE(pch.pmos);
    EXPECT_EQ(pch.values[1], -0.8);     // VTO by its alias VT0
    EXPECT_EQ(pch.values[5], 0.05);     // LAMBDA
    // No element uses n3, yet the model is kept and its values can be looked up.
    const MosModel &n3 = n.mosModels.at("n3");
    EXPECT_EQ(n3.values[0], 3);         // LEVEL
    EXPECT_EQ(n3.values[29], 1e5);      // VMAX
    EXPECT_EQ(n3.values[34], 0.3);      // KAPPA
}

// One row is one test: a name for the test, the faulty text, and the full message including its
// file and line.
struct BadMosfet {
    const char *name;
    std::string lines;    // from line 4; a refused model is also no model for the elements that name it
    std::string message;  // the one error
};

class MosfetBadLines : public ::testing::TestWithParam<BadMosfet> {};

TEST_P(MosfetBadLines, ReportFileLineMessage) {
    std::vector<std::string> errors;
    // The added lines give the gate a source and define nm and dm, so a transistor card fails only
    // for the fault in its row. The diode model dm is there for the row that names a model of the
    // wrong type.
    ParseNetlist(Around(GetParam().lines + "\nVG g 0 1\n.model nm NMOS\n.model dm D"), "t.cir", errors);
    // Exactly one error is required, so a fault must not set off follow-up errors. On failure the
    // first two messages are shown.
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0] + (errors.size() > 1 ? " / " + errors[1] : ""));
    EXPECT_EQ(errors[0], GetParam().message);
}

// The two doping rows belong together: 1.46e10 lies above the general limit of 1.45e10 but below
// the 1.467e10 of level 3, so it is refused there only because of its level. Each row's name
// becomes part of a test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cards, MosfetBadLines,
    ::testing::Values(
        BadMosfet{"NoModel", "M1 d g 0 0", "t.cir:4: element 'M1' needs four nodes and a model (M D G S B model)"},
        BadMosfet{"ThreeNodes", "M1 d g 0 nm", "t.cir:4: element 'M1' needs four nodes and a model (M D G S B model)"},
        BadMosfet{"UnknownModel", "M1 d g 0 0 nx", "t.cir:4: element 'M1': no MOSFET model 'nx'"},
        BadMosfet{"DiodeModel", "M1 d g 0 0 dm",
                  "t.cir:4: element 'M1': model 'dm' is of type D, not a MOSFET model (NMOS or PMOS)"},
        BadMosfet{"NegativeW", "M1 d g 0 0 nm W=-1u", "t.cir:4: element 'M1': W must be positive"},
        BadMosfet{"ZeroL", "M1 d g 0 0 nm L=0", "t.cir:4: element 'M1': L must be positive"},
        BadMosfet{"ZeroM", "M1 d g 0 0 nm M=0", "t.cir:4: element 'M1': M must be positive"},
        BadMosfet{"NegativeAd", "M1 d g 0 0 nm AD=-1p", "t.cir:4: element 'M1': AD must not be negative"},
        BadMosfet{"NegativeNrs", "M1 d g 0 0 nm NRS=-1", "t.cir:4: element 'M1': NRS must not be negative"},
        BadMosfet{"Extra", "M1 d g 0 0 nm 3", "t.cir:4: element 'M1': unexpected '3'"},
        BadMosfet{"NegativeKp", ".model mb NMOS(KP=-1u)", "t.cir:4: model 'mb': KP must not be negative"},
        BadMosfet{"NegativeTox", ".model mb NMOS(TOX=-1n)", "t.cir:4: model 'mb': TOX must not be negative"},
        BadMosfet{"ZeroPhi", ".model mb PMOS(PHI=0)", "t.cir:4: model 'mb': PHI must be positive"},
        BadMosfet{"NegativeGamma", ".model mb NMOS(GAMMA=-0.1)", "t.cir:4: model 'mb': GAMMA must not be negative"},
        BadMosfet{"MjOne", ".model mb NMOS(MJ=1)", "t.cir:4: model 'mb': MJ must lie in [0, 1)"},
        BadMosfet{"NegativeRd", ".model mb NMOS(RD=-1)", "t.cir:4: model 'mb': RD must not be negative"},
        BadMosfet{"LowDoping", ".model mb NMOS(NSUB=1e9)", "t.cir:4: model 'mb': NSUB must exceed 1.45e10 (cm^-3)"},
        BadMosfet{"LowDopingAtLevel3", ".model mb NMOS(LEVEL=3 NSUB=1.46e10)",
                  "t.cir:4: model 'mb': NSUB must exceed 1.467e+10 (cm^-3) at level 3"},
        BadMosfet{"Tpg", ".model mb NMOS(TPG=2)", "t.cir:4: model 'mb': TPG must be 1, -1 or 0"},
        BadMosfet{"Bsim", ".model mb NMOS(LEVEL=49 VTH0=0.5)",
                  "t.cir:4: model 'mb': level 49 is not supported (only 1, Shichman-Hodges, 2, "
                  "Grove-Frohman, and 3, the semi-empirical model)"},
        BadMosfet{"LevelFive", ".model mb PMOS(LEVEL=5)",
                  "t.cir:4: model 'mb': level 5 is not supported (only 1, Shichman-Hodges, 2, "
                  "Grove-Frohman, and 3, the semi-empirical model)"},
        BadMosfet{"HalfLevel", ".model mb NMOS(LEVEL=1.5)",
                  "t.cir:4: model 'mb': level 1.5 is not supported (only 1, Shichman-Hodges, 2, "
                  "Grove-Frohman, and 3, the semi-empirical model)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MosfetReader, WarnsWhatItLeavesOut) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist(Around("M1 d g 0 0 nm IC=1,2,0 FOO=3\nVG g 0 1\n"
                                          ".model nm NMOS(RD=10 RS=0 RSH=20 BAR=1)\n.temp 50"),
                                   "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    // Comparing whole vectors fixes the order too: the model's warnings come before the element's,
    // although its line is later. RS=0 draws no warning, while the nonzero RD and RSH do.
    EXPECT_EQ(n.warnings, (std::vector<std::string>{
                              "t.cir:6: warning: model 'nm': parameter RD is not modelled and is left out",
                              "t.cir:6: warning: model 'nm': parameter RSH is not modelled and is left out",
                              "t.cir:6: warning: model 'nm': parameter BAR ignored",
                              "t.cir:4: warning: element 'M1': IC is not used",
                              "t.cir:4: warning: element 'M1': parameter FOO ignored",
                              "t.cir:4: warning: element 'M1': taken at its nominal 27 degrees C, not at 50"}));
}

}  // namespace
}  // namespace host
