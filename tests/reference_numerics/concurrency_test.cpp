// SPDX-License-Identifier: GPL-3.0-or-later
// Several runs at once: the module keeps no state of its own between calls,
// so interleaved runs give exactly what each gives alone.
#include "bench_circuit.hpp"
#include "dynarr.hpp"
#include "refusal.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace refnum {
namespace {

void Build(BenchCircuit &c, const char16_t *cap) {
    c.dt = 1e-3;
    c.Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"5"}, {4, u"500"}}, 1, 0);
    c.Add(WORLD_ID_DIODE, {}, 1, 2);
    c.Add(WORLD_ID_CAPACITOR, {{0, cap}}, 2, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 3);
    c.Add(WORLD_ID_INDUCTOR, {{0, u"0.5"}}, 3, 0);
    c.Probe(2, 0);
}

std::vector<double> Trace(const char16_t *cap, int steps) {
    BenchCircuit c;
    Build(c, cap);
    std::vector<double> out;
    if (!c.Build()) return out;
    for (int n = 0; n < steps && c.Step(); ++n) out.push_back(c.Voltage(5));
    return out;
}

// 80 sections: beyond the dense limit, so each thread's sparse LU is used.
// The capacitor of section 40 returns to node `back` (0: the ground).
void BuildLadder(BenchCircuit &c, const char16_t *r, int back = 0) {
    c.dt = 1e-5;
    c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"0"}, {3, u"1"}, {5, u"1n"}}, 1, 0);
    for (int n = 1; n <= 80; ++n) {
        c.Add(WORLD_ID_RESISTOR, {{0, r}}, n, n + 1);
        c.Add(WORLD_ID_CAPACITOR, {{0, u"1n"}}, n + 1, n == 40 ? back : 0);
    }
}

std::vector<double> LadderTrace(const char16_t *r, int steps, int back = 0) {
    BenchCircuit c;
    BuildLadder(c, r, back);
    const int probe = c.Probe(20, 0);
    std::vector<double> out;
    if (!c.Build()) return out;
    for (int n = 0; n < steps && c.Step(); ++n) out.push_back(c.Voltage(probe));
    return out;
}

TEST(Concurrency, InterleavedRunsGiveTheirOwnResults) {
    const int steps = 80;
    const std::vector<double> aloneA = Trace(u"2u", steps), aloneB = Trace(u"20u", steps);
    ASSERT_EQ(aloneA.size(), size_t{steps});
    ASSERT_NE(aloneA, aloneB);
    const std::vector<double> aloneL = LadderTrace(u"10", 40), aloneM = LadderTrace(u"20", 40);
    ASSERT_EQ(aloneL.size(), size_t{40});
    std::vector<double> a, b, ladderL, ladderM;
    std::thread ta([&] { a = Trace(u"2u", steps); });
    std::thread tb([&] { b = Trace(u"20u", steps); });
    std::thread tl([&] { ladderL = LadderTrace(u"10", 40); });
    std::thread tm([&] { ladderM = LadderTrace(u"20", 40); });
    // CycMat is called without the lock.
    std::thread tc([] {
        for (int n = 0; n < 20; ++n) {
            BenchCircuit c;
            Build(c, u"1u");
            EXPECT_TRUE(c.Build()) << c.why;
        }
    });
    ta.join();
    tb.join();
    tc.join();
    tl.join();
    tm.join();
    EXPECT_EQ(a, aloneA);
    EXPECT_EQ(b, aloneB);
    EXPECT_EQ(ladderL, aloneL);
    EXPECT_EQ(ladderM, aloneM);
}

