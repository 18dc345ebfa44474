// SPDX-License-Identifier: GPL-3.0-or-later
// The trace memory, the measurements, the readout texts and the CSV text,
// without a window.
#include "window/export.hpp"
#include "window/readings.hpp"
#include "window/trace.hpp"

#include <gtest/gtest.h>
#include <support/comma_locale.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kantelor::window {
namespace {

// Feeds fixed inputs to the number readout, the vertical scale, the measurements, the run's point
// store, the CSV writer and the trace memory, and compares the results with known ones. The two
// parameterised suites take their rows from tables: one pins exact readout texts, the other takes
// a screen row to volts and back again. The measurement tests build sampled signals with Wave and
// pass them to Measure. The remaining tests fill a store point by point, then check its limits and
// what it still holds.
struct EngineeringCase {
    double v;
    const char16_t* unit;
    const char16_t* text;
};

class EngineeringTest : public ::testing::TestWithParam<EngineeringCase> {};

TEST_P(EngineeringTest, FourDigitsAndAPrefix) {
    const auto& c = GetParam();
    EXPECT_EQ(Engineering(c.v, c.unit), c.text);
}

// The prefix is chosen after rounding: 999.96 to four digits would be 1000, so it moves up to
// 1.000 kV. Beyond the end prefixes the number itself stretches, as in 3000.0 GHz and 0.001 fV.
// NaN and infinity both read "-".
INSTANTIATE_TEST_SUITE_P(
    Values, EngineeringTest,
    ::testing::Values(EngineeringCase{0.70710678, u"V", u"707.1 mV"}, EngineeringCase{1, u"V", u"1.000 V"},
                      EngineeringCase{-2, u"V", u"-2.000 V"}, EngineeringCase{0.0625, u"s", u"62.50 ms"},
                      EngineeringCase{2.5e-6, u"s", u"2.500 \u00B5s"}, EngineeringCase{12345, u"Hz", u"12.35 kHz"},
                      EngineeringCase{999.96, u"V", u"1.000 kV"}, EngineeringCase{0.99996, u"V", u"1.000 V"},
                      EngineeringCase{0, u"V", u"0 V"}, EngineeringCase{1e-18, u"V", u"0.001 fV"},
                      EngineeringCase{3e12, u"Hz", u"3000.0 GHz"},
                      EngineeringCase{std::numeric_limits<double>::quiet_NaN(), u"V", u"-"},
                      EngineeringCase{std::numeric_limits<double>::infinity(), u"Hz", u"-"}));

// A volts of NaN marks a scale that has no answer, here the one with dy1 at 0.
struct RowCase {
    double row, dy1;
    int32_t ipos1;
    bool log;
    double volts;
};

class RowVoltsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowVoltsTest, VoltsAtARowUndoTheRowOfAValue) {
    const auto& c = GetParam();
    const VerticalScale scale{c.dy1, c.ipos1, c.log};
    // NaN compares unequal even to itself, so it needs its own check, and there is no value to
    // take back to a row.
    if (std::isnan(c.volts)) {
        EXPECT_TRUE(std::isnan(VoltsAtRow(c.row, scale)));
        return;
    }
    // The tolerance is relative above 1 V and absolute below it.
    EXPECT_NEAR(VoltsAtRow(c.row, scale), c.volts, 1e-9 * std::max(1.0, std::fabs(c.volts)));
    EXPECT_EQ(RowOf(DrawnValue(static_cast<float>(c.volts), scale), scale), c.row);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowVoltsTest,
                         ::testing::Values(RowCase{64, 1, 80, false, 1}, RowCase{96, 1, 80, false, -1},
                                           RowCase{80, 0.5, 48, false, 1}, RowCase{48, 1, 80, true, 10},
                                           RowCase{32, 1, 80, true, 100}, RowCase{72, 1, 80, true, 0.5},
                                           RowCase{112, 1, 80, true, -10}, RowCase{80, 0, 80, false, NAN}));

// Sampling starts at one step, not at time 0, and ends at n * step.
std::vector<TracePoint> Wave(int n, double step, double (*f)(double)) {
    std::vector<TracePoint> p;
    for (int k = 1; k <= n; ++k) p.push_back({k * step, static_cast<float>(f(k * step))});
    return p;
}

