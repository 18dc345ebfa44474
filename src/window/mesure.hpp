// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement window TMesure: layout, lifecycle, scale controls, run
// control and the trace display of one open instrument. The analysis tools
// added on top (menu, exports, cursors, Measure box) live in ScreenTools
// (tools.hpp); the window only forwards to them.
//
// [window thread] Everything here runs on the thread of the QApplication
// that made the window; other threads reach it only through its port.
#pragma once

#include "engine/run.hpp"
#include "records/tvardll.hpp"
#include "window/canvas.hpp"
#include "window/controls.hpp"
#include "window/live_aids.hpp"
#include "window/plot_tools.hpp"
#include "window/port.hpp"
#include "window/readings.hpp"
#include "window/tools.hpp"
#include "window/trace.hpp"

#include <kantelor/abi.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QStatusBar;

namespace kantelor::window {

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

    // Where the exports of the context menu ask for their file (ScreenTools).
    using FileChooser = ScreenTools::FileChooser;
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

    // The working fields of the time texts and readouts that every TMesure
    // holds: the parts of the last time MmSs converted (H, M, S, Ms, Mi, T1)
    // and the scaled value of the last mun (d); i and s1 belong to the set
    // and stay unused. Nothing in the module reads them back.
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

    // The analysis tools, forwarded (ScreenTools says what each does). The
    // exports are also callable by name through Qt's meta-object system (a
    // host saves a batch run's points this way).
    ScreenTools& Tools() const noexcept { return *tools_; }
    Q_INVOKABLE QString SaveTraceCsv(const QString& path);
    // The latest run's points (those no longer kept counted too) and the
    // time of its last one, -1 before any: what the time label, cut to
    // microseconds, cannot tell at the finest time bases.
    Q_INVOKABLE qint64 RunPointCount() const;
    Q_INVOKABLE double RunLastTime() const;
    Q_INVOKABLE QString SaveScreenPng(const QString& path);
    Q_INVOKABLE QString SaveWindowPng(const QString& path);
    void CopyScreen();
    // Takes over the picture of another window of this module that is off
    // (the one a host closes as it loads the circuit again): the trace at
    // this window's scale, its readouts and the run's points, kept until
    // this window is switched on. False when from is no such window or this
    // one is on.
    Q_INVOKABLE bool AdoptPicture(QWidget* from);
    Readings Measurements() const;
    void ShowMeasurements();
    QDialog* MeasureBox() const noexcept;
    QString MeasureBoxText() const;
    void PlaceCursor(int k, std::optional<QPoint> pixel);
    void ClearCursors();
    double TimeAtColumn(int x) const;
    double VoltsAtRow(int y) const;
    QString PointerReadout(QPoint pixel) const;
    QString CursorReadout() const;

    const TraceMemory& Trace() const noexcept { return trace_; }
    const RunPoints& RunTrace() const noexcept { return run_; }
    // The plot of the run (plot_tools.hpp): every point since Power.
    PlotTools& Plot() const noexcept { return *plot_; }
    // Auto-set, the trigger and the mark beyond the screen (live_aids.hpp), each off by default.
    LiveAids& Aids() const noexcept { return *aids_; }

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
    std::unique_ptr<ScreenTools> tools_;      // made after the layout, gone first in the destructor
    std::unique_ptr<PlotTools> plot_;         // made after tools_, gone before them
    std::unique_ptr<LiveAids> aids_;          // made after plot_, gone before it
};

}  // namespace kantelor::window