// One thread takes sparse circuits in turn, so each call meets the factors
// another circuit left: of other values, of another pattern, or (the same
// ladder three steps behind) of the very matrix with other right-hand sides.
TEST(Concurrency, CircuitsTakenInTurnOnOneThreadGiveTheirOwnResults) {
    struct Variant {
        const char16_t *r;
        int back, late;
    };
    const Variant variants[] = {{u"10", 0, 0}, {u"20", 0, 0}, {u"10", 1, 0}, {u"10", 0, 3}};
    const int steps = 30;
    std::vector<std::vector<double>> alone, turns(std::size(variants));
    std::vector<std::unique_ptr<BenchCircuit>> circuits;
    std::vector<int> probes;
    for (const Variant &v : variants) {
        alone.push_back(LadderTrace(v.r, steps, v.back));
        ASSERT_EQ(alone.back().size(), size_t{steps});
        circuits.push_back(std::make_unique<BenchCircuit>());
        BuildLadder(*circuits.back(), v.r, v.back);
        probes.push_back(circuits.back()->Probe(20, 0));
        ASSERT_TRUE(circuits.back()->Build()) << circuits.back()->why;
    }
    ASSERT_NE(alone[0], alone[1]);
    ASSERT_NE(alone[0], alone[2]);
    for (int n = 0; n < steps + 3; ++n)
        for (size_t k = 0; k < circuits.size(); ++k) {
            if (n < variants[k].late || turns[k].size() == size_t{steps}) continue;
            ASSERT_TRUE(circuits[k]->Step()) << circuits[k]->why;
            turns[k].push_back(circuits[k]->Voltage(probes[k]));
        }
    for (size_t k = 0; k < circuits.size(); ++k) EXPECT_EQ(turns[k], alone[k]) << "variant " << k;
}

// Runs whose sub-steps run out record why on their own threads while
// another thread reads the records, as the host does once a run has ended.
TEST(Concurrency, EachRunKeepsItsOwnRefusalsWhileAnotherThreadReads) {
    const auto lastRefusals = SharedMaths().module.Get<TLastRefusals>("LastRefusals");
    constexpr int kRuns = 4;  // eight arrays: as many as the module keeps records for
    std::vector<std::unique_ptr<BenchCircuit>> singular, newton;
    std::vector<PPTa> arrays;
    for (int n = 0; n < kRuns; ++n) {
        auto &s = *singular.emplace_back(std::make_unique<BenchCircuit>());
        s.maxSub = 2;
        s.Add(WORLD_ID_VSOURCE, {{2, u"1"}}, 1, 0);
        s.Add(WORLD_ID_VSOURCE, {{2, u"2"}}, 1, 0);
        s.Probe(1, 0);
        ASSERT_TRUE(s.Build()) << s.why;
        auto &d = *newton.emplace_back(std::make_unique<BenchCircuit>());
        d.maxSub = 1;
        d.maxIter = 2;
        d.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 2, 0);
        d.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 2, 1);
        d.Add(WORLD_ID_DIODE, {}, 1, 0);
        d.Probe(1, 0);
        ASSERT_TRUE(d.Build()) << d.why;
        arrays.push_back(s.Block().Pa);
        arrays.push_back(d.Block().Pa);
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        WorldRefusals r{};
        while (!done.load())
            for (PPTa a : arrays) lastRefusals(a, &r);
    });
    auto run = [](std::vector<std::unique_ptr<BenchCircuit>> &circuits) {
        for (auto &c : circuits) EXPECT_FALSE(c->Step());
    };
    std::thread ts([&] { run(singular); });
    std::thread tn([&] { run(newton); });
    ts.join();
    tn.join();
    done = true;
    reader.join();
    for (int n = 0; n < kRuns; ++n) {
        WorldRefusals r{};
        ASSERT_EQ(lastRefusals(singular[static_cast<size_t>(n)]->Block().Pa, &r), 1);
        EXPECT_EQ(r.last.kind, WORLD_REFUSAL_SINGULAR);
        ASSERT_EQ(lastRefusals(newton[static_cast<size_t>(n)]->Block().Pa, &r), 1);
        EXPECT_EQ(r.last.kind, WORLD_REFUSAL_NEWTON);
        EXPECT_EQ(r.last.component, 2);  // the diode
    }
}

TEST(Concurrency, LockSurvivesAHolderThatDied) {
    auto *m = static_cast<pthread_mutex_t *>(SharedMaths().mathLock());
    ASSERT_NE(m, nullptr);
    std::thread([m] { ASSERT_EQ(pthread_mutex_lock(m), 0); }).join();  // exits holding it
    const int r = pthread_mutex_lock(m);
    ASSERT_EQ(r, EOWNERDEAD);
    EXPECT_EQ(pthread_mutex_consistent(m), 0);
    EXPECT_EQ(pthread_mutex_unlock(m), 0);
    EXPECT_EQ(pthread_mutex_lock(m), 0);
    EXPECT_EQ(pthread_mutex_unlock(m), 0);
}

}  // namespace
}  // namespace refnum
