// The measurement window TMesure: layout, lifecycle, scale controls, run
// control and the trace display of one open instrument.
//
// [window thread] Everything here runs on the thread of the QApplication
// that made the window; other threads reach it only through its port.
#pragma once

#include "engine/run.hpp"
#include "records/tvardll.hpp"
#include "window/canvas.hpp"
#include "window/controls.hpp"
#include "window/port.hpp"
#include "window/readings.hpp"
#include "window/trace.hpp"

#include <kantelor/abi.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QStatusBar;

namespace kantelor::window {

inline constexpr uint32_t kWMAffMesTd = KAN_WM_USER;      // point message
inline constexpr uint32_t kWMAffLedMe = KAN_WM_USER + 1;  // lamp message

class TMesure final : public QWidget, public engine::WindowControls, private PortTarget {
    Q_OBJECT
public:
    // Builds the window for record and runs FormCreate. Throws when the
    // window cannot be built (the instrument's component cannot be reached).
    explicit TMesure(records::TPVDll record);
    ~TMesure() override;  // FormDestroy

    // The window's handle (the platform's window port) and its core.
    WindowPort* Handle() const noexcept { return port_->Handle(); }
    const std::shared_ptr<PortCore>& Port() const noexcept { return port_; }
    const records::TPVDll& Record() const noexcept { return PDDllF; }
    bool Allume() const noexcept { return Allume_; }

    // What starts a run: the engine, or a double in tests. Null restores the engine.
    using RunFactory = std::function<std::shared_ptr<engine::TCalMesure>(
        records::TPVDll, std::shared_ptr<engine::WindowLink>)>;
    static void SetRunFactory(RunFactory factory);

    // Least time between two repaints while points arrive, in milliseconds;
    // 0 repaints each point as soon as it is drawn. The screen shows every
    // point by the next paint either way.
    static void SetRepaintInterval(int ms);
    static int RepaintInterval();

    // Where the exports of the context menu ask for their file: the file
    // chosen, or an empty text when the user cancels. Null restores the
    // file dialog.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& suggested,
                                              const QString& filter)>;
    static void SetFileChooser(FileChooser chooser);

    // Lifecycle.
    void FormCreate();
    bool FormCloseQuery() const;
    void FormClose();
    void FormHelp();

    // Scale controls.
    void TempsChange();
    void TempsMouseUp();
    void DivWClick();
    void V50A1Change();
    void ResetClick();

    // Run control.
    void AMClick();
    void PauseClick();

    // Trace display (message handlers).
    intptr_t WMAffMesTd(uintptr_t wparam);
    void WMAffLedMe();

    // Scale lookups on this window's record.
    void CalDt();
    void CalDy(int32_t position, bool div);

    // engine::WindowControls
    std::u16string caption() const override;
    bool allume() const override { return Allume_; }
    void showRunEnded(const std::u16string& panel0) override;

    // Working fields of the time texts (MmSs) and readouts (mun, FMmSs).
    int32_t H = 0, M = 0, S = 0, Ms = 0, Mi = 0;
    double T1 = 0;
    int32_t i = 0;
    double d = 0;
    std::u16string s1;

    std::u16string mun(double v);
    std::u16string MmSs(double t0);

    // Controls, named as the layout names them.
    ScopeScreen* Image1 = nullptr;
    QLabel* LTemps = nullptr;
    QLabel* Volts1 = nullptr;
    QLabel* DPos = nullptr;
    QLabel* Edit1 = nullptr;
    QLabel* Tps = nullptr;
    QStatusBar* Erreur = nullptr;
    QLabel* ErreurPanel[2] = {nullptr, nullptr};
    QWidget* Panel3 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QGroupBox* PoVI = nullptr;
    QGroupBox* GroupBox8 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Pow1 = nullptr;
    StayDownButton* AM = nullptr;
    QLabel* Paus2 = nullptr;
    StayDownButton* Pause = nullptr;
    LedLamp* LED1 = nullptr;
    StayDownButton* Reset = nullptr;
    RotaryDial* V50A1 = nullptr;
    RotaryDial* Temps = nullptr;
    LedLamp* TosciLED1 = nullptr;
    QLineEdit* T2 = nullptr;
    QCheckBox* log1 = nullptr;
    RotaryDial* CurRotaV1 = nullptr;
    LedLamp* V50LED = nullptr;
    StayDownButton* DivW = nullptr;