TEST(Measure, EdgeCases) {
    EXPECT_EQ(Measure({}).points, 0u);
    EXPECT_EQ(ReadingsText(Measure({})), u"No points on the screen");

    const Readings constant = Measure(Wave(50, 0.1, [](double) { return 1.5; }));
    EXPECT_FALSE(constant.frequency.has_value());
    // 1.5 is exact as a float, so the narrowing in Wave costs nothing here.
    EXPECT_DOUBLE_EQ(constant.mean, 1.5);
    EXPECT_DOUBLE_EQ(constant.rms, 1.5);
    EXPECT_DOUBLE_EQ(constant.peakToPeak, 0);

    // One rising crossing: no frequency, mean and RMS of all points.
    const Readings ramp = Measure(Wave(10, 1, [](double t) { return t - 5.5; }));
    EXPECT_FALSE(ramp.frequency.has_value());
    EXPECT_EQ(ramp.cycles, 0u);
    EXPECT_NEAR(ramp.mean, 0, 1e-12);

    // A square wave of period 2 s sampled at 0.05 s.
    const Readings square = Measure(Wave(160, 0.05, [](double t) { return std::fmod(t, 2.0) < 1.0 ? 1.0 : -1.0; }));
    ASSERT_TRUE(square.frequency.has_value());
    EXPECT_NEAR(*square.frequency, 0.5, 1e-9);
    // 160 samples cover four periods of 40. One edge sample rounded to the other level would shift
    // the mean of all 160 by 2/160, or 0.0125.
    EXPECT_NEAR(square.rms, 1, 0.03);
    EXPECT_NEAR(square.mean, 0, 0.03);
}

TEST(Measure, NoiseAroundTheMeanMakesNoCyclesOfItsOwn) {
    // 100 Hz for 25 ms with a 1 % ripple of three steps' period: without the
    // band around the mean each crossing would come as a burst.
    const Readings r = Measure(Wave(1000, 2.5e-5, [](double t) {
        return std::sin(2 * M_PI * 100 * t) + 0.01 * std::sin(2 * M_PI * t / 7.5e-5);
    }));
    ASSERT_TRUE(r.frequency.has_value());
    EXPECT_NEAR(*r.frequency, 100, 0.5);
    // The mean of two and a half periods lies above 0: the trace rises
    // through it just after the start, then once a period.
    EXPECT_EQ(r.cycles, 2u);
}

TEST(RunPoints, KeepsTheLastMillionPoints) {
    RunPoints run;
    const std::size_t extra = 5;
    // Each time equals its index, so the times left show which points were dropped: 0 to 4, the
    // oldest.
    for (std::size_t k = 0; k < RunPoints::kMaxPoints + extra; ++k) run.Add({static_cast<double>(k), 0});
    EXPECT_EQ(run.size(), RunPoints::kMaxPoints);
    EXPECT_EQ(run.dropped(), extra);
    EXPECT_EQ(run[0].t, static_cast<double>(extra));
    EXPECT_EQ(run[run.size() - 1].t, static_cast<double>(RunPoints::kMaxPoints + extra - 1));
    run.Clear();
    EXPECT_EQ(run.size(), 0u);
    EXPECT_EQ(run.dropped(), 0u);
}

TEST(TraceCsv, OneCommentLineOneColumnLineOnePointALine) {
    RunPoints run;
    run.Add({0.0625, 1.0f});
    // Widened to double, 0.1f would print as 0.10000000149; the expected 0.1 needs digits chosen
    // at float precision.
    run.Add({0.1, 0.1f});
    run.Add({1e-9, -2.5e-7f});
    EXPECT_EQ(TraceCsv(u"Scope\nwith a line break", run).toStdString(),
              "# Scope with a line break\ntime (s),value (V)\n0.0625,1\n0.1,0.1\n1e-09,-2.5e-07\n");
    // The same bytes when a host has set the C library to a comma locale.
    kantelor_test::CommaLocale comma("de_DE.UTF-8");
    KANTELOR_NEED_LOCALE(comma, "de_DE.UTF-8");
    // A decimal comma would turn 0.0625,1 into three fields.
    EXPECT_EQ(TraceCsv(u"Scope", run).toStdString(), "# Scope\ntime (s),value (V)\n0.0625,1\n0.1,0.1\n1e-09,-2.5e-07\n");
}

TEST(TraceMemory, PointsPiledInOneColumnStayBounded) {
    ScopeCanvas canvas;
    std::array<int32_t, records::kScreenSize> mes{};
    TraceMemory trace;
    // All the points go to column 0, each on a different row from the one before.
    for (int k = 0; k < 10000; ++k) trace.Put(canvas, mes, 0, k % 160, {k * 1e-3, 0});
    EXPECT_LE(trace.Strokes().size(), TraceMemory::kMaxStrokes);
    trace.Redraw(canvas, mes, VerticalScale{1, 80, false});
    // The last row put was 9999 % 160 = 79, so 80 comes from redrawing the points' 0 V on the new
    // zero line.
    EXPECT_EQ(mes[0], 80);
    // Columns outside the screen are refused.
    trace.Put(canvas, mes, 160, 3, {1, 1});
    trace.Put(canvas, mes, -1, 3, {1, 1});
    EXPECT_EQ(trace.Strokes().back().x, 0);
}

}  // namespace
}  // namespace kantelor::window
