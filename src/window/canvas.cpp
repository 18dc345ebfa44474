// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/canvas.hpp"

#include "resources/resources.hpp"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kantelor::window {

namespace {

// Turns pen strokes into pixels of a 160 x 160 picture and shows that picture in a widget with two
// cursor marks on top. Strokes are queued as segments and a reload as a flag; both widen a dirty
// rectangle at once, while the pixels change only in Flush, which runs when the picture is read or
// the queue is full. The widget's Refresh passes the dirty rectangle to Qt, and the resulting
// paintEvent reads the picture, which carries out the queued work. Pointer events go to callbacks
// that may be unset.
const QImage& EmptyScreen() {
    static const QImage image = [] {
        // Draw writes pixels as 32-bit words, so the picture must be RGB32 whatever format the
        // resource has.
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

// Segments kept before they are drawn anyway; a screen nobody looks at
// does not grow without end.
constexpr std::size_t kMaxPending = 4096;

}  // namespace

// The deep copy keeps strokes out of the shared blank picture, and the full dirty area makes the
// first Refresh repaint everything.
ScopeCanvas::ScopeCanvas() : image_(EmptyScreen().copy()) {
    pending_.reserve(kMaxPending);
    dirty_ = image_.rect();
}

void ScopeCanvas::Reload() {
    // Whatever was still to be drawn would be erased at once.
    pending_.clear();
    reloadPending_ = true;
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
    // The pen has already moved by now, so an invisible stroke still sets where the next one
    // starts.
    if (style_ == Qt::NoPen || from == pen_) return;
    // Flushing before the push keeps the drawing order and holds the queue within the capacity
    // reserved in the constructor.
    if (pending_.size() >= kMaxPending) Flush();
    pending_.push_back(Segment{from, pen_, colour_.rgb(), style_});
    // The line may run left or up, so its corners are put in order before the margin is added. The
    // area may reach outside the picture; TakeDirty clips it.
    dirty_ |= QRect(from, pen_).normalized().adjusted(-1, -1, 1, 1);
}

const QImage& ScopeCanvas::Image() const {
    Flush();
    return image_;
}

void ScopeCanvas::Flush() const {
    if (reloadPending_) {
        const QImage& blank = EmptyScreen();
        if (image_.size() == blank.size() && image_.format() == blank.format() &&
            image_.bytesPerLine() == blank.bytesPerLine()) {
            // Reuses the existing buffer; equal size, format and line length make one byte count
            // right for both pictures.
            std::memcpy(image_.bits(), blank.constBits(), static_cast<std::size_t>(blank.sizeInBytes()));
        } else {
            image_ = blank.copy();
        }
        reloadPending_ = false;
    }
    // Reload empties the queue, so every segment here was recorded after the reload and must be
    // drawn on top of it.
    for (const Segment& s : pending_) Draw(s);
    pending_.clear();
}

void ScopeCanvas::Draw(const Segment& s) const {
    const QPoint from = s.from;
    const QPoint to = s.to;
    if (s.style != Qt::SolidLine) {
        // Patterned pens: the painter draws, the end point gets its old colour back.
        const bool inside = image_.rect().contains(to);
        const QRgb end = inside ? image_.pixel(to) : 0;
        {
            QPainter painter(&image_);
            painter.setPen(QPen(QColor::fromRgb(s.rgb), 0, s.style));
            painter.drawLine(from, to);
        }
        // The block above has ended the painter, so the image is no longer being painted on when
        // this pixel is restored.
        if (inside) image_.setPixel(to, end);
        return;
    }
    const int w = image_.width();
    const int h = image_.height();
    QRgb* const bits = reinterpret_cast<QRgb*>(image_.bits());
    // Line length in pixels rather than bytes: 640 bytes at 4 per pixel give 160.
    const qsizetype stride = image_.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    // Bresenham from the start up to, not including, the end point.
    int x0 = from.x();
    int y0 = from.y();
    const int x = to.x();
    const int y = to.y();
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    // From (0, 0) to (3, 1), err starts at 2 and the loop paints (0, 0), (1, 0) and (2, 1), then
    // stops on reaching (3, 1).
    while (x0 != x || y0 != y) {
        // Clipping is per pixel while the walk goes on, so a line that starts outside enters the
        // picture at the right place.
        if (x0 >= 0 && x0 < w && y0 >= 0 && y0 < h) bits[y0 * stride + x0] = s.rgb;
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
}

QRgb ScopeCanvas::Pixel(int x, int y) const {
    const QImage& image = Image();
    if (!image.rect().contains(x, y)) return 0;
    return image.pixel(x, y);
}

QRect ScopeCanvas::TakeDirty() noexcept {
    // Needs no flush, since the area was noted when each stroke was recorded.
    const QRect r = dirty_ & image_.rect();
    dirty_ = QRect();
    return r;
}

ScopeScreen::ScopeScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image1"));
    // Qt then skips erasing the background, so paintEvent has to cover the whole exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is held, and onHover would miss
    // plain hovering.
    setMouseTracking(true);
}

QColor ScopeScreen::CursorColour(int k) { return k == 0 ? QColor(255, 255, 0) : QColor(0, 255, 255); }

void ScopeScreen::SetCursorMark(int k, std::optional<QPoint> at) {
    if (k != 0 && k != 1) return;
    if (marks_[k] == at) return;
    marks_[k] = at;
    // The cross hairs span the whole widget, so moving one touches its old and new row and column.
    update();
}

std::optional<QPoint> ScopeScreen::CursorMark(int k) const {
    return k == 0 || k == 1 ? marks_[k] : std::nullopt;
}

void ScopeScreen::Refresh() {
    const QRect r = canvas_.TakeDirty();
    if (!r.isEmpty()) update(r);
}

void ScopeScreen::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter painter(this);
    const QRect r = event->rect();
    // Source and target share the same rectangle, so one widget pixel is one picture pixel, with
    // no scaling.
    painter.drawImage(r.topLeft(), canvas_.Image(), r);
    for (int k = 0; k < 2; ++k) {
        if (!marks_[k]) continue;
        // Dotted cross hairs through the cursor, in a colour the trace never has.
        painter.setPen(QPen(CursorColour(k), 0, Qt::DotLine));
        painter.drawLine(marks_[k]->x(), 0, marks_[k]->x(), height() - 1);
        painter.drawLine(0, marks_[k]->y(), width() - 1, marks_[k]->y());
    }
}

namespace {

// The pixel under a pointer position, inside the screen.
QPoint PixelAt(const QPointF& pos, const QSize& size) {
    // A drag can leave the widget while the button is held; at width 160, x = -0.5 gives 0 and x =
    // 163.2 gives 159. The size must be at least 1 x 1.
    return QPoint(std::clamp(static_cast<int>(std::floor(pos.x())), 0, size.width() - 1),
                  std::clamp(static_cast<int>(std::floor(pos.y())), 0, size.height() - 1));
}

}  // namespace

void ScopeScreen::mouseMoveEvent(QMouseEvent* event) {
    if (onHover) onHover(PixelAt(event->position(), size()));
    QWidget::mouseMoveEvent(event);
}

void ScopeScreen::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onClick) {
        onClick(PixelAt(event->position(), size()), event->modifiers());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ScopeScreen::leaveEvent(QEvent* event) {
    if (onLeave) onLeave();
    QWidget::leaveEvent(event);
}

void ScopeScreen::contextMenuEvent(QContextMenuEvent* event) {
    if (!onContextMenu) {
        QWidget::contextMenuEvent(event);
        return;
    }
    onContextMenu(event->globalPos());
    event->accept();
}

}  // namespace kantelor::window
