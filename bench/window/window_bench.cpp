// SPDX-License-Identifier: GPL-3.0-or-later
// One point's whole hand-over from another thread: send of the point message
// through drawing and return, during the sweep and during scrolling, with
// every point repainted and with repaints coalesced; beside it a bare
// cross-thread round trip on a condition variable, measured in the same run.
//
// The window lives on the main thread in the QApplication's event loop, as in
// a host; the benchmarks run on a second thread, as a run does.
#include "world.hpp"

#include "window/open.hpp"
#include "window/plot_window.hpp"

#include <QApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace kantelor;

window::TMesure* theWindow = nullptr;
records::TVarDll* theRecord = nullptr;

// A second thread that answers each request at once.
void BM_CondvarRoundTrip(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    bool request = false, reply = false, stop = false;
    std::thread echo([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return request || stop; });
            if (stop) return;
            request = false;
            reply = true;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(m);
        request = true;
        cv.notify_all();
        cv.wait(lock, [&] { return reply; });
        reply = false;
    }
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_all();
    echo.join();
}
BENCHMARK(BM_CondvarRoundTrip)->UseRealTime();

void HandOver(benchmark::State& state, bool scrolling) {
    window::TMesure::SetRepaintInterval(static_cast<int>(state.range(0)));
    WindowPort* port = theWindow->Handle();
    const double dt = theRecord->Dt;
    int k = 0;
    const int paintsBefore = theWindow->Image1->PaintCount();
    for (auto _ : state) {
        k = k % 159 + 1;
        // Columns 1 to 159 in turn, or always past the right edge.
        theRecord->Dxt2 = scrolling ? 1000 * dt : k * dt / 16;
        const float v = static_cast<float>((k % 32) - 16) * 0.25f;
        benchmark::DoNotOptimize(port->send(port, KAN_WM_POINT, std::bit_cast<uint32_t>(v), 0));
    }
    state.counters["paints/pt"] = benchmark::Counter(theWindow->Image1->PaintCount() - paintsBefore,
                                                     benchmark::Counter::kAvgIterations);
}

void BM_HandOverSweep(benchmark::State& state) { HandOver(state, false); }
void BM_HandOverScroll(benchmark::State& state) { HandOver(state, true); }
// Argument: least milliseconds between two repaints (0 = every point repainted).
BENCHMARK(BM_HandOverSweep)->Arg(0)->Arg(20)->UseRealTime();
BENCHMARK(BM_HandOverScroll)->Arg(0)->Arg(20)->UseRealTime();

// A run as it goes on: time always forward, the screen scrolling, every
// point kept for the plot of the run; with the plot window closed, then
// open (it follows the run, redrawing from its timer). Repaints coalesced.
void RunOn(benchmark::State& state, bool plotOpen) {
    window::TMesure::SetRepaintInterval(20);
    auto onWindow = [](auto f) { QMetaObject::invokeMethod(theWindow, f, Qt::BlockingQueuedConnection); };
    onWindow([plotOpen] {
        theWindow->Plot().RunStarted();
        if (plotOpen) theWindow->Plot().ShowPlot()->resize(1200, 700);
    });
    WindowPort* port = theWindow->Handle();
    const double dt = theRecord->Dt;
    int64_t n = 0;
    for (auto _ : state) {
        ++n;
        theRecord->Dxt2 = static_cast<double>(n) * dt / 16;
        const float v = static_cast<float>(std::sin(static_cast<double>(n) * 0.01));
        benchmark::DoNotOptimize(port->send(port, KAN_WM_POINT, std::bit_cast<uint32_t>(v), 0));
    }
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    onWindow([] {
        if (QWidget* plot = theWindow->Plot().Plot()) plot->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}
void BM_RunPlotClosed(benchmark::State& state) { RunOn(state, false); }
void BM_RunPlotOpen(benchmark::State& state) { RunOn(state, true); }
BENCHMARK(BM_RunPlotClosed)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RunPlotOpen)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    testing::World world;
    world.SetCell(17, u"3");  // 1 s per division
    world.SetCell(19, u"5");  // 1 V per division
    if (!window::OpenMesure(world.record, 0)) return 1;
    theWindow = world.record->PMesure;
    theRecord = world.record.get();
    theWindow->Handle()->send(theWindow->Handle(), KAN_WM_LAMP, 0, 0);
    std::thread runner([&] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    delete theWindow;
    return 0;
}