    QString PanelText(int panel) const;
    // The end-time field's text as the mask shows it, blanks read as "0".
    std::u16string EndTimeText() const;

    // Exports, also callable by name through Qt's meta-object system (a
    // host saves a batch run's points this way). Each says in the status
    // bar's hint area what it did; the result is empty on success, else
    // the text that tells why not.
    Q_INVOKABLE QString SaveTraceCsv(const QString& path);  // the run's points
    Q_INVOKABLE QString SaveScreenPng(const QString& path);  // the screen as shown, cursors included
    Q_INVOKABLE QString SaveWindowPng(const QString& path);  // the whole window
    void CopyScreen();                                       // the screen as shown, to the clipboard

    // The context menu's entries, also the window's keyboard shortcuts.
    QAction* CopyScreenAction = nullptr;     // Ctrl+C
    QAction* SaveScreenAction = nullptr;     // Ctrl+S
    QAction* SaveWindowAction = nullptr;     // Ctrl+Shift+S
    QAction* SaveCsvAction = nullptr;        // Ctrl+E
    QAction* MeasureAction = nullptr;        // Ctrl+M
    QAction* ClearCursorsAction = nullptr;   // Esc

    // Measurements of the points on the screen; Measure shows them in a
    // small window of their own, kept up to date while it is open.
    Readings Measurements() const;
    void ShowMeasurements();
    QDialog* MeasureBox() const noexcept { return measureBox_; }
    QString MeasureBoxText() const;

    // Cursor k (0: click, 1: shift-click) at a pixel of the screen; none clears it.
    void PlaceCursor(int k, std::optional<QPoint> pixel);
    void ClearCursors();
    // Time and volts under a pixel of the screen, at the scale in force.
    double TimeAtColumn(int x) const;
    double VoltsAtRow(int y) const;
    QString PointerReadout(QPoint pixel) const;
    QString CursorReadout() const;  // empty unless both cursors are set

    const TraceMemory& Trace() const noexcept { return trace_; }
    const RunPoints& RunTrace() const noexcept { return run_; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    intptr_t Dispatch(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
    engine::WindowControls& Controls() override { return *this; }

    void BuildLayout();
    AComposant& Component() const;            // checked: the instrument's own component
    void WriteCell(int cell, std::u16string_view text) const;
    void ShowOffset(int missingCode);
    void SetPanel(int panel, const std::u16string& text);
    void SetBusy(bool busy);
    void ShowOff();                           // AM and Pause in the Off look
    void Erase();
    void Rescale();
    VerticalScale CurrentScale() const;
    void BuildActions();
    void ShowContextMenu(QPoint global);
    void ChooseAndSave(const QString& title, const QString& suffix, const QString& filter,
                       QString (TMesure::*save)(const QString&));
    void Hint(const QString& text);
    void ShowScreenHint();
    std::u16string ComponentName() const;
    std::u16string ProbeText() const;
    void RefreshMeasureBox();
    void PowerOn();
    void PowerOff();
    bool ThrottleRepaint();

    records::TPVDll PDDllF;
    bool Allume_ = false;
    std::shared_ptr<PortCore> port_;
    std::shared_ptr<RunLink> link_;           // the current run's link; null when none
    bool busy_ = false;                       // this window holds one busy override cursor
    QElapsedTimer lastPaint_;
    QTimer repaintTimer_;
    TraceMemory trace_;                       // the trace behind the picture
    RunPoints run_;                           // the points of the latest run, for export
    std::optional<QPoint> pointer_;           // pixel under the pointer, while it is over the screen
    QDialog* measureBox_ = nullptr;           // the Measure window, made when first asked for
    QTimer measureTimer_;                     // refreshes it while it is shown
    QString exportDir_;                       // where the last export went
};

}  // namespace kantelor::window
