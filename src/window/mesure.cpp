// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/mesure.hpp"

#include "outside/host.hpp"
#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "records/dynarray.hpp"
#include "records/guarded.hpp"
#include "window/layout.hpp"
#include "window/leftover.hpp"
#include "window/plot_window.hpp"
#include "window/scales.hpp"
#include "window/texts.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

namespace kantelor::window {

namespace {

using namespace colours;

constexpr int kCellTimeBase = 17;
constexpr int kCellDiv = 18;
constexpr int kCellSensitivity = 19;
constexpr double kNoEnd = 1.0E37;
constexpr int32_t kFloatTextCapacity = 5000;  // characters; the buffer is 10000 bytes

std::mutex factoryMutex;
TMesure::RunFactory runFactory;  // guarded by factoryMutex; empty = the engine
std::atomic<int> repaintInterval{20};

// No exception leaves a Qt handler: whatever a step throws ends that handler.
using records::Guarded;

// This module's entry of the module table; names compare without case.
bool IsOwnModule(const TabLibDll& entry) {
    return records::AsciiLower(records::ReadChars(entry.Name)) == u"kantelor.dll";
}

// A cell that holds an integer (optional minus sign, decimal digits); empty otherwise.
std::optional<int32_t> CellNumber(const char16_t* cell) {
    const std::u16string text = records::ReadChars(cell, KAN_CELL_LEN);
    if (text.empty()) return std::nullopt;
    std::size_t k = text[0] == u'-' ? 1 : 0;
    if (k == text.size()) return std::nullopt;
    int64_t v = 0;
    for (; k < text.size(); ++k) {
        if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
        v = v * 10 + (text[k] - u'0');
        if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    return static_cast<int32_t>(text[0] == u'-' ? -v : v);
}

}  // namespace

void TMesure::SetRunFactory(RunFactory factory) {
    std::lock_guard lock(factoryMutex);
    runFactory = std::move(factory);
}

void TMesure::SetFileChooser(FileChooser chooser) {
    PlotWindow::SetFileChooser(chooser);
    ScreenTools::SetFileChooser(std::move(chooser));
}

void TMesure::SetRepaintInterval(int ms) { repaintInterval.store(ms < 0 ? 0 : ms); }
int TMesure::RepaintInterval() { return repaintInterval.load(); }

// ---------------------------------------------------------------------------
// Construction (the layout is built in layout.cpp).

TMesure::TMesure(records::TPVDll record) : QWidget(nullptr), PDDllF(std::move(record)) {
    if (!PDDllF) throw std::invalid_argument("no instance record");
    setObjectName(QStringLiteral("TMesure"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    BuildLayout();
    repaintTimer_.setSingleShot(true);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] {
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    tools_ = std::make_unique<ScreenTools>(ScreenTools::Sources{
        *this, *Image1, *Erreur, trace_, run_, PDDllF, [this] { return CurrentScale(); }});
    plot_ = std::make_unique<PlotTools>(*this, PDDllF);
    tools_->MoreActions.push_back(plot_->PlotAction);
    aids_ = std::make_unique<LiveAids>(LiveAids::Sources{
        *this, *Erreur, *CurRotaV1, *V50A1, *DivW, *log1, [this] { return trace_.ShownPoints(); },
        [this]() -> std::optional<double> {
            const std::optional<QPoint> mark = Image1->CursorMark(0);
            if (!mark) return std::nullopt;
            return window::VoltsAtRow(mark->y(), CurrentScale());
        }});
    for (QAction* action : aids_->Actions()) tools_->MoreActions.push_back(action);
    FormCreate();
    port_ = PortCore::Make(this, this);
}

AComposant& TMesure::Component() const {
    const records::TVarDll& r = *PDDllF;
    return records::ViewOf(r.PA)[r.IPosDroit];
}

void TMesure::WriteCell(int cell, std::u16string_view text) const {
    records::WriteChars(Component().ADonne[cell], KAN_CELL_LEN, text);
}

// ---------------------------------------------------------------------------
// Lifecycle.

void TMesure::FormCreate() {
    records::TVarDll& r = *PDDllF;
    AComposant& c = Component();

    // The leftover file of an earlier session.
    DeleteLeftover(LeftoverName(c));

    // Saved positions; a cell that is not a position of its dial counts as empty.
    const auto sens = CellNumber(c.ADonne[kCellSensitivity]);
    bool divDown = false;
    if (sens && *sens >= 0 && *sens < kSensitivityPositions) {
        r.IDy1 = *sens;
        const auto div = CellNumber(c.ADonne[kCellDiv]);
        divDown = div.has_value() && *div != 0;
    } else {
        r.IDy1 = 0;
    }
    DivW->SetDown(divDown);
    const auto base = CellNumber(c.ADonne[kCellTimeBase]);
    r.IDt = base && *base >= 0 && *base < kTimeBasePositions ? *base : 0;

    // Caption and catalogue texts.
    const std::u16string name = records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo);
    setWindowTitle(ToQ(plugin::Msg(KAN_MSG_WINDOW_CAPTION) + u" " + name));
    PoVI->setTitle(ToQ(plugin::Msg(KAN_MSG_POSITION)));
    Reset->setText(ToQ(plugin::Msg(KAN_MSG_RESET)));
    Pow1->setText(ToQ(plugin::Msg(KAN_MSG_POWER)));
    Paus2->setText(ToQ(plugin::Msg(KAN_MSG_PAUSE)));
    log1->setText(ToQ(plugin::Msg(KAN_MSG_LOG)));
    DivW->setText(ToQ(plugin::Msg(KAN_MSG_DIV)));

    // Empty screen, end time, scales and readouts of a window that has not run.
    Erase();
    T2->setText(QStringLiteral("00:00:00:000000"));
    r.BoolT = r.IDt == 0;
    log1->setChecked(false);
    r.Ipos1 = 80;
    V50A1->SetPosition(5);  // the zero line at the centre, where Ipos1 puts it
    Edit1->setText(QStringLiteral("0 V"));
    Tps->setText(QStringLiteral("00:00:00:000000"));
    SetPanel(0, {});
    SetPanel(1, {});

    // Power and pause off, the time base shown as off until CalDt says otherwise.
    ShowOff();
    LTemps->setText(ToQ(plugin::Msg(KAN_MSG_OFF)));
    Allume_ = true;

    // The saved positions on the dials and through the scale tables.
    Temps->SetPosition(r.IDt);
    CalDt();
    CurRotaV1->SetPosition(r.IDy1);
    CalDy(r.IDy1, DivW->IsDown());
    Volts1->setText(ToQ(records::ReadChars(r.sCh.data(), r.sCh.size())));
    r.Dy1 = r.Dy;
    // A restored Div state looks as a clicked one does.
    V50LED->SetOn(divDown);
    DivW->SetColour(divDown ? kLime : kBlack);

    // Only now the dials' change handlers: restoring the positions ran none.
    CurRotaV1->onChange = [this] { Guarded([this] { DivWClick(); }); };
    V50A1->onChange = [this] { Guarded([this] { V50A1Change(); }); };
    Temps->onChange = [this] { Guarded([this] { TempsChange(); }); };
    // The trace follows the log scale at once, as it follows the other scale controls.
    connect(log1, &QCheckBox::toggled, this, [this] { Guarded([this] { Rescale(); }); });
}

bool TMesure::FormCloseQuery() const { return !AM->IsDown(); }

void TMesure::FormClose() {
    AComposant& c = Component();
    DeleteLeftover(LeftoverName(c));
    c.RInterdit = 384;
    outside::SendHost(KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_CLOSED);
}

void TMesure::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        Erreur->showMessage(QStringLiteral("The run is on: switch the power off before closing the window"));
        event->ignore();
        return;
    }
    // The window goes whatever the close steps meet (WA_DeleteOnClose).
    Guarded([this] { plot_->Closing(); });
    Guarded([this] { FormClose(); });
    event->accept();
}

TMesure::~TMesure() {
    // First of all: no request is handled any more, and waiting senders return.
    if (port_) port_->Detach();
    // The screen outlives this body by a little; a pointer event it still
    // gets must not reach the parts of the window already gone.
    aids_.reset();
    plot_.reset();
    tools_.reset();
    if (link_) link_->Stop();
    // A run left switched on (the host tearing its windows down) would
    // otherwise step on unseen until its end time.
    if (const auto run = PDDllF ? PDDllF->PCalMesure.lock() : nullptr) run->Terminate();
    SetBusy(false);
    // FormDestroy: the module table scan.
    Guarded([this] {
        const records::View<TabLibDll> table = records::ViewOf(PDDllF->PD);
        for (int64_t k = 0; k < table.size(); ++k) {
            TabLibDll& e = table[k];
            if (e.Handle == 0) {
                outside::HostLog0101(u"Handle=0, error = " + records::Decimal(KAN_LOG_ERROR_NO_WINDOW));
                break;
            }
            if (IsOwnModule(e) && e.Activate > 0) {
                --e.Activate;
                break;
            }
        }
    });
    // The window's share of the record goes; a finishing run keeps its own.
    PDDllF->PMesure = nullptr;
    PDDllF.reset();
}

void TMesure::FormHelp() {
    const records::View<TabLibDll> table = records::ViewOf(PDDllF->PD);
    for (int64_t k = 1; k < table.size(); ++k) {
        if (IsOwnModule(table[k])) {
            outside::SendHost(KAN_HOST_HELP, 0, static_cast<intptr_t>(k));
            return;
        }
    }
}

void TMesure::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 || event->key() == Qt::Key_Help) {
        Guarded([this] { FormHelp(); });
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMesure::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// ---------------------------------------------------------------------------
// Scale lookups and controls.

void TMesure::CalDt() {
    const TimeBaseChoice choice = window::CalDt(*PDDllF);
    Allume_ = choice.allume;
    if (choice.caption) LTemps->setText(ToQ(*choice.caption));
}

void TMesure::CalDy(int32_t position, bool div) { window::CalDy(position, div, *PDDllF); }

void TMesure::TempsChange() {
    records::TVarDll& r = *PDDllF;
    r.IDt = Temps->Position();
    r.BoolT = r.IDt == 0;
    WriteCell(kCellTimeBase, records::Decimal(r.IDt));
    CalDt();
}

void TMesure::TempsMouseUp() { TempsChange(); }

void TMesure::DivWClick() {
    records::TVarDll& r = *PDDllF;
    const bool div = DivW->IsDown();
    V50LED->SetOn(div);
    DivW->SetColour(div ? kLime : kBlack);
    r.IDy1 = std::clamp(CurRotaV1->Position(), 0, kSensitivityPositions - 1);
    CalDy(r.IDy1, div);
    Volts1->setText(ToQ(records::ReadChars(r.sCh.data(), r.sCh.size())));
    r.Dy1 = r.Dy;
    // Before the cells: a component out of reach must not leave the trace at the old scale.
    Rescale();
    WriteCell(kCellSensitivity, records::Decimal(r.IDy1));
    WriteCell(kCellDiv, div ? u"-1" : u"0");
    ShowOffset(KAN_LOG_ERROR_FLOAT_DIV);
}

void TMesure::V50A1Change() {
    records::TVarDll& r = *PDDllF;
    r.Ipos1 = 16 * V50A1->Position();
    LED1->SetOn(r.Ipos1 != 80);
    Rescale();
    ShowOffset(KAN_LOG_ERROR_FLOAT_POSITION);
}

void TMesure::ShowOffset(int missingCode) {
    const TFloatToStrElc floatToStr = outside::FindFloatToStrElc();
    if (floatToStr == nullptr) {
        outside::LogMissingEntry("FloatToStrElc", missingCode);
        return;
    }
    const records::TVarDll& r = *PDDllF;
    std::vector<char16_t> buffer(static_cast<std::size_t>(kFloatTextCapacity), u'\0');
    floatToStr(r.Dy1 * (r.Ipos1 - 80) / 16, buffer.data(), kFloatTextCapacity);
    DPos->setText(ToQ(records::ReadChars(buffer.data(), buffer.size()) + u" V"));
}

void TMesure::ResetClick() {
    PDDllF->Ipos1 = 80;
    // A dial that moves redraws through V50A1Change; one at 5 already does not move.
    if (V50A1->Position() == 5) Rescale();
    V50A1->SetPosition(5);
}

// ---------------------------------------------------------------------------
// Run control.

QString TMesure::PanelText(int panel) const {
    return panel == 0 || panel == 1 ? ErreurPanel[panel]->text() : QString();
}

void TMesure::SetPanel(int panel, const std::u16string& text) { ErreurPanel[panel]->setText(ToQ(text)); }

std::u16string TMesure::EndTimeText() const { return FromQ(T2->displayText()); }

void TMesure::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TMesure::ShowOff() {
    AM->SetDown(false);
    AM->setText(ToQ(plugin::Msg(KAN_MSG_OFF)));
    AM->SetColour(kBlack);
    Pause->SetDown(false);
    Pause->SetColour(kBlack);
    Pause->setEnabled(false);
}

void TMesure::Erase() {
    trace_.Erase(Image1->Canvas());
    Image1->Refresh();
}

VerticalScale TMesure::CurrentScale() const {
    const records::TVarDll& r = *PDDllF;
    return VerticalScale{r.Dy1, r.Ipos1, log1->isChecked()};
}

void TMesure::Rescale() {
    trace_.Redraw(Image1->Canvas(), PDDllF->MesVI, CurrentScale());
    Image1->Refresh();
    if (tools_) tools_->ShowScreenHint();
}

void TMesure::AMClick() {
    if (AM->IsDown()) {
        PowerOn();
    } else {
        PowerOff();
    }
}

void TMesure::PowerOn() {
    records::TVarDll& r = *PDDllF;
    // The end time is read before anything is shown or sent, so that a text
    // that is not a time leaves the window off with nothing to undo.
    const std::u16string endText = EndTimeText();
    const std::optional<double> end = FMmSs(endText);
    if (!end) {
        ShowOff();
        SetPanel(0, u"! End time " + endText + u" is not a time");
        return;
    }
    if (Allume_) outside::SendHost(KAN_HOST_RUN_STATE, 1, 0);
    AM->setText(ToQ(plugin::Msg(KAN_MSG_ON)));
    AM->SetColour(kLime);
    Pause->setEnabled(true);
    Edit1->setText(QStringLiteral("0 V"));
    Tps->setText(QStringLiteral("00:00:00:000000"));
    r.Dft = *end == 0 ? kNoEnd : *end;
    Erase();
    run_.Clear();
    plot_->RunStarted();
    aids_->RunStarted();
    const std::u16string start = StampText(KAN_MSG_START);
    SetPanel(0, start);
    outside::HostLog0101(start, outside::kLogRunStartEnd);
    SetPanel(1, {});
    SetBusy(true);

    // A run still finishing after power-off no longer reaches this window.
    if (link_) link_->Stop();
    link_ = std::make_shared<RunLink>(port_);
    RunFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = runFactory;
    }
    std::shared_ptr<engine::TCalMesure> run;
    try {
        run = factory ? factory(PDDllF, link_) : engine::TCalMesure::Create(PDDllF, link_);
    } catch (...) {
        run = nullptr;
    }
    r.PCalMesure = run;
    if (!run) {
        link_->Stop();
        link_.reset();
        SetBusy(false);
        ShowOff();
        if (Allume_) outside::SendHost(KAN_HOST_RUN_STATE, 0, 0);
        SetPanel(0, u"! The run could not be started");
    }
}

