// The scope screen: a 160 x 160 picture with a pen that draws as the Windows
// pen does (a line does not paint its end point; the pen stays there).
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

namespace kantelor::window {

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
    const QImage& Image() const noexcept { return image_; }
    QRgb Pixel(int x, int y) const;  // 0xffRRGGBB; 0 outside the picture
    // Area touched since the last call (empty when nothing changed).
    QRect TakeDirty() noexcept;

private:
    QImage image_;
    QPoint pen_{0, 0};
    QColor colour_{Qt::black};
    Qt::PenStyle style_ = Qt::SolidLine;
    QRect dirty_;
};

// Image1: shows the canvas.
class ScopeScreen : public QWidget {
    Q_OBJECT
public:
    explicit ScopeScreen(QWidget* parent);
    ScopeCanvas& Canvas() noexcept { return canvas_; }
    const ScopeCanvas& Canvas() const noexcept { return canvas_; }
    // Schedules a repaint of what changed since the last call.
    void Refresh();
    int PaintCount() const noexcept { return paints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScopeCanvas canvas_;
    int paints_ = 0;
};

}  // namespace kantelor::window
