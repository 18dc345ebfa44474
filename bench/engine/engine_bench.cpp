// SPDX-License-Identifier: GPL-3.0-or-later
// Engine costs: assembly plus topology of generated RC ladders, and the
// engine's own cost per screen step with a maths module that answers at once.
#include "harness.hpp"

#include "engine/calmesure.hpp"
#include "plugin/state.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace kantelor::test {
namespace {

uint64_t Parts() {
    static uint64_t h = LoadDouble("libparts_double.so");
    return h;
}
uint64_t Maths() {
    static uint64_t h = LoadDouble("libmaths_double.so");
    return h;
}

// One RC ladder: stage s is a series R from node s to node s + 1 and a shunt C
// from node s + 1 to its own ground; the first R starts at the probe's pin 0.
// Each ladder has its own type identifiers so that ranks stay unique.
void Ladder(Drawing& d, int ladder, int stages, int probe, uint16_t& groundRank) {
    const uint32_t rType = 0x2000u + static_cast<uint32_t>(ladder);
    const uint32_t cType = 0x3000u + static_cast<uint32_t>(ladder);
    d.Module(Parts(), rType);
    d.Module(Parts(), cType);
    int prev = probe;
    int prevPin = 0;
    for (int s = 0; s < stages; ++s) {
        const int r = d.Add(rType, static_cast<uint16_t>(s + 1), u"R");
        const int c = d.Add(cType, static_cast<uint16_t>(s + 1), u"R");
        const int g = d.Add(KAN_BASE_COMPO_ID, ++groundRank, u"G", 1);
        if (prev >= 0) d.Wire(prev, prevPin, r, 0);
        d.Wire(r, 1, c, 0);
        d.Wire(c, 1, g, 0);
        prev = r;
        prevPin = 1;
    }
}

// The probe (component 0) with its pin 1 on a ground of rank 1.
std::unique_ptr<Drawing> ProbeDrawing() {
    auto d = std::make_unique<Drawing>();
    d->Module(Parts(), kInsType, u"kantelor.dll");
    d->Module(Parts(), KAN_BASE_COMPO_ID, u"base.dll");
    const int ins = d->Add(kInsType, 1, u"I");
    const int g0 = d->Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    d->Wire(ins, 1, g0, 0, false);
    return d;
}
constexpr int kProbe = 0;

// About `branches` branches: ladders of at most 10,000 branches (3,333 nodes
// each, within the 9,998 nodes a circuit may number); the first is measured.
std::unique_ptr<Drawing> LadderDrawing(int branches) {
    auto d = ProbeDrawing();
    uint16_t groundRank = 1;
    int left = branches - 2;
    for (int ladder = 0; left >= 3; ++ladder) {
        const int stages = std::min(left, 9999) / 3;
        Ladder(*d, ladder, stages, ladder == 0 ? kProbe : -1, groundRank);
        left -= 3 * stages;
    }
    d->Record();
    return d;
}

void BM_AssembleAndAnalyse(benchmark::State& state) {
    auto d = LadderDrawing(static_cast<int>(state.range(0)));
    auto link = std::make_shared<FakeLink>(d->record);
    int64_t branches = 0;
    for (auto _ : state) {
        engine::CalMesure run(d->record, link, 1.0e37, nullptr);
        if (!run.Assemble() || !run.AnalyseTopology()) throw std::runtime_error("ladder rejected");
        branches = run.PR.size();
        benchmark::DoNotOptimize(run.Gest.data());
    }
    state.counters["branches"] = static_cast<double>(branches);
    state.counters["ns_per_branch"] = benchmark::Counter(static_cast<double>(branches),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
// Branch indices and serials are 16-bit, so 65,535 branches is the largest
// run there can be; it stands in for the 100,000-branch case.
BENCHMARK(BM_AssembleAndAnalyse)->Arg(1000)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);



// A measured ladder at the limits: 9,998 stages, every branch in the circuit.
void BM_AssembleAndAnalyseLargestCircuit(benchmark::State& state) {
    auto d = ProbeDrawing();
    uint16_t groundRank = 1;
    Ladder(*d, 0, 9997, kProbe, groundRank);
    d->Record();
    auto link = std::make_shared<FakeLink>(d->record);
    for (auto _ : state) {
        engine::CalMesure run(d->record, link, 1.0e37, nullptr);
        if (!run.Assemble() || !run.AnalyseTopology()) throw std::runtime_error("ladder rejected");
        state.counters["nodes"] = d->record->l;
    }
}
BENCHMARK(BM_AssembleAndAnalyseLargestCircuit)->Unit(benchmark::kMillisecond);

// The engine's own work per screen step on the Newton path (one iteration,
// two evaluation passes), the maths module answering at once.
void BM_ScreenStep(benchmark::State& state) {
    const int stages = static_cast<int>(state.range(0));
    auto probe = ProbeDrawing();
    Drawing& d = *probe;
    uint16_t groundRank = 1;
    Ladder(d, 0, stages, kProbe, groundRank);
    d.parms[KAN_PARAM_ITERATIONS] = 10;
    d.parms[KAN_PARAM_JOURNAL] = 0;
    d.Record();
    plugin::HandleMath.store(Maths());
    MathsScript quiet{};
    quiet.quiet = 1;
    reinterpret_cast<TMathsConfigure>(DoubleSymbol(Maths(), "maths_double_configure"))(&quiet);
    auto link = std::make_shared<FakeLink>(d.record);
    engine::CalMesure run(d.record, link, 1.0e37, nullptr);
    if (!run.Assemble() || !run.AnalyseTopology() || !run.SetUpSolver()) throw std::runtime_error("ladder rejected");
    const int64_t active = int64_t{run.LastIndex} + 1;
    for (auto _ : state) {
        if (run.ScreenStep() != engine::Flow::Go) throw std::runtime_error("step failed");
    }
    state.counters["active"] = static_cast<double>(active);
    state.counters["ns_per_active_branch"] = benchmark::Counter(
        static_cast<double>(active), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScreenStep)->Arg(5)->Arg(50)->Arg(500)->Arg(1500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kantelor::test

BENCHMARK_MAIN();
