// SPDX-License-Identifier: GPL-3.0-or-later
// Time stepping: point counts, the two solution paths, sub-step doubling,
// evaluation passes, the journal split, the lock discipline and the stops.
#include "fixture.hpp"

#include <bit>
#include <atomic>
#include <cmath>
#include <thread>

namespace kantelor::test {
namespace {

// Runs the solver over the three-branch circuit with a scripted maths double, then compares the
// calls the double recorded and the messages the link received with worked-out sequences. SetUp
// leaves a drawing and a record ready; a test then changes the parameters, the end time or the
// script, hands a changed script over with Rescript, and starts the run. With the default script
// the probe voltage equals the simulated time, so drawn values can be read as times. The stop
// tests at the end act from inside callbacks, on the run's own thread, and reach the run through a
// shared pointer published by Start.
class Stepping : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        d.StandardModules(parts);
        ThreeBranch(d);
        d.parms[KAN_PARAM_ITERATIONS] = 3;  // iterations
        // Comes after ThreeBranch because the components are copied here. The parameters stay open
        // to change: tests write them after this call, and even between two points, and the run
        // follows.
        d.Record();
    }
    // Keeps the order in which the calls were made, so a test can compare whole sequences and not
    // just counts.
    std::vector<MathsCall> CallsOf(int kind) const {
        std::vector<MathsCall> out;
        for (const auto& c : Calls(maths)) {
            if (c.kind == kind) out.push_back(c);
        }
        return out;
    }
    // The low 32 bits of wparam are the bit pattern of a float, not a number to convert: 0.1f
    // travels as 0x3DCCCCCD, which a plain conversion would turn into 1036831949.
    static std::vector<float> Values(const FakeLink& link) {
        std::vector<float> out;
        for (const auto& s : link.Sent()) {
            if (s.msg == KAN_WM_POINT) out.push_back(std::bit_cast<float>(static_cast<uint32_t>(s.wparam)));
        }
        return out;
    }
    Drawing d;
};

// Time is a running sum of 0.1 in double, and a step past the end time is not drawn. With 0.3 the
// third sum is 0.30000000000000004, so two points remain; with 1.0 the tenth sum is
// 0.9999999999999999 and is still drawn. The first point is drawn whatever the end time, as the
// 0.05 row shows. The last times are compared exactly, so a change in how the sum is built fails
// here.
TEST_F(Stepping, PointCountsByEndTime) {
    struct Row {
        double dft;
        int points;
        double lastTime;
    };
    for (const Row& r : {Row{1.5, 14, 1.4000000000000001}, Row{1.0, 10, 0.9999999999999999}, Row{0.05, 1, 0.1},
                         Row{0.3, 2, 0.2}, Row{0.35, 3, 0.30000000000000004}}) {
        host.Clear();
        d.record->Dft = r.dft;
        auto link = Run(d);
        EXPECT_EQ(link->Points(), r.points) << r.dft;
        const auto sent = link->Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().dxt2, r.lastTime) << r.dft;
        EXPECT_EQ(sent.front().msg, KAN_WM_LAMP) << "the lamp comes first";
        EXPECT_EQ(sent[1].dxt2, 0.1) << "the first point is at Dt / 16";
        // Drops the five characters of "Ins1:", the caption and colon that open each reason.
        EXPECT_EQ(Reasons().back().substr(5), u"Time reached");
        ASSERT_EQ(link->Ended().size(), 1u);
    }
}

// The host gets a single run-state message with wparam 0 when the window's allume is true at the
// end of the run, and none when it is false.
TEST_F(Stepping, ReportTellsTheHostWhenTheTimeBaseIsOff) {
    for (bool allume : {false, true}) {
        host.Clear();
        d.record->Dft = 0.05;
        auto link = std::make_shared<FakeLink>(d.record);
        link->allume = allume;
        ASSERT_TRUE(RunToEnd(d.record, link).finished);
        EXPECT_EQ(host.RunState(), allume ? std::vector<uintptr_t>{0} : std::vector<uintptr_t>{});
    }
}

