// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/tools.hpp"

#include "plugin/catalogue.hpp"
#include "records/dynarray.hpp"
#include "records/guarded.hpp"
#include "window/export.hpp"
#include "window/leftover.hpp"
#include "window/texts.hpp"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace kantelor::window {

namespace {

std::mutex chooserMutex;
ScreenTools::FileChooser fileChooser;  // guarded by chooserMutex; empty = the file dialog

// No exception leaves a Qt handler: whatever a step throws ends that handler.
using records::Guarded;

// Returns the chosen path, or an empty string when the user cancels the file dialog. The chooser
// is copied under the lock and called without it, so the mutex is not held while a dialog is open
// and a chooser may itself call SetFileChooser.
QString ChooseFile(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) {
    ScreenTools::FileChooser chooser;
    {
        std::lock_guard lock(chooserMutex);
        chooser = fileChooser;
    }
    if (chooser) return chooser(parent, title, suggested, filter);
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

}  // namespace

// The chooser is shared by all ScreenTools of the process. An empty function brings the file
// dialog back.
void ScreenTools::SetFileChooser(FileChooser chooser) {
    std::lock_guard lock(chooserMutex);
    fileChooser = std::move(chooser);
}

ScreenTools::ScreenTools(Sources sources) : in_(std::move(sources)) {
    // Sets the interval only; ShowMeasurements starts the timer and RefreshMeasureBox stops it.
    measureTimer_.setInterval(250);
    connect(&measureTimer_, &QTimer::timeout, this, [this] { Guarded([this] { RefreshMeasureBox(); }); });
    BuildActions();
}

ScreenTools::~ScreenTools() {
    // The screen outlives the tools by a little; a pointer event it still
    // gets must not reach them.
    in_.screen.onHover = nullptr;
    in_.screen.onLeave = nullptr;
    in_.screen.onClick = nullptr;
    in_.screen.onContextMenu = nullptr;
}

void ScreenTools::BuildActions() {
    auto make = [this](const char* name, const QString& text, const QKeySequence& keys,
                       std::function<void()> handler) {
        // The window owns the action, but the connection below has the tools as its context, so it
        // ends with them even if the action lives on.
        auto* action = new QAction(text, &in_.window);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { Guarded(handler); });
        // A shortcut works only while its action belongs to a widget; the context menu exists just
        // while it is open, so the window has to hold the action.
        in_.window.addAction(action);
        return action;
    };
    // A file dialog runs a loop of its own, in which the window may be closed
    // and destroyed: it is opened from the event loop, with nothing of the
    // menu or shortcut that asked for it still on the stack.
    auto later = [this](std::function<void()> f) {
        // With this as the timer's context, the call is dropped if the tools are destroyed before
        // the event loop gets to it. The inner lambda holds its own copy of f.
        return [this, f = std::move(f)] { QTimer::singleShot(0, this, [f] { Guarded(f); }); };
    };
    const QString png = QStringLiteral("PNG pictures (*.png)");
    CopyScreenAction = make("CopyScreen", QStringLiteral("&Copy the screen"), QKeySequence(Qt::CTRL | Qt::Key_C),
                            [this] { CopyScreen(); });
    SaveScreenAction = make("SaveScreenPng", QStringLiteral("Save the &screen as PNG..."),
                            QKeySequence(Qt::CTRL | Qt::Key_S), later([this, png] {
                                ChooseAndSave(QStringLiteral("Save the screen as PNG"), QStringLiteral("-screen.png"),
                                              png, &ScreenTools::SaveScreenPng);
                            }));
    SaveWindowAction = make("SaveWindowPng", QStringLiteral("Save the &window as PNG..."),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), later([this, png] {
                                ChooseAndSave(QStringLiteral("Save the window as PNG"), QStringLiteral("-window.png"),
                                              png, &ScreenTools::SaveWindowPng);
                            }));
    SaveCsvAction = make("SaveTraceCsv", QStringLiteral("Save the run's &points as CSV..."),
                         QKeySequence(Qt::CTRL | Qt::Key_E), later([this] {
                             ChooseAndSave(QStringLiteral("Save the run's points as CSV"), QStringLiteral(".csv"),
                                           QStringLiteral("CSV files (*.csv)"), &ScreenTools::SaveTraceCsv);
                         }));
    MeasureAction = make("Measure", QStringLiteral("&Measure"), QKeySequence(Qt::CTRL | Qt::Key_M),
                         [this] { ShowMeasurements(); });
    ClearCursorsAction = make("ClearCursors", QStringLiteral("C&lear the cursors"), QKeySequence(Qt::Key_Escape),
                              [this] { ClearCursors(); });

    ScopeScreen& screen = in_.screen;
    screen.onContextMenu = [this](QPoint global) { Guarded([this, global] { ShowContextMenu(global); }); };
    screen.onHover = [this](QPoint p) {
        // Stored first, because ShowScreenHint reads pointer_ to choose its text.
        pointer_ = p;
        Guarded([this] { ShowScreenHint(); });
    };
    screen.onLeave = [this] {
        // With the pointer gone, a cursor readout takes the status bar back; without cursors the
        // last pointer readout is cleared.
        pointer_.reset();
        Guarded([this] {
            if (CursorReadout().isEmpty()) {
                in_.status.clearMessage();
            } else {
                ShowScreenHint();
            }
        });
    };
    screen.onClick = [this](QPoint p, Qt::KeyboardModifiers mods) {
        // A plain click places cursor 0, a click with Shift held places cursor 1.
        Guarded([this, p, mods] { PlaceCursor(mods & Qt::ShiftModifier ? 1 : 0, p); });
    };
}

