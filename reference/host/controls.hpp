// Working the measurement window's controls by their object names, as a
// user would: turning dials, clicking buttons, typing the end time.
#pragma once

#include "netlist.hpp"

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
// The settings a window's controls show now (those it lacks stay unset).
ScopeSettings ReadSettings(QWidget *window);

// Seconds per division of time-base position 1..26 (0 for 0 or outside).
double TimeBaseSeconds(int position);

// Seconds of a clock text as the window shows times (its clock in the
// user's long time format, then ":UUUUUU"); -1
// when it does not read.
double ClockSeconds(const QString &text);

}  // namespace host
