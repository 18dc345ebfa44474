// SPDX-License-Identifier: GPL-3.0-or-later
// The mathematics module's optional FuncCompoPass and CycLists: a module
// that offers them sees the run its per-branch calls and dense matrices
// would have given, and the user sees the same points, journal and reasons.
#include "fixture.hpp"

#include "records/memory.hpp"

#include <bit>
#include <set>

namespace kantelor::test {
namespace {

class Extensions : public StagedTest {
protected:
    void SetUp() override {
        StagedTest::SetUp();
        d.StandardModules(parts);
        ThreeBranch(d);
        d.parms[KAN_PARAM_ITERATIONS] = 3;
        d.Record();
    }
    std::vector<MathsCall> CallsOf(int kind) const {
        std::vector<MathsCall> out;
        for (const auto& c : Calls(maths)) {
            if (c.kind == kind) out.push_back(c);
        }
        return out;
    }
    static std::vector<float> Values(const FakeLink& l) {
        std::vector<float> out;
        for (const auto& s : l.Sent()) {
            if (s.msg == KAN_WM_POINT) out.push_back(std::bit_cast<float>(static_cast<uint32_t>(s.wparam)));
        }
        return out;
    }
    // What a run shows and what the module is asked, with the script
    // adjusted by `adjust`, on the module of `library`.
    struct Seen {
        std::vector<float> points;
        std::vector<std::u16string> reasons;
        std::vector<std::tuple<int, int, int, int, double, bool>> evaluations;  // op, branch, index, capacity, Dxt, lock
        size_t passes = 0;
    };
    template <class Adjust>
    Seen RunOn(const char* library, Adjust adjust) {
        host.Clear();
        UseMaths(LoadDouble(library));
        script = DefaultScript();
        adjust(script);
        Rescript();
        d.parms[KAN_PARAM_JOURNAL] = 1.0;
        d.record->Dft = 0.25;
        auto l = EngineTest::Run(d);
        Seen seen{Values(*l), Reasons(), {}, 0};
        for (const auto& c : CallsOf(MATHS_FUNCCOMPO))
            seen.evaluations.emplace_back(c.op, c.branch, c.index, c.capacity, c.Dxt, c.lockHeld != 0);
        seen.passes = CallsOf(MATHS_FUNCCOMPOPASS).size();
        return seen;
    }
    Drawing d;
};

// Every way a branch's evaluation can go, per branch and in one call: the
// same evaluations in the same order, under the lock, and the same points
// and journal, messages and reasons included.
TEST_F(Extensions, AWholePassShowsWhatPerBranchCallsShow) {
    struct Row {
        const char* label;
        void (*adjust)(MathsScript&);
        bool ends;  // the run ends before its end time
    };
    const Row rows[] = {
        {"plain", [](MathsScript&) {}, false},
        {"messages of one branch", [](MathsScript& s) { SetText(s.funcCompoText, 600, u"first;;second;");
                                                         s.funcCompoTextBranch = 1; }, false},
        {"messages of every branch", [](MathsScript& s) { SetText(s.funcCompoText, 600, u"a;b"); }, false},
        {"long messages of every branch", [](MathsScript& s) { SetText(s.funcCompoText, 600, std::u16string(599, u'x')); }, false},
        {"Ok 1", [](MathsScript& s) { s.funcCompoOk = 1; s.funcCompoIq = 2.5; }, false},
        {"Ok 2 and 3", [](MathsScript& s) { s.funcCompoOkOf[0] = 2; s.funcCompoOkOf[1] = 3; }, false},
        {"Ok out of range on the first branch", [](MathsScript& s) { s.funcCompoOkOf[0] = 9;
                                                                     SetText(s.funcCompoText, 600, u"m;"); }, true},
        {"failure at the report", [](MathsScript& s) { s.funcCompoFails = 1; s.funcCompoFailOp = 6;
                                                       SetText(s.funcCompoText, 600, u"said;"); }, true},
        {"one answer a call", [](MathsScript& s) { s.passMost = 1; SetText(s.funcCompoText, 600, u"m;"); }, false},
        {"no answer: FuncCompo instead", [](MathsScript& s) { s.passMost = -1; }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const Seen contract = RunOn("libmaths_double.so", r.adjust);
        const Seen pass = RunOn("libmaths_pass.so", r.adjust);
        EXPECT_EQ(pass.points, contract.points);
        EXPECT_EQ(pass.reasons, contract.reasons);
        EXPECT_EQ(pass.evaluations, contract.evaluations);
        EXPECT_EQ(contract.passes, 0u);
        EXPECT_GT(pass.passes, 0u);
        EXPECT_EQ(contract.points.empty(), r.ends);
        for (const auto& e : pass.evaluations) EXPECT_TRUE(std::get<5>(e));
        for (const auto& c : CallsOf(MATHS_FUNCCOMPOPASS)) EXPECT_TRUE(c.lockHeld);
    }
}

// CycLists: no TA, no TC, the block's A and C null for the whole run, the
// node lists handed over at CycMat's place and without the lock, and the
// memory left judged by nothing of the matrices' size.
TEST_F(Extensions, IndexListsInsteadOfTheDenseMatrices) {
    UseMaths(LoadDouble("libmaths_pass.so"));
    Rescript();
    auto& r = Stage(d);
    records::testing::SetMemoryLeft(0);
    const bool done = r.Assemble() && r.AnalyseTopology() && r.SetUpSolver();
    records::testing::SetMemoryLeft(-1);
    ASSERT_TRUE(done);
    EXPECT_EQ(r.TA.rows(), 0);
    EXPECT_EQ(r.TC.rows(), 0);
    EXPECT_EQ(r.BlkPar.A, nullptr);
    EXPECT_EQ(r.BlkPar.C, nullptr);
    EXPECT_TRUE(CallsOf(MATHS_CYCMAT).empty());
    const auto lists = CallsOf(MATHS_CYCLISTS);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_FALSE(lists[0].lockHeld);
    // The three-branch circuit: b = 2, l = 1, one loop; each branch from node 0 to node 1 or back.
    EXPECT_EQ(lists[0].a1, 1);
    EXPECT_EQ(lists[0].a2, 0);
    EXPECT_EQ(lists[0].a3, 0);
    EXPECT_EQ(r.Ends.size(), 4);
    for (int e = 0; e < 4; ++e) EXPECT_EQ(lists[0].ends[e], r.Ends[e]);
    EXPECT_NE(lists[0].ends[0], lists[0].ends[1]);
    EXPECT_EQ(r.LoopStart.size(), 2);
    EXPECT_EQ(lists[0].ta, r.LoopStart.data());
    EXPECT_EQ(lists[0].tc, nullptr) << "handed over empty";
}

// The index lists' allocations failing in turn end the run with the
// matrices' reasons, as the matrices' own would.
TEST_F(Extensions, FailedAllocationsOfTheListsEndWithTheMatricesReasons) {
    UseMaths(LoadDouble("libmaths_pass.so"));
    Rescript();
    const std::set<std::u16string> setUp = {u"! Error SetLength TA", u"! Error SetLength TC",
                                            u"! Error SetLength TV at Ai", u"! Error SetLength TP2 \u00e0 VTp2",
                                            u"! Error SetLength TP \u00e0 VTp"};
    std::set<std::u16string> met;
    for (int64_t n = 0;; ++n) {
        ASSERT_LT(n, 1000) << "the set-up never succeeds";
        Drawing drawing;
        drawing.StandardModules(parts);
        ThreeBranch(drawing);
        host.Clear();
        auto& r = Stage(drawing);
        link->onPoint = [&r](int) { r.Terminate(); };
        records::testing::FailAllocationAfter(n);
        r.Execute();
        records::testing::FailAllocationAfter(-1);
        if (link->Points() > 0) break;
        const std::vector<std::u16string> reasons = Reasons();
        ASSERT_EQ(reasons.size(), 1u) << "allocation " << n;
        const std::u16string reason = reasons[0].substr(reasons[0].find(u':') + 1);
        EXPECT_TRUE(setUp.count(reason) || reason == u"! Internal error: out of memory") << Utf8(reason);
        met.insert(reason);
    }
    for (const auto& r : setUp) EXPECT_TRUE(met.count(r)) << Utf8(r) << " never met";
}

TEST_F(Extensions, FailedIndexListsAreTheCyclomaticError) {
    UseMaths(LoadDouble("libmaths_pass.so"));
    script.cycMatFails = 1;
    Rescript();
    auto& r = Stage(d);
    EXPECT_FALSE(r.Assemble() && r.AnalyseTopology() && r.SetUpSolver());
    EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:" + plugin::Msg(KAN_MSG_CYCLOMATIC_ERROR)});
}

}  // namespace
}  // namespace kantelor::test
