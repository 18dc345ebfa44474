// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plot_canvas.hpp"

#include "window/plot_math.hpp"
#include "window/readings.hpp"
#include "window/texts.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kantelor::window {

namespace {

// Shows traces of volts over seconds in a Qt widget, with view_ as the one rectangle that ties
// samples to pixels. Fit, zoom, pan, Back and mouse drags all hand their new rectangle to
// ChangeView, which refuses unusable ones, keeps the history and reports the change. While follow_
// is set, Refresh refits as the memories grow; SetView, Back and a pan drag clear it, and FitWhole
// sets it again. Cursors are stored as times and looked up in trace 0 at each use. Paint takes any
// rectangle, so a picture need not have the widget's size.
constexpr std::size_t kMostViews = 100;

// A widget coordinate far outside the picture stays a number QPainter draws.
double Clamp(double y) { return std::isfinite(y) ? std::clamp(y, -1e6, 1e6) : (y > 0 ? 1e6 : -1e6); }

// Volts to show around the extremes lo..hi: 5 % beyond each, or a span of
// its own for a flat trace.
std::pair<double, double> Padded(double lo, double hi) {
    // Written as a negation so that equal extremes and NaN both land here. A flat 2 V trace gets
    // half = 0.2 and shows 1.8 to 2.2; one at 0 V gets the 1e-3 minimum, since ChangeView would
    // refuse a zero span.
    if (!(hi > lo)) {
        const double half = std::max(std::abs(lo) * 0.1, 1e-3);
        return {lo - half, lo + half};
    }
    const double pad = (hi - lo) * 0.05;
    return {lo - pad, hi + pad};
}

}  // namespace

PlotCanvas::PlotCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlotCanvas"));
    setMinimumSize(320, 200);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// PlotTrace holds a plain pointer to its memory, so each memory has to outlive its stay in
// traces_. Cursors are left as they are: being times, they settle on samples of the new trace 0.
void PlotCanvas::SetTraces(std::vector<PlotTrace> traces) {
    traces_ = std::move(traces);
    paintedGeneration_ = ~uint64_t{0};
    if (follow_) FitWhole();
    update();
}

void PlotCanvas::SetTitle(const QString& title) {
    title_ = title;
    update();
}

void PlotCanvas::SetNote(const QString& note) {
    if (note == note_) return;
    note_ = note;
    update();
}

// Single place where view_ changes. A refused or unchanged view leaves the history, the picture
// and the listener untouched.
void PlotCanvas::ChangeView(PlotView view, bool remember) {
    // The painting and coordinate code divides by t1 - t0 and v1 - v0, so neither may be zero,
    // negative or NaN. The finite checks are still needed because an infinite t1 passes the
    // comparison.
    if (!(view.t1 > view.t0) || !(view.v1 > view.v0) || !std::isfinite(view.t0) || !std::isfinite(view.t1) ||
        !std::isfinite(view.v0) || !std::isfinite(view.v1)) {
        return;
    }
    if (view == view_) return;
    if (remember) {
        history_.push_back(view_);
        if (history_.size() > kMostViews) history_.erase(history_.begin());
    }
    view_ = view;
    update();
    if (onViewChanged) onViewChanged();
}

void PlotCanvas::SetView(PlotView view) {
    // Cleared before the view is checked, so following ends even if ChangeView then refuses the
    // view or finds it equal.
    follow_ = false;
    ChangeView(view, true);
}

bool PlotCanvas::Back() {
    if (history_.empty()) return false;
    // Without this the next Refresh with new samples would fit the whole run again and undo the
    // step.
    follow_ = false;
    const PlotView before = history_.back();
    history_.pop_back();
    // Not remembered: pushing the view being left would make repeated calls of Back swap between
    // the same two views.
    ChangeView(before, false);
    return true;
}

std::optional<std::pair<double, double>> PlotCanvas::TimeSpan() const {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const PlotTrace& tr : traces_) {
        if (tr.memory == nullptr || tr.memory->empty()) continue;
        // Reading just the first and last sample relies on the times in a memory being in
        // ascending order.
        lo = std::min(lo, tr.memory->T(0));
        hi = std::max(hi, tr.memory->T(tr.memory->size() - 1));
    }
    if (!(hi >= lo)) return std::nullopt;
    return std::pair{lo, hi};
}