TEST_F(Stepping, PointCarriesTheSingleBitsOfTheProbeVoltage) {
    d.record->Dft = 0.35;
    auto link = Run(d);
    const auto sent = link->Sent();
    std::vector<float> expected{0.1f, 0.2f, 0.3f};
    std::vector<float> got = Values(*link);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) { EXPECT_FLOAT_EQ(got[i], expected[i]); }
    // Covers the lamp message as well as the points: nothing may spill into the upper half of a
    // 64-bit wparam.
    for (const auto& s : sent) { EXPECT_LE(s.wparam, 0xFFFFFFFFu); }
}

TEST_F(Stepping, NewtonBlockAndLockDiscipline) {
    d.parms[KAN_PARAM_VTA] = 0.5;
    d.parms[KAN_PARAM_PRECISION] = 1e-9;
    d.record->Dft = 0.25;
    // The double's MathLock hands out a pthread mutex, which lets the test probe the lock itself
    // during a send.
    void* mutex = reinterpret_cast<void* (*)()>(DoubleSymbol(maths, "MathLock"))();
    Rescript();
    auto link = std::make_shared<FakeLink>(d.record);
    int lockedSends = 0;
    link->onPoint = [&](int) {
        auto* m = static_cast<pthread_mutex_t*>(mutex);
        // The callback runs inside the send, so a failed trylock means the run kept the lock while
        // talking to its window. A successful one must be undone at once, or the run would block
        // at its next lock.
        if (pthread_mutex_trylock(m) == 0) {
            pthread_mutex_unlock(m);
        } else {
            ++lockedSends;
        }
    };
    ASSERT_TRUE(RunToEnd(d.record, link).finished);
    EXPECT_EQ(lockedSends, 0);
    const auto newton = CallsOf(MATHS_NEWTON);
    ASSERT_EQ(newton.size(), 2u) << "converges at the first iteration of each step";
    for (const auto& c : newton) {
        EXPECT_TRUE(c.lockHeld);
        EXPECT_EQ(c.Ni, 1);
        EXPECT_EQ(c.j, 1);
        EXPECT_EQ(c.l, 1);
        EXPECT_EQ(c.JNbrComposant, 2);
        EXPECT_EQ(c.iB, 1);
        // T is the width of the sub-step, while Dxt is the time at its end: both steps are 0.1
        // wide and end at 0.1 and 0.2.
        EXPECT_DOUBLE_EQ(c.T, 0.1);
        EXPECT_EQ(c.auto_, 1);
        EXPECT_EQ(c.Err, 0);
        EXPECT_EQ(c.Preci, 0);
        EXPECT_EQ(c.VPci, 1e-9);
        EXPECT_EQ(c.VTa, 0.5);
        EXPECT_EQ(c.NumLg, 9);
        EXPECT_EQ(c.termine, 0);
        EXPECT_NE(c.termineAddr, nullptr);
    }
    EXPECT_DOUBLE_EQ(newton[0].Dxt, 0.1);
    EXPECT_DOUBLE_EQ(newton[1].Dxt, 0.2);
    const auto func = CallsOf(MATHS_FUNCCOMPO);
    // Two steps, two passes and two branches make eight calls. The first pass over the branches
    // uses op 5 and the second op 6, so the pattern repeats every four calls.
    ASSERT_EQ(func.size(), 8u) << "two passes over two active branches, per step";
    const uint16_t ops[] = {5, 5, 6, 6};
    const int32_t branches[] = {0, 1, 0, 1};
    for (size_t i = 0; i < func.size(); ++i) {
        EXPECT_TRUE(func[i].lockHeld);
        EXPECT_EQ(func[i].op, ops[i % 4]);
        EXPECT_EQ(func[i].branch, branches[i % 4]);
        EXPECT_EQ(func[i].index, branches[i % 4]);
        EXPECT_EQ(func[i].flag, 1);
        EXPECT_EQ(func[i].capacity, 5000);
        EXPECT_EQ(func[i].vm, newton[0].vm) << "the same shared vectors, not copies";
        EXPECT_EQ(func[i].par2, newton[0].par2);
    }
    for (const auto& c : Calls(maths)) {
        if (c.kind == MATHS_CYCMAT) { EXPECT_FALSE(c.lockHeld); }
    }
}

