// SPDX-License-Identifier: GPL-3.0-or-later
// Newton and the FuncCompo passes of the reference mathematics module on an
// RC ladder (a sine source, then per section a series R and a shunt C), the
// probe on node 10, stepped past the first sub-step so that every call sees
// the matrix a run sees for the rest of its course.
#include "bench_circuit.hpp"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace refnum {
namespace {

std::unique_ptr<BenchCircuit> Ladder(int sections) {
    auto c = std::make_unique<BenchCircuit>();
    c->dt = 1e-3;
    c->Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"200"}}, 1, 0);
    for (int s = 1; s <= sections; ++s) {
        c->Add(WORLD_ID_RESISTOR, {{0, u"100"}}, s, s + 1);
        c->Add(WORLD_ID_CAPACITOR, {{0, u"10n"}}, s + 1, 0);
    }
    c->Probe(sections < 10 ? sections + 1 : 11, 0);
    c->Add(KAN_BASE_COMPO_ID, {}, 0);
    if (!c->Build()) throw std::runtime_error("ladder: " + c->why);
    for (int n = 0; n < 3; ++n)
        if (!c->Step()) throw std::runtime_error("ladder step: " + c->why);
    return c;
}

class Hold {
public:
    explicit Hold(void *m) : m_(static_cast<pthread_mutex_t *>(m)) { pthread_mutex_lock(m_); }
    ~Hold() { pthread_mutex_unlock(m_); }

private:
    pthread_mutex_t *m_;
};

void NewtonCall(benchmark::State &state) {
    auto c = Ladder(static_cast<int>(state.range(0)));
    Maths &m = SharedMaths();
    void *lock = m.mathLock();
    for (auto _ : state) {
        Hold hold(lock);
        if (m.newton(&c->Block()) != 0) {
            state.SkipWithError("the ladder's Newton did not converge at once");
            return;
        }
    }
    state.counters["branches"] = c->Block().j + 1;
}
BENCHMARK(NewtonCall)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One pass of operation `op` over every active branch, each call under the
// lock on a copy of the block with a 5000-unit text buffer, as the engine does.
void FuncCompoPass(benchmark::State &state) {
    auto c = Ladder(static_cast<int>(state.range(0)));
    const auto op = static_cast<uint16_t>(state.range(1));
    Maths &m = SharedMaths();
    void *lock = m.mathLock();
    TBlockPar &blk = c->Block();
    std::u16string text(5000, u'\0');
    for (auto _ : state) {
        for (int i = 0; i <= blk.JNbrComposant; ++i) {
            if (blk.Gest[i].ZeroPot) continue;
            const int k = (*blk.PR)[i].Indice;
            double iq = 0;
            int16_t ok = 0;
            Hold hold(lock);
            TBlockPar copy = blk;
            if (m.funcCompo(&copy, op, i, &c->Currents(), &iq, k, 1, text.data(), 5000, &ok) != 0) {
                state.SkipWithError("FuncCompo failed");
                return;
            }
            benchmark::DoNotOptimize(iq);
        }
    }
    state.counters["branches"] = blk.j + 1;
}
BENCHMARK(FuncCompoPass)->Args({1000, 5})->Args({1000, 6})->Unit(benchmark::kMicrosecond);

// A whole screen step: Newton until it converges, then both passes.
void ScreenStep(benchmark::State &state) {
    auto c = Ladder(static_cast<int>(state.range(0)));
    const int calls = c->NewtonCalls(), doublings = c->Doublings();
    int64_t steps = 0;
    for (auto _ : state) {
        if (!c->Step()) {
            state.SkipWithError(c->why.c_str());
            return;
        }
        ++steps;
    }
    // A smooth circuit: one Newton call a point, no sub-steps.
    state.counters["newton_calls_per_step"] = static_cast<double>(c->NewtonCalls() - calls) / static_cast<double>(steps);
    state.counters["doublings"] = c->Doublings() - doublings;
}
BENCHMARK(ScreenStep)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace refnum

BENCHMARK_MAIN();