// A popup rather than a menu loop of its own: no handler of this window
// waits on the stack while the menu is open.
void ScreenTools::ShowContextMenu(QPoint global) {
    auto* menu = new QMenu(&in_.window);
    menu->setObjectName(QStringLiteral("ScreenMenu"));
    // The menu deletes itself on closing. The actions are parented to the window, not the menu, so
    // they survive it and serve the next one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(CopyScreenAction);
    menu->addAction(SaveScreenAction);
    menu->addAction(SaveWindowAction);
    menu->addAction(SaveCsvAction);
    menu->addSeparator();
    menu->addAction(MeasureAction);
    menu->addAction(ClearCursorsAction);
    if (!MoreActions.empty()) menu->addSeparator();
    for (QAction* action : MoreActions) menu->addAction(action);
    menu->popup(global);
}

// Shown without a timeout, so the text stays until another message replaces it or it is cleared.
void ScreenTools::Hint(const QString& text) { in_.status.showMessage(text); }

// Callers run this under Guarded with a fallback text, so a throw while reading the host's array
// costs the name and not the whole operation.
std::u16string ScreenTools::ComponentName() const {
    const records::TVarDll& r = *in_.record;
    const AComposant& c = records::ViewOf(r.PA)[r.IPosDroit];
    return records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo);
}

// What each probe pin is wired to, as the host's component array says.
std::u16string ScreenTools::ProbeText() const {
    const records::TVarDll& r = *in_.record;
    const records::View<AComposant> all = records::ViewOf(r.PA);
    const AComposant& own = all[r.IPosDroit];
    auto partner = [&](int pin) -> std::u16string {
        const TBorne& b = own.RBorne[pin];
        // A link code of zero marks a pin with no wire.
        if (b.LienCode == 0) return u"nothing";
        for (int64_t k = 0; k < all.size(); ++k) {
            const AComposant& c = all[k];
            // Both the code and the rank must match, as several components can share one of them;
            // the first match in the array is taken.
            if (c.RComposant == b.LienCode && c.RangCompo == b.LienRang) {
                return records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo) + u" pin " +
                       records::Decimal(b.LienBorne);
            }
        }
        return u"an unknown component";
    };
    return ComponentName() + u": pin 0 on " + partner(0) + u", pin 1 on " + partner(1);
}

void ScreenTools::ChooseAndSave(const QString& title, const QString& suffix, const QString& filter,
                                QString (ScreenTools::*save)(const QString&)) {
    // The suggestion is named after the component, when that makes a plain file name.
    std::u16string name = records::Guarded(std::u16string(), [this] { return ComponentName(); });
    // The name is tested together with its suffix, since that is the file name the dialog will
    // suggest.
    if (!IsPlainFileName(name + FromQ(suffix))) name = u"trace";
    const QDir dir(exportDir_.isEmpty() ? QDir::currentPath() : exportDir_);
    // The dialog's loop may close and destroy the window, and the tools with it.
    const QPointer<ScreenTools> self(this);
    const QString path = ChooseFile(&in_.window, title, dir.filePath(ToQ(name) + suffix), filter);
    // The test of self must come before any use of a member: after the dialog, this may already be
    // gone. A cancelled dialog also ends here and leaves the remembered folder as it was.
    if (self.isNull() || path.isEmpty()) return;
    // Remembered before saving, so the next dialog opens in this folder even when the save fails.
    exportDir_ = QFileInfo(path).absolutePath();
    (this->*save)(path);
}

