#include "window/canvas.hpp"

#include "resources/resources.hpp"

#include <QPaintEvent>
#include <QPainter>

#include <cstdlib>

namespace kantelor::window {

namespace {

const QImage& EmptyScreen() {
    static const QImage image = [] {
        QImage i = resources::LoadImage("OSCILLO").convertToFormat(QImage::Format_RGB32);
        // Without the resource the screen is still a black 160 x 160 picture.
        if (i.isNull() || i.width() != 160 || i.height() != 160) {
            i = QImage(160, 160, QImage::Format_RGB32);
            i.fill(Qt::black);
        }
        return i;
    }();
    return image;
}

}  // namespace

ScopeCanvas::ScopeCanvas() { Reload(); }

void ScopeCanvas::Reload() {
    image_ = EmptyScreen();
    dirty_ = image_.rect();
}

void ScopeCanvas::SetPen(Qt::PenStyle style, QColor colour) noexcept {
    style_ = style;
    colour_ = colour;
}

void ScopeCanvas::MoveTo(int x, int y) noexcept { pen_ = QPoint(x, y); }

void ScopeCanvas::LineTo(int x, int y) {
    const QPoint from = pen_;
    pen_ = QPoint(x, y);
    if (style_ == Qt::NoPen || from == pen_) return;
    if (style_ != Qt::SolidLine) {
        // Patterned pens: the painter draws, the end point gets its old colour back.
        const bool inside = image_.rect().contains(pen_);
        const QRgb end = inside ? image_.pixel(pen_) : 0;
        {
            QPainter painter(&image_);
            painter.setPen(QPen(colour_, 0, style_));
            painter.drawLine(from, pen_);
        }
        if (inside) image_.setPixel(pen_, end);
        dirty_ |= QRect(from, pen_).normalized().adjusted(-1, -1, 1, 1);
        return;
    }
    const QRgb rgb = colour_.rgb();
    const int w = image_.width();
    const int h = image_.height();
    // Bresenham from the start up to, not including, the end point.
    int x0 = from.x();
    int y0 = from.y();
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    while (x0 != x || y0 != y) {
        if (x0 >= 0 && x0 < w && y0 >= 0 && y0 < h) {
            reinterpret_cast<QRgb*>(image_.scanLine(y0))[x0] = rgb;
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    dirty_ |= QRect(from, pen_).normalized().adjusted(-1, -1, 1, 1);
}

QRgb ScopeCanvas::Pixel(int x, int y) const {
    if (!image_.rect().contains(x, y)) return 0;
    return image_.pixel(x, y);
}

QRect ScopeCanvas::TakeDirty() noexcept {
    const QRect r = dirty_ & image_.rect();
    dirty_ = QRect();
    return r;
}

ScopeScreen::ScopeScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScopeScreen::Refresh() {
    const QRect r = canvas_.TakeDirty();
    if (!r.isEmpty()) update(r);
}

void ScopeScreen::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter painter(this);
    const QRect r = event->rect();
    painter.drawImage(r.topLeft(), canvas_.Image(), r);
}

}  // namespace kantelor::window
