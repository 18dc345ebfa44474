// SPDX-License-Identifier: GPL-3.0-or-later
// The scope screen: a 160 x 160 picture with a pen that draws as the Windows
// pen does (a line does not paint its end point; the pen stays there).
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kantelor::window {

// Drawing is recorded and carried out when the picture is next looked at
// (painted, read), so that a scroll, which reloads the screen and redraws
// the whole trace, costs a redraw per repaint rather than per point. The
// pen's position, style and colour are always current.
class ScopeCanvas {
public:
    ScopeCanvas();

    // Replaces the picture by a fresh copy of the empty screen "OSCILLO".
    // The pen keeps its position and colour.
    void Reload();

    void SetPen(Qt::PenStyle style, QColor colour) noexcept;
    void MoveTo(int x, int y) noexcept;
    // From the pen's position to (x, y), without (x, y); the pen moves there.
    // Pixels outside the picture are skipped.
    void LineTo(int x, int y);

    QPoint PenPos() const noexcept { return pen_; }
    const QImage& Image() const;
    QRgb Pixel(int x, int y) const;  // 0xffRRGGBB; 0 outside the picture
    // Area touched since the last call (empty when nothing changed).
    QRect TakeDirty() noexcept;

private:
    struct Segment {
        QPoint from, to;
        QRgb rgb;
        Qt::PenStyle style;
    };
    void Flush() const;
    void Draw(const Segment& s) const;

    mutable QImage image_;
    mutable std::vector<Segment> pending_;  // drawn after a pending reload, in order
    mutable bool reloadPending_ = false;
    QPoint pen_{0, 0};
    QColor colour_{Qt::black};
    Qt::PenStyle style_ = Qt::SolidLine;
    QRect dirty_;
};

// Image1: shows the canvas, and over it the two cursors, which are no part
// of the picture. Reports the pointer in screen pixels.
class ScopeScreen : public QWidget {
    Q_OBJECT
public:
    explicit ScopeScreen(QWidget* parent);
    ScopeCanvas& Canvas() noexcept { return canvas_; }
    const ScopeCanvas& Canvas() const noexcept { return canvas_; }
    // Schedules a repaint of what changed since the last call.
    void Refresh();
    int PaintCount() const noexcept { return paints_; }

    // Cursor k (0 or 1) at a pixel of the screen, or none.
    void SetCursorMark(int k, std::optional<QPoint> at);
    std::optional<QPoint> CursorMark(int k) const;
    static QColor CursorColour(int k);

    std::function<void(QPoint)> onHover;                       // the pointer moved to a pixel
    std::function<void()> onLeave;                             // the pointer left the screen
    std::function<void(QPoint, Qt::KeyboardModifiers)> onClick;  // left button pressed at a pixel
    std::function<void(QPoint)> onContextMenu;                 // asked at a global position

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ScopeCanvas canvas_;
    int paints_ = 0;
    std::optional<QPoint> marks_[2];
};

}  // namespace kantelor::window