void PlotCanvas::FitWhole() {
    const auto span = TimeSpan();
    PlotView v = view_;
    if (span) {
        v.t0 = span->first;
        // A single instant has no width, so one is made up: a lone sample at 5 s shows 5 to 10 s,
        // one at 0 shows 0 to 1e-9 s.
        v.t1 = span->second > span->first ? span->second : span->first + std::max(std::abs(span->first), 1e-9);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const PlotTrace& tr : traces_) {
            if (tr.memory == nullptr) continue;
            if (const auto e = tr.memory->Range(0, tr.memory->size()); e && std::isfinite(e->lo) && std::isfinite(e->hi)) {
                lo = std::min<double>(lo, e->lo);
                hi = std::max<double>(hi, e->hi);
            }
        }
        if (hi >= lo) std::tie(v.v0, v.v1) = Padded(lo, hi);
    }
    // Read before follow_ is set. A fit that replaces a view of the user's own is remembered; the
    // refits Refresh makes while following are not, or they would soon push older views out.
    const bool wasFollowing = follow_;
    follow_ = true;
    ChangeView(v, !wasFollowing);
}

void PlotCanvas::FitVisible() {
    double tlo = std::numeric_limits<double>::infinity(), thi = -tlo, lo = tlo, hi = -tlo;
    for (const PlotTrace& tr : traces_) {
        if (tr.memory == nullptr) continue;
        // b..e is half-open: T(b) is the first sample in view and T(e - 1) the last, so b >= e
        // means this trace has none there.
        const std::size_t b = tr.memory->LowerBound(view_.t0), e = tr.memory->UpperBound(view_.t1);
        if (b >= e) continue;
        tlo = std::min(tlo, tr.memory->T(b));
        thi = std::max(thi, tr.memory->T(e - 1));
        if (const auto x = tr.memory->Range(b, e); x && std::isfinite(x->lo) && std::isfinite(x->hi)) {
            lo = std::min<double>(lo, x->lo);
            hi = std::max<double>(hi, x->hi);
        }
    }
    if (!(hi >= lo)) return;
    PlotView v = view_;
    if (thi > tlo) {
        v.t0 = tlo;
        v.t1 = thi;
    }
    std::tie(v.v0, v.v1) = Padded(lo, hi);
    SetView(v);
}

void PlotCanvas::Zoom(double ft, double fv, std::optional<QPointF> about) {
    const QRect area = PlotArea(rect());
    const QPointF c = about.value_or(QPointF(area.center()));
    // The values under the fixed point are taken before the edges move. Scaling the distance to
    // each edge keeps that point on its pixel: with 0 to 10 s, tc = 4 and ft = 0.5 the edges
    // become 2 and 7, and 4 is still 40 % of the way across.
    const double tc = TimeAtX(c.x()), vc = VoltsAtY(c.y());
    PlotView v = view_;
    v.t0 = tc - (tc - v.t0) * ft;
    v.t1 = tc + (v.t1 - tc) * ft;
    v.v0 = vc - (vc - v.v0) * fv;
    v.v1 = vc + (v.v1 - vc) * fv;
    // Below a few ulps of the time the axis stops having distinct ticks.
    const double tiny = std::max(std::abs(tc), 1e-300) * 1e-12;
    if (v.t1 - v.t0 < tiny) return;
    SetView(v);
}

void PlotCanvas::Pan(double ft, double fv) {
    PlotView v = view_;
    const double dt = (v.t1 - v.t0) * ft, dv = (v.v1 - v.v0) * fv;
    v.t0 += dt;
    v.t1 += dt;
    v.v0 += dv;
    v.v1 += dv;
    SetView(v);
}

void PlotCanvas::Refresh() {
    // Folds the trace count and the generations into one number; multiplying before each addition
    // makes their order count, and overflow simply wraps in unsigned arithmetic. Generations 5 and
    // 7 give 2, then 2000011, then 2000017000040.
    uint64_t gen = traces_.size();
    for (const PlotTrace& tr : traces_) {
        if (tr.memory != nullptr) gen = gen * 1000003 + tr.memory->generation();
    }
    if (gen == paintedGeneration_) return;
    paintedGeneration_ = gen;
    if (follow_) {
        FitWhole();
    }
    update();
}