// The double refuses to converge below four sub-steps, and two iterations are allowed. Each screen
// step therefore costs 2 + 2 + 4 = 8 Newton calls, and the next one starts again from a single
// sub-step.
TEST_F(Stepping, SubStepDoublingUntilConvergence) {
    script.newtonMinIB = 4;
    Rescript();
    d.parms[KAN_PARAM_ITERATIONS] = 2;
    d.record->Dft = 0.25;
    auto link = Run(d);
    EXPECT_EQ(link->Points(), 2);
    // Step 1: iB 1 (2 iterations fail), 2 (2 fail), 4: four sub-steps converge at once; step 2 again.
    std::vector<std::pair<int, double>> expected;
    for (double step : {0.1, 0.2}) {
        expected.push_back({1, step});
        expected.push_back({1, step});
        // Both calls are iterations of the first half, ending at 0.05 in step 1. Its refusal
        // abandons the whole attempt, so the second half, ending at 0.1, is not tried.
        expected.push_back({2, step - 0.05});
        expected.push_back({2, step - 0.05});
        for (int s = 0; s < 4; ++s) expected.push_back({4, step - 0.075 + 0.025 * s});
    }
    const auto newton = CallsOf(MATHS_NEWTON);
    ASSERT_EQ(newton.size(), expected.size());
    for (size_t i = 0; i < newton.size(); ++i) {
        EXPECT_EQ(newton[i].iB, expected[i].first) << i;
        // The end of a sub-step is reached by adding widths, so the comparison leaves room for
        // rounding.
        EXPECT_NEAR(newton[i].Dxt, expected[i].second, 1e-12) << i;
        if (newton[i].iB == 4) { EXPECT_DOUBLE_EQ(newton[i].T, 0.025); }
    }
}

// The limit itself may be tried but not passed: 8 allows 1, 2, 4 and 8, while 5.5 stops after 4
// because the next doubling gives 8. With one iteration allowed, each count shows up as one call.
TEST_F(Stepping, NoConvergenceWithinMaxPt) {
    struct Row {
        double maxPt;
        std::vector<int> tried;
    };
    for (const Row& r : {Row{1, {1}}, Row{8, {1, 2, 4, 8}}, Row{5.5, {1, 2, 4}}}) {
        host.Clear();
        script.newtonMinIB = 1000;
        Rescript();
        d.parms[KAN_PARAM_ITERATIONS] = 1;
        d.parms[KAN_PARAM_SUBSTEPS] = r.maxPt;
        auto link = Run(d);
        EXPECT_EQ(link->Points(), 0);
        std::vector<int> tried;
        for (const auto& c : CallsOf(MATHS_NEWTON)) tried.push_back(c.iB);
        EXPECT_EQ(tried, r.tried);
        EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:Number of points reached"});
    }
}

