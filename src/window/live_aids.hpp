// SPDX-License-Identifier: GPL-3.0-or-later
// Aids on the live screen, each off until the user asks for it, so that the
// window does what the instrument's contract says by default:
// - Auto-set turns the sensitivity and position dials, as a user would, so
//   that the points on the screen fit within it with half a division to
//   spare;
// - the trigger draws the screen in sweeps that start where the trace
//   crosses a level (rising or falling edge). Normal: each sweep starts at
//   the first crossing after the previous one ended; Auto: as Normal, but a
//   sweep starts anyway when no crossing came for a screen's width; Single:
//   one triggered sweep, then the screen keeps it until re-armed. The trace
//   memory, the CSV and the plot keep every point whatever it draws;
// - a mark in the status bar while the last point lies beyond the screen,
//   above or below, with its value.
//
// [window thread]
#pragma once

#include "window/trace.hpp"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QDialog;
class QLabel;
class QStatusBar;
class QWidget;

namespace kantelor::window {

class RotaryDial;
class StayDownButton;

class LiveAids final : public QObject {
    Q_OBJECT
public:
    enum class Mode { Off, Auto, Normal, Single };
    enum class Edge { Rising, Falling };
    struct Trigger {
        Mode mode = Mode::Off;
        Edge edge = Edge::Rising;
        double level = 0;  // volts, as received
    };
    enum class Sweep { Armed, Sweeping, Held };

    struct Sources {
        QWidget& window;
        QStatusBar& status;
        RotaryDial& sensitivity;  // CurRotaV1
        RotaryDial& position;     // V50A1
        const StayDownButton& div;
        const QCheckBox& log;
        std::function<std::vector<TracePoint>()> shown;   // the points on the screen
        std::function<std::optional<double>()> cursorVolts;  // the first cursor's level, if set
    };
    explicit LiveAids(Sources sources);
    ~LiveAids() override;

    // Auto-set; says in the status bar what it set or why not, and returns that.
    QString AutoSet();

    void SetTrigger(const Trigger& t);
    const Trigger& TriggerSettings() const noexcept { return trigger_; }
    bool TriggerOn() const noexcept { return trigger_.mode != Mode::Off; }
    void Rearm();  // a new sweep at the next crossing (Single)
    void RunStarted();
    Sweep State() const noexcept { return sweep_; }
    int Sweeps() const noexcept { return sweeps_; }

    // Where point p goes while the trigger is on, dt being the screen's
    // seconds per division: erase first when a sweep starts; no column
    // while the screen waits for a crossing or holds its sweep.
    struct Placement {
        bool erase = false;
        std::optional<int32_t> column;
    };
    Placement Place(const TracePoint& p, double dt);

    // The mark beyond the screen after a point: value as received, row as
    // it would be drawn without the screen's limits.
    void ShowBeyond(float value, double row);
    bool MarksBeyond() const;
    QString BeyondText() const;

    QAction* AutoSetAction = nullptr;   // Ctrl+A
    QAction* TriggerAction = nullptr;   // Ctrl+T
    QAction* RearmAction = nullptr;     // Ctrl+R
    QAction* BeyondAction = nullptr;    // Ctrl+B, checkable
    std::vector<QAction*> Actions() const;

    void ShowTriggerBox();
    QDialog* TriggerBox() const noexcept { return box_; }

private:
    void Hint(const QString& text);
    void ReadBox();

    Sources in_;
    Trigger trigger_;
    Sweep sweep_ = Sweep::Armed;
    int sweeps_ = 0;
    bool havePrev_ = false;
    float prev_ = 0;
    double armedAt_ = 0;
    bool armedTimeKnown_ = false;
    double start_ = 0;  // time of a sweep's first point
    QLabel* beyond_ = nullptr;
    QDialog* box_ = nullptr;
};

// A level typed by the user: a decimal number, an optional SI prefix
// (f p n u µ m k M G) and an optional "V"; empty when it does not read.
std::optional<double> ReadLevel(const QString& text);

}  // namespace kantelor::window