// Returns an empty string on success, else the reason, which the status bar shows too. It writes
// the points of the run, whereas Measurements reads just those shown on the screen.
QString ScreenTools::SaveTraceCsv(const QString& path) {
    const RunPoints& run = in_.run;
    QString why;
    if (run.size() == 0) {
        why = QStringLiteral("no points to save");
    } else {
        // The heading goes in front of the points. If the wiring cannot be read, the probe is
        // given as unknown and the points are saved all the same.
        std::u16string head = FromQ(in_.window.windowTitle()) + u", probe " +
                              records::Guarded(std::u16string(u"unknown"), [this] { return ProbeText(); }) + u", " +
                              records::Decimal(static_cast<int64_t>(run.size())) + u" points";
        if (run.dropped() > 0) {
            head += u" (the first " + records::Decimal(static_cast<int64_t>(run.dropped())) +
                    u" points of the run are not kept)";
        }
        why = WriteWhole(path, TraceCsv(head, run));
    }
    if (!why.isEmpty()) {
        // The two-argument form fills both places in one pass, so a percent sequence inside the
        // path is not taken for a place marker.
        Hint(QStringLiteral("! Cannot save %1: %2").arg(path, why));
        return why;
    }
    // The path is filled in last for the same reason: a later arg would search the text of an
    // earlier one.
    Hint(QStringLiteral("Saved %1 points to %2").arg(run.size()).arg(path));
    return {};
}

// A picture says what it shows: the window's title (the host may name the
// scope and its nodes there) and where the probe is wired.
QImage ScreenTools::Described(QImage image) const {
    // Works on its own copy of the image, taken by value; the texts travel with the returned
    // picture as metadata and do not alter its pixels.
    image.setText(QStringLiteral("Title"), in_.window.windowTitle());
    image.setText(QStringLiteral("Description"),
                  ToQ(u"probe " + records::Guarded(std::u16string(u"unknown"), [this] { return ProbeText(); })));
    image.setText(QStringLiteral("Software"), QStringLiteral("Kantelor"));
    return image;
}

QString ScreenTools::SaveScreenPng(const QString& path) {
    const QString why = WritePng(path, Described(in_.screen.grab().toImage()));
    Hint(why.isEmpty() ? QStringLiteral("Saved the screen to %1").arg(path)
                       : QStringLiteral("! Cannot save %1: %2").arg(path, why));
    return why;
}

QString ScreenTools::SaveWindowPng(const QString& path) {
    const QString why = WritePng(path, Described(in_.window.grab().toImage()));
    Hint(why.isEmpty() ? QStringLiteral("Saved the window to %1").arg(path)
                       : QStringLiteral("! Cannot save %1: %2").arg(path, why));
    return why;
}

void ScreenTools::CopyScreen() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        Hint(QStringLiteral("! There is no clipboard"));
        return;
    }
    // The picture goes to the clipboard bare, without the texts that Described adds to saved
    // files.
    clipboard->setImage(in_.screen.grab().toImage());
    Hint(QStringLiteral("Copied the screen to the clipboard"));
}

Readings ScreenTools::Measurements() const { return Measure(in_.trace.ShownPoints()); }

