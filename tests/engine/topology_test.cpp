// SPDX-License-Identifier: GPL-3.0-or-later
// Topology analysis: the cases that decide which branches are measured, how
// nodes are numbered and which branches are active.
#include "fixture.hpp"

namespace kantelor::test {
namespace {

class Topology : public StagedTest {
protected:
    // Assembly and topology; returns the topology's result.
    bool Analyse(Drawing& d) {
        EXPECT_TRUE(Stage(d).Assemble());
        return run->AnalyseTopology();
    }
    int Indice(int b) const { return run->PR[b].Indice; }
    std::pair<int, int> Nodes(int b) const { return {run->Gest[b].Sommet[0], run->Gest[b].Sommet[1]}; }
    bool InCircuit(int b) const { return run->Gest[b].Circuit == 1; }
};

TEST_F(Topology, ThreeBranchExample) {
    Drawing d;
    d.StandardModules(parts);
    ThreeBranch(d);
    ASSERT_TRUE(Analyse(d));
    for (int b = 0; b < 3; ++b) { EXPECT_TRUE(InCircuit(b)); }
    EXPECT_EQ(d.record->l, 1);
    EXPECT_EQ(d.record->JCompo, 0);
    EXPECT_EQ(Nodes(0), std::make_pair(1, 0));
    EXPECT_EQ(Nodes(1), std::make_pair(1, 0));
    EXPECT_EQ(Nodes(2).first, 0);
    EXPECT_EQ(Indice(0), 0);
    EXPECT_EQ(Indice(1), 1);
    EXPECT_EQ(Indice(2), -1);
    EXPECT_EQ(run->LastIndex, 1);
    EXPECT_FALSE(run->Gest[0].ZeroPot);
    EXPECT_TRUE(run->Gest[2].ZeroPot);
}

struct FailureCase {
    const char* name;
    std::function<void(Drawing&)> build;
    uint16_t message;  // 0 = passes
};

std::vector<FailureCase> FailureCases() {
    return {
        {"GroundOnlyOutsideCircuit",
         [](Drawing& d) {
             const int ins = d.Add(kInsType, 1, u"I");
             const int r = d.Add(kRType, 1, u"R");
             d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);  // not wired
             d.Wire(ins, 0, r, 0);
             d.Wire(ins, 1, r, 1);
         },
         KAN_MSG_NO_GROUND},
        {"UnresolvedDependentInCircuit",
         [](Drawing& d) {
             ThreeBranch(d);
             const int dep = d.Add(kRType, 5, u"D", 2, u"Q9");
             d.Wire(dep, 0, 0, 0, false);
             d.Wire(dep, 1, 2, 0, false);
         },
         KAN_MSG_UNKNOWN_DEPENDENT},
        {"UnresolvedDependentOutsideCircuit",
         [](Drawing& d) {
             ThreeBranch(d);
             d.Add(kRType, 5, u"D", 2, u"Q9");
         },
         0},
        {"UnwiredTerminalInCircuit",
         [](Drawing& d) {
             ThreeBranch(d);
             const int r = d.Add(kRType, 5, u"R");
             d.Wire(0, 0, r, 0, false);  // the instrument's pin 0 now leads to r only; r's pin 1 is unwired
         },
         KAN_MSG_BAD_NODE},
        {"LinkedToButNoLinkOfItsOwn",
         [](Drawing& d) {
             ThreeBranch(d);
             const int r = d.Add(kRType, 5, u"R");
             d.Wire(r, 0, 0, 0, false);
             d.Wire(2, 0, r, 1, false);  // the ground points at r/1 but r/1 has no link
         },
         KAN_MSG_BAD_NODE},
        {"UnwiredTerminalOutsideCircuit", [](Drawing& d) {
             ThreeBranch(d);
             d.Add(kRType, 5, u"R");
         },
         0},
        {"SameComponentBranchJoinsCircuit",
         [](Drawing& d) {
             ThreeBranch(d);
             const int m = d.Add(kRType, 5, u"M", 2, u"", u"2");  // its second branch gets no links
             d.Wire(m, 0, 0, 0, false);
             d.Wire(m, 1, 2, 0, false);
         },
         KAN_MSG_BAD_NODE},
        {"DependentOfCircuitComponentStaysOut",
         [](Drawing& d) {
             ThreeBranch(d);
             d.Add(kRType, 5, u"D", 2, u"R1");  // controlled by the resistor, but unwired: not measured
         },
         0},
    };
}

class TopologyFailure : public Topology, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TopologyFailure, ReportsTheFirstFailure) {
    Drawing d;
    d.StandardModules(parts);
    GetParam().build(d);
    const bool ok = Analyse(d);
    if (GetParam().message == 0) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(link->Ended().empty());
    } else {
        EXPECT_FALSE(ok);
        ASSERT_EQ(link->Ended().size(), 1u);
        EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:" + plugin::Msg(GetParam().message)});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TopologyFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Topology, ProbeOnOneNodeIsInactive) {
    Drawing d;
    d.StandardModules(parts);
    const int ins = d.Add(kInsType, 1, u"I");
    const int r = d.Add(kRType, 1, u"R");
    const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    d.Wire(ins, 0, g, 0, false);
    d.Wire(ins, 1, g, 0, false);
    d.Wire(r, 0, g, 0, false);
    d.Wire(r, 1, ins, 0, false);
    d.Wire(g, 0, r, 0, false);
    // Everything sits on ground (the set-up then reports that no branch is active).
    ASSERT_TRUE(Analyse(d));
    EXPECT_EQ(Indice(0), -1);
    EXPECT_TRUE(run->Gest[0].ZeroPot);
}

