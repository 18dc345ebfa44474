// SPDX-License-Identifier: GPL-3.0-or-later
// Solver set-up: matrices, shared vectors, its failure table and the mended
// reports for a missing module or maths entry point.
#include "fixture.hpp"

#include "records/memory.hpp"

#include <set>

namespace kantelor::test {
namespace {

class Setup : public StagedTest {
protected:
    bool SetUpRun(Drawing& d) {
        EXPECT_TRUE(Stage(d).Assemble());
        EXPECT_TRUE(run->AnalyseTopology());
        return run->SetUpSolver();
    }
};

TEST_F(Setup, MatricesVectorsAndBlock) {
    Drawing d;
    d.StandardModules(parts);
    ThreeBranch(d);
    d.parms[KAN_PARAM_VTA] = 0.75;
    d.Add(kRType, 7, u"R");  // a component without any active branch
    ASSERT_TRUE(SetUpRun(d));
    // Rows: I and R, both from node 1 (terminal 0) to ground (terminal 1).
    ASSERT_EQ(run->TA.rows(), 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(run->TA.at(k, 0), 1.0);
        EXPECT_EQ(run->TA.at(k, 1), -1.0);
    }
    ASSERT_EQ(run->TC.rows(), 2);
    EXPECT_EQ(records::Count(run->TC.data()[0]), 1);  // b - l loops
    EXPECT_EQ(*run->BlkPar.A, run->TA.data());
    EXPECT_EQ(*run->BlkPar.C, run->TC.data());
    EXPECT_EQ(run->BlkPar.Vm, run->TV.data());
    EXPECT_EQ(run->BlkPar.Vj, run->TVj.data());
    EXPECT_EQ(run->BlkPar.Am, run->AV.data());
    EXPECT_EQ(run->BlkPar.Aj, run->AVj.data());
    EXPECT_EQ(run->BlkPar.Par, run->TP.data());
    EXPECT_EQ(run->BlkPar.Par2, run->TP2.data());
    EXPECT_EQ(run->BlkPar.Gest, run->Gest.data());
    EXPECT_EQ(run->BlkPar.TAdr, run->TAdr.data());
    ASSERT_EQ(run->TAdr.size(), 2);
    EXPECT_EQ(reinterpret_cast<void*>(run->TAdr[0]), DoubleSymbol(parts, "CalCompo"));
    for (auto* v : {&run->TV, &run->TVj, &run->AV, &run->AVj, &run->TVs, &run->TX, &run->Ai, &run->TP, &run->VTp}) {
        EXPECT_EQ(v->size(), 2);
    }
    ASSERT_EQ(run->TP2.size(), 4);
    for (int64_t c = 0; c < 4; ++c) {
        EXPECT_EQ(run->TP2[c], 0.75);
        EXPECT_EQ(run->VTp2[c], 0.75);
    }
    EXPECT_DOUBLE_EQ(d.record->Dxt, 0.1);
    EXPECT_DOUBLE_EQ(d.record->Dxt2, 0.1);
    const auto calls = Calls(maths);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, MATHS_CYCMAT);
    EXPECT_FALSE(calls[0].lockHeld) << "CycMat runs without the lock";
    EXPECT_EQ(calls[0].a1, 1);
    EXPECT_EQ(calls[0].a2, 0);
    EXPECT_EQ(calls[0].a3, 0);
    EXPECT_EQ(calls[0].ta, run->TA.data());
    EXPECT_EQ(calls[1].kind, MATHS_MATHLOCK);
    EXPECT_NE(run->hMutex, nullptr);
}

TEST_F(Setup, TreeGetsLoopMatrixWithoutColumns) {
    // I from node 1 to ground, R from node 1 to node 2, R2 short-circuited on node 2.
    Drawing d;
    d.StandardModules(parts);
    const int ins = d.Add(kInsType, 1, u"I");
    const int r = d.Add(kRType, 1, u"R");
    const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    const int r2 = d.Add(kRType, 2, u"R");
    d.Wire(ins, 0, r, 0);
    d.Wire(ins, 1, g, 0);
    d.Wire(r, 1, r2, 0);
    d.Wire(r2, 1, r, 1, false);
    ASSERT_TRUE(SetUpRun(d));
    EXPECT_EQ(d.record->l, 2);
    ASSERT_EQ(run->TC.rows(), 2);
    EXPECT_EQ(records::Count(run->TC.data()[0]), 0);
    EXPECT_EQ(Calls(maths)[0].a3, -1);
}

struct SetupCase {
    const char* name;
    const char* mathsLibrary;  // null = the full double
    std::function<void(Drawing&, MathsScript&)> build;
    std::u16string reason;     // the reason line; empty = report without reason
    std::u16string logLine;    // fixed log line, empty = none
};

std::vector<SetupCase> SetupCases() {
    auto three = [](Drawing& d, MathsScript&) { ThreeBranch(d); };
    return {
        {"AllShortCircuited", nullptr,
         [](Drawing& d, MathsScript&) {
             const int ins = d.Add(kInsType, 1, u"I");
             const int r = d.Add(kRType, 1, u"R");
             const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
             for (int p = 0; p < 2; ++p) {
                 d.Wire(ins, p, g, 0, false);
                 d.Wire(r, p, g, 0, false);
             }
             d.Wire(g, 0, ins, 0, false);
         },
         u"All the components in short-circuit", u""},
        {"CycMatFails", nullptr, [](Drawing& d, MathsScript& s) {
             ThreeBranch(d);
             s.cycMatFails = 1;
         },
         u"Error cyclomatic matrix", u""},
        {"NoModuleForActiveBranch", nullptr,
         [](Drawing& d, MathsScript&) {
             ThreeBranch(d);
             const int z = d.Add(kRType, 5, u"Z");
             d.Wire(z, 0, 0, 0, false);
             d.Wire(z, 1, 2, 0, false);
         },
         u"TabDll error", u""},
        {"NoCycMat", "libmaths_no_CycMat.so", three, u"", u"0101;Kantelor.dll;CycMat=nil, error = 6"},
        {"NoMathLock", "libmaths_no_MathLock.so", three, u"", u"0101;Kantelor.dll;MathLock=nil, error = 8"},
    };
}

class SetupFailure : public EngineTest, public ::testing::WithParamInterface<std::tuple<SetupCase, bool>> {};

TEST_P(SetupFailure, EndsWithItsReport) {
    const auto& [c, journal] = GetParam();
    if (c.mathsLibrary != nullptr) UseMaths(LoadDouble(c.mathsLibrary));
    Drawing d;
    d.StandardModules(parts);
    c.build(d, script);
    Rescript();
    d.parms[KAN_PARAM_JOURNAL] = journal ? 1.0 : 0.0;
    auto link = Run(d);
    ASSERT_EQ(link->Ended().size(), 1u) << "every one of these ends with the run-end report";
    EXPECT_EQ(link->Points(), 0);
    std::vector<std::u16string> lines;
    for (const auto& l : host.Lines()) lines.push_back(l.text);
    std::vector<std::u16string> expected;
    if (!c.logLine.empty()) expected.push_back(c.logLine);
    if (journal && !c.reason.empty()) expected.push_back(u"journal");
    if (journal) expected.push_back(u"0101;Kantelor.dll;" + link->Ended()[0]);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (expected[i] == u"journal") {
            EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:" + c.reason});
        } else {
            EXPECT_EQ(Utf8(lines[i]), Utf8(expected[i]));
        }
    }
    if (std::string(c.name) == "AllShortCircuited") { EXPECT_TRUE(Calls(maths).empty()); }
}

