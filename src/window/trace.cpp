// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/trace.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kantelor::window {

namespace {

// Maps values to screen rows and back, and keeps enough of the trace to draw it again. A value
// passes through DrawnValue and then RowOf. TraceMemory stores the row in the caller's mes, the
// value behind it in columns_ and the pen's path in strokes_. Redraw recomputes rows from those
// values, while Scroll rebuilds the strokes from mes and columns_, so these two must change
// together. RunPoints is a separate ring that no drawing step touches.
const QColor kTraceColour(255, 255, 255);

}  // namespace

std::optional<int32_t> NearestInt(double v) noexcept {
    if (!std::isfinite(v)) return std::nullopt;
    const double r = std::nearbyint(v);
    // Tested after rounding: 2147483647.4 still fits, while 2147483647.5 rounds to the even
    // 2147483648 and is refused, as casting it would be undefined.
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(r);
}

float ToSingle(double v) noexcept {
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v > static_cast<double>(FLT_MAX) || v < -static_cast<double>(FLT_MAX)) {
        const double magnitude = std::fabs(v);
        // Values within half a unit of FLT_MAX still round to it.
        if (magnitude < static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103)) return v < 0 ? -FLT_MAX : FLT_MAX;
        return v < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(v);
}

float DrawnValue(float v, const VerticalScale& scale) noexcept {
    if (!scale.log || v == 0) return v;
    const double value = v;
    // With dy1 = 2, 200 V gives q = 100, then 1 + 2 = 3 divisions, so 6 is returned. At |q| = 1
    // both branches give 1, so the curve has no jump.
    double q = value / scale.dy1;
    if (std::fabs(q) >= 1) {
        q = 1 + std::log10(std::fabs(q));
        if (value < 0) q = -q;
    }
    return ToSingle(q * scale.dy1);
}

int32_t RowOf(float drawn, const VerticalScale& scale) noexcept {
    const double v = drawn;
    const double sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
    // With ipos1 = 80 and dy1 = 2, a drawn 6 lands on row 80 - 48 = 32. Plus infinity falls back
    // to -160 and is clamped to the top row 0, minus infinity to the bottom row 160; NaN has sign
    // 0 and gives row 0.
    const int32_t y = NearestInt((160.0 - scale.ipos1) - 16.0 * v / scale.dy1)
                          .value_or(static_cast<int32_t>(-160 * sign));
    return std::clamp(y, 0, 160);
}

double VoltsAtRow(double row, const VerticalScale& scale) noexcept {
    if (scale.dy1 == 0 || !std::isfinite(scale.dy1)) return std::numeric_limits<double>::quiet_NaN();
    double q = ((160.0 - scale.ipos1) - row) / 16.0;  // divisions above the zero line
    if (scale.log && std::fabs(q) > 1) q = std::copysign(std::pow(10.0, std::fabs(q) - 1), q);
    return q * scale.dy1;
}

// ---------------------------------------------------------------------------

void TraceMemory::Add(ScopeCanvas& canvas, const Stroke& s) {
    if (strokes_.size() >= kMaxStrokes) {
        // Only a pile-up in one column gets here: its oldest half goes.
        strokes_.erase(strokes_.begin(), strokes_.begin() + static_cast<std::ptrdiff_t>(kMaxStrokes / 2));
        // The stroke this one was joined to is gone, so it becomes the start of the path;
        // otherwise a redraw would draw a line to it from wherever the pen was.
        strokes_.front().move = true;
    }
    strokes_.push_back(s);
    canvas.SetPen(Qt::SolidLine, kTraceColour);
    if (s.move) {
        canvas.MoveTo(s.x, s.row);
    } else {
        canvas.LineTo(s.x, s.row);
    }
}

void TraceMemory::Erase(ScopeCanvas& canvas) {
    canvas.Reload();
    Stroke anchor;
    if (strokes_.empty()) {
        anchor.x = canvas.PenPos().x();
        anchor.row = canvas.PenPos().y();
    } else {
        anchor = strokes_.back();
        // The anchor keeps its value, so its row still follows a new scale, but ShownPoints and
        // TimeAt must no longer count it.
        anchor.isPoint = false;
    }
    anchor.move = true;
    strokes_.clear();
    strokes_.push_back(anchor);
}