// The optional NewtonFinal. Each screen step is refused at one and at two
// sub-steps and converges at once at four. A module that says its refusal
// is final gets one Newton call a refused sub-step, even with the largest
// parameter 3; one that says it is not, or that has no NewtonFinal, gets
// every iteration of parameter 3. All of them draw the same points.
TEST_F(Stepping, FinalNotConvergedDoublesAtOnce) {
    struct Row {
        const char* label;
        const char* library;
        bool final;
        double iterations;
        std::vector<int> tried;  // iB of each Newton call of a screen step
        int finalCalls;          // NewtonFinal calls of a screen step
    };
    // Five refused iterations at one sub-step, five at two, then four sub-steps that converge at
    // their first iteration. A module that answers "not final" is asked after each of the ten
    // refusals.
    const std::vector<int> everyIteration{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 4, 4, 4, 4};
    const std::vector<int> once{1, 2, 4, 4, 4, 4};
    std::vector<float> points;
    for (const Row& r : {Row{"contract", "libmaths_double.so", false, 5, everyIteration, 0},
                         Row{"not final", "libmaths_final.so", false, 5, everyIteration, 10},
                         Row{"final", "libmaths_final.so", true, 5, once, 2},
                         Row{"final, largest parameter 3", "libmaths_final.so", true, 5e11, once, 2}}) {
        SCOPED_TRACE(r.label);
        host.Clear();
        UseMaths(LoadDouble(r.library));
        script.newtonMinIB = 4;
        script.newtonFinal = r.final ? 1 : 0;
        Rescript();
        d.parms[KAN_PARAM_ITERATIONS] = r.iterations;
        d.record->Dft = 0.25;
        auto link = Run(d);
        ASSERT_FALSE(Reasons().empty());
        EXPECT_EQ(Reasons().back(), u"Ins1:Time reached");
        // The first row, whose module has no NewtonFinal, sets the points that the other rows must
        // reproduce exactly.
        if (points.empty()) points = Values(*link);
        EXPECT_EQ(Values(*link), points);
        EXPECT_EQ(points.size(), 2u);
        std::vector<int> tried;
        for (const auto& c : CallsOf(MATHS_NEWTON)) tried.push_back(c.iB);
        // An end time of 0.25 gives two screen steps, so the sequence of one step is expected
        // twice, and so is its number of NewtonFinal calls.
        std::vector<int> expected = r.tried;
        expected.insert(expected.end(), r.tried.begin(), r.tried.end());
        EXPECT_EQ(tried, expected);
        // Asked right after a refusal, under the lock, with the block of that call.
        const auto calls = Calls(maths);
        int finalCalls = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind != MATHS_NEWTONFINAL) continue;
            ++finalCalls;
            EXPECT_TRUE(calls[i].lockHeld);
            ASSERT_GT(i, 0u);
            // The refusal has to be the call recorded just before. Any other maths call slipped in
            // between the two would fail here.
            const MathsCall& newton = calls[i - 1];
            EXPECT_EQ(newton.kind, MATHS_NEWTON);
            EXPECT_LT(newton.iB, 4) << "asked only after a not-converged answer";
            EXPECT_EQ(calls[i].Ni, newton.Ni);
            EXPECT_EQ(calls[i].iB, newton.iB);
            EXPECT_EQ(calls[i].Dxt, newton.Dxt);
        }
        EXPECT_EQ(finalCalls, 2 * r.finalCalls);
    }
}

// Fifty iterations are allowed, yet each count is tried once, and the doubling still stops at the
// limit of 8 with the usual reason.
TEST_F(Stepping, FinalNotConvergedStillEndsAtMaxPt) {
    UseMaths(LoadDouble("libmaths_final.so"));
    script.newtonMinIB = 1000;
    script.newtonFinal = 1;
    Rescript();
    d.parms[KAN_PARAM_ITERATIONS] = 50;
    d.parms[KAN_PARAM_SUBSTEPS] = 8;
    auto link = Run(d);
    EXPECT_EQ(link->Points(), 0);
    std::vector<int> tried;
    for (const auto& c : CallsOf(MATHS_NEWTON)) tried.push_back(c.iB);
    EXPECT_EQ(tried, (std::vector<int>{1, 2, 4, 8}));
    EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:Number of points reached"});
}

