// SPDX-License-Identifier: GPL-3.0-or-later
// Every way a bad setting, a bad index from the host or a module, or a
// solution that cannot be shown ends a run: with its reason, the window back
// in its stopped state and the host's end line, never a silent stop, an
// endless run or garbage drawn as a point.
#include "fixture.hpp"

#include "engine/reasons.hpp"

#include <support/comma_locale.hpp>

#include <bit>
#include <cmath>
#include <limits>

namespace kantelor::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The three-branch circuit whose middle component is of the parts double's kind.
void ThreeBranchOf(Drawing& d, const char16_t* kind, const char16_t* argument) {
    const int ins = d.Add(kInsType, 1, u"I");
    const int r = d.Add(kRType, 1, kind, 2, u"", argument);
    const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    d.Wire(ins, 0, r, 0, true);
    d.Wire(r, 1, g, 0, true);
    d.Wire(ins, 1, g, 0, false);
}

struct Trigger {
    const char* name;
    // Builds the drawing (StandardModules already added); the default is ThreeBranch.
    std::function<void(Drawing&)> draw;
    // Spoils the record or the script after the drawing has been handed over.
    std::function<void(Drawing&, MathsScript&)> spoil;
    std::u16string reason;  // after "Ins1:"
    int points;             // points drawn before the end
    // Changes the settings while the run goes on, after point n (from 0).
    std::function<void(Drawing&, int)> onPoint = nullptr;
};