void TMesure::PowerOff() {
    // Only a run that has not returned yet is acted on.
    if (const auto run = PDDllF->PCalMesure.lock()) {
        run->Terminate();
        if (Pause->IsDown()) run->Resume();
    }
    // Whatever that run still sends is dropped from here on.
    if (link_) {
        link_->Stop();
        link_.reset();
    }
    if (Allume_) outside::SendHost(KAN_HOST_RUN_STATE, 0, 0);
    SetBusy(false);
    ShowOff();
    SetPanel(0, StampText(KAN_MSG_END));
    TosciLED1->SetOn(false);
}

void TMesure::PauseClick() {
    const auto run = PDDllF->PCalMesure.lock();
    if (Pause->IsDown()) {
        Pause->SetColour(kLime);
        if (AM->IsDown() && run) run->Suspend();
    } else {
        Pause->SetColour(kBlack);
        if (AM->IsDown() && run) run->Resume();
    }
}

std::u16string TMesure::caption() const { return FromQ(windowTitle()); }

void TMesure::showRunEnded(const std::u16string& panel0) {
    ShowOff();
    SetPanel(0, panel0);
    SetBusy(false);
}

// ---------------------------------------------------------------------------
// Trace display.

std::u16string TMesure::mun(double v) {
    d = v;
    return window::Mun(v);
}

