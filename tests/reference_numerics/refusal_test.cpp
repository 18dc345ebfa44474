// SPDX-License-Identifier: GPL-3.0-or-later
// The mathematics module's word on why a run's sub-steps ran out, and the
// line the reference host makes of it: each judgement that refuses a
// sub-step, driven to the end of a run through the module API.
#include "bench_circuit.hpp"
#include "refusal.h"
#include "refusal_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace refnum {
namespace {

// The error control alone never ends a run: the attempt with the most
// sub-steps stands unjudged. A load that reports itself limited from that
// many sub-steps on, after a given time, makes Newton fail there, as a hard
// nonlinear part would, so that the run ends with the error control's
// refusals of the attempts before. The load is the resistor of this value.
constexpr double kLimitedOhms = 1.25e6;
// CalCompo's fixed signature has no room for test data, so the threshold travels in globals. Zero
// or less turns the limiting off. A case leaves its values behind, which is why the parameterised
// test clears both before it builds a circuit.
int32_t gLimitedFrom = 0;
double gLimitedAfter = 0;

// Stands in for the resistor's CalCompo: the real part fills the row first, and only the verdict
// in *ok is then overwritten. The return value stays the real part's, so the call counts as
// evaluated and the failure is left to Newton.
uint8_t LimitedResistor(uint16_t op, PTAc *a, PTRc *r, uint16_t numLg, TabDll *pd, int32_t i, TI *ai, TI *vi,
                        double *iq, TI *vm, int32_t i1, TI *par, TI *par2, double dxt, double vta, double t,
                        uint8_t def, char16_t *text, int32_t capacity, TA *ty, int16_t *ok, PTPa *parms,
                        int32_t iB) {
    const uint8_t done = SharedPart(WORLD_ID_RESISTOR)
                             .calCompo(op, a, r, numLg, pd, i, ai, vi, iq, vm, i1, par, par2, dxt, vta, t, def, text,
                                       capacity, ty, ok, parms, iB);
    // The replacement is installed per part id, so R1 of the same circuit comes through here too;
    // the value in RDonne[0] singles out the load. The exact comparison holds only while the cell
    // text in LimitedLoad parses to exactly kLimitedOhms.
    if (done && op == WORLD_OP_LINEARISE && gLimitedFrom > 0 && iB >= gLimitedFrom && dxt > gLimitedAfter &&
        (*r)[i].RDonne[0] == kLimitedOhms)
        *ok = WORLD_LIN_LIMITED;
    return done;
}

// A part that cannot be evaluated.
uint8_t BrokenResistor(uint16_t, PTAc *, PTRc *, uint16_t, TabDll *, int32_t, TI *, TI *, double *iq, TI *, int32_t,
                       TI *, TI *, double, double, double, uint8_t, char16_t *, int32_t, TA *, int16_t *ok, PTPa *,
                       int32_t) {
    *iq = 0;
    *ok = 0;
    // Here the call itself fails, unlike LimitedResistor, which returns the real part's result and
    // only marks *ok. The Part case expects this to come back as WORLD_REFUSAL_PART.
    return 0;
}

// A circuit whose components have SPICE names, by component index.
struct Named {
    BenchCircuit c;
    // Indexed by what BenchCircuit::Add returns. An index that was skipped holds an empty string,
    // the same answer the test's lookup gives for an index out of range.
    std::vector<std::string> names;
    // Covers parts with two nodes. A part with four, such as the voltage switch, goes through
    // c.Add directly and is named with Name afterwards.
    int Add(const std::string &name, uint32_t id, Cells cells, int n0, int n1 = 0) {
        const int k = c.Add(id, std::move(cells), n0, n1);
        Name(k, name);
        return k;
    }
    void Name(int k, const std::string &name) {
        // Grows only, so naming a lower index later does not cut off the names above it.
        if (names.size() <= static_cast<size_t>(k)) names.resize(static_cast<size_t>(k) + 1);
        names[static_cast<size_t>(k)] = name;
    }
};

struct RefusalCase {
    const char *name;
    // Runs after the test has set its defaults and before Build, so a case may override maxSub and
    // maxIter and replace entries of calcOf.
    std::function<void(Named &)> build;
    // The cases without a limited load (Newton, Singular, Part) expect WORLD_REFUSAL_NONE as
    // judged: their attempts fail in the solve or the evaluation, before a judgement of the error
    // control comes into play.
    int32_t last, judged;        // WORLD_REFUSAL_* of the last refused attempt and of the judged one
    std::vector<std::string> says;  // parts of the host's line
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Steps the circuit until the run ends, reads the module's record through LastRefusals, checks its
// numbers, and then checks the sentence that host::RefusalLine builds from the same record. A
// mismatch in kind thus points to the module, one in the text alone to the host.
TEST_P(Refusals, EndOfRunSaysWhichJudgementRefused) {
    const RefusalCase &rc = GetParam();
    gLimitedFrom = 0;
    gLimitedAfter = 0;
    Named n;
    // Forced() quotes this 3 in its text, so the two must change together. Cases that need another
    // limit set it in build and spell out their own text.
    n.c.maxIter = 3;
    rc.build(n);
    n.c.Probe(1, 0);
    ASSERT_TRUE(n.c.Build()) << n.c.why;
    bool ended = false;
    // The bound turns a run that never fails into a test failure instead of an endless loop. With
    // screen steps of 62.5 us, 64 of them cover 4 ms, well past the latest event a case waits for.
    for (int step = 0; step < 64 && !ended; ++step) ended = !n.c.Step();
    ASSERT_TRUE(ended) << "the run did not end";
    // Step can fail for other reasons, and the refusal record would then say nothing about the
    // case, so the cause is asserted before the record is read.
    ASSERT_EQ(n.c.why, "Number of points reached");

    const auto lastRefusals = SharedMaths().module.Get<TLastRefusals>("LastRefusals");
    WorldRefusals r{};
    ASSERT_EQ(lastRefusals(n.c.Block().Pa, &r), 1);
    EXPECT_EQ(r.last.kind, rc.last);
    EXPECT_EQ(r.judged.kind, rc.judged);
    // The last attempt is the one of the screen step after the last point.
    const double screen = n.c.dt / 16;
    // The failed screen step begins at the last accepted time, so the refused sub-step must start
    // within one screen step from there. The small tolerance absorbs rounding in the summed time.
    EXPECT_GE(r.last.start, n.c.Time() - 1e-9 * screen);
    EXPECT_LT(r.last.start, n.c.Time() + screen);
    EXPECT_EQ(r.last.iB, n.c.maxSub);
    // The last attempt divides the screen step evenly: with maxSub = 8 that is 62.5 us / 8 =
    // 7.8125 us.
    EXPECT_NEAR(r.last.step, screen / n.c.maxSub, 1e-9 * screen);

    const auto name = [&](int32_t k) {
        // The record may carry a negative index or one that was never named; both give an empty
        // name instead of an access outside the vector.
        return k >= 0 && static_cast<size_t>(k) < n.names.size() ? n.names[static_cast<size_t>(k)] : std::string();
    };
    const std::string line = host::RefusalLine(r, name, n.c.maxSub);
    // Rebuilt from the record instead of written out per case, since start and step vary. The
    // singular form is reached by the Newton case, whose only attempt has 1 sub-step.
    const std::string attempt = "the sub-step at " + host::SecondsText(r.last.start) + " of the attempt with " +
                                std::to_string(r.last.iB) + (r.last.iB == 1 ? " sub-step of " : " sub-steps of ") +
                                host::SecondsText(r.last.step) +
                                " (run parameter 4 allows " + std::to_string(n.c.maxSub) + " a screen step)";
    // rfind with position 0 can match only at the start, so this checks that the line begins with
    // the attempt and does not merely contain it.
    EXPECT_EQ(line.rfind("why: " + attempt + " was refused for ", 0), 0u) << line;
    for (const std::string &part : rc.says) EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    std::printf("%s: %s\n", rc.name, line.c_str());
}

// The last attempt fails by the limited resistor's Newton; the one before is the judgement's.
std::string Forced() {
    return "Newton not converging within 3 iterations (run parameter 3), RL furthest from settling";
}

// Must be called from build, after the test has cleared the globals. With from equal to maxSub
// only the last attempt is made to fail, so the refusal before it is the error control's own; a
// lower value also fails the attempts between.
void LimitedLoad(Named &n, int node, int32_t from, double after) {
    gLimitedFrom = from;
    gLimitedAfter = after;
    n.c.calcOf[WORLD_ID_RESISTOR] = LimitedResistor;
    n.Add("RL", WORLD_ID_RESISTOR, {{0, u"1.25meg"}}, node, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"Start",
                    [](Named &n) {
                        // The attempt with 4 sub-steps has 62.5 / 4 = 15.6 us against the 6.25 us
                        // allowed at the start. The load then fails the one with 8, and the line
                        // proposes twice the limit, 16.
                        n.c.maxSub = 8;
                        n.Add("V1", WORLD_ID_VSOURCE, {{2, u"1"}}, 2, 0);
                        n.Add("R1", WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 1);
                        n.Add("C1", WORLD_ID_CAPACITOR, {{0, u"1u"}}, 1, 0);
                        LimitedLoad(n, 1, 8, 0);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_START,
                    {Forced(),
                     "; before it, the sub-step at 0s of the attempt with 4 sub-steps of 15.6us, for the run's "
                     "first sub-step, C1 starting from its initial state (it allows sub-steps of 6.25us)",
                     "Try a finer time base, a larger run parameter 4 (*@param 4=16), more iterations"}},
        RefusalCase{"Charge",
                    [](Named &n) {
                        n.c.maxSub = 8;
                        n.Add("V1", WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"20k"}}, 2, 0);
                        n.Add("R1", WORLD_ID_RESISTOR, {{0, u"100"}}, 2, 1);
                        n.Add("C1", WORLD_ID_CAPACITOR, {{0, u"1u"}}, 1, 0);
                        // Three screen steps (187.5 us) pass undisturbed, so the rule for the
                        // run's first sub-step is out of play. The 20 kHz sine has a period of 50
                        // us, less than one screen step, which makes the coarse attempts too
                        // inaccurate for C1's charge.
                        LimitedLoad(n, 1, 8, 3 * n.c.dt / 16);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_CHARGE,
                    {Forced(), "for the truncation error of C1's charge (it allows sub-steps of ",
                     "looser .options (RELTOL=, TRTOL=, CHGTOL=, VNTOL=, ABSTOL=)."}},
        RefusalCase{"Flux",
                    [](Named &n) {
                        n.c.maxSub = 8;
                        n.Add("V1", WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"20k"}}, 2, 0);
                        n.Add("R1", WORLD_ID_RESISTOR, {{0, u"100"}}, 2, 1);
                        // L / R = 10 mH / 100 ohm = 100 us, the same time constant as R C in the
                        // Charge case, so the same drive now strains a flux.
                        n.Add("L1", WORLD_ID_INDUCTOR, {{0, u"10m"}}, 1, 0);
                        LimitedLoad(n, 1, 8, 3 * n.c.dt / 16);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_FLUX, {Forced(), "for the truncation error of L1's flux"}},
        RefusalCase{"Drift",
                    [](Named &n) {
                        // A free LC tank of one period a screen step (62.5 us).
                        n.c.maxSub = 64;
                        // The period is 2 pi sqrt(98.95 uH * 1 uF) = 62.5 us. No source drives the
                        // tank, so its swing has to come from C1's initial state in cell 2.
                        n.Add("C1", WORLD_ID_CAPACITOR, {{0, u"1u"}, {2, u"1"}}, 1, 0);
                        n.Add("L1", WORLD_ID_INDUCTOR, {{0, u"98.95u"}}, 1, 0);
                        LimitedLoad(n, 1, 64, 3 * n.c.dt / 16);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_DRIFT,
                    {Forced(), "for the phase drift bound on ", "(RELTOL=, VNTOL=, ABSTOL=)."}},
        RefusalCase{"Corner",
                    [](Named &n) {
                        // Edges of 1 us at 100 us, inside the second screen step.
                        n.c.maxSub = 8;
                        n.Add("V1", WORLD_ID_VSOURCE,
                              {{0, u"PULSE"}, {2, u"0"}, {3, u"1"}, {4, u"100u"}, {5, u"1u"}, {6, u"1u"}, {7, u"50u"},
                               {8, u"1m"}},
                              1, 0);
                        // The expected 250 ns is a quarter of the 1 us edge. Even 8 sub-steps are
                        // 7.8 us long, so no attempt within maxSub can resolve the corner.
                        LimitedLoad(n, 1, 8, 0);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_CORNER,
                    {Forced(), "for a corner of source V1 inside the sub-step (it allows sub-steps of 250ns)",
                     "slower edges on V1"}},
        RefusalCase{"Growth",
                    [](Named &n) {
                        // The corner's screen step takes 8 sub-steps; the next one may
                        // not start with sub-steps more than twice as long.
                        n.c.maxSub = 8;
                        n.Add("V1", WORLD_ID_VSOURCE,
                              {{0, u"PULSE"}, {2, u"0"}, {3, u"1"}, {4, u"100u"}, {5, u"1u"}, {6, u"1u"}, {7, u"500u"},
                               {8, u"1m"}},
                              1, 0);
                        // The second screen step ends at 125 us with sub-steps of 7.8 us, so the
                        // next may start with at most 15.6 us. Two sub-steps of 31.3 us are
                        // refused for growth, but four of 15.6 us would pass; the load therefore
                        // has to fail from 4 on. Starting at 130 us leaves the corner's own screen
                        // step alone.
                        LimitedLoad(n, 1, 4, 130e-6);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_GROWTH,
                    {Forced(), "; before it, the sub-step at 125us of the attempt with 2 sub-steps of 31.3us, for a "
                               "sub-step more than twice the accepted one before it (it allows sub-steps of 15.6us), "
                               "as the point before asked"}},
        RefusalCase{"Move",
                    [](Named &n) {
                        n.c.maxSub = 8;
                        // Gives the diode's Newton room to settle, so that the coarser attempts
                        // get as far as the judgement on how far D1's operating point moved.
                        n.c.maxIter = 50;
                        n.Add("V1", WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"5"}, {4, u"2k"}}, 2, 0);
                        n.Add("R1", WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 1);
                        n.Add("D1", WORLD_ID_DIODE, {}, 1, 0);
                        LimitedLoad(n, 1, 8, 0);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_MOVE,
                    {"Newton not converging within 50 iterations (run parameter 3), RL furthest",
                     "for the operating point of D1 moving too far in one sub-step (it allows sub-steps of "}},
        RefusalCase{"Switch",
                    [](Named &n) {
                        // A 1 kHz sine crosses S1's 2.5 V at 83.3 us, inside the second screen step.
                        n.c.maxSub = 8;
                        n.Add("V1", WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"5"}, {4, u"1k"}}, 2, 0);
                        n.Add("R1", WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 0);
                        n.Add("V2", WORLD_ID_VSOURCE, {{2, u"1"}}, 3, 0);
                        // Nodes 3 and 1 are switched, 2 and 0 are the control. Named.Add takes two
                        // nodes only, hence the separate Name.
                        n.Name(n.c.Add(WORLD_ID_VSWITCH, {{2, u"2.5"}}, 3, 1, 2, 0), "S1");
                        // 70 us lies in the screen step from 62.5 to 125 us and before the
                        // crossing at 83.3 us. The 3.91 us in the text is a sixteenth of a screen
                        // step, finer than the 7.8 us that maxSub = 8 can reach.
                        LimitedLoad(n, 1, 8, 70e-6);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_SWITCH,
                    {Forced(), "for switch S1 flipping inside the sub-step (it allows sub-steps of 3.91us)"}},
        RefusalCase{"Newton",
                    [](Named &n) {
                        // One attempt only: there is no coarser one before it, so the record has
                        // no judged refusal and the line goes straight from the reason to the
                        // advice.
                        n.c.maxSub = 1;
                        n.c.maxIter = 2;
                        n.Add("V1", WORLD_ID_VSOURCE, {{2, u"5"}}, 2, 0);
                        n.Add("R1", WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 1);
                        n.Add("D1", WORLD_ID_DIODE, {}, 1, 0);
                    },
                    WORLD_REFUSAL_NEWTON, WORLD_REFUSAL_NONE,
                    {"Newton not converging within 2 iterations (run parameter 3), D1 furthest from settling. Try",
                     "more iterations (*@param 3=4) or looser .options (VNTOL=, ABSTOL=)."}},
        RefusalCase{"Singular",
                    [](Named &n) {
                        n.c.maxSub = 2;
                        // Two ideal sources demand 1 V and 2 V across the same pair of nodes. No
                        // sub-step length cures that, so a limited load is not needed to end the
                        // run.
                        n.Add("V1", WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
                        n.Add("V2", WORLD_ID_VSOURCE, {{2, u"2"}}, 1, 0);
                    },
                    WORLD_REFUSAL_SINGULAR, WORLD_REFUSAL_NONE,
                    {"for the circuit's equations having no single solution. Check the circuit: every node needs "
                     "a DC path"}},
        RefusalCase{"Part",
                    [](Named &n) {
                        n.c.maxSub = 2;
                        n.c.calcOf[WORLD_ID_RESISTOR] = BrokenResistor;
                        n.Add("V1", WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
                        n.Add("R7", WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
                    },
                    WORLD_REFUSAL_PART, WORLD_REFUSAL_NONE,
                    {"for R7, which could not be evaluated. Check the values of R7."}}),
    [](const auto &info) { return std::string(info.param.name); });

// LastRefusals returns 0 when no sub-step was refused, and also when either pointer is null, so a
// caller must look at the result before reading the record.
TEST(Refusals, NothingToSayWithoutARefusal) {
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
    c.Probe(1, 0);
    ASSERT_TRUE(c.Build()) << c.why;
    for (int step = 0; step < 4; ++step) ASSERT_TRUE(c.Step()) << c.why;
    const auto lastRefusals = SharedMaths().module.Get<TLastRefusals>("LastRefusals");
    WorldRefusals r{};
    EXPECT_EQ(lastRefusals(c.Block().Pa, &r), 0);
    EXPECT_EQ(lastRefusals(nullptr, &r), 0);
    EXPECT_EQ(lastRefusals(c.Block().Pa, nullptr), 0);
}

// Three significant digits with trailing zeros dropped: 2.44140625 ns becomes 2.44ns and 62.5 us
// keeps its one decimal.
TEST(Refusals, TimesInEngineeringNotation) {
    EXPECT_EQ(host::SecondsText(0), "0s");
    EXPECT_EQ(host::SecondsText(1.25e-3), "1.25ms");
    EXPECT_EQ(host::SecondsText(2.44140625e-9), "2.44ns");
    EXPECT_EQ(host::SecondsText(62.5e-6), "62.5us");
    EXPECT_EQ(host::SecondsText(3), "3s");
    // Rounding has to come before the choice of prefix is final: 999.9 us rounds to 1000, which
    // must be carried over to 1ms.
    EXPECT_EQ(host::SecondsText(0.9999e-3), "1ms");
    // Too small for the prefixes in use, so the number is written with an exponent and the bare
    // unit.
    EXPECT_EQ(host::SecondsText(5.82e-19), "5.82e-19s");
}

}  // namespace
}  // namespace refnum