std::vector<Trigger> Triggers() {
    const std::u16string timeReached = u"Time reached";
    auto parm = [](int i, double v) { return [i, v](Drawing& d, MathsScript&) { d.parms[i] = v; }; };
    auto solution = [](double offset) {
        return [offset](Drawing&, MathsScript& s) {
            s.vmSlope = 0;
            s.vmOffset = offset;
        };
    };
    auto kind = [](const char16_t* k, const char16_t* argument) {
        return [k, argument](Drawing& d) { ThreeBranchOf(d, k, argument); };
    };
    return {
        // Rounding clamps to the Integer's range: the run goes on as a good one.
        {"SubStepLimitBeyondInteger", nullptr, parm(KAN_PARAM_SUBSTEPS, 2147483648.0), timeReached, 2},
        {"IterationsOf1e12", nullptr, parm(KAN_PARAM_ITERATIONS, 1e12), timeReached, 2},
        {"IterationsOf1e308", nullptr, parm(KAN_PARAM_ITERATIONS, 1e308), timeReached, 2},
        {"IterationsOfMinus1e308", nullptr, parm(KAN_PARAM_ITERATIONS, -1e308), timeReached, 2},
        {"IterationsOfNaN", nullptr, parm(KAN_PARAM_ITERATIONS, kNaN), timeReached, 2},
        // Bad indexes and sizes from the host.
        {"LastIndexBeyondTheArray", nullptr, [](Drawing& d, MathsScript&) { d.record->INbrComposant = 3; },
         u"! Error component index: last index 3 beyond the 3 components", 0},
        {"InstrumentBeyondTheLastIndex", nullptr, [](Drawing& d, MathsScript&) { d.record->IPosDroit = 5; },
         u"! Error component index: instrument 5 beyond the last index 2", 0},
        {"ParameterVectorOf19", nullptr, [](Drawing& d, MathsScript&) { d.parms.resize(19); },
         u"! Error parameter vector: fewer than 20 entries", 0},
        {"NoParameterVector", nullptr, [](Drawing& d, MathsScript&) { d.parms.reset(); },
         u"! Error parameter vector: fewer than 20 entries", 0},
        {"NullPointerToTheParameterVector", nullptr, [](Drawing& d, MathsScript&) { d.record->Parms = nullptr; },
         u"! Error parameter vector: fewer than 20 entries", 0},
        {"ComponentOf62Pins", nullptr,
         [](Drawing& d, MathsScript&) { records::ViewOf(d.record->PA)[1].RNbBorn = 62; },
         u"! Error RNbBorn 62 of component 1", 0},
        // Bad indexes from a module.
        {"BranchOf3Terminals", kind(u"B", u"3"), nullptr, u"! Error RNbBorn 3 of branch 1", 0},
        {"BranchOf200Terminals", kind(u"B", u"200"), nullptr, u"! Error RNbBorn 200 of branch 1", 0},
        {"BranchOf65535Terminals", kind(u"B", u"65535"), nullptr, u"! Error RNbBorn 65535 of branch 1", 0},
        {"ControllingOffset1000000", kind(u"L", u"1000000"), nullptr, u"! Error LienCompo 1000000 of branch 1", 0},
        {"ControllingOffsetMinus2147483647", kind(u"L", u"-2147483647"), nullptr,
         u"! Error LienCompo -2147483647 of branch 1", 0},
        {"DependentBranchOfNoComponent", kind(u"A", u"70000"), nullptr, u"! Error AffiCompo 70000 of branch 1", 0},
        {"BranchIndexLeftBeyondTheRoom", kind(u"J", u"9"), nullptr,
         u"! Error InitParCompo branch index 9 of component 1", 0},
        {"BranchIndexMovedBack", kind(u"J", u"0"), nullptr, u"! Error InitParCompo branch index 0 of component 1", 0},
        // A terminal number beyond the node record names no terminal: the
        // link counts for nothing and the run goes on.
        {"LinkToTerminal200",
         [](Drawing& d) {
             // The module's own link on terminal 1, which no host wire replaces.
             const int ins = d.Add(kInsType, 1, u"I");
             const int k = d.Add(kRType, 1, u"K", 2, u"", u"200");
             const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
             d.Wire(ins, 0, k, 0, true);
             d.Wire(ins, 1, g, 0, false);
         },
         nullptr, timeReached, 2},
        // A screen step that moves no time on.
        {"NoSecondsPerDivision", nullptr, parm(KAN_PARAM_DIV_SECONDS, 0),
         u"! Error time step: seconds per division (run parameter 1) = 0 must be a number above 0", 0},
        {"NegativeSecondsPerDivision", nullptr, parm(KAN_PARAM_DIV_SECONDS, -1.6),
         u"! Error time step: seconds per division (run parameter 1) = -1.6 must be a number above 0", 0},
        {"NaNSecondsPerDivision", nullptr, parm(KAN_PARAM_DIV_SECONDS, kNaN),
         u"! Error time step: seconds per division (run parameter 1) = NaN must be a number above 0", 0},
        {"InfiniteSecondsPerDivision", nullptr, parm(KAN_PARAM_DIV_SECONDS, kInf),
         u"! Error time step: seconds per division (run parameter 1) = Inf must be a number above 0", 0},
        {"SecondsPerDivisionTooSmallMidRun", nullptr, nullptr,
         u"! Error time step: seconds per division (run parameter 1) = 1e-300 is too small to advance the time", 1,
         [](Drawing& d, int point) {
             if (point == 0) d.parms[KAN_PARAM_DIV_SECONDS] = 1e-300;
         }},
        {"TimeBaseDialOfNoSeconds", nullptr,
         [](Drawing& d, MathsScript&) {
             d.record->BoolT = false;
             d.record->XDt = 0;
         },
         u"! Error time step: seconds per division of the time base = 0 must be a number above 0", 0},
        // Solutions that cannot be shown.
        {"NaNSolution", nullptr, solution(kNaN), u"! Error solution: not a finite number at Ins1", 0},
        {"InfiniteSolution", nullptr, solution(-kInf), u"! Error solution: not a finite number at Ins1", 0},
        {"NaNSolutionOnTheLinearPath", nullptr,
         [](Drawing& d, MathsScript& s) {
             d.parms[KAN_PARAM_SOLVER] = 2.0;
             s.vmSlope = 0;
             s.vmOffset = kNaN;
         },
         u"! Error solution: not a finite number at Ins1", 0},
        {"NaNVoltageFromTheEvaluation", nullptr,
         [](Drawing&, MathsScript& s) {
             s.funcCompoOk = 1;
             s.funcCompoIq = kNaN;
         },
         u"! Error solution: not a finite number at Ins1", 0},
        {"ValueOf1e12", nullptr, solution(1e12),
         u"! Error value 1e+12 V beyond the readout (at most 16777216 V)", 0},
        {"ValueOfMinus16777218", nullptr, solution(-16777218),
         u"! Error value -16777218 V beyond the readout (at most 16777216 V)", 0},
        {"ValueOf16777216", nullptr, solution(16777216), timeReached, 2},
        {"LinearSolutionFails", nullptr,
         [](Drawing& d, MathsScript& s) {
             d.parms[KAN_PARAM_SOLVER] = 2.0;
             s.calCirLinResult = 3;
         },
         u"! Error CalCirLin: result 3", 0},
        // What the run cannot name more closely: a mathematics module that
        // spoils a solver index behind the run's back.
        {"SolverIndexSpoiledByTheMathsModule", nullptr,
         [](Drawing&, MathsScript& s) {
             s.onFuncCompo = [](const TBlockPar* block, void*) { (*block->PR)[0].Indice = 300; };
         },
         u"! Internal error: index out of range", 0},
    };
}

