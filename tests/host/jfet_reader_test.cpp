// SPDX-License-Identifier: GPL-3.0-or-later
// J cards and NJF/PJF models: what the reader makes of good ones, and every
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
    return "title\nVDD vdd 0 15\nRD vdd d 1k\n" + lines + "\n*@scope S1 d 0\n.end\n";
}

TEST(JfetReader, ReadsCardsAndModels) {
    std::vector<std::string> errors;
    // The cards stand before the models they name, and J9 names a model defined outside its
    // subcircuit: the reader has to resolve models after it has seen the whole text.
    const Netlist n = ParseNetlist(Around("J1 d g 0 jn\n"
                                          "J2 d g 0 jn 2 OFF\n"
                                          "J3 d g 0 JP AREA=3 M=2\n"
                                          "RG g 0 1meg\n"
                                          ".model jn NJF(VT0=-1.5 BETA=2m LAMBDA=0.02 RD=10 B=0.8 TCV=2m KF=1e-16)\n"
                                          ".model jp PJF IS=3e-14 CGS=2p FC=0.6 LEVEL=1\n"
                                          "X1 d g amp\n"
                                          ".subckt amp o i\nJ9 o i 0 jn\n.ends"),
                                   "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    // OFF, TCV, KF and LEVEL=1 are therefore taken without a word, unlike the unknown FOO in the
    // last test.
    EXPECT_TRUE(n.warnings.empty()) << n.warnings[0];
    // VDD, RD, J1, J2, J3, RG and X1.J9: the X card is replaced by what its subcircuit holds and
    // does not count itself.
    ASSERT_EQ(n.elements.size(), 7u);
    const Element &j1 = n.elements[2], &j2 = n.elements[3], &j3 = n.elements[4], &j9 = n.elements[6];
    EXPECT_EQ(j1.kind, ElementKind::Jfet);
    EXPECT_EQ(j1.nodes, (std::vector<std::string>{"d", "g", "0"}));
    EXPECT_EQ(j2.area, 2);
    // The card says JP and the model line jp: model names are stored in lower case.
    EXPECT_EQ(j3.model, "jp");
    // AREA and M are folded into one factor, 3 * 2 = 6.
    EXPECT_EQ(j3.area, 6);
    EXPECT_EQ(j9.name, "X1.J9");
    // The pins o and i become the caller's d and g, while node 0 stays the same ground inside the
    // subcircuit.
    EXPECT_EQ(j9.nodes, (std::vector<std::string>{"d", "g", "0"}));
    const JfetModel &jn = n.jfetModels.at("jn"), &jp = n.jfetModels.at("jp");
    ASSERT_EQ(jn.values.size(), size_t{WORLD_JFET_PARAMS});
    EXPECT_FALSE(jn.pchannel);
    // The values stand in a fixed order that the indices below rely on: VT0 (zero for the letter O
    // is accepted) first, BETA second, LAMBDA third, RD at 5, FC at 10 and B last. What the line
    // does not set holds its default, such as 0.5 for FC.
    EXPECT_EQ(jn.values, (std::vector<double>{-1.5, 2e-3, 0.02, 1e-14, 1, 10, 0, 0, 0, 1, 0.5, 0.8}));
    EXPECT_TRUE(jp.pchannel);
    // The threshold default is -2 for the P channel too; the polarity is told by pchannel alone
    // and not by a changed sign. The model line needs no parentheses.
    EXPECT_EQ(jp.values, (std::vector<double>{-2, 1e-4, 0, 3e-14, 1, 0, 0, 2e-12, 0, 1, 0.6, 1}));
}

struct BadJfet {
    const char *name;
    std::string lines;    // from line 4; a refused model is also no model for the elements that name it
    std::string message;  // the one error
};

class JfetBadLines : public ::testing::TestWithParam<BadJfet> {};

TEST_P(JfetBadLines, ReportFileLineMessage) {
    std::vector<std::string> errors;
    ParseNetlist(Around(GetParam().lines + "\nRG vdd g 100k\n.model jn NJF\n.model dm D"), "t.cir", errors);
    // Exactly one error: a bad line must not set off follow-up errors. On a failure the first two
    // are printed, with the sizes checked before they are indexed.
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0] + (errors.size() > 1 ? " / " + errors[1] : ""));
    EXPECT_EQ(errors[0], GetParam().message);
}

