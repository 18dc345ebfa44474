// SPDX-License-Identifier: GPL-3.0-or-later
// The plot of the run: its memory, the picture's decimation, the
// measurements and the spectrum on known signals, and the window worked as
// a user works it (menu entry, zoom, fit, cursors, references, exports).
#include "fixture.hpp"

#include "window/plot_math.hpp"
#include "window/plot_memory.hpp"
#include "window/plot_tools.hpp"
#include "window/plot_window.hpp"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWheelEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

using kantelor::testing::Dispose;
using kantelor::testing::WindowTest;
using kantelor::window::DbV;
using kantelor::window::FftWindow;
using kantelor::window::MeasureRange;
using kantelor::window::PlotMemory;
using kantelor::window::PlotWindow;
using kantelor::window::ShapeOf;
using kantelor::window::SpectrumOf;

// Builds signals whose answers can be worked out by hand, feeds them point by point into a
// PlotMemory, and compares what the shape, measure and spectrum functions return for a stretch of
// it. The later tests drive a real instrument window: power is switched by a mouse click, points
// are sent in, and the plot is reached through its menu action. There the run, the references and
// the plot window all hang off w->Plot(), and the canvas catches up with the run on a refresh. The
// runs of closed windows outlive their window, so the fixture forgets them before and after its
// tests.
constexpr double kPi = std::numbers::pi;

// Time is computed as k * dt rather than summed, so rounding does not build up over long signals
// and the spacing stays even enough for the spectrum to take the points unresampled. The value is
// narrowed to float as it is stored, while the time stays a double; expected values further down
// need a tolerance for that.
PlotMemory Signal(std::size_t n, double dt, const std::function<double(double)>& f) {
    PlotMemory m;
    for (std::size_t k = 0; k < n; ++k) m.Add(static_cast<double>(k) * dt, static_cast<float>(f(k * dt)));
    return m;
}

// ---------------------------------------------------------------------------
// Memory.

TEST(PlotMemory, KeepsTheNewestChunksBeyondItsBoundAndSaysHowManyWent) {
    // The bound is two chunks, and whole chunks are given up, not single points. Starting the
    // third chunk drops the first and starting the fourth drops the second, so 3 chunks + 10
    // points leave one full chunk and the 10 newest.
    PlotMemory m(2 * PlotMemory::kChunk);
    const std::size_t n = 3 * PlotMemory::kChunk + 10;
    for (std::size_t k = 0; k < n; ++k) m.Add(static_cast<double>(k), static_cast<float>(k % 1000));
    EXPECT_EQ(m.dropped(), 2 * PlotMemory::kChunk);
    EXPECT_EQ(m.size(), PlotMemory::kChunk + 10);
    // Index 0 is the oldest point still held, not the first one added. Times here equal the
    // original index, so T(0) shows directly how many points went before it.
    EXPECT_EQ(m.T(0), static_cast<double>(2 * PlotMemory::kChunk));
    EXPECT_EQ(m.T(m.size() - 1), static_cast<double>(n - 1));
    // The time asked for is exactly that of point 5. LowerBound gives the first point at or after
    // it, UpperBound the first one after it, hence 5 and 6; as begin and end they enclose that
    // single point.
    EXPECT_EQ(m.LowerBound(static_cast<double>(2 * PlotMemory::kChunk + 5)), 5u);
    EXPECT_EQ(m.UpperBound(static_cast<double>(2 * PlotMemory::kChunk + 5)), 6u);
    // Times outside the run clamp to the ends: before the first point gives 0, past the last gives
    // size(), so the results can serve as a half-open range without a further check.
    EXPECT_EQ(m.LowerBound(-1), 0u);
    EXPECT_EQ(m.LowerBound(1e30), m.size());
}

