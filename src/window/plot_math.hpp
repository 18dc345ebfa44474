// SPDX-License-Identifier: GPL-3.0-or-later
// What the plot of the run computes from its points, apart from any widget:
// the picture's columns, the axes' ticks and texts, the measurements of a
// range and its spectrum.
#pragma once

#include "window/plot_memory.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kantelor::window {

// ---------------------------------------------------------------------------
// The trace as drawn between times t0 and t1 on a picture `columns` pixels
// wide. With few points in view they are drawn as they are (one before and
// one after the range included, for the lines to the edges); otherwise each
// column keeps the smallest and the largest value of its points, so that a
// single sample stands out whatever the zoom, and its first and last value
// for the lines between columns.
struct PlotColumn {
    bool any = false;
    float lo = 0, hi = 0, first = 0, last = 0;
};
struct PlotShape {
    bool byColumn = false;
    std::vector<std::pair<double, float>> points;  // !byColumn: (t, v), in time order
    std::vector<PlotColumn> columns;               // byColumn: one per pixel column
};
PlotShape ShapeOf(const PlotMemory& memory, double t0, double t1, int columns);

// ---------------------------------------------------------------------------
// Axis ticks: round steps of 1, 2 or 5 times a power of ten, at most `most`
// of them between lo and hi.
struct Ticks {
    double step = 0;
    std::vector<double> at;
};
Ticks NiceTicks(double lo, double hi, int most);

// A tick's text: one SI prefix for the whole axis (from the larger end),
// as many decimals as the step needs: "250 µs", "-1.5 V", "0 s".
std::u16string TickText(double v, double step, double axisMagnitude, std::u16string_view unit);

// ---------------------------------------------------------------------------
// Measurements of points [begin, end). Each is empty where it cannot be
// computed: nothing for an empty range, no levels for a flat one, no
// frequency, period or duty without two rising crossings, no rise or fall
// time without such an edge.
//
// Levels: base and top are the most frequent values of the lower and the
// upper half (a histogram of 1000 bins), or the minimum and the maximum when
// no value stands out (under 5 % of the half's points in one bin). A
// crossing of the middle level counts only once the trace has gone 5 % of
// top - base beyond it, so that noise around it makes no crossings; its time
// is interpolated between the samples on either side. Rise and fall times
// run from 10 % to 90 % of top - base (interpolated too), averaged over the
// edges in range; overshoot is how far the maximum goes above the top, in
// per cent of top - base.
struct PlotMeasures {
    std::size_t points = 0;
    std::optional<double> min, max, peakToPeak, mean, rms, acRms;
    std::optional<double> base, top;
    std::optional<double> frequency, period, duty;  // Hz, s, %
    std::optional<double> rise, fall, overshoot;    // s, s, %
    std::size_t cycles = 0;
};
PlotMeasures MeasureRange(const PlotMemory& memory, std::size_t begin, std::size_t end);

// The measurements as lines "name<TAB>value", "—" for those not computable.
std::u16string MeasuresText(const PlotMeasures& m);

// ---------------------------------------------------------------------------
// Spectrum of points [begin, end) by FFTW's real transform. The points come
// one per time-base step, so equally spaced; where they are not (the time
// base changed during the run) they are first resampled, by linear
// interpolation, onto as many equal steps over the same time. At most the
// last kMostFftPoints of the range are taken.
enum class FftWindow { Rectangular, Hann, FlatTop };
inline constexpr std::size_t kMostFftPoints = std::size_t{1} << 22;

struct Spectrum {
    std::size_t points = 0;    // points transformed
    bool resampled = false;
    bool cut = false;          // the range had more than kMostFftPoints
    double df = 0;             // Hz between two bins
    std::vector<double> rms;   // RMS volts of each bin's sine (bin 0: the mean)
    std::size_t peak = 0;      // the largest bin above 0; 0 when none
};
Spectrum SpectrumOf(const PlotMemory& memory, std::size_t begin, std::size_t end, FftWindow window);

// 20 log10(rms / 1 V); -400 for 0.
double DbV(double rms) noexcept;

}  // namespace kantelor::window