void ScreenTools::ShowMeasurements() {
    // The box is built once and then reused: closing it merely hides it, and the window deletes it
    // as its parent.
    if (measureBox_ == nullptr) {
        measureBox_ = new QDialog(&in_.window, Qt::Tool);
        measureBox_->setObjectName(QStringLiteral("MeasureBox"));
        measureBox_->setModal(false);
        auto* layout = new QVBoxLayout(measureBox_);
        auto* text = new QLabel(measureBox_);
        text->setObjectName(QStringLiteral("MeasureText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(text);
    }
    const std::u16string name = records::Guarded(std::u16string(), [this] { return ComponentName(); });
    // Set at each call, not just on creation, so the title follows the component's current name.
    measureBox_->setWindowTitle(ToQ(plugin::Msg(KAN_MSG_MEASURES) + u" " + name));
    measureBox_->show();
    measureBox_->raise();
    // Must follow show(), because RefreshMeasureBox stops the timer and returns while the box is
    // hidden. The timer starts after it for the same reason.
    RefreshMeasureBox();
    measureTimer_.start();
}

QString ScreenTools::MeasureBoxText() const {
    // The label is found by its object name, which must match the one set in ShowMeasurements.
    // Before the box exists the text is empty.
    const QLabel* text = measureBox_ ? measureBox_->findChild<QLabel*>(QStringLiteral("MeasureText")) : nullptr;
    return text ? text->text() : QString();
}

void ScreenTools::RefreshMeasureBox() {
    // This is how the timer ends: the first tick after the box was closed stops it.
    if (measureBox_ == nullptr || !measureBox_->isVisible()) {
        measureTimer_.stop();
        return;
    }
    auto* text = measureBox_->findChild<QLabel*>(QStringLiteral("MeasureText"));
    const QString now = ToQ(ReadingsText(Measurements()));
    // An unchanged text is not set again, so a selection the user is making in the label is not
    // lost at each tick.
    if (text != nullptr && text->text() != now) text->setText(now);
}

// An empty pixel removes cursor k; an index other than 0 or 1 is ignored.
void ScreenTools::PlaceCursor(int k, std::optional<QPoint> pixel) {
    if (k != 0 && k != 1) return;
    if (pixel) {
        // The screen has 160 columns and rows, so a click at (200, -5) counts as (159, 0).
        const int x = std::clamp(pixel->x(), 0, 159), y = std::clamp(pixel->y(), 0, 159);
        // The cursor keeps a time rather than a column, so its mark moves along with the trace.
        // The row is kept for when the trace has no value at that time.
        cursors_[k] = Cursor{TimeAtColumn(x), y};
    } else {
        cursors_[k].reset();
    }
    PlaceMarks();
    // What was just placed is read at once, even under the pointer.
    if (const QString readout = CursorReadout(); !readout.isEmpty()) {
        Hint(readout);
    } else {
        ShowScreenHint();
    }
}

void ScreenTools::ClearCursors() {
    cursors_[0].reset();
    cursors_[1].reset();
    PlaceMarks();
    // Without cursors ShowScreenHint falls back to the pointer readout; with the pointer off the
    // screen too, there is nothing left to show.
    if (pointer_) {
        ShowScreenHint();
    } else {
        in_.status.clearMessage();
    }
}

std::optional<double> ScreenTools::CursorTime(int k) const {
    if ((k != 0 && k != 1) || !cursors_[k]) return std::nullopt;
    return cursors_[k]->t;
}

std::optional<double> ScreenTools::CursorValue(int k) const {
    const std::optional<double> t = CursorTime(k);
    if (!t) return std::nullopt;
    const std::vector<TracePoint> shown = in_.trace.ShownPoints();
    // Finds the first point at or after the cursor's time; the search relies on the points being
    // in time order.
    const auto after = std::lower_bound(shown.begin(), shown.end(), *t,
                                        [](const TracePoint& p, double at) { return p.t < at; });
    // No extrapolation: a cursor after the last point or before the first has no value.
    if (after == shown.end()) return std::nullopt;
    // An exact hit is answered before the look at the previous point, so a cursor on the very
    // first point still gets its value.
    if (after->t == *t) return after->v;
    if (after == shown.begin()) return std::nullopt;
    const TracePoint& before = *(after - 1);
    // The cursor lies strictly between the two times, so the divisor is positive. Between 2 V at 1
    // s and 6 V at 3 s, a cursor at 2 s has share 0.5 and reads 4 V.
    const double share = (*t - before.t) / (after->t - before.t);
    return before.v + share * (static_cast<double>(after->v) - before.v);
}

// Where the cursors' times and values stand on the screen now.
void ScreenTools::PlaceMarks() {
    const VerticalScale scale = in_.scale();
    // Time per column, the same step that TimeAtColumn uses; the two must agree, or a mark would
    // not stand where the user clicked.
    const double step = in_.record->Dt / 16;
    for (int k = 0; k < 2; ++k) {
        if (!cursors_[k]) {
            in_.screen.SetCursorMark(k, std::nullopt);
            continue;
        }
        // The column whose time is nearest to the cursor's, counted from the
        // nearest point shown as TimeAt counts.
        const Cursor& c = *cursors_[k];
        const Stroke* nearest = nullptr;
        for (const Stroke& s : in_.trace.Strokes()) {
            if (!s.isPoint) continue;
            // With two points equally near, the later stroke wins because of the <=.
            if (nearest == nullptr || std::fabs(s.point.t - c.t) <= std::fabs(nearest->point.t - c.t)) nearest = &s;
        }
        std::optional<int32_t> column;
        if (nearest == nullptr) {
            // With no point on the screen, time is counted from 0 at column 0.
            column = step > 0 ? NearestInt(c.t / step) : std::nullopt;
        } else if (nearest->point.t == c.t || !(step > 0)) {
            // Also taken when step is not positive, which keeps the division below from a zero
            // step.
            column = nearest->x;
        } else {
            // With the nearest point in column 40 at 1.00 s and a step of 0.01 s, a cursor at 1.03
            // s stands in column 43.
            column = NearestInt(nearest->x + (c.t - nearest->point.t) / step);
        }
        if (!column || *column < 0 || *column > 159) {
            // Just the mark is removed; the cursor keeps its time and its mark returns once that
            // time is on the screen again.
            in_.screen.SetCursorMark(k, std::nullopt);  // scrolled off the screen
            continue;
        }
        const std::optional<double> v = CursorValue(k);
        // The mark sits on the trace where it has a value, held to the screen's edge if it runs
        // off; otherwise it stays on the row that was clicked.
        const int row = v ? std::clamp(RowOf(DrawnValue(ToSingle(*v), scale), scale), 0, 159) : c.row;
        in_.screen.SetCursorMark(k, QPoint(*column, row));
    }
}

void ScreenTools::TraceChanged() {
    if (cursors_[0] || cursors_[1]) PlaceMarks();
}

double ScreenTools::TimeAtColumn(int x) const { return in_.trace.TimeAt(x, in_.record->Dt / 16); }

// The qualifier is needed: inside the class the plain name finds this method and hides the
// function of the namespace.
double ScreenTools::VoltsAtRow(int y) const { return window::VoltsAtRow(y, in_.scale()); }

QString ScreenTools::PointerReadout(QPoint pixel) const {
    // The voltage is that of the pointer's height on the screen, not the value of the trace at
    // that time.
    return ToQ(u"t " + Engineering(TimeAtColumn(pixel.x()), u"s") + u"   V " +
               Engineering(VoltsAtRow(pixel.y()), u"V"));
}

QString ScreenTools::CursorReadout() const {
    auto volts = [](const std::optional<double>& v) { return v ? Engineering(*v, u"V") : std::u16string(u"-"); };
    // True when exactly one cursor is set; its own time and value are shown instead of
    // differences.
    if (cursors_[0].has_value() != cursors_[1].has_value()) {
        const int k = cursors_[0] ? 0 : 1;
        return ToQ(u"cursor t " + Engineering(cursors_[k]->t, u"s") + u"   V " + volts(CursorValue(k)));
    }
    // Past the test above both cursors are set or neither is, so looking at one is enough.
    if (!cursors_[0]) return {};
    // Signed, cursor 1 minus cursor 0: negative when cursor 1 stands at the earlier time.
    const double dt = cursors_[1]->t - cursors_[0]->t;
    const std::optional<double> a = CursorValue(0), b = CursorValue(1);
    const std::optional<double> dv = a && b ? std::optional<double>(*b - *a) : std::nullopt;
    // Cursors 0.02 s apart read 20.00 ms and 50.00 Hz with a point as separator; at equal times
    // the reciprocal is shown as a dash.
    return ToQ(u"\u0394t " + Engineering(dt, u"s") + u"   \u0394V " + volts(dv) + u"   1/\u0394t " +
               (dt != 0 ? Engineering(1 / dt, u"Hz") : std::u16string(u"-")));
}

void ScreenTools::ShowScreenHint() {
    // The marks are placed anew first, as the scale or the trace may have changed since they were
    // last drawn.
    PlaceMarks();
    const bool both = cursors_[0] && cursors_[1];
    // Two cursors take precedence over the pointer; a single one gives way to it and is shown
    // again when the pointer leaves.
    if (both || !pointer_) {
        if (const QString cursors = CursorReadout(); !cursors.isEmpty()) Hint(cursors);
    } else {
        Hint(PointerReadout(*pointer_));
    }
}

}  // namespace kantelor::window
