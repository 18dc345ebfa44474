// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/controls.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>

namespace kantelor::window {

// Paints a lamp, a rotary dial and a bevelled button, and reports what happens to the dial and the
// button through optional callbacks. Setters change the state and let Qt schedule a repaint; each
// paintEvent then derives the whole look from the current state. The dial leaves range, value and
// mouse tracking to QDial, and the button leaves its pressed and checked states to
// QAbstractButton, so only the look and the callbacks are added here.
LedLamp::LedLamp(QWidget* parent, const QString& name, QColor on, QColor off)
    : QWidget(parent), onColour_(on), offColour_(off) {
    setObjectName(name);
}

void LedLamp::SetOn(bool on) {
    if (on == on_) return;
    on_ = on;
    update();
}

void LedLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the 1.2 pixel outline, which is centred on the ellipse's edge.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor c = on_ ? onColour_ : offColour_;
    // The bright centre sits a fifth of the size up and to the left, so the lamp looks round even
    // when off.
    QRadialGradient glow(r.center() - QPointF(r.width() / 5, r.height() / 5), r.width() / 1.6);
    glow.setColorAt(0, c.lighter(on_ ? 170 : 130));
    glow.setColorAt(1, c.darker(on_ ? 105 : 140));
    p.setBrush(glow);
    p.setPen(QPen(QColor(40, 40, 40), 1.2));
    p.drawEllipse(r);
}

RotaryDial::RotaryDial(QWidget* parent, const QString& name, int maximum, int defaultPosition,
                       QColor face)
    : QDial(parent), default_(defaultPosition), face_(face) {
    setObjectName(name);
    setRange(0, maximum);
    setNotchesVisible(false);
    setWrapping(false);
    setPageStep(1);
    setSingleStep(1);
    // Comes after setRange, because Qt limits a value to the range in force, and before the
    // connection below, so the starting position does not call onChange.
    setValue(defaultPosition);
    // QAbstractSlider reports only real changes, whatever made them.
    connect(this, &QDial::valueChanged, this, [this](int) {
        if (onChange) onChange();
    });
}

// A position out of range goes to the nearest end. A real change calls onChange just as a turn by
// hand does.
void RotaryDial::SetPosition(int position) { setValue(std::clamp(position, minimum(), maximum())); }

void RotaryDial::mouseReleaseEvent(QMouseEvent* event) {
    // The base class handles the release first, so onMouseUp sees the dial in its settled state.
    QDial::mouseReleaseEvent(event);
    if (onMouseUp) onMouseUp();
}

void RotaryDial::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    // The smaller side decides, so the dial stays round in a widget that is not square.
    const qreal outer = std::min(width(), height()) / 2.0 - 2;
    // Knurled rim, then the coloured face.
    QRadialGradient rim(c, outer);
    rim.setColorAt(0.8, QColor(70, 70, 70));
    rim.setColorAt(1.0, QColor(20, 20, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(rim);
    p.drawEllipse(c, outer, outer);
    const qreal faceR = outer - 4;
    QRadialGradient face(c - QPointF(faceR / 3, faceR / 3), faceR * 1.4);
    face.setColorAt(0, face_.lighter(160));
    face.setColorAt(1, face_.darker(130));
    p.setBrush(face);
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.drawEllipse(c, faceR, faceR);
    // Positions sweep 300 degrees from lower left (minimum) to lower right (maximum).
    const int span = std::max(1, maximum() - minimum());
    // With a range of 0 to 26, position 0 gives 240 degrees, 13 gives 90 (straight up) and 26
    // gives -60. The span is at least 1, so an empty range does not divide by zero.
    const qreal deg = 240.0 - 300.0 * (value() - minimum()) / span;
    const qreal a = qDegreesToRadians(deg);
    // Angles run anticlockwise but widget y grows downwards, hence the negated sine.
    const QPointF dir(std::cos(a), -std::sin(a));
    const QPointF side(-dir.y(), dir.x());
    const qreal radius = 15;  // pointer tip distance from the centre
    const QPointF tip = c + dir * radius;
    // The base lies 6 pixels from the centre, and 3.5 pixels to each side make it 7 wide. These
    // sizes are fixed and do not follow the widget's size.
    const QPointF base = c + dir * (radius - 9);
    QPainterPath pointer;
    pointer.moveTo(tip);
    pointer.lineTo(base + side * 3.5);
    pointer.lineTo(base - side * 3.5);
    pointer.closeSubpath();
    p.setPen(QPen(QColor(0, 90, 0), 0.8));
    p.setBrush(QColor(0, 255, 0));
    p.drawPath(pointer);
}

StayDownButton::StayDownButton(QWidget* parent, const QString& name, const QString& caption,
                               QColor text, bool staysDown)
    : QAbstractButton(parent), textColour_(text) {
    setObjectName(name);
    setText(caption);
    // When staysDown is false the button springs back after a click, and SetDown has no effect on
    // it.
    setCheckable(staysDown);
    // clicked comes after the down state has flipped.
    connect(this, &QAbstractButton::clicked, this, [this](bool) {
        if (onClick) onClick();
    });
}

void StayDownButton::SetDown(bool down) {
    // Keeps setChecked from emitting toggled. It does not emit clicked either, so setting the
    // state from code does not run onClick.
    const QSignalBlocker block(this);
    setChecked(down);
}

void StayDownButton::SetColour(QColor colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void StayDownButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // Sunken both while latched down and while the mouse is holding it.
    const bool sunken = isChecked() || isDown();
    p.fillRect(r, colour_);
    // Border of 2 pixels, lit from the top left; reversed while down.
    const QColor light(235, 235, 235);
    const QColor dark(60, 60, 60);
    const QColor topLeft = sunken ? dark : light;
    const QColor bottomRight = sunken ? light : dark;
    // The second pass is inset by one pixel. The bottom and right edges are drawn last, so they
    // own the corners they share with the other two.
    for (int i = 0; i < 2; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left() + i, r.top() + i, r.right() - i, r.top() + i);
        p.drawLine(r.left() + i, r.top() + i, r.left() + i, r.bottom() - i);
        p.setPen(bottomRight);
        p.drawLine(r.left() + i, r.bottom() - i, r.right() - i, r.bottom() - i);
        p.drawLine(r.right() - i, r.top() + i, r.right() - i, r.bottom() - i);
    }
    QColor textColour = textColour_;
    // Grey replaces the text colour for this paint only; textColour_ is kept for when the button
    // is enabled again.
    if (!isEnabled()) textColour = QColor(128, 128, 128);
    p.setPen(textColour);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    // The caption moves one pixel right and down with the reversed border, so it seems pressed in
    // too.
    p.drawText(r.translated(sunken ? 1 : 0, sunken ? 1 : 0), Qt::AlignCenter, text());
}

}  // namespace kantelor::window