class Failures : public EngineTest, public ::testing::WithParamInterface<Trigger> {
protected:
    static std::vector<float> Values(const FakeLink& link) {
        std::vector<float> out;
        for (const auto& s : link.Sent()) {
            if (s.msg == KAN_WM_POINT) out.push_back(std::bit_cast<float>(static_cast<uint32_t>(s.wparam)));
        }
        return out;
    }
};

TEST_P(Failures, EndWithTheirReasonAndReport) {
    const Trigger& t = GetParam();
    Drawing d;
    d.StandardModules(parts);
    if (t.draw) {
        t.draw(d);
    } else {
        ThreeBranch(d);
    }
    d.record->Dft = 0.25;  // two points of 0.1 s
    d.Record();
    if (t.spoil) t.spoil(d, script);
    Rescript();
    auto link = std::make_shared<FakeLink>(d.record);
    if (t.onPoint) link->onPoint = [&](int point) { t.onPoint(d, point); };
    // The watchdog: a run that has not ended within a second never would.
    ASSERT_TRUE(RunToEnd(d.record, link, std::chrono::seconds(1)).finished) << "the run did not end";

    EXPECT_EQ(link->Points(), t.points);
    for (float v : Values(*link)) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 16777216.0f) << v;
    ASSERT_EQ(link->Ended().size(), 1u) << "the window is put back into its stopped state";
    EXPECT_EQ(link->Ended()[0].rfind(plugin::Msg(KAN_MSG_END), 0), 0u);
    EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:" + t.reason});
    const auto end = LinesOf(u"" KAN_LOG_CODE_MODULE);
    ASSERT_EQ(end.size(), 1u) << "the host log gets its end line";
    EXPECT_EQ(end[0].text, u"0101;Kantelor.dll;" + link->Ended()[0]);
    EXPECT_EQ(end[0].kind, 3);
}

INSTANTIATE_TEST_SUITE_P(Triggers, Failures, ::testing::ValuesIn(Triggers()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundUp, ClampsToTheIntegerRange) {
    struct Row {
        double v;
        int32_t rounded;
    };
    for (const Row& r : {Row{2.1, 3}, Row{-2.9, -2}, Row{2147483646.5, 2147483647}, Row{2147483648.0, 2147483647},
                         Row{1e308, 2147483647}, Row{kInf, 2147483647}, Row{-2147483648.0, -2147483647 - 1},
                         Row{-1e308, -2147483647 - 1}, Row{-kInf, -2147483647 - 1}, Row{kNaN, 0}}) {
        EXPECT_EQ(engine::RoundUp(r.v), r.rounded) << r.v;
    }
}

// The numbers in reasons read as in the C locale whatever the C library's
// locale: a host may have applied the user's.
TEST(ReasonTexts, NumbersAreTheSameInACommaLocale) {
    auto texts = [] {
        return engine::reason::ValueBeyondReadout(-1.5e12) + engine::reason::ValueBeyondReadout(16777216.5) +
               engine::reason::TimeStep(2.5e-300, true, true) + engine::reason::TimeStep(-0.125, false, false);
    };
    const std::u16string c = texts();
    EXPECT_NE(c.find(u"-1.5e+12 V"), std::u16string::npos);
    EXPECT_NE(c.find(u"16777216.5 V"), std::u16string::npos);
    kantelor_test::CommaLocale comma("de_DE.UTF-8");
    KANTELOR_NEED_LOCALE(comma, "de_DE.UTF-8");
    EXPECT_EQ(texts(), c);
}

}  // namespace
}  // namespace kantelor::test
