// SPDX-License-Identifier: GPL-3.0-or-later
// Behavioural sources: what one evaluation of an expression with its
// derivatives costs in the part (the program read and checked, then run
// with one derivative a control), and a Newton iteration of a circuit with
// a B source beside the same circuit with a linear E in its place.
#include "bench_circuit.hpp"

#include <behave.hpp>

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace refnum {
namespace {

namespace bh = world::behave;

// V(car) * (1 + 0.5 V(sig)), the AM modulator's.
std::vector<double> Multiplier() {
    return {bh::kBehaveVersion, bh::kOutputVoltage, 2, 0, 4,
            bh::kVolt, 0, bh::kConst, 1, bh::kConst, 0.5, bh::kVolt, 1, bh::kMul, bh::kAdd, bh::kMul};
}

// A sum of `n` terms exp(V(k)) * sin(V(k+1)) / (1 + V(k)^2) over n controls.
std::vector<double> Wide(int n) {
    std::vector<double> p = {bh::kBehaveVersion, bh::kOutputCurrent, static_cast<double>(n), 0, 6};
    for (int k = 0; k < n; ++k) {
        const double a = k, b = (k + 1) % n;
        p.insert(p.end(), {bh::kVolt, a, bh::kFunc, bh::fExp, bh::kVolt, b, bh::kFunc, bh::fSin, bh::kMul,
                           bh::kConst, 1, bh::kVolt, a, bh::kConst, 2, bh::kPow, bh::kAdd, bh::kDiv});
        if (k > 0) p.push_back(bh::kAdd);
    }
    return p;
}

void Evaluate(benchmark::State &state, std::vector<double> cells) {
    std::vector<double> x(bh::kMaxControls, 0.3);
    std::vector<bh::Dual> scratch(bh::kMaxStack);
    for (auto _ : state) {
        bh::Program p;
        if (!bh::ReadHeader(cells.data(), static_cast<int64_t>(cells.size()), p)) {
            state.SkipWithError("program refused");
            return;
        }
        bh::Dual f;
        if (!bh::Evaluate(p, x.data(), 1e-3, scratch.data(), f)) {
            state.SkipWithError("no finite value");
            return;
        }
        benchmark::DoNotOptimize(f);
    }
    state.counters["cells"] = static_cast<double>(cells.size());
}
void EvaluateMultiplier(benchmark::State &state) { Evaluate(state, Multiplier()); }
// The whole check, which the part makes once, when the component is made.
void ReadMultiplier(benchmark::State &state) {
    const std::vector<double> cells = Multiplier();
    for (auto _ : state) {
        bh::Program p;
        benchmark::DoNotOptimize(bh::Read(cells.data(), static_cast<int64_t>(cells.size()), p));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(ReadMultiplier)->Unit(benchmark::kNanosecond);
void EvaluateWide(benchmark::State &state) { Evaluate(state, Wide(static_cast<int>(state.range(0)))); }
BENCHMARK(EvaluateMultiplier)->Unit(benchmark::kNanosecond);
BENCHMARK(EvaluateWide)->Arg(2)->Arg(8)->Arg(16)->Unit(benchmark::kNanosecond);

// Node 1 a sine, node 2 the source's square (B, V(1)^2) or its copy (E, gain
// 1), loaded by 1k; `stages` such pairs chained, each on the one before.
std::unique_ptr<BenchCircuit> Chain(bool behavioural, int stages) {
    auto c = std::make_unique<BenchCircuit>();
    c->dt = 1e-3;
    c->Add(WORLD_ID_VSOURCE, {{0, u"SIN"}, {2, u"0"}, {3, u"1"}, {4, u"200"}}, 1, 0);
    const std::vector<double> square = {bh::kBehaveVersion, bh::kOutputVoltage, 1, 0, 2, bh::kVolt, 0, bh::kVolt, 0,
                                        bh::kMul};
    for (int s = 1; s <= stages; ++s) {
        if (behavioural) {
            const int b = c->Add(WORLD_ID_BEHAVIOURAL, {{WORLD_CELL_BEHAVE_COUNT, u"10"}}, s + 1, 0, s, 0);
            c->Points(b, square);
        } else {
            c->Add(WORLD_ID_VCVS, {{0, u"1"}}, s + 1, 0, s, 0);
        }
        c->Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, s + 1, 0);
    }
    c->Probe(stages + 1, 0);
    c->Add(KAN_BASE_COMPO_ID, {}, 0);
    if (!c->Build()) throw std::runtime_error("chain: " + c->why);
    for (int n = 0; n < 3; ++n)
        if (!c->Step()) throw std::runtime_error("chain step: " + c->why);
    return c;
}

void ScreenStep(benchmark::State &state) {
    auto c = Chain(state.range(0) != 0, static_cast<int>(state.range(1)));
    const int calls = c->NewtonCalls();
    int64_t steps = 0;
    for (auto _ : state) {
        if (!c->Step()) {
            state.SkipWithError(c->why.c_str());
            return;
        }
        ++steps;
    }
    state.counters["newton_calls_per_step"] = static_cast<double>(c->NewtonCalls() - calls) / static_cast<double>(steps);
}
// 0: E, 1: B; 1 and 20 stages.
BENCHMARK(ScreenStep)->Args({0, 1})->Args({1, 1})->Args({0, 20})->Args({1, 20})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace refnum

BENCHMARK_MAIN();