TEST_F(Stepping, SubStepsRestoreTheSavedState) {
    // Step 2 with two sub-steps: the first converges, the second does not;
    // the four-sub-step attempt starts again from the state saved after step 1.
    script.newtonFailFrom = 0.19;
    script.newtonFailUntil = 0.21;
    script.newtonFailMaxIB = 2;
    Rescript();
    d.parms[KAN_PARAM_ITERATIONS] = 1;
    d.record->Dft = 0.25;
    auto link = Run(d);
    EXPECT_EQ(link->Points(), 2);
    // Each entry is the sub-step count, the time at the sub-step's end and the first voltage found
    // on entry. The 0.1 in the first four-way entry is the point: the half step to 0.15 had
    // converged and moved the voltage, so without the restore 0.15 would stand there.
    std::vector<std::tuple<int, double, double>> expected{
        {1, 0.1, 0.0},   {1, 0.2, 0.1},   {2, 0.15, 0.1},  {2, 0.2, 0.15},
        {4, 0.125, 0.1}, {4, 0.15, 0.125}, {4, 0.175, 0.15}, {4, 0.2, 0.175}};
    const auto newton = CallsOf(MATHS_NEWTON);
    ASSERT_EQ(newton.size(), expected.size());
    for (size_t i = 0; i < newton.size(); ++i) {
        EXPECT_EQ(newton[i].iB, std::get<0>(expected[i])) << i;
        EXPECT_NEAR(newton[i].Dxt, std::get<1>(expected[i]), 1e-12) << i;
        EXPECT_NEAR(newton[i].vm0, std::get<2>(expected[i]), 1e-12) << i;
    }
    // Four evaluations for each converged sub-step: one in step 1, the half step to 0.15 that was
    // later thrown away, and the four quarters, 24 in all.
    EXPECT_EQ(CallsOf(MATHS_FUNCCOMPO).size(), 4u * (1 + 1 + 4)) << "every converged sub-step is evaluated";
}

// With zero iterations Newton is not called at all, but both evaluation passes are still made for
// both points: 2 x 2 x 2 = 8 calls.
TEST_F(Stepping, NoIterationsCountsAsConverged) {
    d.parms[KAN_PARAM_ITERATIONS] = 0;
    d.record->Dft = 0.25;
    auto link = Run(d);
    EXPECT_EQ(link->Points(), 2);
    EXPECT_TRUE(CallsOf(MATHS_NEWTON).empty());
    EXPECT_EQ(CallsOf(MATHS_FUNCCOMPO).size(), 8u);
}

// The solver parameter is read again for each step. Changed after point 1, it makes points 2 and 3
// linear; changed back after point 3, it returns point 4 to Newton. The writes come from the point
// callback, on the run's thread, so they fall between two steps.
TEST_F(Stepping, LinearAndNewtonPathsSwitchPerStep) {
    d.record->Dft = 0.55;
    auto link = std::make_shared<FakeLink>(d.record);
    link->onPoint = [&](int point) {
        if (point == 1) d.parms[KAN_PARAM_SOLVER] = 2.0;
        if (point == 3) d.parms[KAN_PARAM_SOLVER] = 0.0;
    };
    ASSERT_TRUE(RunToEnd(d.record, link).finished);
    std::vector<int> kinds;
    for (const auto& c : Calls(maths)) {
        if (c.kind == MATHS_NEWTON || c.kind == MATHS_CALCIRLIN) kinds.push_back(c.kind);
    }
    EXPECT_EQ(kinds, (std::vector<int>{MATHS_NEWTON, MATHS_NEWTON, MATHS_CALCIRLIN, MATHS_CALCIRLIN, MATHS_NEWTON}));
    for (const auto& c : CallsOf(MATHS_CALCIRLIN)) {
        EXPECT_TRUE(c.lockHeld);
        EXPECT_EQ(c.Err, 1);
        EXPECT_EQ(c.auto_, 0);
        EXPECT_EQ(c.a1, -1);
        EXPECT_EQ(c.value, 0.0);
        EXPECT_EQ(c.iB, 1);
    }
    const auto values = Values(*link);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_FLOAT_EQ(values[2], 0.3f) << "the linear path measures Vm";
}

// The end time leaves room for two points, so an empty list shows that the first failed solution
// already ends the run before it is drawn.
TEST_F(Stepping, FailingLinearSolutionEndsTheRunUndrawn) {
    d.parms[KAN_PARAM_SOLVER] = 2.0;
    script.calCirLinResult = 3;
    Rescript();
    d.record->Dft = 0.25;
    auto link = Run(d);
    EXPECT_TRUE(Values(*link).empty());
    EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:! Error CalCirLin: result 3"});
}