// ---------------------------------------------------------------------------
// Cursors.

void PlotCanvas::SetCursorAt(int k, std::optional<double> t) {
    if (k < 0 || k > 1) return;
    // Dropped first, so no time, no run or an empty run all leave the cursor unset.
    cursors_[static_cast<std::size_t>(k)].reset();
    const PlotMemory* run = traces_.empty() ? nullptr : traces_[0].memory;
    if (t && run != nullptr && !run->empty()) {
        std::size_t i = std::min(run->LowerBound(*t), run->size() - 1);
        // The neighbour before may be closer. For samples at 1 s and 2 s, t = 1.4 starts at the
        // second and steps back; an exact tie at 1.5 also goes to the earlier one.
        if (i > 0 && std::abs(run->T(i - 1) - *t) <= std::abs(run->T(i) - *t)) --i;
        cursors_[static_cast<std::size_t>(k)] = run->T(i);
    }
    update();
    if (onCursorsChanged) onCursorsChanged();
}

void PlotCanvas::ClearCursors() {
    cursors_ = {};
    update();
    if (onCursorsChanged) onCursorsChanged();
}

std::optional<std::size_t> PlotCanvas::CursorIndex(int k) const {
    if (k < 0 || k > 1 || !cursors_[static_cast<std::size_t>(k)]) return std::nullopt;
    const PlotMemory* run = traces_.empty() ? nullptr : traces_[0].memory;
    if (run == nullptr || run->empty()) return std::nullopt;
    // The sample may have been given up since; the nearest one kept stands in.
    return std::min(run->LowerBound(*cursors_[static_cast<std::size_t>(k)]), run->size() - 1);
}

static QString CursorPart(const PlotMemory* run, std::optional<std::size_t> i, const char16_t* name) {
    std::u16string s = name;
    if (!i || run == nullptr) return ToQ(s + u": t \u2014   V \u2014");
    return ToQ(s + u": t " + Engineering(run->T(*i), u"s") + u"   V " + Engineering(run->V(*i), u"V"));
}

QString PlotCanvas::CursorText() const {
    const PlotMemory* run = traces_.empty() ? nullptr : traces_[0].memory;
    const auto a = CursorIndex(0), b = CursorIndex(1);
    QString text = CursorPart(run, a, u"A") + QStringLiteral("     ") + CursorPart(run, b, u"B");
    std::u16string d = u"     \u0394t \u2014   \u0394V \u2014   1/\u0394t \u2014   \u0394V/\u0394t \u2014";
    if (a && b && run != nullptr) {
        const double dt = run->T(*b) - run->T(*a);
        const double dv = static_cast<double>(run->V(*b)) - run->V(*a);
        // Both cursors can stand on one sample; the quotients then show a dash instead of dividing
        // by zero. A at 1 ms, 2 V and B at 3 ms, 6 V give 500 Hz and 2000 V/s.
        const bool some = dt != 0;
        d = u"     \u0394t " + Engineering(dt, u"s") + u"   \u0394V " + Engineering(dv, u"V") + u"   1/\u0394t " +
            (some ? Engineering(1 / dt, u"Hz") : std::u16string(u"\u2014")) + u"   \u0394V/\u0394t " +
            (some ? Engineering(dv / dt, u"V/s") : std::u16string(u"\u2014"));
    }
    return text + ToQ(d);
}

// ---------------------------------------------------------------------------
// Geometry.

QRect PlotCanvas::PlotArea(QRect whole) const { return whole.adjusted(78, 44, -14, -38); }

