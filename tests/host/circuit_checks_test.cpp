// SPDX-License-Identifier: GPL-3.0-or-later
// The reference host's circuit checks: what SPICE refuses before it runs,
// each as file:line: message, and the nodes that run from a zero state,
// each with a warning.
#include "circuit_checks.hpp"
#include "netlist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

struct CircuitCase {
    const char *name;
    std::string body;                   // after the title line, so line 2 is the first element
    std::vector<std::string> errors;    // after "c.cir:"
    std::vector<std::string> warnings;  // after "c.cir:"
};

class Checks : public ::testing::TestWithParam<CircuitCase> {};

TEST_P(Checks, ReportEachAtItsLine) {
    const CircuitCase &c = GetParam();
    std::vector<std::string> errors;
    Netlist net = ParseNetlist("title\n" + c.body, "c.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    CheckCircuit(net, errors);
    std::vector<std::string> expected, warned;
    for (const auto &e : c.errors) expected.push_back("c.cir:" + e);
    for (const auto &w : c.warnings) warned.push_back("c.cir:" + w);
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(net.warnings, warned);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Checks,
    ::testing::Values(
        CircuitCase{"Good", "V1 in 0 SIN(0 1 1k)\nR1 in out 1k\nC1 out 0 1u\nL1 out 0 1m\n", {}, {}},
        CircuitCase{"ShortedSource", "V1 out out 1\nR1 out 0 1k\nR2 out 0 1k\n",
                    {"2: element 'V1': both nodes are 'out' (a shorted voltage source)"}, {}},
        CircuitCase{"ShortedCcvs", "V1 a 0 1\nR1 a b 1k\nH1 b b V1 2\nR2 b 0 1k\n",
                    {"4: element 'H1': both nodes are 'b' (a shorted voltage source)"}, {}},
        CircuitCase{"ParallelSources", "V1 a 0 1\nV2 a 0 2\nR1 a 0 1k\n",
                    {"3: element 'V2': closes a loop of voltage sources (V1, V2)"}, {}},
        CircuitCase{"LoopOfThree", "V1 a 0 1\nV2 a b 1\nR1 b 0 1k\nV3 b 0 2\n",
                    {"5: element 'V3': closes a loop of voltage sources (V2, V1, V3)"}, {}},
        CircuitCase{"LoopThroughACcvs", "V1 a 0 1\nR1 a 0 1k\nH1 a 0 V1 2\n",
                    {"4: element 'H1': closes a loop of voltage sources (V1, H1)"}, {}},
        CircuitCase{"SourcesInSeriesAreNoLoop", "V1 a 0 1\nV2 b a 1\nR1 b 0 1k\n", {}, {}},
        CircuitCase{"NodeBehindCapacitors", "V1 in 0 1\nC1 in mid 1u\nC2 mid 0 1u\n", {},
                    {"3: warning: node 'mid' has no DC path to ground; the run starts it from 0 V"}},
        CircuitCase{"NodeFedByACurrentSource", "I1 0 a 1m\nC1 a 0 1u\nR1 b 0 1k\nR2 b 0 1k\n", {},
                    {"2: warning: node 'a' has no DC path to ground; the run starts it from 0 V"}},
        CircuitCase{"IslandOfResistors", "V1 x 0 1\nR3 x 0 1k\nR1 a b 1k\nR2 a b 1k\n", {},
                    {"4: warning: node 'a' has no DC path to ground; the run starts it from 0 V",
                     "4: warning: node 'b' has no DC path to ground; the run starts it from 0 V"}},
        CircuitCase{"DiodeAndInductorConduct", "V1 in 0 1\nD1 in a dm\nL1 a b 1m\nR1 b 0 1k\n.model dm D(IS=1e-14)\n",
                    {}, {}},
        CircuitCase{"LargestDoubleReadsBack", "V1 a 0 1\nR1 a b 1.7976931348623157e308\nR2 b 0 1k\n", {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Indices and ranks are 16-bit: the elements, the scopes and the ground share 65535 places.
TEST(Checks, TooManyComponents) {
    for (int resistors : {65533, 65534}) {
        std::string text = "many\n";
        for (int k = 1; k <= resistors; ++k) {
            text += 'R';
            text += std::to_string(k);
            // Most with both ends on one node, which leaves them inactive:
            // only the count of components is over.
            text += k % 4 == 0 ? " a 0 1k\n" : " a a 1k\n";
        }
        text += "*@scope S1 a 0\n";
        std::vector<std::string> errors;
        Netlist net = ParseNetlist(text, "m.cir", errors);
        ASSERT_TRUE(errors.empty());
        CheckCircuit(net, errors);
        if (resistors == 65533) {
            EXPECT_TRUE(errors.empty()) << errors[0];
        } else {
            const std::vector<std::string> expected{
                "m.cir:65536: too many components: 65534 elements and 1 scopes with the ground make 65536, at most 65535"};
            EXPECT_EQ(errors, expected);
        }
    }
}

}  // namespace
}  // namespace host