// Code 1 makes the point show the current set in the script, 2.5; codes 2 to 4 leave the probe
// voltage, 0.1 at the first point. A code outside 1 to 4 ends the run before a point and is quoted
// in the reason.
TEST_F(Stepping, EvaluationCodes) {
    struct Row {
        int16_t ok;
        float value;            // first point
        std::u16string reason;  // empty = the run reaches its end time
    };
    const std::u16string type = records::Decimal(KAN_BASE_COMPO_ID);
    for (const Row& r : {Row{1, 2.5f, u""}, Row{2, 0.1f, u""}, Row{3, 0.1f, u""}, Row{4, 0.1f, u""},
                         Row{5, 0, u"Return Ok error:5"}, Row{-3, 0, u"Return Ok error:-3"}}) {
        host.Clear();
        // Starts from the default script so that settings of the previous row do not leak into
        // this one.
        script = DefaultScript();
        script.funcCompoOk = r.ok;
        script.funcCompoIq = 2.5;
        Rescript();
        d.record->Dft = 0.25;
        auto link = Run(d);
        if (r.reason.empty()) {
            ASSERT_EQ(link->Points(), 2) << r.ok;
            EXPECT_FLOAT_EQ(Values(*link)[0], r.value) << r.ok;
        } else {
            EXPECT_EQ(link->Points(), 0);
            EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:" + r.reason});
        }
    }
    // Fails the first pass, then the second; the reason names the op that failed.
    for (uint16_t op : {5, 6}) {
        host.Clear();
        script = DefaultScript();
        script.funcCompoFails = 1;
        script.funcCompoFailOp = op;
        Rescript();
        auto link = Run(d);
        EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:CalCompo error" + records::Decimal(op) + u"-" + type});
    }
}

// Semicolons separate messages and empty pieces are dropped, so "first;;second;" gives two lines
// and ";" none. A last piece without a semicolon still counts.
TEST_F(Stepping, JournalSplit) {
    struct Row {
        std::u16string text;
        std::vector<std::u16string> journalled;
    };
    for (const Row& r : {Row{u"first;;second;", {u"first", u"second"}}, Row{u"alone", {u"alone"}},
                         Row{u"a;b", {u"a", u"b"}}, Row{u";", {}}, Row{u"", {}}}) {
        host.Clear();
        script = DefaultScript();
        SetText(script.funcCompoText, 600, r.text);
        script.funcCompoTextBranch = 1;
        Rescript();
        d.parms[KAN_PARAM_JOURNAL] = 1.0;
        d.record->Dft = 0.05;
        auto link = Run(d);
        std::vector<std::u16string> expected;
        // Only branch 1 supplies the text, and it is evaluated once in each of the two passes, so
        // the messages appear twice for the single point.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& part : r.journalled) expected.push_back(u"Ins1:" + part);
        }
        expected.push_back(u"Ins1:Time reached");
        EXPECT_EQ(Reasons(), expected) << Utf8(r.text);
    }
}

TEST_F(Stepping, JournalQuietOnEarlierSubSteps) {
    // One sub-step is refused and two converge. Both are evaluated, so four messages would appear
    // if the first were not kept quiet.
    script.newtonMinIB = 2;
    SetText(script.funcCompoText, 600, u"m;");
    script.funcCompoTextBranch = 1;
    Rescript();
    d.record->Dft = 0.05;
    auto link = Run(d);
    // Two sub-steps, two passes each: only the last sub-step's two messages are written.
    EXPECT_EQ(Reasons(), (std::vector<std::u16string>{u"Ins1:m", u"Ins1:m", u"Ins1:Time reached"}));
}

TEST_F(Stepping, JournalLineCarriesSimulatedTime) {
    d.record->Dft = 0.15;
    auto link = Run(d);
    const auto lines = LinesOf(u"" KAN_LOG_CODE_JOURNAL);
    ASSERT_EQ(lines.size(), 1u);
    // The time is 0.2, not that of the point drawn at 0.1: the line is written when the next step
    // is found to pass the end time of 0.15. The 39 characters are 18 of code and module, 15 of
    // time and 6 of "*Ins1:".
    EXPECT_EQ(Utf8(lines[0].text.substr(0, 39)), "0132;Kantelor.dll;00:00:00:200000*Ins1:");
}