TEST(PlotMemory, ExtremesOfARangeSkipNotANumberAndMatchAPlainScan) {
    PlotMemory m;
    for (std::size_t k = 0; k < 3000; ++k) {
        // A NaN stands at each multiple of 97, starting with point 0, and the factor 1 + k % 7
        // makes neighbours differ, so a range whose ends are off by one is likely to give other
        // extremes.
        const float v = k % 97 == 0 ? std::nanf("") : static_cast<float>(std::sin(k * 0.01) * (1 + k % 7));
        m.Add(static_cast<double>(k), v);
    }
    // Ranges are half-open: {1, 2} holds point 1 alone. The others start and end at uneven places,
    // so a result built from stored summaries would still have to treat the ends point by point.
    const std::pair<std::size_t, std::size_t> ranges[] = {{0, 3000}, {1, 2}, {255, 257}, {10, 1000}, {300, 2999}};
    for (const auto& [b, e] : ranges) {
        float lo = INFINITY, hi = -INFINITY;
        for (std::size_t k = b; k < e; ++k) {
            if (!std::isnan(m.V(k))) {
                lo = std::min(lo, m.V(k));
                hi = std::max(hi, m.V(k));
            }
        }
        const auto x = m.Range(b, e);
        ASSERT_TRUE(x.has_value()) << b << ".." << e;
        EXPECT_EQ(x->lo, lo) << b << ".." << e;
        EXPECT_EQ(x->hi, hi) << b << ".." << e;
    }
    // A range with nothing but NaN gives no value, just as an empty one does; the caller must test
    // the result before using lo and hi.
    EXPECT_FALSE(m.Range(0, 1).has_value());  // point 0 is NaN
    EXPECT_FALSE(m.Range(5, 5).has_value());
}

TEST(PlotMemory, ACloneGoesItsOwnWay) {
    PlotMemory m;
    m.Add(0, 1);
    // The clone is taken between two additions. Had it shared its points with the original, it
    // would report 2 here instead of 1.
    const auto copy = m.Clone();
    m.Add(1, 2);
    EXPECT_EQ(copy->size(), 1u);
    EXPECT_EQ(m.size(), 2u);
}

// ---------------------------------------------------------------------------
// Decimation.

TEST(PlotShape, ASingleSampleSpikeInTenMillionPointsIsDrawn) {
    constexpr std::size_t n = 10'000'000;
    constexpr std::size_t spike = 6'543'210;
    // The bound equals the number of points so that nothing is dropped, and an index in the memory
    // remains the k of this loop. The spike's expected column depends on that.
    PlotMemory m(n);
    for (std::size_t k = 0; k < n; ++k) {
        m.Add(static_cast<double>(k) * 1e-6, k == spike ? 5.0f : static_cast<float>(0.1 * std::sin(k * 1e-3)));
    }
    ASSERT_EQ(m.dropped(), 0u);
    const int columns = 800;
    const auto shape = ShapeOf(m, 0, m.T(n - 1), columns);
    ASSERT_TRUE(shape.byColumn);
    ASSERT_EQ(shape.columns.size(), static_cast<std::size_t>(columns));
    int withSpike = -1;
    for (int c = 0; c < columns; ++c) {
        const auto& col = shape.columns[static_cast<std::size_t>(c)];
        ASSERT_TRUE(col.any) << c;
        // A column covers 10,000,000 / 800 = 12,500 points and the sine repeats after about 6,283,
        // so nearly two periods fall into each column. The trough of -0.1 is therefore within
        // reach everywhere, with -0.09 leaving room for sampling.
        EXPECT_LE(col.lo, -0.09f) << c;  // every column holds a trough of the sine too
        if (col.hi == 5.0f) withSpike = c;
    }
    // Worked through: 6,543,210 / 10,000,000 * 800 = 523.46, cut to column 523. Multiplying in
    // double before the cast avoids an integer division that would give 0.
    EXPECT_EQ(withSpike, static_cast<int>(static_cast<double>(spike) / n * columns));

    // And on the picture: the column of the spike reaches the top of the trace.
    kantelor::window::PlotCanvas canvas;
    // The extra 92 pixels are for what surrounds the plot area, so that the area is as wide as the
    // shape has columns. Without that match, area.left() + withSpike would point at another
    // column.
    canvas.resize(columns + 92, 400);
    canvas.SetTraces({{&m, QStringLiteral("run"), QColor(0, 70, 200)}});
    canvas.FitWhole();
    QImage image(canvas.size(), QImage::Format_RGB32);
    QPainter p(&image);
    canvas.Paint(p, image.rect());
    p.end();
    const QRect area = canvas.PlotArea(image.rect());
    const int x = area.left() + withSpike;
    const int ySpike = static_cast<int>(canvas.YOfVolts(5.0));
    bool blue = false;
    // Two pixels either way allow for the rounding of the height and the width of the line. The
    // trace colour has blue 200 and red 0; the limit on red keeps a white or grey pixel from
    // passing as the trace.
    for (int y = ySpike - 2; y <= ySpike + 2; ++y) {
        blue = blue || (qBlue(image.pixel(x, y)) > 150 && qRed(image.pixel(x, y)) < 120);
    }
    EXPECT_TRUE(blue);
}