void TraceMemory::Scroll(ScopeCanvas& canvas, std::array<int32_t, records::kScreenSize>& mes) {
    canvas.Reload();
    std::copy(mes.begin() + 1, mes.end(), mes.begin());
    // The last column is copied, not cleared: it keeps its old row and value until a Put replaces
    // them.
    std::copy(columns_.begin() + 1, columns_.end(), columns_.begin());
    // Every point of a scroll comes here: the strokes are written in place.
    strokes_.resize(mes.size() - 1);
    canvas.SetPen(Qt::SolidLine, kTraceColour);
    canvas.MoveTo(0, mes[0]);
    for (std::size_t c = 0; c < strokes_.size(); ++c) {
        const Column& col = columns_[c];
        strokes_[c] = Stroke{static_cast<int32_t>(c), mes[c], c == 0, col.hasValue, col.isPoint, col.point};
        if (c > 0) canvas.LineTo(static_cast<int>(c), mes[c]);
    }
}

void TraceMemory::Put(ScopeCanvas& canvas, std::array<int32_t, records::kScreenSize>& mes, int32_t x, int32_t y,
                      TracePoint p) {
    if (x < 0 || x >= records::kScreenSize) return;
    const auto at = static_cast<std::size_t>(x);
    mes[at] = y;
    columns_[at] = Column{true, true, p};
    if (x == 1) {
        // A sweep starts at its first point: column 0 repeats it.
        mes[0] = y;
        // The copy has a value, so it rescales with the trace, but is no point, so ShownPoints
        // does not list it twice.
        columns_[0] = Column{true, false, p};
        Add(canvas, Stroke{0, y, true, true, false, p});
    }
    Add(canvas, Stroke{x, y, false, true, true, p});
}

void TraceMemory::Redraw(ScopeCanvas& canvas, std::array<int32_t, records::kScreenSize>& mes,
                         const VerticalScale& scale) {
    for (std::size_t c = 0; c < mes.size(); ++c) {
        if (columns_[c].hasValue) mes[c] = RowOf(DrawnValue(columns_[c].point.v, scale), scale);
    }
    canvas.Reload();
    std::vector<Stroke> strokes;
    // Add appends to strokes_, so the old list is moved out before it is replayed.
    strokes.swap(strokes_);
    for (Stroke& s : strokes) {
        if (s.hasValue) s.row = RowOf(DrawnValue(s.point.v, scale), scale);
        Add(canvas, s);
    }
}

std::vector<TracePoint> TraceMemory::ShownPoints() const {
    std::vector<TracePoint> out;
    out.reserve(strokes_.size());
    for (const Stroke& s : strokes_) {
        if (!s.isPoint) continue;
        // Of points with equal times the first is kept.
        if (!out.empty() && !(s.point.t > out.back().t)) continue;
        out.push_back(s.point);
    }
    return out;
}

double TraceMemory::TimeAt(int32_t x, double step) const {
    const Stroke* nearest = nullptr;
    for (const Stroke& s : strokes_) {
        if (!s.isPoint) continue;
        // On a tie the later stroke wins, so among points piled up in one column the newest gives
        // the time.
        if (nearest == nullptr || std::abs(s.x - x) <= std::abs(nearest->x - x)) nearest = &s;
    }
    if (nearest == nullptr) return x * step;
    return nearest->point.t + (x - nearest->x) * step;
}

// ---------------------------------------------------------------------------

void RunPoints::Clear() noexcept {
    points_.clear();
    // Add appends again after this; a leftover head_ would make operator[] start in mid-run.
    head_ = 0;
    dropped_ = 0;
}

void RunPoints::Add(TracePoint p) {
    if (points_.size() < kMaxPoints) {
        points_.push_back(p);
        return;
    }
    // The oldest point's slot is reused, and the one after it becomes the oldest.
    points_[head_] = p;
    head_ = (head_ + 1) % points_.size();
    ++dropped_;
}

}  // namespace kantelor::window
