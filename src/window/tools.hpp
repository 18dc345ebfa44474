// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis tools over a measurement window's screen: the context menu and
// its keyboard shortcuts, CSV and PNG exports, the clipboard copy, the two
// cursors with their readouts in the status bar, and the Measure box with the
// timer that keeps it up to date. They are added on top of the window of the
// instrument's contract and only read what it draws: the trace memory, the
// run's points, the scale in force and the instance record.
//
// [window thread] Everything here runs on the window's thread.
#pragma once

#include "records/tvardll.hpp"
#include "window/canvas.hpp"
#include "window/readings.hpp"
#include "window/trace.hpp"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QStatusBar;
class QWidget;

namespace kantelor::window {

class ScreenTools final : public QObject {
    Q_OBJECT
public:
    // Where the exports ask for their file: the file chosen, or an empty text
    // when the user cancels. Null restores the file dialog.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& suggested,
                                              const QString& filter)>;
    static void SetFileChooser(FileChooser chooser);

    // What the tools read of their window; each outlives the tools.
    struct Sources {
        QWidget& window;        // owner of the actions, parent of the menu and the Measure box
        ScopeScreen& screen;    // the picture, its cursor marks and pointer events
        QStatusBar& status;     // where readouts and hints go
        const TraceMemory& trace;
        const RunPoints& run;
        const records::TPVDll& record;
        std::function<VerticalScale()> scale;  // the vertical scale in force
    };
    explicit ScreenTools(Sources sources);
    // Leaves the screen's pointer events with nobody to reach.
    ~ScreenTools() override;

    // Exports; each says in the status bar's hint area what it did. The
    // result is empty on success, else the text that tells why not. The CSV's
    // first line and the PNG's texts (Title, Description) name the window
    // by its title and say where the probe is wired.
    QString SaveTraceCsv(const QString& path);   // the run's points
    QString SaveScreenPng(const QString& path);  // the screen as shown, cursors included
    QString SaveWindowPng(const QString& path);  // the whole window
    void CopyScreen();                           // the screen as shown, to the clipboard

    // The context menu's entries, also the window's keyboard shortcuts.
    QAction* CopyScreenAction = nullptr;     // Ctrl+C
    QAction* SaveScreenAction = nullptr;     // Ctrl+S
    QAction* SaveWindowAction = nullptr;     // Ctrl+Shift+S
    QAction* SaveCsvAction = nullptr;        // Ctrl+E
    QAction* MeasureAction = nullptr;        // Ctrl+M
    QAction* ClearCursorsAction = nullptr;   // Esc
    // Entries the window adds to the end of the menu (the plot of the run).
    std::vector<QAction*> MoreActions;

    // Measurements of the points on the screen; Measure shows them in a
    // small window of their own, kept up to date while it is open.
    Readings Measurements() const;
    void ShowMeasurements();
    QDialog* MeasureBox() const noexcept { return measureBox_; }
    QString MeasureBoxText() const;

    // Cursor k (0: click, 1: shift-click) placed at a pixel of the screen;
    // none clears it. A cursor stands on the time of the pixel's column and
    // reads the trace there, whatever the scale does afterwards: its mark
    // crosses the trace at that time (the pixel's row while the trace has no
    // value there) and moves with the trace as it scrolls.
    void PlaceCursor(int k, std::optional<QPoint> pixel);
    void ClearCursors();
    std::optional<double> CursorTime(int k) const;
    // The trace's value at cursor k's time, in volts as received (linear
    // between the points around it); empty while no shown point is on both
    // sides of that time or the cursor is not set.
    std::optional<double> CursorValue(int k) const;
    // Time and volts under a pixel of the screen, at the scale in force.
    double TimeAtColumn(int x) const;
    double VoltsAtRow(int y) const;
    QString PointerReadout(QPoint pixel) const;
    // With both cursors their differences (of times and of the trace's
    // values), with one its time and value; empty with none.
    QString CursorReadout() const;
    // The cursors' differences while both are set, else the readout under
    // the pointer, else the one cursor's; the window calls it when the scale
    // changes.
    void ShowScreenHint();
    // The trace moved (a point drawn, the screen scrolled or erased): the
    // cursors' marks follow their times.
    void TraceChanged();

private:
    void BuildActions();
    void ShowContextMenu(QPoint global);
    void ChooseAndSave(const QString& title, const QString& suffix, const QString& filter,
                       QString (ScreenTools::*save)(const QString&));
    void Hint(const QString& text);
    std::u16string ComponentName() const;
    std::u16string ProbeText() const;
    QImage Described(QImage image) const;
    void RefreshMeasureBox();
    void PlaceMarks();

    // A cursor: the time it stands on and the row it was placed at, for a
    // time with no value on the trace.
    struct Cursor {
        double t = 0;
        int row = 0;
    };

    Sources in_;
    std::optional<Cursor> cursors_[2];
    std::optional<QPoint> pointer_;  // pixel under the pointer, while it is over the screen
    QDialog* measureBox_ = nullptr;  // the Measure window, made when first asked for
    QTimer measureTimer_;            // refreshes it while it is shown
    QString exportDir_;              // where the last export went
};

}  // namespace kantelor::window