TEST(PlotShape, FewPointsAreDrawnAsTheyAreWithOneOnEitherSide) {
    const PlotMemory m = Signal(100, 1, [](double t) { return t; });
    const auto shape = ShapeOf(m, 10, 20, 400);
    ASSERT_FALSE(shape.byColumn);
    // Samples 10 to 20 are 11 points, and one neighbour on either side makes 13. The neighbours at
    // 9 and 21 let the line run on to the edges of the view instead of stopping at the outermost
    // sample inside it.
    ASSERT_EQ(shape.points.size(), 13u);
    EXPECT_EQ(shape.points.front().first, 9);
    EXPECT_EQ(shape.points.back().first, 21);
}

// ---------------------------------------------------------------------------
// Ticks.

TEST(PlotTicks, RoundStepsAndOnePrefixPerAxis) {
    const auto t = kantelor::window::NiceTicks(0, 1e-3, 5);
    EXPECT_DOUBLE_EQ(t.step, 2e-4);
    // Six ticks for a request of five: 0, 0.2, 0.4, 0.6, 0.8 and 1.0 ms. The number asked for is a
    // guide, and both ends count when they fall on a step.
    ASSERT_EQ(t.at.size(), 6u);
    struct Case {
        double v, step, magnitude;
        const char16_t* unit;
        std::u16string text;
    } cases[] = {
        {2.5e-4, 5e-5, 1e-3, u"s", u"0.25 ms"},
        {2.5e-4, 5e-5, 4e-4, u"s", u"250 \u00b5s"},
        {0, 0.5, 2, u"V", u"0 V"},
        {-1.5, 0.5, 2, u"V", u"-1.5 V"},
        {1200, 200, 2000, u"V", u"1.2 kV"},
        {3e-9, 1e-9, 1e-8, u"s", u"3 ns"},
    };
    for (const Case& c : cases) EXPECT_EQ(kantelor::window::TickText(c.v, c.step, c.magnitude, c.unit), c.text);
}

// ---------------------------------------------------------------------------
// Measurements.