double PlotCanvas::TimeAtX(double x) const {
    const QRect a = PlotArea(rect());
    return view_.t0 + (x - a.left()) / std::max(1, a.width()) * (view_.t1 - view_.t0);
}
double PlotCanvas::XOfTime(double t) const {
    const QRect a = PlotArea(rect());
    return a.left() + (t - view_.t0) / (view_.t1 - view_.t0) * a.width();
}
// Pixel y grows downwards and QRect::bottom() is top + height - 1, so the lower edge is bottom() +
// 1. There the result is v0, and at top() it is v1.
double PlotCanvas::VoltsAtY(double y) const {
    const QRect a = PlotArea(rect());
    return view_.v0 + (a.bottom() + 1 - y) / std::max(1, a.height()) * (view_.v1 - view_.v0);
}
double PlotCanvas::YOfVolts(double v) const {
    const QRect a = PlotArea(rect());
    return a.bottom() + 1 - (v - view_.v0) / (view_.v1 - view_.v0) * a.height();
}

// ---------------------------------------------------------------------------
// Painting.

void PlotCanvas::PaintTrace(QPainter& p, QRect area, const PlotTrace& trace, bool faint) const {
    if (trace.memory == nullptr || trace.memory->empty()) return;
    const double sx = area.width() / (view_.t1 - view_.t0);
    const double sy = area.height() / (view_.v1 - view_.v0);
    auto X = [&](double t) { return Clamp(area.left() + (t - view_.t0) * sx); };
    auto Y = [&](double v) { return Clamp(area.bottom() + 1 - (v - view_.v0) * sy); };
    QColor colour = trace.colour;
    if (faint) colour.setAlpha(120);
    p.setPen(QPen(colour, faint ? 1.0 : 1.4));
    const PlotShape shape = ShapeOf(*trace.memory, view_.t0, view_.t1, area.width());
    if (!shape.byColumn) {
        std::vector<QPointF> pts;
        pts.reserve(shape.points.size());
        for (const auto& [t, v] : shape.points) {
            if (std::isfinite(v)) pts.emplace_back(X(t), Y(v));
        }
        if (pts.size() == 1) p.drawPoint(pts[0]);
        if (pts.size() > 1) p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
        if (pts.size() < static_cast<std::size_t>(area.width()) / 4) {
            for (const QPointF& q : pts) p.drawEllipse(q, 1.5, 1.5);
        }
        return;
    }
    std::vector<QLineF> lines;
    lines.reserve(shape.columns.size() * 2);
    const PlotColumn* before = nullptr;
    for (std::size_t c = 0; c < shape.columns.size(); ++c) {
        const PlotColumn& col = shape.columns[c];
        if (!col.any) continue;
        const double x = area.left() + static_cast<double>(c) + 0.5;
        // A column's extremes as one stroke at least a pixel long, so that
        // a lone sample shows.
        double ylo = Y(col.lo), yhi = Y(col.hi);
        // Y turns larger volts into smaller pixels, so yhi is normally the smaller; a column with
        // equal extremes is stretched one pixel upwards.
        if (ylo - yhi < 1) yhi = ylo - 1;
        lines.emplace_back(x, ylo, x, yhi);
        // Links the last value of the nearest earlier column with samples to the first of this
        // one; without it a steep signal would fall apart into separate vertical strokes.
        if (before != nullptr && std::isfinite(before->last) && std::isfinite(col.first)) {
            lines.emplace_back(x - 1, Y(before->last), x, Y(col.first));
        }
        before = &col;
    }
    p.drawLines(lines.data(), static_cast<int>(lines.size()));
}