struct MissingCase {
    const char* library;
    bool linear;
    const char16_t* line;
};

class MissingEntry : public Stepping, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingEntry, LogsItAndMakesTheReport) {
    UseMaths(LoadDouble(GetParam().library));
    Rescript();
    // CalCirLin is needed only on the linear path, so its row has to select that path for the gap
    // to be noticed.
    d.parms[KAN_PARAM_SOLVER] = GetParam().linear ? 2.0 : 0.0;
    auto link = Run(d);
    EXPECT_EQ(link->Points(), 0);
    ASSERT_EQ(link->Ended().size(), 1u);
    const auto lines = host.Lines();
    // Just two lines: the fixed one of kind 0, then the end line of kind 3 with the panel's text.
    // No reason line stands between them.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, GetParam().line);
    EXPECT_EQ(lines[0].kind, 0);
    EXPECT_EQ(lines[1].text, u"0101;Kantelor.dll;" + link->Ended()[0]);
    EXPECT_EQ(lines[1].kind, 3);
}

INSTANTIATE_TEST_SUITE_P(Table, MissingEntry,
                         ::testing::Values(MissingCase{"libmaths_no_Newton.so", false, u"0101;Kantelor.dll;Newton=nil, error = 9"},
                                           MissingCase{"libmaths_no_FuncCompo.so", false, u"0101;Kantelor.dll;FuncCompo=nil, error = 10"},
                                           MissingCase{"libmaths_no_CalCirLin.so", true, u"0101;Kantelor.dll;CalCirLin=nil, error = 6"}));

TEST_F(Stepping, LockWaits) {
    struct Row {
        int mode;
        bool linear;
        std::u16string reason;
        int points;
    };
    // When the previous owner died the lock is still obtained, so this run goes on as usual with
    // its Newton calls under the lock.
    for (const Row& r : {Row{MATHS_LOCK_OWNER_DEAD, false, u"Time reached", 2},
                         Row{MATHS_LOCK_UNRECOVERABLE, true, u"Time reached", 2},
                         // Without the lock no evaluation is made and Err keeps the last flag
                         // set before it, InitParCompo's True of the assembly.
                         Row{MATHS_LOCK_UNRECOVERABLE, false, u"CalCompo error5-780174372", 0},
                         Row{MATHS_LOCK_NULL, false, u"CalCompo error5-780174372", 0}}) {
        host.Clear();
        script = DefaultScript();
        script.lockMode = r.mode;
        Rescript();
        d.parms[KAN_PARAM_SOLVER] = r.linear ? 2.0 : 0.0;
        d.record->Dft = 0.25;
        auto link = Run(d);
        EXPECT_EQ(link->Points(), r.points) << r.mode;
        EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:" + r.reason}) << r.mode;
        if (r.mode == MATHS_LOCK_OWNER_DEAD) {
            EXPECT_FLOAT_EQ(Values(*link)[1], 0.2f);
            for (const auto& c : CallsOf(MATHS_NEWTON)) { EXPECT_TRUE(c.lockHeld); }
        } else {
            EXPECT_TRUE(CallsOf(MATHS_NEWTON).empty());
            EXPECT_TRUE(CallsOf(MATHS_CALCIRLIN).empty());
            // No solution was ever computed, so both points show the starting value 0. The linear
            // path goes on without the lock, while the Newton path ends with the evaluation error.
            if (r.linear) { EXPECT_EQ(Values(*link), (std::vector<float>{0.0f, 0.0f})) << "the previous step measured again"; }
        }
    }
}

