// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTime>
#include <QVariant>

#include <algorithm>

namespace host {
namespace {

// Takes either the slider itself or a composite widget that holds one, in which case the first
// slider found among its descendants is used. Null means neither, and callers then fall back or
// treat the value as unset.
QAbstractSlider *Slider(QWidget *w) {
    if (w == nullptr) return nullptr;
    if (auto *s = qobject_cast<QAbstractSlider *>(w)) return s;
    return w->findChild<QAbstractSlider *>();
}

// Sends a press and a release to the centre of the widget. sendEvent is synchronous and takes no
// ownership, so the events can live on the stack and the handlers have run on return.
void MouseClick(QWidget *w) {
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// The window's long time format without its time-zone tokens, which a
// simulated time does not have.
QString ClockFormat() {
    QString out;
    bool quoted = false;
    for (QChar c : QLocale::system().timeFormat(QLocale::LongFormat)) {
        // Text between single quotes is literal in a Qt time format, so a t there must stay.
        // "HH:mm:ss t" loses its t here and the space left over in simplified().
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.simplified();
}

}  // namespace

QWidget *Control(QWidget *window, const char *name) {
    if (window == nullptr) return nullptr;
    return window->findChild<QWidget *>(QLatin1String(name));
}

// True only if the dial ends up holding the value: QAbstractSlider clamps to its range, so 30 on a
// dial that stops at 26 gives false. setValue does not emit sliderReleased, hence the emit by
// hand.
bool SetDial(QWidget *dial, int value) {
    if (QAbstractSlider *s = Slider(dial)) {
        s->setValue(value);
        // A user lets go of the dial afterwards.
        emit s->sliderReleased();
        return s->value() == value;
    }
    // setProperty returns false when the widget declares no such property.
    return dial != nullptr && dial->setProperty("value", value);
}

void Click(QWidget *button) {
    if (button == nullptr) return;
    if (auto *b = qobject_cast<QAbstractButton *>(button)) {
        b->click();
        return;
    }
    MouseClick(button);
}

// A checkable button answers with its lasting checked state, another only with whether it is
// pressed right now. A widget without a "down" property counts as up.
bool IsDown(QWidget *button) {
    if (button == nullptr) return false;
    if (auto *b = qobject_cast<QAbstractButton *>(button)) return b->isCheckable() ? b->isChecked() : b->isDown();
    const QVariant v = button->property("down");
    return v.isValid() && v.toBool();
}

bool SetChecked(QWidget *box, bool on) {
    auto *b = qobject_cast<QAbstractButton *>(box);
    if (b == nullptr) return false;
    // A click toggles, so it is sent only when the state differs. The state is read again
    // afterwards because a disabled or non-checkable button does not follow the click.
    if (b->isChecked() != on) b->click();
    return b->isChecked() == on;
}

bool SetEditText(QWidget *edit, const QString &text) {
    auto *e = qobject_cast<QLineEdit *>(edit);
    if (e == nullptr) return edit != nullptr && edit->setProperty("text", text);
    e->setText(text);
    // QLineEdit::setText does not emit this signal, so slots waiting for the end of an edit would
    // otherwise not run.
    emit e->editingFinished();
    return true;
}

QString Text(QWidget *w) {
    if (w == nullptr) return {};
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *s = qobject_cast<QStatusBar *>(w)) return s->currentMessage();
    return w->property("text").toString();
}

ScopeSettings PlacedSettings(const ScopeEntry &placed) {
    ScopeSettings s;
    s.timebase = placed.timebase;
    s.sensitivity = placed.sensitivity;
    s.position = placed.position;
    s.div = placed.div;
    s.logScale = placed.logScale;
    if (placed.end) s.end = *placed.end;
    return s;
}

// Returns the names of the absent controls, separated by spaces, such as "Temps T2". Absence does
// not stop the rest, since the helpers accept null. Controls of unset optional settings are not
// looked up and so not reported.
std::string ApplySettings(QWidget *win, const ScopeSettings &s) {
    std::string missing;
    auto need = [&](const char *name) {
        QWidget *w = Control(win, name);
        if (w == nullptr) missing += std::string(missing.empty() ? "" : " ") + name;
        return w;
    };
    if (s.timebase) SetDial(need("Temps"), *s.timebase);
    if (s.sensitivity) SetDial(need("CurRotaV1"), *s.sensitivity);
    if (QWidget *divW = need("DivW"); divW != nullptr && IsDown(divW) != s.div) Click(divW);
    if (s.position) {
        // Reset comes first, so that whatever it does to the dial is overwritten by the wanted
        // position.
        Click(need("Reset"));
        SetDial(need("V50A1"), *s.position);
    }
    // Only ever switches the box on; a false logScale leaves it as the window has it.
    if (s.logScale) SetChecked(need("log1"), true);
    SetEditText(need("T2"), QString::fromStdString(s.end));
    return missing;
}

bool SameSettings(const ScopeEntry &a, const ScopeEntry &b) {
    return a.timebase == b.timebase && a.sensitivity == b.sensitivity && a.position == b.position &&
           a.div == b.div && a.logScale == b.logScale && a.end == b.end;
}

// The null test must stay ahead of the dereferences. SameSettings does not compare keys, so the
// key is checked here.
bool KeepsSavedDials(bool sameFile, const ScopeEntry *before, bool openedBefore, const ScopeEntry &now) {
    return sameFile && before != nullptr && openedBefore && before->key == now.key && SameSettings(*before, now);
}

ScopeSettings OpeningSettings(const ScopeEntry &line, const ScopeSettings *restored) {
    ScopeSettings s = PlacedSettings(line);
    // Restored values replace the line's even when unset, while position, logScale and end still
    // come from the line.
    if (restored != nullptr) {
        s.timebase = restored->timebase;
        s.sensitivity = restored->sensitivity;
        s.div = restored->div;
    }
    return s;
}

// Reads the controls that ApplySettings writes. A missing dial gives an empty optional, and a
// missing log1 or T2 leaves the field's default.
ScopeSettings ReadSettings(QWidget *win) {
    ScopeSettings s;
    auto dial = [&](const char *name) -> std::optional<int> {
        if (QAbstractSlider *d = Slider(Control(win, name))) return d->value();
        return std::nullopt;
    };
    s.timebase = dial("Temps");
    s.sensitivity = dial("CurRotaV1");
    s.position = dial("V50A1");
    s.div = IsDown(Control(win, "DivW"));
    if (auto *box = qobject_cast<QAbstractButton *>(Control(win, "log1"))) s.logScale = box->isChecked();
    if (QWidget *end = Control(win, "T2")) s.end = Text(end).toStdString();
    return s;
}

std::string ProbeName(const ScopeEntry &scope) {
    const std::string &plus = scope.written[0].empty() ? scope.nodes[0] : scope.written[0];
    const std::string &minus = scope.written[1].empty() ? scope.nodes[1] : scope.written[1];
    // Ground is recognised by the node, not by its written form. Without written names, nodes 3
    // and 0 give "v(3)", and 3 and 5 give "v(3,5)".
    if (scope.nodes[1] == "0") return "v(" + plus + ")";
    return "v(" + plus + "," + minus + ")";
}

QString ScopeTitle(const ScopeEntry &scope, const QString &caption) {
    return QString::fromStdString(scope.name + " " + ProbeName(scope)) + QStringLiteral(" - ") + caption;
}

// QRect::right() and bottom() are the last pixel inside, hence the + 1 terms. With a screen 1920
// wide from 0 and a host frame over 0 to 799, 1120 pixels are free on the right and a 600 wide
// window starts at x = 800.
QPoint CascadeBeside(const QRect &hostFrame, const QSize &windowFrame, const QRect &screen, int n) {
    constexpr int kStep = 28;
    const int w = windowFrame.width(), h = windowFrame.height();
    // Room for the cascade's steps on either side of the host.
    const int right = screen.right() + 1 - hostFrame.right() - 1, left = hostFrame.left() - screen.left();
    int x0;
    if (right >= w) {
        x0 = hostFrame.right() + 1;
    } else if (left >= w) {
        x0 = hostFrame.left() - w;
    } else {
        x0 = screen.right() + 1 - w;  // over the host, but on the screen
    }
    const int y0 = std::max(hostFrame.top(), screen.top());
    // Steps that leave the bottom of the screen start the cascade again at
    // its first place; at the right edge the windows only go down.
    const int fits = h > screen.height() ? 1 : 1 + std::max(0, (screen.bottom() + 1 - h - y0) / kStep);
    // For a 400 high window with y0 = 100 on a screen 1080 high, fits is 1 + 580 / 28 = 21, so n =
    // 21 is back at the first place. A negative n counts as 0.
    const int k = std::max(0, n) % fits;
    int x = x0 + k * kStep, y = y0 + k * kStep;
    // The left and top limits are applied last, so a window larger than the screen keeps its top
    // left corner visible.
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - w));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - h));
    return {x, y};
}