void PlotCanvas::Paint(QPainter& p, QRect whole) const {
    const QRect area = PlotArea(whole);
    p.fillRect(whole, Qt::white);
    // Comes after the fill, so that even a picture too small for axes has its background painted.
    if (area.width() < 2 || area.height() < 2) return;
    const QFontMetrics fm = p.fontMetrics();
    // Title and note.
    QFont bold = p.font();
    bold.setBold(true);
    p.save();
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(QRect(whole.left() + 8, whole.top() + 4, whole.width() - 16, fm.height() + 2),
               Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.restore();
    if (!note_.isEmpty()) {
        p.setPen(QColor(160, 60, 0));
        p.drawText(QRect(whole.left() + 8, whole.top() + 6 + fm.height(), whole.width() - 16, fm.height() + 2),
                   Qt::AlignLeft | Qt::AlignVCenter, note_);
    }
    // Grid and ticks.
    const Ticks tt = NiceTicks(view_.t0, view_.t1, std::max(2, area.width() / 90));
    const Ticks vt = NiceTicks(view_.v0, view_.v1, std::max(2, area.height() / 40));
    const double tMag = std::max(std::abs(view_.t0), std::abs(view_.t1));
    const double vMag = std::max(std::abs(view_.v0), std::abs(view_.v1));
    const double sx = area.width() / (view_.t1 - view_.t0);
    const double sy = area.height() / (view_.v1 - view_.v0);
    p.setPen(QPen(QColor(225, 225, 225), 0));
    for (const double t : tt.at) {
        const double x = area.left() + (t - view_.t0) * sx;
        p.drawLine(QLineF(x, area.top(), x, area.bottom()));
    }
    for (const double v : vt.at) {
        const double y = area.bottom() + 1 - (v - view_.v0) * sy;
        p.drawLine(QLineF(area.left(), y, area.right(), y));
    }
    p.setPen(Qt::black);
    for (const double t : tt.at) {
        const double x = area.left() + (t - view_.t0) * sx;
        const QString label = ToQ(TickText(t, tt.step, std::max(tMag, tt.step), u"s"));
        p.drawLine(QLineF(x, area.bottom() + 1, x, area.bottom() + 5));
        p.drawText(QRectF(x - 60, area.bottom() + 6, 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    for (const double v : vt.at) {
        const double y = area.bottom() + 1 - (v - view_.v0) * sy;
        const QString label = ToQ(TickText(v, vt.step, std::max(vMag, vt.step), u"V"));
        p.drawLine(QLineF(area.left() - 5, y, area.left(), y));
        p.drawText(QRectF(whole.left(), y - fm.height() / 2.0, area.left() - whole.left() - 8, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // Traces, references first.
    p.save();
    // Traces, cursors and the drag box can reach beyond the axes; the clip cuts them off until the
    // restore.
    p.setClipRect(area);
    // Counts down from the last trace to 1: with three traces k is 2, then 1. With none the test 0
    // > 1 fails before any use of k.
    for (std::size_t k = traces_.size(); k-- > 1;) PaintTrace(p, area, traces_[k], true);
    if (!traces_.empty()) PaintTrace(p, area, traces_[0], false);
    // Cursors.
    const PlotMemory* run = traces_.empty() ? nullptr : traces_[0].memory;
    for (int k = 0; k < 2; ++k) {
        const auto i = CursorIndex(k);
        if (!i || run == nullptr) continue;
        const QColor colour = k == 0 ? QColor(200, 0, 160) : QColor(0, 140, 200);
        const double x = area.left() + (run->T(*i) - view_.t0) * sx;
        const double y = Clamp(area.bottom() + 1 - (run->V(*i) - view_.v0) * sy);
        p.setPen(QPen(colour, 1, Qt::DashLine));
        p.drawLine(QLineF(x, area.top(), x, area.bottom()));
        p.setPen(QPen(colour, 1.5));
        p.drawEllipse(QPointF(x, y), 4, 4);
        p.drawText(QPointF(x + 4, area.top() + fm.ascent() + 2), k == 0 ? QStringLiteral("A") : QStringLiteral("B"));
    }
    // The box being dragged.
    if (drag_ == Drag::Box && moved_ && whole == rect()) {
        p.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
        p.setBrush(QColor(0, 0, 255, 30));
        p.drawRect(QRect(pressAt_, dragAt_).normalized());
        p.setBrush(Qt::NoBrush);
    }
    p.restore();
    // Legend.
    if (!traces_.empty()) {
        int w = 0;
        for (const PlotTrace& tr : traces_) w = std::max(w, fm.horizontalAdvance(tr.name));
        const int line = fm.height() + 2;
        const QRect box(area.right() - w - 40, area.top() + 6, w + 34, line * static_cast<int>(traces_.size()) + 6);
        p.setPen(QColor(180, 180, 180));
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawRect(box);
        p.setBrush(Qt::NoBrush);
        for (std::size_t k = 0; k < traces_.size(); ++k) {
            const int y = box.top() + 3 + line * static_cast<int>(k) + line / 2;
            QColor c = traces_[k].colour;
            if (k > 0) c.setAlpha(120);
            p.setPen(QPen(c, 2));
            p.drawLine(box.left() + 4, y, box.left() + 24, y);
            p.setPen(Qt::black);
            p.drawText(QRect(box.left() + 28, y - line / 2, w + 4, line), Qt::AlignLeft | Qt::AlignVCenter,
                       traces_[k].name);
        }
    }
    p.setPen(Qt::black);
    p.drawRect(area.adjusted(0, 0, -1, -1));
}

void PlotCanvas::paintEvent(QPaintEvent*) {
    // Counted here and not in Paint, so drawing into another picture leaves the number alone.
    ++paints_;
    QPainter p(this);
    Paint(p, rect());
}

// ---------------------------------------------------------------------------
// Mouse.

void PlotCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
    pressAt_ = dragAt_ = e->position().toPoint();
    pressView_ = view_;
    moved_ = false;
    dragButton_ = e->button();
    const bool box = e->button() == Qt::RightButton || (e->modifiers() & Qt::ShiftModifier);
    drag_ = box ? Drag::Box : Drag::Pan;
    e->accept();
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (drag_ == Drag::None) return;
    dragAt_ = e->position().toPoint();
    // Small jitters stay a click: 3 across and 1 down sums to 4 and is no drag, 3 and 2 is. Once
    // set, moved_ holds until the next press, even if the pointer returns.
    if ((dragAt_ - pressAt_).manhattanLength() > 4) moved_ = true;
    if (!moved_) return;
    if (drag_ == Drag::Pan) {
        const QRect a = PlotArea(rect());
        PlotView v = pressView_;
        // The picture goes with the pointer: 100 pixels to the right on a 400 pixel area showing 0
        // to 8 s gives dt = -2 and a view of -2 to 6 s. Volts take the opposite sign as y grows
        // downwards.
        const double dt = -(dragAt_.x() - pressAt_.x()) * (v.t1 - v.t0) / std::max(1, a.width());
        const double dv = (dragAt_.y() - pressAt_.y()) * (v.v1 - v.v0) / std::max(1, a.height());
        v.t0 += dt;
        v.t1 += dt;
        v.v0 += dv;
        v.v1 += dv;
        // Needed here because the drag calls ChangeView directly and not SetView; otherwise
        // Refresh would pull the view back during the drag.
        follow_ = false;
        // One step of the history for the whole drag.
        ChangeView(v, view_ == pressView_);
    } else {
        update();
    }
}

void PlotCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (drag_ == Drag::None || e->button() != dragButton_) return;
    const Drag was = drag_;
    drag_ = Drag::None;
    dragAt_ = e->position().toPoint();
    if (!moved_) {
        // A press without a drag sets cursor A with the left button and B with the right, Shift or
        // not.
        SetCursorAt(dragButton_ == Qt::LeftButton ? 0 : 1, TimeAtX(pressAt_.x()));
    } else if (was == Drag::Box) {
        const QRect box = QRect(pressAt_, dragAt_).normalized();
        if (box.width() > 3 && box.height() > 3) {
            SetView(PlotView{TimeAtX(box.left()), TimeAtX(box.right()), VoltsAtY(box.bottom()), VoltsAtY(box.top())});
        }
        update();
    }
    e->accept();
}

void PlotCanvas::wheelEvent(QWheelEvent* e) {
    const QPoint d = e->angleDelta();
    const int steps = d.y() != 0 ? d.y() : d.x();
    if (steps == 0) return;
    // Qt reports 120 for one notch of a common wheel: one notch forward gives 0.8 and zooms in,
    // two give 0.64, one back gives 1.25. Finer devices send smaller steps and get a factor nearer
    // 1.
    const double f = std::pow(0.8, steps / 120.0);
    const Qt::KeyboardModifiers m = e->modifiers();
    const bool timeOnly = m & Qt::ControlModifier, voltsOnly = m & Qt::ShiftModifier;
    Zoom(voltsOnly ? 1 : f, timeOnly ? 1 : f, e->position());
    e->accept();
}

}  // namespace kantelor::window