TEST_F(Stepping, ProbeWithUnwiredTerminalReadsZero) {
    auto link = std::make_shared<FakeLink>(d.record);
    // Built directly so that the test can call the phases itself, in the order a run needs them,
    // and change the probe between two steps.
    auto run = std::make_unique<engine::CalMesure>(d.record, link, 1.0e37, nullptr);
    ASSERT_TRUE(run->Assemble());
    ASSERT_TRUE(run->AnalyseTopology());
    ASSERT_TRUE(run->SetUpSolver());
    EXPECT_EQ(run->ScreenStep(), engine::Flow::Go);
    // Unwires one probe terminal. The second step would otherwise read 0.2.
    run->PR[0].RBorne[1].LienCode = 0;
    EXPECT_EQ(run->ScreenStep(), engine::Flow::Go);
    EXPECT_EQ(Values(*link), (std::vector<float>{0.1f, 0.0f}));
}

// ---- stops ----

// The run as the test's callbacks see it: published once Create has returned.
std::atomic<engine::TCalMesure*> current{nullptr};

// The run can reach a callback before Create has returned to Start, so this waits until the
// pointer is published.
engine::TCalMesure* Current() {
    engine::TCalMesure* r;
    while ((r = current.load()) == nullptr) std::this_thread::yield();
    return r;
}

std::weak_ptr<engine::TCalMesure> Start(const records::TPVDll& record, const std::shared_ptr<FakeLink>& link) {
    // Cleared before the run exists, or an early callback could pick up the pointer of a previous
    // run.
    current.store(nullptr);
    auto strong = engine::TCalMesure::Create(record, link);
    current.store(strong.get());
    // Only a weak reference leaves, so the caller does not keep the run alive and WaitReleased can
    // see it go.
    return strong;
}

// Points count from 0, so a stop during point 2 leaves three drawn. Seen between steps, the stop
// ends the run silently, with neither panel text nor log line.
TEST_F(Stepping, StopAtScreenStepEndsWithoutReport) {
    auto link = std::make_shared<FakeLink>(d.record);
    link->onPoint = [&](int point) {
        if (point == 2) Current()->Terminate();
    };
    auto run = Start(d.record, link);
    ASSERT_TRUE(WaitReleased(run, std::chrono::seconds(30)));
    EXPECT_EQ(link->Points(), 3);
    EXPECT_TRUE(link->Ended().empty());
    EXPECT_TRUE(host.Lines().empty());
}

// Convergence is set far beyond the three iterations allowed, so the stop falls inside a step.
// Unlike a stop between steps, this one still makes the report, but without a reason line.
TEST_F(Stepping, StopDuringNewtonMakesTheReport) {
    script.newtonConvergeAt = 1000;
    script.onNewton = [](const TBlockPar*, void*) { Current()->Terminate(); };
    Rescript();
    auto link = std::make_shared<FakeLink>(d.record);
    auto run = Start(d.record, link);
    ASSERT_TRUE(WaitReleased(run, std::chrono::seconds(30)));
    EXPECT_EQ(link->Ended().size(), 1u);
    EXPECT_EQ(CallsOf(MATHS_NEWTON).size(), 1u) << "the stop is seen after the first iteration";
    ASSERT_EQ(host.Lines().size(), 1u) << "the end line only";
    EXPECT_EQ(host.Lines()[0].kind, 3);
}

TEST_F(Stepping, StoppedLinkDropsTheReport) {
    script.newtonConvergeAt = 1000;
    // The callback captures nothing, so it reaches the link through this static, which must be set
    // before Start because Newton may run at once.
    static FakeLink* stopping = nullptr;
    script.onNewton = [](const TBlockPar* block, void*) {
        Current()->Terminate();
        // Closing the link as well is what separates this from the test above: the report finds
        // its sends refused, and neither the panel nor the host receives it.
        stopping->Stop();
        // Termine points to the stop flag itself, so a maths call already under way sees the
        // change without a new block.
        EXPECT_EQ(__atomic_load_n(block->Termine, __ATOMIC_ACQUIRE), 1) << "the maths module sees the stop";
    };
    Rescript();
    auto link = std::make_shared<FakeLink>(d.record);
    stopping = link.get();
    auto run = Start(d.record, link);
    ASSERT_TRUE(WaitReleased(run, std::chrono::seconds(30)));
    EXPECT_TRUE(link->Ended().empty());
    EXPECT_TRUE(host.Lines().empty());
}

}  // namespace
}  // namespace kantelor::test
