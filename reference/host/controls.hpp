// SPDX-License-Identifier: GPL-3.0-or-later
// Working the measurement window's controls by their object names, as a
// user would: turning dials, clicking buttons, typing the end time.
#pragma once

#include "netlist.hpp"

#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <QWidget>

namespace host {

QWidget *Control(QWidget *window, const char *name);

// Dial position (a QAbstractSlider, or one inside the control).
bool SetDial(QWidget *dial, int value);

// A click on a push button or a button that stays down.
void Click(QWidget *button);
// A button that stays down is down.
bool IsDown(QWidget *button);

bool SetChecked(QWidget *box, bool on);
bool SetEditText(QWidget *edit, const QString &text);
QString Text(QWidget *w);

// The dial settings of a scope, applied to its window as a user would set
// them: time base, sensitivity, Div, position (Reset first, so that the zero
// line follows the dial), log scale and the end time.
struct ScopeSettings {
    std::optional<int> timebase, sensitivity, position;
    bool div = false;
    bool logScale = false;
    std::string end = "00:00:00:000000";
};
// The settings a circuit's *@scope line gives its scope.
ScopeSettings PlacedSettings(const ScopeEntry &placed);
// Names of controls that were missing, empty when all were found.
std::string ApplySettings(QWidget *window, const ScopeSettings &s);

// Whether two *@scope lines give a scope the same settings (where it is
// probed does not count).
bool SameSettings(const ScopeEntry &a, const ScopeEntry &b);
// Whether a scope of a netlist just loaded keeps the dials its component
// saved: a reload of the same file, where the scope was opened before and
// its *@scope line gives the same settings. Otherwise its next window opens
// with the line's settings.
bool KeepsSavedDials(bool sameFile, const ScopeEntry *before, bool openedBefore, const ScopeEntry &now);
// What the host sets on a scope's window as it opens: the *@scope line's
// settings, but for the dials the window restored from its component's cells
// (time base, sensitivity, Div) when restored is given; the position, Log and
// end time, which the component does not keep, come from the line always.
ScopeSettings OpeningSettings(const ScopeEntry &line, const ScopeSettings *restored);
// The settings a window's controls show now (those it lacks stay unset).
ScopeSettings ReadSettings(QWidget *window);

// The probe of a scope as the user wrote its nodes: "v(out)" against
// ground, "v(a,b)" between two nodes.
std::string ProbeName(const ScopeEntry &scope);
// The title the host gives a scope's window: the scope's name and probe
// before the instrument's own caption, "Scope1 v(out) - Measure layout  Ins1".
QString ScopeTitle(const ScopeEntry &scope, const QString &caption);

// Where the frame of the n-th instrument window opened (n from 0) goes: beside
// the host's frame, right of it where it fits, else left of it, each window
// 28 px right and down of the one before (only down at the screen's right
// edge), and always whole on the screen (the screen's top left when it is
// too small).
QPoint CascadeBeside(const QRect &hostFrame, const QSize &windowFrame, const QRect &screen, int n);

// Seconds per division of time-base position 1..26 (0 for 0 or outside).
double TimeBaseSeconds(int position);

// Seconds of a clock text as the window shows times (its clock in the
// user's long time format, then ":UUUUUU"); -1
// when it does not read.
double ClockSeconds(const QString &text);

}  // namespace host