INSTANTIATE_TEST_SUITE_P(Table, SetupFailure, ::testing::Combine(::testing::ValuesIn(SetupCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Journal" : "Quiet");
                         });


// Every allocation of assembly, topology and set-up made to fail in turn, as
// memory running out would: each ends the run with a reason of its own
// phase, and every one of the set-up's allocation reasons is met.
TEST_F(Setup, EachFailedAllocationEndsWithItsReason) {
    const std::set<std::u16string> setUp = {u"! Error SetLength TA", u"! Error SetLength TC",
                                            u"! Error SetLength TV at Ai", u"! Error SetLength TP2 \u00e0 VTp2",
                                            u"! Error SetLength TP \u00e0 VTp"};
    std::set<std::u16string> met;
    for (int64_t n = 0;; ++n) {
        ASSERT_LT(n, 1000) << "the set-up never succeeds";
        Drawing d;
        d.StandardModules(parts);
        ThreeBranch(d);
        host.Clear();
        auto& r = Stage(d);
        link->onPoint = [&r](int) { r.Terminate(); };  // the first point is enough
        records::testing::FailAllocationAfter(n);
        r.Execute();
        records::testing::FailAllocationAfter(-1);
        if (link->Points() > 0) break;  // every allocation of the run went through
        ASSERT_EQ(link->Ended().size(), 1u) << "allocation " << n << " ends the run with its report";
        const std::vector<std::u16string> reasons = Reasons();
        ASSERT_EQ(reasons.size(), 1u) << "allocation " << n;
        const std::u16string reason = reasons[0].substr(reasons[0].find(u':') + 1);
        EXPECT_TRUE(setUp.count(reason) || reason == u"! Internal error: out of memory") << Utf8(reason);
        met.insert(reason);
    }
    for (const auto& r : setUp) EXPECT_TRUE(met.count(r)) << Utf8(r) << " never met";
}

// Matrices larger than what the process can have are refused before they
// are made, each with its own reason.
TEST_F(Setup, MatricesBeyondTheMemoryLeftAreRefused) {
    struct Case {
        int64_t left;
        const char16_t* reason;  // null: the set-up goes through
    };
    // The three-branch circuit: b = 2, l = 1; TA is 2 rows of 2, TC 2 rows of 1.
    const int64_t ta = static_cast<int64_t>(records::MatrixBytes(2, 2));
    const int64_t tc = static_cast<int64_t>(records::MatrixBytes(2, 1));
    const Case cases[] = {{0, u"! Error SetLength TA"}, {ta - 1, u"! Error SetLength TA"},
                          {ta, u"! Error SetLength TC"}, {ta + tc - 1, u"! Error SetLength TC"},
                          {ta + tc, nullptr}};
    for (const Case& c : cases) {
        Drawing d;
        d.StandardModules(parts);
        ThreeBranch(d);
        records::testing::SetMemoryLeft(c.left);
        const bool done = SetUpRun(d);
        records::testing::SetMemoryLeft(-1);
        EXPECT_EQ(done, c.reason == nullptr) << c.left;
        if (c.reason != nullptr) {
            EXPECT_EQ(Reasons(), std::vector<std::u16string>{std::u16string(u"Ins1:") + c.reason}) << c.left;
            // Refused before it is made.
            EXPECT_EQ((std::u16string(c.reason) == u"! Error SetLength TA" ? run->TA : run->TC).rows(), 0);
        }
        host.Clear();
        run.reset();
    }
}

// A large circuit's matrices are weighed by the pages that will be written,
// not by their dense size: a chain of 3,000 resistors, whose rows of 3,001
// columns each hold two entries on one page, goes through with half the
// dense size left and is refused with a twentieth of it.
TEST_F(Setup, LargeMatricesAreWeighedByThePagesWritten) {
    constexpr int kResistors = 3000;
    auto chain = [](Drawing& d, uint64_t parts) {
        d.StandardModules(parts);
        const int ins = d.Add(kInsType, 1, u"I");
        int previous = ins;
        for (int r = 1; r <= kResistors; ++r) {
            const int now = d.Add(kRType, static_cast<uint16_t>(r), u"R");
            d.Wire(previous, previous == ins ? 0 : 1, now, 0, true);
            previous = now;
        }
        const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
        d.Wire(previous, 1, g, 0, true);
        d.Wire(ins, 1, g, 0, false);
    };
    const int64_t b = kResistors + 1, l = kResistors;
    const uint64_t dense = records::MatrixBytes(b, l + 1) + records::MatrixBytes(b, b - l);
    struct Case {
        uint64_t left;
        const char16_t* reason;  // null: the set-up goes through
    };
    for (const Case& c : {Case{dense / 2, nullptr}, Case{dense / 20, u"! Error SetLength TA"}}) {
        Drawing d;
        chain(d, parts);
        records::testing::SetMemoryLeft(static_cast<int64_t>(c.left));
        const bool done = SetUpRun(d);
        records::testing::SetMemoryLeft(-1);
        EXPECT_EQ(done, c.reason == nullptr) << c.left;
        if (c.reason == nullptr) {
            EXPECT_EQ(run->TA.rows(), b);
            EXPECT_EQ(run->TC.rows(), b);
        } else {
            EXPECT_EQ(Reasons(), std::vector<std::u16string>{std::u16string(u"Ins1:") + c.reason});
        }
        host.Clear();
        run.reset();
    }
}

}  // namespace
}  // namespace kantelor::test
