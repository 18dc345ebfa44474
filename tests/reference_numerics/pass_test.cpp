// SPDX-License-Identifier: GPL-3.0-or-later
// FuncCompoPass, the whole evaluation pass in one call: each branch's answer,
// message and stored state are those of FuncCompo per branch, so a run draws
// the same points to the bit, coupled parts and parts that speak included.
#include "bench_circuit.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace refnum {
namespace {

// A CalCompo that speaks at every report and keeps the current it accepts in
// its branch's state (Ok 2) or the voltage (Ok 3), as a part may.
int16_t speakerOk = 2;
uint8_t Speaker(uint16_t op, PTAc *A, PTRc *R, uint16_t lg, TabDll *d, int32_t i, TI *Ai, TI *Vi, double *iq, TI *Vm,
                int32_t i1, TI *Par, TI *Par2, double Dxt, double Ta, double T, uint8_t Def, char16_t *ano, int32_t n,
                TA *TY, int16_t *ok, PTPa *parm, int32_t iB) {
    const uint8_t done = SharedPart(WORLD_ID_RESISTOR).calCompo(op, A, R, lg, d, i, Ai, Vi, iq, Vm, i1, Par, Par2,
                                                                 Dxt, Ta, T, Def, ano, n, TY, ok, parm, iB);
    // Not the plain accept and report the resistor says it has: asked for both.
    if (op == WORLD_OP_LINEARISE && TY != nullptr) (*TY)[0][WORLD_TY_PLAIN] = 0;
    if (op == WORLD_OP_ACCEPT) *ok = speakerOk;
    if (op == WORLD_OP_REPORT && n > 8) std::memcpy(ano, u"said;x;", 8 * sizeof(char16_t));
    return done;
}

struct Case {
    const char *name;
    std::function<void(BenchCircuit &)> build;
};

void Transformer(BenchCircuit &c) {
    c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"5"}, {4, u"200"}}, 1, 0);
    const int lp = c.Add(WORLD_ID_INDUCTOR, {{0, u"10m"}, {1, u"L2"}, {3, u"0.9"}}, 1, 2);
    const int ls = c.Add(WORLD_ID_INDUCTOR, {{0, u"2.5m"}, {1, u"L1"}, {3, u"0.9"}}, 3, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"10"}}, 2, 0);
    c.Add(WORLD_ID_DIODE, {{2, u"1e-14"}}, 3, 4);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"10u"}}, 4, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 4, 0);
    c.ControlledBy(lp, ls);
    c.ControlledBy(ls, lp);
    c.Probe(4, 0);
}

void Speaking(BenchCircuit &c) {
    c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"500"}}, 1, 0);
    for (int n = 1; n < 12; ++n) {
        c.Add(WORLD_ID_RESISTOR, {{0, u"100"}}, n, n + 1);
        c.Add(WORLD_ID_CAPACITOR, {{0, u"100n"}}, n + 1, 0);
    }
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 12, 0);
    c.Probe(12, 0);
    c.calcOf[WORLD_ID_RESISTOR] = Speaker;
}

class WholePass : public ::testing::TestWithParam<std::tuple<Case, int16_t, int32_t>> {};

TEST_P(WholePass, DrawsWhatFuncCompoPerBranchDraws) {
    const auto &[c, ok, units] = GetParam();
    speakerOk = ok;
    BenchCircuit perBranch, whole;
    whole.wholePass = true;
    whole.passUnits = units;
    for (BenchCircuit *b : {&perBranch, &whole}) {
        b->dt = 1e-3;
        b->maxSub = 256;
        c.build(*b);
        ASSERT_TRUE(b->Build()) << b->why;
    }
    const int b = perBranch.Block().j + 1;
    for (int point = 1; point <= 40; ++point) {
        ASSERT_TRUE(perBranch.Step()) << perBranch.why;
        ASSERT_TRUE(whole.Step()) << whole.why;
        ASSERT_EQ(whole.Time(), perBranch.Time());
        for (int k = 0; k < b; ++k) {
            EXPECT_EQ(whole.Block().Vm[k], perBranch.Block().Vm[k]) << "point " << point << ", branch " << k;
            EXPECT_EQ(whole.Block().Par[k], perBranch.Block().Par[k]) << "point " << point << ", branch " << k;
            EXPECT_EQ(whole.Currents()[k], perBranch.Currents()[k]) << "point " << point << ", branch " << k;
        }
    }
    EXPECT_TRUE(whole.Messages() == perBranch.Messages());
    if (std::string(c.name) == "Speaking") {
        EXPECT_NE(perBranch.Messages().find(u"said;x;"), std::u16string::npos);
    }
    EXPECT_EQ(whole.Doublings(), perBranch.Doublings());
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, WholePass,
    ::testing::Combine(::testing::Values(Case{"Transformer", Transformer}, Case{"Speaking", Speaking}),
                       ::testing::Values(int16_t{2}, int16_t{3}),
                       // The engine's text, and just one branch's room: a call a branch that speaks.
                       ::testing::Values(int32_t{80000}, int32_t{5000})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "Ok" + std::to_string(std::get<1>(info.param)) + "Text" +
               std::to_string(std::get<2>(info.param));
    });

// What the module refuses to answer it does not answer: the instrument
// then calls FuncCompo.
TEST(WholePassEdges, NoAnswerForWhatItCannotDo) {
    BenchCircuit c;
    Speaking(c);
    ASSERT_TRUE(c.Build()) << c.why;
    ASSERT_TRUE(c.Step()) << c.why;
    const int b = c.Block().j + 1;
    std::vector<KanPassAnswer> answers(static_cast<size_t>(b));
    std::u16string text(6000, u'\0');
    const TFuncCompoPass pass = SharedMaths().funcCompoPass;
    TBlockPar copy = c.Block();
    EXPECT_EQ(pass(nullptr, 5, 0, 0, &c.Currents(), answers.data(), b, text.data(), 6000, 5000), 0);
    EXPECT_EQ(pass(&copy, 5, 0, 0, &c.Currents(), nullptr, b, text.data(), 6000, 5000), 0);
    EXPECT_EQ(pass(&copy, 5, 0, 0, &c.Currents(), answers.data(), b, nullptr, 6000, 5000), 0);
    EXPECT_EQ(pass(&copy, 5, 0, 0, &c.Currents(), answers.data(), b, text.data(), 4999, 5000), 0) << "no room";
    EXPECT_EQ(pass(&copy, 5, 0, 0, &c.Currents(), answers.data(), 0, text.data(), 6000, 5000), 0);
    EXPECT_EQ(pass(&copy, 5, -1, 0, &c.Currents(), answers.data(), b, text.data(), 6000, 5000), 0);
    EXPECT_EQ(pass(&copy, 5, 0, -1, &c.Currents(), answers.data(), b, text.data(), 6000, 5000), 0);
    // Past the last branch: nothing to answer.
    EXPECT_EQ(pass(&copy, 5, copy.JNbrComposant + 1, b, &c.Currents(), answers.data(), b, text.data(), 6000, 5000), 0);
    // A wrong solver index is FuncCompo's refusal, answered as such, and the pass stops there.
    ASSERT_EQ(pass(&copy, 5, 0, 1, &c.Currents(), answers.data(), b, text.data(), 6000, 5000), 1);
    EXPECT_EQ(answers[0].failed, 1);
    // An operation FuncCompo refuses: left to FuncCompo, which refuses it.
    EXPECT_EQ(pass(&copy, 7, 0, 0, &c.Currents(), answers.data(), b, text.data(), 6000, 5000), 0);
}

}  // namespace
}  // namespace refnum
