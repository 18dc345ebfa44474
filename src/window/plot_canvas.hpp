// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of the plot of the run: the run's trace and its references
// against time, with axes, grid, legend, two cursors standing on samples,
// zoom, pan, fit and a history of views. Painting goes through Paint, so
// that the PNG and SVG exports show what the screen shows.
//
// [window thread]
#pragma once

#include "window/plot_memory.hpp"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace kantelor::window {

struct PlotView {
    double t0 = 0, t1 = 1;   // seconds, left and right edge
    double v0 = -1, v1 = 1;  // volts, bottom and top edge
    bool operator==(const PlotView&) const = default;
};

struct PlotTrace {
    const PlotMemory* memory = nullptr;
    QString name;
    QColor colour;
};

class PlotCanvas final : public QWidget {
    Q_OBJECT
public:
    explicit PlotCanvas(QWidget* parent = nullptr);

    // Trace 0 is the run; the others are drawn fainter, before it.
    void SetTraces(std::vector<PlotTrace> traces);
    const std::vector<PlotTrace>& Traces() const noexcept { return traces_; }
    void SetTitle(const QString& title);
    void SetNote(const QString& note);  // a line under the title, as the points given up

    const PlotView& View() const noexcept { return view_; }
    // A new view; the one before goes to the history unless it is the same.
    void SetView(PlotView view);
    bool Back();  // false when there is no earlier view
    // Both axes to every point of every trace; the view then follows the
    // run as it grows, until the user zooms or pans.
    void FitWhole();
    // Both axes to the points within the time in view.
    void FitVisible();
    bool Following() const noexcept { return follow_; }
    // Factors below 1 zoom in, about a point of the widget (the centre of
    // the plot area when none).
    void Zoom(double ft, double fv, std::optional<QPointF> about = std::nullopt);
    // By fractions of the plot area's width and height.
    void Pan(double ft, double fv);
    // What the timer calls: follows the run when asked to, and repaints
    // when something changed since the last paint.
    void Refresh();

    // Cursor k (0 or 1) on the sample of the run nearest in time to t.
    void SetCursorAt(int k, std::optional<double> t);
    void ClearCursors();
    std::optional<std::size_t> CursorIndex(int k) const;  // index in the run's memory
    QString CursorText() const;  // "—" parts where a cursor is not set

    // The plot area within a picture of that size.
    QRect PlotArea(QRect whole) const;
    double TimeAtX(double x) const;
    double XOfTime(double t) const;
    double VoltsAtY(double y) const;
    double YOfVolts(double v) const;
    void Paint(QPainter& p, QRect whole) const;
    int PaintCount() const noexcept { return paints_; }  // paints of the widget so far

    std::function<void()> onViewChanged;     // after any change of view
    std::function<void()> onCursorsChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    enum class Drag { None, Pan, Box };
    void ChangeView(PlotView view, bool remember);
    std::optional<std::pair<double, double>> TimeSpan() const;  // of every trace
    void PaintTrace(QPainter& p, QRect area, const PlotTrace& trace, bool faint) const;

    std::vector<PlotTrace> traces_;
    QString title_, note_;
    PlotView view_;
    std::vector<PlotView> history_;
    bool follow_ = true;
    uint64_t paintedGeneration_ = ~uint64_t{0};
    std::array<std::optional<double>, 2> cursors_;  // times of the samples they stand on
    Drag drag_ = Drag::None;
    Qt::MouseButton dragButton_ = Qt::NoButton;
    QPoint pressAt_, dragAt_;
    PlotView pressView_;
    bool moved_ = false;
    int paints_ = 0;
};

}  // namespace kantelor::window
