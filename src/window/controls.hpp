// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's own controls: a lamp, a rotary dial and a push button
// that can stay down. Handlers are plain callables so that the window can
// attach them when it chooses.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QDial>
#include <QWidget>

#include <functional>

namespace kantelor::window {

// LED lamp: a round light in its on or off colour.
class LedLamp : public QWidget {
    Q_OBJECT
public:
    LedLamp(QWidget* parent, const QString& name, QColor on, QColor off);
    bool IsOn() const noexcept { return on_; }
    void SetOn(bool on);
    QColor OnColour() const noexcept { return onColour_; }
    QColor OffColour() const noexcept { return offColour_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor onColour_;
    QColor offColour_;
    bool on_ = false;
};

// Rotary dial on QDial: its position stays in 0..maximum; the change handler
// runs whenever the position really changes, by the user or by the program,
// and only then; the mouse-up handler runs when a button is released over it.
class RotaryDial : public QDial {
    Q_OBJECT
public:
    RotaryDial(QWidget* parent, const QString& name, int maximum, int defaultPosition, QColor face);
    int Position() const { return value(); }
    void SetPosition(int position);  // clamped to the range
    int DefaultPosition() const noexcept { return default_; }
    QColor Face() const noexcept { return face_; }

    std::function<void()> onChange;
    std::function<void()> onMouseUp;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int default_;
    QColor face_;
};

// Push button with a face colour; when it stays down, each click flips its
// down state before the click handler runs.
class StayDownButton : public QAbstractButton {
    Q_OBJECT
public:
    StayDownButton(QWidget* parent, const QString& name, const QString& caption, QColor text,
                   bool staysDown);
    bool IsDown() const { return isChecked(); }
    void SetDown(bool down);  // no click handler runs
    QColor Colour() const noexcept { return colour_; }
    void SetColour(QColor colour);
    QColor TextColour() const noexcept { return textColour_; }

    std::function<void()> onClick;

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_{Qt::black};
    QColor textColour_;
};

}  // namespace kantelor::window