TEST_F(Topology, OneTerminalBranchOffGroundIsActive) {
    Drawing d;
    d.StandardModules(parts);
    ThreeBranch(d);
    const int x = d.Add(kXType, 1, u"X", 1);
    d.Wire(x, 0, 1, 0, false);
    ASSERT_TRUE(Analyse(d));
    EXPECT_EQ(Nodes(3), std::make_pair(1, 0));
    EXPECT_EQ(Indice(3), 2);
}

// Components: 0 I, 1 R2 (pins wired together), 2 R1, 3 ground, 4 a dependent
// controlled by R2, 5 R3. R2 joins the circuit only through the dependent's
// controlling edge; its node touches no active branch and is merged into
// ground, and the node above it moves down.
TEST_F(Topology, FloatingNodeMergedThroughControllingEdge) {
    Drawing d;
    d.StandardModules(parts);
    const int ins = d.Add(kInsType, 1, u"I");
    const int r2 = d.Add(kRType, 2, u"R");
    const int r1 = d.Add(kRType, 1, u"R");
    const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    const int dep = d.Add(kRType, 9, u"D", 2, u"R2");
    const int r3 = d.Add(kRType, 3, u"R");
    d.Wire(ins, 0, r1, 0);
    d.Wire(r1, 1, r3, 0);
    d.Wire(r3, 1, g, 0, false);
    d.Wire(ins, 1, g, 0, false);
    d.Wire(dep, 0, ins, 0, false);
    d.Wire(dep, 1, g, 0, false);
    d.Wire(r2, 0, r2, 1, false);
    d.Wire(r2, 1, r2, 0, false);
    const int out = d.Add(kRType, 4, u"R");  // outside the circuit
    ASSERT_TRUE(Analyse(d));
    EXPECT_FALSE(InCircuit(out));
    EXPECT_EQ(Nodes(out), std::make_pair(9998, 9998)) << "every branch's terminals are renumbered";
    EXPECT_TRUE(InCircuit(r2));
    EXPECT_EQ(d.record->l, 2) << "three nodes numbered, one merged";
    EXPECT_EQ(Nodes(r2), std::make_pair(0, 0));
    EXPECT_EQ(Nodes(ins), std::make_pair(1, 0));
    EXPECT_EQ(Nodes(r1), std::make_pair(1, 2)) << "node 3 became 2";
    EXPECT_EQ(Nodes(r3), std::make_pair(2, 0));
    EXPECT_EQ(Indice(ins), 0);
    EXPECT_EQ(Indice(r2), -1);
    EXPECT_EQ(Indice(r1), 1);
    EXPECT_EQ(Indice(dep), 2);
    EXPECT_EQ(Indice(r3), 3);
}

// Components of 30 branches each (kind "P", branch t on pins 2t and 2t + 1)
// keep these circuits small in components.
TEST_F(Topology, TooManyNodes) {
    // Chains of 30 resistors per component, the chains in series: one node per resistor.
    Drawing d;
    d.StandardModules(parts);
    const int ins = d.Add(kInsType, 1, u"I");
    const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    int prev = ins;
    int prevPin = 0;
    for (int c = 0; c < 334; ++c) {  // 10020 resistors
        const int p = d.Add(kRType, static_cast<uint16_t>(c + 1), u"P", 60, u"", u"30");
        d.Wire(prev, prevPin, p, 0);
        for (int t = 0; t + 1 < 30; ++t) d.Wire(p, 2 * t + 1, p, 2 * t + 2);
        prev = p;
        prevPin = 59;
    }
    d.Wire(prev, prevPin, g, 0, false);
    d.Wire(ins, 1, g, 0, false);
    EXPECT_FALSE(Analyse(d));
    EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:Too many nodes"});
}

TEST_F(Topology, TooManyActiveBranches) {
    // Resistors in parallel between one node and ground: 32768 of them and the probe.
    Drawing d;
    d.StandardModules(parts);
    const int ins = d.Add(kInsType, 1, u"I");
    const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    d.Wire(ins, 1, g, 0, false);
    int remaining = 32768;
    for (int c = 0; remaining > 0; ++c) {
        const int n = std::min(remaining, 30);
        remaining -= n;
        const std::u16string count = records::Decimal(n);
        const int p = d.Add(kRType, static_cast<uint16_t>(c + 1), u"P", static_cast<uint16_t>(2 * n), u"", count.c_str());
        for (int t = 0; t < n; ++t) {
            d.Wire(p, 2 * t, ins, 0, false);
            d.Wire(p, 2 * t + 1, g, 0, false);
        }
        if (c == 0) d.Wire(ins, 0, p, 0, false);
    }
    EXPECT_FALSE(Analyse(d));
    EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:Too many active branches"});
}

}  // namespace
}  // namespace kantelor::test