TEST(PlotMeasures, ASquareWavesDutyRiseFallAndFrequency) {
    // 1 kHz, 25 % duty, 0 to 2 V, linear edges of 10 µs, sampled every 100 ns, 20 periods.
    const double period = 1e-3, edge = 10e-6;
    // The high part, from mid-level to mid-level, runs from 5 µs to 255 µs, which is 250 µs of
    // 1000, or 25 %. The falling edge begins at a quarter period and takes the same 10 µs as the
    // rising one.
    auto square = [&](double t) {
        const double u = std::fmod(t, period);
        if (u < edge) return 2 * u / edge;
        if (u < period / 4) return 2.0;
        if (u < period / 4 + edge) return 2 * (1 - (u - period / 4) / edge);
        return 0.0;
    };
    const PlotMemory m = Signal(200'000, 1e-7, square);
    const auto r = MeasureRange(m, 0, m.size());
    // The results are optionals, and the assertion must stand before the dereferences below, since
    // reading an empty one is undefined.
    ASSERT_TRUE(r.frequency && r.duty && r.rise && r.fall && r.overshoot);
    EXPECT_NEAR(*r.frequency, 1000, 1000 * 1e-3);
    EXPECT_NEAR(*r.period, 1e-3, 1e-6);
    EXPECT_NEAR(*r.duty, 25, 0.05);  // the mid-level crossings are at 5 µs of each edge
    // Rise and fall are taken between 10 % and 90 % of the step, so a linear 10 µs edge gives 8
    // µs. The tolerance is a tenth of the 100 ns sample step, so an answer one whole sample off
    // fails.
    EXPECT_NEAR(*r.rise, 8e-6, 1e-8);
    EXPECT_NEAR(*r.fall, 8e-6, 1e-8);
    EXPECT_NEAR(*r.overshoot, 0, 1e-6);
    EXPECT_DOUBLE_EQ(*r.min, 0);
    EXPECT_DOUBLE_EQ(*r.max, 2);
    EXPECT_NEAR(*r.top, 2, 1e-6);
    EXPECT_NEAR(*r.base, 0, 1e-6);
}

TEST(PlotMeasures, ASinesRmsAndFrequencyWithinAThousandth) {
    // 50 Hz, 1 V amplitude on 0.5 V, 1000 points a period, ten periods.
    const PlotMemory m = Signal(10'000, 2e-5, [](double t) { return 0.5 + std::sin(2 * kPi * 50 * t); });
    const auto r = MeasureRange(m, 0, m.size());
    ASSERT_TRUE(r.rms && r.acRms && r.frequency);
    // rms includes the offset and acRms does not: a 1 V sine has a mean square of 0.5, and the 0.5
    // V offset adds 0.25, so rms is sqrt(0.75) = 0.866 and acRms 0.707.
    EXPECT_NEAR(*r.acRms, 1 / std::sqrt(2.0), 1e-3 / std::sqrt(2.0));
    EXPECT_NEAR(*r.rms, std::sqrt(0.25 + 0.5), 1e-3 * std::sqrt(0.75));
    EXPECT_NEAR(*r.mean, 0.5, 1e-3);
    EXPECT_NEAR(*r.frequency, 50, 0.05);
    EXPECT_NEAR(*r.duty, 50, 0.1);
    // Upward crossings of the middle level are found at periods 1 to 9; the one at period 10 lies
    // just past the last sample. Nine crossings enclose eight whole cycles.
    EXPECT_EQ(r.cycles, 8u);  // the crossing at t = 0 has nothing before it
}

TEST(PlotMeasures, ACoarselySampledSineHasItsExtremesAsLevels) {
    // Ten samples a period: four values, each as frequent as the others.
    const PlotMemory m = Signal(2000, 1, [](double t) { return std::sin(2 * kPi * t / 10); });
    const auto r = MeasureRange(m, 0, m.size());
    ASSERT_TRUE(r.top && r.base && r.duty && r.overshoot);
    // The samples at 2 and 3 steps straddle the true crest at 2.5, so the maximum is sin(72°) =
    // 0.951, not 1. No level stands out as more frequent, so top and base must fall on the
    // extremes, which also makes the overshoot zero.
    EXPECT_DOUBLE_EQ(*r.top, *r.max);
    EXPECT_DOUBLE_EQ(*r.base, *r.min);
    EXPECT_NEAR(*r.duty, 50, 0.5);
    EXPECT_NEAR(*r.overshoot, 0, 1e-9);
    EXPECT_NEAR(*r.frequency, 0.1, 1e-6);
}

TEST(PlotMeasures, WhatCannotBeComputedIsADash) {
    const PlotMemory flat = Signal(1000, 1e-3, [](double) { return 1.5; });
    const auto r = MeasureRange(flat, 0, flat.size());
    EXPECT_DOUBLE_EQ(*r.mean, 1.5);
    // A constant signal has no swing, hence no middle level to cross and no edge to time. The mean
    // is still defined, so a missing result concerns a single measure and not the whole set.
    EXPECT_FALSE(r.frequency || r.period || r.duty || r.rise || r.fall || r.overshoot);
    const std::u16string text = kantelor::window::MeasuresText(r);
    EXPECT_NE(text.find(u"freq\t\u2014"), std::u16string::npos);
    EXPECT_NE(text.find(u"duty\t\u2014"), std::u16string::npos);
    // One step up: a rise but no frequency.
    const PlotMemory step = Signal(1000, 1e-3, [](double t) { return t < 0.5 ? 0.0 : 1.0; });
    const auto s = MeasureRange(step, 0, step.size());
    // One edge is enough for a rise time, but a frequency needs two crossings in the same
    // direction. The empty range after it lacks even a mean.
    EXPECT_TRUE(s.rise.has_value());
    EXPECT_FALSE(s.frequency.has_value());
    EXPECT_FALSE(MeasureRange(step, 5, 5).mean.has_value());
}

// ---------------------------------------------------------------------------
// Spectrum.

TEST(PlotSpectrum, AKnownSinesPeakInItsBinWithinATenthOfADecibelWithTheFlatTop) {
    // 1 V amplitude (-3.01 dBV) between two bins: 10,000 points at 100 kHz, bins of 10 Hz.
    const double f = 1234.5;
    const PlotMemory m = Signal(10'000, 1e-5, [&](double t) { return std::sin(2 * kPi * f * t); });
    for (const FftWindow w : {FftWindow::FlatTop, FftWindow::Hann, FftWindow::Rectangular}) {
        const auto s = SpectrumOf(m, 0, m.size(), w);
        ASSERT_EQ(s.points, 10'000u);
        EXPECT_FALSE(s.resampled);
        EXPECT_NEAR(s.df, 10, 1e-9);
        // 1234.5 Hz over bins of 10 Hz is 123.45, so the peak belongs in bin 123. Half a bin is
        // the furthest a sine can be from its nearest bin.
        EXPECT_NEAR(static_cast<double>(s.peak), f / s.df, 0.5 + 1e-9);
        // The level is checked for the flat top alone: the other two windows read low when a sine
        // falls between bins, here 0.45 of a bin off, by far more than 0.1 dB.
        if (w == FftWindow::FlatTop) {
            EXPECT_NEAR(DbV(s.rms[s.peak]), DbV(1 / std::sqrt(2.0)), 0.1);
        }
    }
    // Wherever the sine falls between two bins.
    for (const double offset : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 0.9}) {
        // The offset is a fraction of a bin: 0.3 gives 2003 Hz, or bin 200.3. At 0.5 two bins are
        // equally near, and the 1e-9 in the check below lets either one be the peak.
        const double g = 2000 + 10 * offset;
        const PlotMemory n = Signal(10'000, 1e-5, [&](double t) { return 0.25 * std::sin(2 * kPi * g * t); });
        const auto s = SpectrumOf(n, 0, n.size(), FftWindow::FlatTop);
        EXPECT_NEAR(static_cast<double>(s.peak), g / s.df, 0.5 + 1e-9) << offset;
        EXPECT_NEAR(DbV(s.rms[s.peak]), DbV(0.25 / std::sqrt(2.0)), 0.1) << offset;
    }
}

TEST(PlotSpectrum, PointsThatAreNotEquallySpacedAreResampledFirst) {
    // The time base halves its step half way through.
    PlotMemory m;
    double t = 0;
    for (int k = 0; k < 8000; ++k) {
        m.Add(t, static_cast<float>(std::sin(2 * kPi * 100 * t)));
        // The first 4000 steps take 0.8 s and the rest 0.4 s. Read as equally spaced, the 100 Hz
        // sine would change from 0.02 to 0.01 cycles a sample and show two peaks.
        t += k < 4000 ? 2e-4 : 1e-4;
    }
    const auto s = SpectrumOf(m, 0, m.size(), FftWindow::FlatTop);
    EXPECT_TRUE(s.resampled);
    EXPECT_NEAR(static_cast<double>(s.peak) * s.df, 100, s.df);
    EXPECT_NEAR(DbV(s.rms[s.peak]), DbV(1 / std::sqrt(2.0)), 0.2);
    // Too short a range is reported through points == 0, which callers must check before they use
    // peak or rms.
    EXPECT_EQ(SpectrumOf(m, 0, 3, FftWindow::Hann).points, 0u);  // too few
}

// ---------------------------------------------------------------------------
// The window.

class PlotWindowTest : public WindowTest {
protected:
    // The chooser and the remembered runs are static and outlast a test. Left over, a run from one
    // test would turn up as a reference in the next and upset its counts.
    void SetUp() override {
        WindowTest::SetUp();
        PlotWindow::SetFileChooser(nullptr);
        kantelor::window::PlotTools::ForgetClosedRuns();
    }
    void TearDown() override {
        PlotWindow::SetFileChooser(nullptr);
        kantelor::window::PlotTools::ForgetClosedRuns();
        WindowTest::TearDown();
    }
    // A click toggles the power, so one call after Open() switches on, and two calls in a row
    // while it is on mean off and on again, which starts a new run.
    void Power() { QTest::mouseClick(w->AM, Qt::LeftButton); }
    // n points of a sine of 10 steps a period, 1 V amplitude.
    void Sine(int n, double amplitude = 1) {
        // k begins at 1 again on each call, yet the points are appended to the same run: 300 and
        // then 310 give 610 as long as the power stays on.
        for (int k = 1; k <= n; ++k) Point(static_cast<float>(amplitude * std::sin(2 * kPi * k / 10)), k);
    }
    PlotWindow* OpenPlot() {
        QAction* a = w->findChild<QAction*>(QStringLiteral("PlotRun"));
        // The failure is recorded without leaving the function, because an ASSERT cannot be used
        // where a value is returned. The null that follows is why the tests assert on the result
        // before using it.
        EXPECT_NE(a, nullptr);
        if (a == nullptr) return nullptr;
        a->trigger();
        return w->Plot().Plot();
    }
    QTemporaryDir dir;
};

TEST_F(PlotWindowTest, TheMenuEntryOpensOnePlotThatShowsEveryPointSincePower) {
    Open();
    OneVoltOneSecond();
    Power();
    Sine(1000);
    // The entry stands in the screen's menu, with its shortcut.
    const auto& more = w->Tools().MoreActions;
    ASSERT_EQ(more.size(), 5u);  // then the live screen's aids
    EXPECT_EQ(more[0]->objectName(), QStringLiteral("PlotRun"));
    EXPECT_EQ(more[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    PlotWindow* plot = OpenPlot();
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(OpenPlot(), plot);  // one per instrument
    EXPECT_EQ(w->Plot().Run().size(), 1000u);
    EXPECT_EQ(w->RunTrace().size(), 1000u);
    plot->RefreshNow();
    const auto& v = plot->Canvas().View();
    EXPECT_DOUBLE_EQ(v.t0, w->Plot().Run().T(0));
    EXPECT_DOUBLE_EQ(v.t1, w->Plot().Run().T(999));
    // With ten steps a period the samples reach 0.951 and not 1, so 0.95 is the right limit to
    // show that the view encloses the whole swing.
    EXPECT_LT(v.v0, -0.95);
    EXPECT_GT(v.v1, 0.95);
    // Live: more points, and the view follows them at the next tick.
    Sine(1200);
    plot->RefreshNow();
    EXPECT_DOUBLE_EQ(plot->Canvas().View().t1, w->Plot().Run().T(w->Plot().Run().size() - 1));
    EXPECT_NE(plot->MeasuresText().indexOf(QStringLiteral("freq")), -1);
    // A new Power starts from nothing.
    Power();
    Power();
    EXPECT_EQ(w->Plot().Run().size(), 0u);
}

TEST_F(PlotWindowTest, ThePictureFollowsTheRunFromItsTimerNotPerPoint) {
    Open();
    OneVoltOneSecond();
    Power();
    PlotWindow* plot = OpenPlot();
    ASSERT_NE(plot, nullptr);
    // The paints caused by opening the window are worked off first, so that the count starts from
    // a settled picture.
    QCoreApplication::processEvents();
    const int before = plot->Canvas().PaintCount();
    QElapsedTimer clock;
    clock.start();
    int k = 1;
    // Both conditions must be met: at least 300 points and at least 200 ms, so that a fast machine
    // still gives the timer time to fire.
    for (; k <= 300 || clock.elapsed() < 200; ++k) {
        Point(static_cast<float>(std::sin(k * 0.1)), k);
    }
    const int paints = plot->Canvas().PaintCount() - before;
    EXPECT_GT(paints, 0);
    // At most one paint per refresh interval is allowed, plus two to spare for the ends of the
    // stretch. Painting per point would exceed this as soon as points come faster than the timer.
    EXPECT_LE(paints, clock.elapsed() / PlotWindow::kRefreshMs + 2) << k << " points";
    // Nothing new, nothing painted.
    plot->RefreshNow();
    // A refresh asks for a paint that arrives through the event loop, so it is delivered here.
    // Otherwise it would be counted as activity during the idle wait.
    QCoreApplication::processEvents();
    const int idle = plot->Canvas().PaintCount();
    QTest::qWait(3 * PlotWindow::kRefreshMs);
    EXPECT_EQ(plot->Canvas().PaintCount(), idle);
}

TEST_F(PlotWindowTest, ZoomBoxFitBackAndCursorsStandOnSamples) {
    Open();
    OneVoltOneSecond();
    Power();
    Sine(400);
    PlotWindow* plot = OpenPlot();
    ASSERT_NE(plot, nullptr);
    plot->resize(900, 560);
    plot->RefreshNow();
    auto& c = plot->Canvas();
    const auto whole = c.View();
    const QRect a = c.PlotArea(c.rect());
    // A box dragged with Shift over the left quarter.
    const QPoint from(a.left() + 10, a.top() + 10), to(a.left() + a.width() / 4, a.bottom() - 10);
    QTest::mousePress(&c, Qt::LeftButton, Qt::ShiftModifier, from);
    QTest::mouseMove(&c, from + QPoint(20, 20));
    QTest::mouseMove(&c, to);
    QTest::mouseRelease(&c, Qt::LeftButton, Qt::ShiftModifier, to);
    const auto zoomed = c.View();
    EXPECT_FALSE(c.Following());
    // The new span is the old one times the share of the width dragged over. With an area 800
    // pixels wide, that is (200 - 10) / 800, or 0.2375 of the run.
    EXPECT_NEAR(zoomed.t1 - zoomed.t0, (whole.t1 - whole.t0) * (to.x() - from.x()) / a.width(), 1e-9 * whole.t1);
    EXPECT_LT(zoomed.v1 - zoomed.v0, whole.v1 - whole.v0);
    // Back, then Fit by the keyboard.
    plot->Find("BackView")->trigger();
    // Compared exactly: Back has to bring the stored view back, not arrive near it by zooming out.
    EXPECT_EQ(c.View(), whole);
    plot->Find("ZoomInTime")->trigger();
    EXPECT_NEAR(c.View().t1 - c.View().t0, (whole.t1 - whole.t0) / 2, 1e-9);
    EXPECT_DOUBLE_EQ(c.View().v0, whole.v0);
    plot->Find("FitWhole")->trigger();
    EXPECT_EQ(c.View(), whole);
    EXPECT_TRUE(c.Following());
    // Wheel with Ctrl: the time alone.
    QWheelEvent wheel(QPointF(a.center()), c.mapToGlobal(QPointF(a.center())), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&c, &wheel);
    EXPECT_LT(c.View().t1 - c.View().t0, whole.t1 - whole.t0);
    EXPECT_DOUBLE_EQ(c.View().v1, whole.v1);
    // Cursors: a click and a right-click, each on the nearest sample.
    plot->Find("FitWhole")->trigger();
    // This time lies 30 % of the way from sample 100 to 101, so the cursor has to snap to 100. The
    // click is rounded to a whole pixel, hence the tolerance of one sample.
    const double tA = w->Plot().Run().T(100) + 0.3 * (w->Plot().Run().T(101) - w->Plot().Run().T(100));
    QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(std::lround(c.XOfTime(tA))), a.center().y()));
    QTest::mouseClick(&c, Qt::RightButton, Qt::NoModifier,
                      QPoint(static_cast<int>(std::lround(c.XOfTime(w->Plot().Run().T(150)))), a.center().y()));
    // The left button sets cursor 0 and the right button cursor 1. An index is an optional, empty
    // while the cursor is not placed.
    const auto ia = c.CursorIndex(0), ib = c.CursorIndex(1);
    ASSERT_TRUE(ia && ib);
    EXPECT_NEAR(static_cast<double>(*ia), 100, 1);
    EXPECT_NEAR(static_cast<double>(*ib), 150, 1);
    const QString text = c.CursorText();
    for (const char* part : {"\u0394t ", "\u0394V ", "1/\u0394t ", "\u0394V/\u0394t "}) {
        EXPECT_NE(text.indexOf(QString::fromUtf8(part)), -1) << text.toStdString();
    }
    plot->Find("ClearPlotCursors")->trigger();
    EXPECT_FALSE(c.CursorIndex(0).has_value());
    EXPECT_NE(c.CursorText().indexOf(QStringLiteral("\u0394t \u2014")), -1);
}

TEST_F(PlotWindowTest, ReferencesAndExportsReadBack) {
    Open();
    OneVoltOneSecond();
    Power();
    Sine(300, 1);
    PlotWindow* plot = OpenPlot();
    ASSERT_NE(plot, nullptr);
    plot->Find("KeepReference")->trigger();
    ASSERT_EQ(w->Plot().References().size(), 1u);
    // The run goes on: the reference keeps what it had.
    Sine(310, 1);
    // The reference holds its own copy of the points, so the 310 added to the run leave it at 300.
    // It also survives the power cycle below, which empties the run.
    EXPECT_EQ(w->Plot().References()[0].points->size(), 300u);
    EXPECT_EQ(w->Plot().Run().size(), 610u);
    Power();
    Power();
    Sine(200, 0.5);
    w->Plot().RenameReference(0, u"before");
    plot->RefreshNow();
    // The run is trace 0 and the references follow it. A hidden reference leaves the list of
    // traces altogether, so the index of a trace is not the index of a reference.
    ASSERT_EQ(plot->Canvas().Traces().size(), 2u);
    EXPECT_EQ(plot->Canvas().Traces()[1].name, QStringLiteral("before"));
    w->Plot().ShowReference(0, false);
    EXPECT_EQ(plot->Canvas().Traces().size(), 1u);
    w->Plot().ShowReference(0, true);
    // At most four: the oldest goes.
    for (int k = 0; k < 4; ++k) w->Plot().KeepReference();
    // One renamed reference and four new ones make five, so "before", the oldest, is pushed out
    // and index 0 moves on to the next.
    EXPECT_EQ(w->Plot().References().size(), 4u);
    EXPECT_NE(w->Plot().References()[0].name, u"before");
    w->Plot().ClearReferences();
    // This is the sixth reference kept in the test, and its default name is "reference 6": the
    // numbering goes on through renaming, the loss of the oldest and ClearReferences.
    w->Plot().KeepReference();

    plot->Find("FitWhole")->trigger();
    const QString png = dir.filePath(QStringLiteral("p.png")), svg = dir.filePath(QStringLiteral("p.svg")),
                  csv = dir.filePath(QStringLiteral("p.csv"));
    // The save calls return a text that is empty on success, so isEmpty() is the test for having
    // worked.
    EXPECT_TRUE(plot->SavePng(png).isEmpty());
    EXPECT_TRUE(plot->SaveSvg(svg).isEmpty());
    EXPECT_TRUE(plot->SaveCsv(csv, true).isEmpty());
    const QImage image(png);
    EXPECT_EQ(image.size(), plot->Canvas().size());
    QFile s(svg);
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    const QByteArray svgText = s.readAll();
    EXPECT_TRUE(svgText.contains("<svg"));
    EXPECT_TRUE(svgText.contains("reference 6"));  // the legend
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The run takes two heading lines and 200 points, then comes one line in between, then two
    // headings and 200 points for the reference. This guards the fixed indices below, up to 203.
    ASSERT_GE(lines.size(), 2 + 200 + 1 + 2 + 200);
    EXPECT_TRUE(lines[0].startsWith("# Ins3: pin 0 on"));
    EXPECT_TRUE(lines[0].contains("run, the whole run, 200 points"));
    EXPECT_EQ(lines[1], "time (s),value (V)");
    // Exact equality after reading the text back: enough digits have to be written for the time to
    // return as the same double and the value as the same float.
    EXPECT_EQ(lines[2].split(',')[0].toDouble(), w->Plot().Run().T(0));
    EXPECT_EQ(lines[2].split(',')[1].toFloat(), w->Plot().Run().V(0));
    EXPECT_EQ(lines[202], "");
    EXPECT_TRUE(lines[203].contains("reference reference 6"));
    // The visible range only.
    plot->Canvas().SetView({w->Plot().Run().T(10), w->Plot().Run().T(19), -1, 1});
    EXPECT_TRUE(plot->SaveCsv(csv, false).isEmpty());
    // The file was read to its end before; closing and opening it again starts at the first line
    // of the newly written one.
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readLine().contains("the visible range, 10 points"));
}

TEST_F(PlotWindowTest, AWindowOpenedAfterACloseTakesThePreviousRunAsAReference) {
    Open();
    OneVoltOneSecond();
    Power();
    Sine(120);
    PlotWindow* plot = OpenPlot();
    ASSERT_NE(plot, nullptr);
    Power();  // off
    w->close();
    // Deletion of the closed window is only queued, so it is forced here, before the next window
    // opens. w is then cleared, as it would point at a destroyed object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w = nullptr;
    Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Plot().References().size(), 1u);
    EXPECT_EQ(w->Plot().References()[0].name, u"previous run");
    EXPECT_EQ(w->Plot().References()[0].points->size(), 120u);
    // Its plot was open: it opens again.
    QCoreApplication::processEvents();
    ASSERT_NE(w->Plot().Plot(), nullptr);
    EXPECT_TRUE(w->Plot().Plot()->isVisible());
}

TEST_F(PlotWindowTest, TheSpectrumPaneShowsThePeakOfTheVisibleRange) {
    Open();
    OneVoltOneSecond();
    Power();
    Sine(2000);
    PlotWindow* plot = OpenPlot();
    ASSERT_NE(plot, nullptr);
    plot->Find("ShowSpectrum")->trigger();
    EXPECT_TRUE(plot->SpectrumShown());
    const auto& s = plot->SpectrumPane().Data();
    ASSERT_GT(s.points, 0u);
    // Ten steps of 1/16 s a period: 1.6 Hz.
    EXPECT_NEAR(static_cast<double>(s.peak) * s.df, 1.6, s.df);
    EXPECT_NE(plot->findChild<QLabel*>(QStringLiteral("FftText"))->text().indexOf(QStringLiteral("dBV")), -1);
}

}  // namespace
