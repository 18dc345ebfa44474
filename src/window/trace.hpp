// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps of its trace besides the picture: the value behind
// every screen column, the strokes drawn since the screen was last erased
// (so that the same trace can be drawn again at another vertical scale), and
// the run's points for export.
//
// [window thread] Written only while a point or a control is handled.
#pragma once

#include "records/tvardll.hpp"
#include "window/canvas.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kantelor::window {

// Rounds to the nearest integer, ties to the even one; empty when the value
// is not finite or does not fit an Integer.
std::optional<int32_t> NearestInt(double v) noexcept;

// Double to Single, out-of-range values becoming infinities as the FPU makes them.
float ToSingle(double v) noexcept;

// The vertical scale a point is drawn with.
struct VerticalScale {
    double dy1 = 0;      // volts per division
    int32_t ipos1 = 80;  // height of the zero line above the bottom edge, pixels
    bool log = false;    // the log check box is ticked
};

// The value as it is drawn: on the log scale linear within one division of
// the zero line and one division per decade beyond, rounded to a Single;
// otherwise (and for 0) v itself.
float DrawnValue(float v, const VerticalScale& scale) noexcept;

// Row of a drawn value: the nearest integer (ties to even) to
// (160 - ipos1) - 16 v / dy1, or -160 sign(v) when that cannot be computed,
// limited to 0..160.
int32_t RowOf(float drawn, const VerticalScale& scale) noexcept;

// The volts a row stands for at this scale (the inverse of the two above,
// without their rounding); NaN when dy1 is 0.
double VoltsAtRow(double row, const VerticalScale& scale) noexcept;

struct TracePoint {
    double t;  // simulated time, seconds
    float v;   // value as received, volts
};

// One stroke of the pen on the screen.
struct Stroke {
    int32_t x = 0;          // column
    int32_t row = 0;        // row drawn at; for a stroke without a value it never changes
    bool move = false;      // the pen moved there instead of drawing a line to it
    bool hasValue = false;  // the row follows value v at another scale
    bool isPoint = false;   // a point of the run, not a copy of one or the pen's old place
    TracePoint point{0, 0};
};

class TraceMemory {
public:
    // Most strokes kept between two erasures. A sweep makes at most 161, a
    // scroll rebuilds 160; more come only from a time base so long that the
    // points pile up in one column, and those are then drawn but no longer
    // redrawn at a new scale.
    static constexpr std::size_t kMaxStrokes = 4096;

    // Erases the screen: the pen stays where it was, so the first line after
    // an erasure may start there.
    void Erase(ScopeCanvas& canvas);

    // The trace moves one column to the left (rows of mes and the values
    // behind them) and columns 0 to 158 are drawn again on an erased screen.
    void Scroll(ScopeCanvas& canvas, std::array<int32_t, records::kScreenSize>& mes);

    // Point p drawn at (x, y), x in 0..159: mes[x] := y. A point in column 1
    // starts a sweep: column 0 takes the same row and the pen starts there.
    void Put(ScopeCanvas& canvas, std::array<int32_t, records::kScreenSize>& mes, int32_t x, int32_t y,
             TracePoint p);

    // The rows of mes and the strokes since the last erasure at a new scale:
    // the screen then shows what the same points drawn at that scale from the
    // start would have made.
    void Redraw(ScopeCanvas& canvas, std::array<int32_t, records::kScreenSize>& mes, const VerticalScale& scale);

    // The points on the screen, left to right, each later than the one before.
    std::vector<TracePoint> ShownPoints() const;

    // Simulated time at column x: that of the point drawn there, or counted
    // from the nearest point shown at step seconds per column (from column 0
    // when no point is shown).
    double TimeAt(int32_t x, double step) const;

    const std::vector<Stroke>& Strokes() const noexcept { return strokes_; }

private:
    struct Column {
        bool hasValue = false;
        bool isPoint = false;
        TracePoint point{0, 0};
    };
    void Add(ScopeCanvas& canvas, const Stroke& s);

    std::array<Column, records::kScreenSize> columns_{};  // the value behind each mes row
    std::vector<Stroke> strokes_;                         // since the last erasure, in drawing order
};

// The points of one run, for export: the last kMaxPoints of them.
class RunPoints {
public:
    static constexpr std::size_t kMaxPoints = 1'000'000;

    void Clear() noexcept;
    void Add(TracePoint p);
    std::size_t size() const noexcept { return points_.size(); }
    // Points of the run no longer kept (the oldest ones).
    uint64_t dropped() const noexcept { return dropped_; }
    // Oldest first.
    const TracePoint& operator[](std::size_t k) const noexcept {
        return points_[(head_ + k) % points_.size()];
    }

private:
    std::vector<TracePoint> points_;  // a ring once full; head_ is the oldest
    std::size_t head_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace kantelor::window
