// SPDX-License-Identifier: GPL-3.0-or-later
// The plot of the run: a whole redraw of its picture (1200 × 700, fit to
// the whole run, columns decimated to their extremes) for one and ten
// million kept points, the decimation alone, and what one kept point costs
// in time and memory.
#include "window/plot_canvas.hpp"
#include "window/plot_math.hpp"
#include "window/plot_memory.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace kantelor::window;

const PlotMemory& Run(std::size_t n) {
    static PlotMemory* one = nullptr;
    static PlotMemory* ten = nullptr;
    PlotMemory*& m = n > 1'000'000 ? ten : one;
    if (m == nullptr) {
        m = new PlotMemory(n);
        for (std::size_t k = 0; k < n; ++k) {
            m->Add(static_cast<double>(k) * 1e-6, static_cast<float>(std::sin(static_cast<double>(k) * 1e-3)));
        }
    }
    return *m;
}

void BM_PlotRedraw(benchmark::State& state) {
    const PlotMemory& run = Run(static_cast<std::size_t>(state.range(0)));
    PlotCanvas canvas;
    canvas.resize(1200, 700);
    canvas.SetTraces({{&run, QStringLiteral("run"), QColor(0, 70, 200)}});
    canvas.FitWhole();
    QImage image(canvas.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&image);
        canvas.Paint(p, image.rect());
    }
}
BENCHMARK(BM_PlotRedraw)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlotDecimate(benchmark::State& state) {
    const PlotMemory& run = Run(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ShapeOf(run, run.T(0), run.T(run.size() - 1), 1108));
}
BENCHMARK(BM_PlotDecimate)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sweep of the measurements over ten million points (the timer's work
// while the whole run is in view).
void BM_PlotMeasure(benchmark::State& state) {
    const PlotMemory& run = Run(10'000'000);
    for (auto _ : state) benchmark::DoNotOptimize(MeasureRange(run, 0, run.size()));
}
BENCHMARK(BM_PlotMeasure)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlotKeepPoint(benchmark::State& state) {
    PlotMemory m;
    double t = 0;
    for (auto _ : state) {
        m.Add(t, 1.5f);
        t += 1e-6;
        if (m.size() == m.bound()) m.Clear();
    }
    state.counters["bytes/point"] = PlotMemory::kBytesPerPoint;
    state.counters["max points"] = static_cast<double>(m.bound());
}
BENCHMARK(BM_PlotKeepPoint);

// Resident memory a kept point adds, read from the process's own count of
// resident pages while ten million points are kept.
void BM_PlotResidentPerPoint(benchmark::State& state) {
    auto resident = [] {
        long pages = 0, rss = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
            std::fclose(f);
        }
        return static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE));
    };
    constexpr std::size_t n = 10'000'000;
    double perPoint = 0;
    for (auto _ : state) {
        const double before = resident();
        auto m = std::make_unique<PlotMemory>(n);
        for (std::size_t k = 0; k < n; ++k) m->Add(static_cast<double>(k), 1.0f);
        perPoint = (resident() - before) / static_cast<double>(n);
        benchmark::DoNotOptimize(m->size());
    }
    state.counters["resident bytes/point"] = perPoint;
}
BENCHMARK(BM_PlotResidentPerPoint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