// The limits differ at zero: IS, N, PB, AREA and M refuse it, while for BETA, LAMBDA, RS, CGD and
// FC only negative values are reported. TailAtPinchOff needs all three of its settings: PB equal
// to VTO is refused there because B is 0.5 and not 1.
INSTANTIATE_TEST_SUITE_P(
    Cards, JfetBadLines,
    ::testing::Values(
        BadJfet{"NoModel", "J1 d g 0", "t.cir:4: element 'J1' needs three nodes and a model (J D G S model)"},
        BadJfet{"ModelAsParameter", "J1 d g 0 AREA=2", "t.cir:4: element 'J1' needs three nodes and a model (J D G S model)"},
        BadJfet{"UnknownModel", "J1 d g 0 jx", "t.cir:4: element 'J1': no JFET model 'jx'"},
        BadJfet{"DiodeModel", "J1 d g 0 dm", "t.cir:4: element 'J1': model 'dm' is of type D, not a JFET model (NJF or PJF)"},
        BadJfet{"ZeroArea", "J1 d g 0 jn 0", "t.cir:4: element 'J1': AREA and M must be positive"},
        BadJfet{"NegativeM", "J1 d g 0 jn M=-1", "t.cir:4: element 'J1': AREA and M must be positive"},
        BadJfet{"UnknownParameter", "J1 d g 0 jn W=1u", "t.cir:4: element 'J1': unknown parameter 'W'"},
        BadJfet{"Extra", "J1 d g 0 jn 2 3", "t.cir:4: element 'J1': unexpected '3'"},
        BadJfet{"NegativeIs", ".model jb NJF(IS=-1e-14)", "t.cir:4: model 'jb': IS must be positive"},
        BadJfet{"ZeroN", ".model jb NJF(N=0)", "t.cir:4: model 'jb': N must be positive"},
        BadJfet{"NegativeBeta", ".model jb PJF(BETA=-1m)", "t.cir:4: model 'jb': BETA must not be negative"},
        BadJfet{"NegativeLambda", ".model jb NJF(LAMBDA=-0.1)", "t.cir:4: model 'jb': LAMBDA must not be negative"},
        BadJfet{"NegativeRs", ".model jb NJF(RS=-5)", "t.cir:4: model 'jb': RS must not be negative"},
        BadJfet{"NegativeCgd", ".model jb NJF(CGD=-1p)", "t.cir:4: model 'jb': CGD must not be negative"},
        BadJfet{"ZeroPb", ".model jb NJF(PB=0)", "t.cir:4: model 'jb': PB must be positive"},
        BadJfet{"NegativeFc", ".model jb NJF(FC=-0.1)", "t.cir:4: model 'jb': FC must not be negative"},
        BadJfet{"TailAtPinchOff", ".model jb NJF(VTO=1 PB=1 B=0.5)",
                "t.cir:4: model 'jb': B other than 1 needs PB different from VTO"},
        BadJfet{"Level", ".model jb NJF(LEVEL=2)", "t.cir:4: model 'jb': level 2 is not supported (only 1)"},
        BadJfet{"NotAssigned", ".model jb NJF(VTO)", "t.cir:4: model 'jb': expected PARAM=VALUE at 'VTO'"},
        BadJfet{"BadValue", ".model jb NJF(VTO=x)", "t.cir:4: model 'jb' VTO: bad value 'x'"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JfetReader, WarnsWhatItLeavesOut) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist(Around("J1 d g 0 jn IC=5,-1\nRG vdd g 100k\n"
                                          ".model jn NJF(FC=0.99 FOO=1)\n.temp 50"),
                                   "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(n.warnings, (std::vector<std::string>{
                              "t.cir:6: warning: model 'jn': FC limited to 0.95",
                              "t.cir:6: warning: model 'jn': parameter FOO ignored",
                              "t.cir:4: warning: element 'J1': IC is not used (the run starts from rest or its operating point)",
                              "t.cir:4: warning: element 'J1': taken at its nominal 27 degrees C, not at 50"}));
    // An FC that is too high is lowered and the model kept, whereas a negative one is an error.
    // Index 10 is FC's place in the values.
    EXPECT_EQ(n.jfetModels.at("jn").values[10], 0.95);
}

}  // namespace
}  // namespace host
