// Working the measurement window's controls by their object names, as a
// user would: turning dials, clicking buttons, typing the end time.
#pragma once

#include <QString>
#include <QWidget>

namespace host {

QWidget *Control(QWidget *window, const char *name);

// Dial position (a QAbstractSlider, or one inside the control).
bool SetDial(QWidget *dial, int value);
int DialValue(QWidget *dial);

// A click on a push button or a button that stays down.
void Click(QWidget *button);
// A button that stays down is down.
bool IsDown(QWidget *button);

bool SetChecked(QWidget *box, bool on);
bool SetEditText(QWidget *edit, const QString &text);
QString Text(QWidget *w);

// Seconds per division of time-base position 1..26 (0 for 0 or outside).
double TimeBaseSeconds(int position);
// Volts per division of sensitivity position 0..14, divided by 1e5 with div.
double SensitivityVolts(int position, bool div);

// Seconds of a clock text "HH:MM:SS:UUUUUU" as the window shows times; -1
// when it does not read.
double ClockSeconds(const QString &text);

}  // namespace host