std::u16string TMesure::MmSs(double t0) {
    ClockParts p;
    std::u16string text = window::MmSs(t0, &p);
    H = p.H;
    M = p.M;
    S = p.S;
    Ms = p.Ms;
    Mi = p.Mi;
    T1 = p.T1;
    return text;
}

intptr_t TMesure::Dispatch(uint32_t msg, uintptr_t wparam, intptr_t) {
    intptr_t result = 0;
    Guarded([&] {
        if (msg == KAN_WM_POINT) {
            result = WMAffMesTd(wparam);
        } else if (msg == KAN_WM_LAMP) {
            WMAffLedMe();
        }
    });
    return result;
}

intptr_t TMesure::WMAffMesTd(uintptr_t wparam) {
    records::TVarDll& r = *PDDllF;
    // The value travels as the 32 bits of a Single; anything wider is no point.
    if (wparam > 0xFFFFFFFFu) return 0;
    r.ri = static_cast<uint32_t>(wparam);
    const float received = r.r1();
    // The label shows the measured value, also on the log scale.
    Edit1->setText(ToQ(mun(received) + u"V"));
    // On the log scale the record keeps the value as it is drawn.
    const VerticalScale scale = CurrentScale();
    if (scale.log && received != 0) r.setR1(DrawnValue(received, scale));
    const int32_t y = RowOf(r.r1(), scale);
    Tps->setText(ToQ(MmSs(r.Dxt2)));
    int32_t x = NearestInt(16.0 * r.Dxt2 / r.Dt).value_or(160);
    ScopeCanvas& canvas = Image1->Canvas();
    const TracePoint point{r.Dxt2, received};
    if (aids_->TriggerOn()) {
        // Sweeps from the trigger; what is not drawn is kept all the same.
        const LiveAids::Placement at = aids_->Place(point, r.Dt);
        if (at.erase) Erase();
        if (at.column) trace_.Put(canvas, r.MesVI, *at.column, y, point);
    } else {
        // Past the right edge: the trace moves one column to the left.
        if (x > 159) {
            trace_.Scroll(canvas, r.MesVI);
            x = 159;
        }
        if (x < 0) throw records::IndexError(x, records::kScreenSize);
        trace_.Put(canvas, r.MesVI, x, y, point);
    }
    run_.Add(point);
    tools_->TraceChanged();
    plot_->Add(point.t, point.v);
    aids_->ShowBeyond(received, (160.0 - scale.ipos1) - 16.0 * r.r1() / scale.dy1);
    Image1->Refresh();
    // Pending input and repainting; the sender goes on only after this.
    // Nothing of this window is touched afterwards: a handler run here may
    // have closed it.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

void TMesure::WMAffLedMe() {
    records::TVarDll& r = *PDDllF;
    if (r.BoolT) {
        r.XDt = records::ViewOf(r.Parms)[KAN_PARAM_DIV_SECONDS];
        TosciLED1->SetOn(false);
    } else {
        TosciLED1->SetOn(true);
    }
    if (r.Dt != r.XDt) {
        Erase();
        r.Dt = r.XDt;
    }
}

// ---------------------------------------------------------------------------
// The analysis tools (tools.cpp), reached through the window.

QString TMesure::SaveTraceCsv(const QString& path) { return tools_->SaveTraceCsv(path); }
qint64 TMesure::RunPointCount() const { return static_cast<qint64>(run_.size() + run_.dropped()); }
double TMesure::RunLastTime() const { return run_.size() > 0 ? run_[run_.size() - 1].t : -1.0; }
QString TMesure::SaveScreenPng(const QString& path) { return tools_->SaveScreenPng(path); }
QString TMesure::SaveWindowPng(const QString& path) { return tools_->SaveWindowPng(path); }
void TMesure::CopyScreen() { tools_->CopyScreen(); }

bool TMesure::AdoptPicture(QWidget* from) {
    return Guarded(false, [&] {
        const auto* other = qobject_cast<const TMesure*>(from);
        if (other == nullptr || other == this || !other->PDDllF || AM->IsDown() || other->AM->IsDown()) return false;
        trace_ = other->trace_;
        run_ = other->run_;
        PDDllF->MesVI = other->PDDllF->MesVI;
        PDDllF->Dt = other->PDDllF->Dt;  // the time per column of the picture, for its readouts
        Edit1->setText(other->Edit1->text());
        Tps->setText(other->Tps->text());
        for (int k = 0; k < 2; ++k) ErreurPanel[k]->setText(other->ErreurPanel[k]->text());
        plot_->Adopt(*qobject_cast<TMesure*>(from)->plot_);
        Rescale();
        return true;
    });
}
Readings TMesure::Measurements() const { return tools_->Measurements(); }
void TMesure::ShowMeasurements() { tools_->ShowMeasurements(); }
QDialog* TMesure::MeasureBox() const noexcept { return tools_->MeasureBox(); }
QString TMesure::MeasureBoxText() const { return tools_->MeasureBoxText(); }
void TMesure::PlaceCursor(int k, std::optional<QPoint> pixel) { tools_->PlaceCursor(k, pixel); }
void TMesure::ClearCursors() { tools_->ClearCursors(); }
double TMesure::TimeAtColumn(int x) const { return tools_->TimeAtColumn(x); }
double TMesure::VoltsAtRow(int y) const { return tools_->VoltsAtRow(y); }
QString TMesure::PointerReadout(QPoint pixel) const { return tools_->PointerReadout(pixel); }
QString TMesure::CursorReadout() const { return tools_->CursorReadout(); }

// ---------------------------------------------------------------------------
// Events.

bool TMesure::ThrottleRepaint() {
    const int interval = repaintInterval.load();
    if (interval <= 0) return false;
    if (!lastPaint_.isValid() || lastPaint_.elapsed() >= interval) {
        lastPaint_.start();
        return false;
    }
    if (!repaintTimer_.isActive()) {
        repaintTimer_.start(static_cast<int>(interval - lastPaint_.elapsed()));
    }
    return true;
}

bool TMesure::event(QEvent* event) {
    // Points can arrive far faster than a screen shows them: repaints are
    // held back to one per interval; the held one comes from the timer.
    if (event->type() == QEvent::UpdateRequest && ThrottleRepaint()) return true;
    // The hint of the control under the pointer goes to the status bar, over its panels.
    if (event->type() == QEvent::StatusTip) {
        Erreur->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QWidget::event(event);
}

}  // namespace kantelor::window