// Positions run from 1 (5) to 26 (0.00000002). Entry 0 only fills the index, and a position out of
// range gives 0.0, which callers must not divide by.
double TimeBaseSeconds(int p) {
    static const double kTable[27] = {0,      5,      2,      1,      0.5,     0.2,     0.1,    0.05,   0.02,
                                      0.01,   0.005,  0.002,  0.001,  0.0005,  0.0002,  0.0001, 0.00005, 0.00002,
                                      0.00001, 0.000005, 0.000002, 0.000001, 0.0000005, 0.0000002, 0.0000001,
                                      0.00000005, 0.00000002};
    return (p >= 1 && p <= 26) ? kTable[p] : 0.0;
}

// Returns -1 for text it cannot read. "1:02:03:000250" splits at the last colon into 250
// microseconds and "1:02:03", giving 3723.00025.
double ClockSeconds(const QString &text) {
    // The window writes the hours, minutes and seconds in the user's long
    // time format (12-hour clocks included) and the microseconds after the
    // last colon; hours beyond a day as plain digits.
    const QString trimmed = text.trimmed();
    const qsizetype cut = trimmed.lastIndexOf(QLatin1Char(':'));
    if (cut <= 0) return -1;
    bool ok = false;
    const QString micro = trimmed.mid(cut + 1);
    const long us = micro.toLong(&ok);
    if (!ok || micro.size() != 6 || us < 0) return -1;
    const QString clock = trimmed.left(cut).trimmed();
    const QStringList parts = clock.split(QLatin1Char(':'));
    // Plain digits are tried first because QTime holds no hour above 23: "25:00:00" gives 90000
    // here. "1:02:03 PM" fails at its third part and falls through to the locale's format.
    if (parts.size() == 3) {
        bool okh = false, okm = false, oks = false;
        const int h = parts[0].toInt(&okh), m = parts[1].toInt(&okm), s = parts[2].toInt(&oks);
        if (okh && okm && oks && h >= 0 && m >= 0 && m < 60 && s >= 0 && s < 60)
            return 3600.0 * h + 60.0 * m + s + static_cast<double>(us) / 1e6;
    }
    const QTime t = QLocale::system().toTime(clock, ClockFormat());
    if (!t.isValid()) return -1;
    return 3600.0 * t.hour() + 60.0 * t.minute() + t.second() + static_cast<double>(us) / 1e6;
}

}  // namespace host
