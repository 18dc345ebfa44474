// SPDX-License-Identifier: GPL-3.0-or-later
// What the window reads off its trace: the measurements of the points on
// the screen and the texts of readouts in engineering notation.
#pragma once

#include "window/trace.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kantelor::window {

struct Readings {
    std::size_t points = 0;
    double tFirst = 0, tLast = 0;  // seconds
    double min = 0, max = 0, peakToPeak = 0;
    // Over whole cycles (between the first and the last rising crossing of
    // the mean) when there are two such crossings, else over all points.
    double mean = 0, rms = 0;
    std::optional<double> frequency;  // hertz, from the rising crossings of the mean
    std::size_t cycles = 0;           // whole cycles the mean and RMS were taken over
};

// Points in time order. A crossing counts only once the trace has moved
// 1 % of its peak to peak past the mean, so that noise around the mean
// makes no cycles of its own.
Readings Measure(const std::vector<TracePoint>& points);

// Four significant digits, a metric prefix from f to G, a space, then unit:
// "707.1 mV", "62.50 ms", "0 V"; "-" for a value that is not a number. The
// decimal separator is the user's.
std::u16string Engineering(double v, std::u16string_view unit);

// The measurements as lines of text, in English.
std::u16string ReadingsText(const Readings& r);

}  // namespace kantelor::window
