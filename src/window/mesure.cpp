#include "window/mesure.hpp"

#include "outside/host.hpp"
#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "records/dynarray.hpp"
#include "records/guarded.hpp"
#include "resources/resources.hpp"
#include "window/leftover.hpp"
#include "window/scales.hpp"
#include "window/texts.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace kantelor::window {

namespace {

const QColor kGray(128, 128, 128);
const QColor kSilver(192, 192, 192);
const QColor kGreen(0, 128, 0);
const QColor kMaroon(128, 0, 0);
const QColor kLime(0, 255, 0);
const QColor kAqua(0, 255, 255);
const QColor kNavy(0, 0, 128);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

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

void Paint(QWidget* w, QColor fg, std::optional<QColor> bg) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::Text, fg);
    p.setColor(QPalette::ButtonText, fg);
    if (bg) {
        p.setColor(QPalette::Window, *bg);
        p.setColor(QPalette::Base, *bg);
        p.setColor(QPalette::Button, *bg);
        w->setAutoFillBackground(true);
    }
    w->setPalette(p);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry, QColor fg,
                  std::optional<QColor> bg = std::nullopt) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    // A fixed size: a new text then asks for no layout pass, only a repaint.
    l->setFixedSize(geometry.size());
    Paint(l, fg, bg);
    return l;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& title, QRect geometry) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(geometry);
    Paint(g, kWhite, kSilver);
    return g;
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

// Rounds to the nearest integer, ties to the even one; empty when the value
// is not finite or does not fit an Integer.
std::optional<int32_t> NearestInt(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double r = std::nearbyint(v);
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(r);
}

// Double to Single, out-of-range values becoming infinities as the FPU makes them.
float ToSingle(double v) {
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v > static_cast<double>(FLT_MAX) || v < -static_cast<double>(FLT_MAX)) {
        const double rounded = std::fabs(v);
        // Values within half a unit of FLT_MAX still round to it.
        if (rounded < static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103)) return v < 0 ? -FLT_MAX : FLT_MAX;
        return v < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(v);
}

}  // namespace

void TMesure::SetRunFactory(RunFactory factory) {
    std::lock_guard lock(factoryMutex);
    runFactory = std::move(factory);
}

void TMesure::SetRepaintInterval(int ms) { repaintInterval.store(ms < 0 ? 0 : ms); }
int TMesure::RepaintInterval() { return repaintInterval.load(); }

// ---------------------------------------------------------------------------
// Construction and layout.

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
    FormCreate();
    port_ = PortCore::Make(this, this);
}

void TMesure::BuildLayout() {
    setFixedSize(370, 246);
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    Paint(this, kBlack, kGray);
    setWindowTitle(QStringLiteral("Mesure du circuit"));
    const QImage icon = resources::LoadImage("ICON");
    if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    Image1 = new ScopeScreen(this);
    Image1->setGeometry(1, 9, 160, 160);
    // Labels grow to the right with their texts, as self-sizing labels do.
    LTemps = MakeLabel(this, "LTemps", QStringLiteral("Off"), QRect(8, 175, 48, 13), kBlack);
    Volts1 = MakeLabel(this, "Volts1", QStringLiteral("50 V"), QRect(8, 194, 48, 13), kBlack, kGray);
    DPos = MakeLabel(this, "DPos", QStringLiteral("0 V"), QRect(60, 175, 104, 13), kNavy);
    Edit1 = MakeLabel(this, "Edit1", QStringLiteral("0"), QRect(60, 194, 104, 13), kYellow);
    Tps = MakeLabel(this, "Tps", QStringLiteral("0"), QRect(60, 213, 104, 13), kRed);

    Erreur = new QStatusBar(this);
    Erreur->setObjectName(QStringLiteral("Erreur"));
    Erreur->setGeometry(0, 227, 370, 19);
    Erreur->setSizeGripEnabled(false);
    Paint(Erreur, kBlack, kSilver);
    for (int k = 0; k < 2; ++k) {
        ErreurPanel[k] = new QLabel(Erreur);
        ErreurPanel[k]->setObjectName(QStringLiteral("ErreurPanel%1").arg(k));
        ErreurPanel[k]->setFixedWidth(400);
        ErreurPanel[k]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Erreur->addWidget(ErreurPanel[k]);
    }

    Panel3 = new QFrame(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(167, 8, 200, 217);
    static_cast<QFrame*>(Panel3)->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Paint(Panel3, kBlack, kGray);

    GroupBox3 = MakeGroup(Panel3, "GroupBox3", QString(), QRect(4, -1, 91, 70));
    PoVI = MakeGroup(Panel3, "PoVI", QStringLiteral(" Pos V/ I "), QRect(97, -2, 99, 71));
    GroupBox8 = MakeGroup(Panel3, "GroupBox8", QString(), QRect(4, 68, 114, 145));
    GroupBox2 = MakeGroup(Panel3, "GroupBox2", QString(), QRect(121, 68, 75, 145));

    Pow1 = MakeLabel(GroupBox3, "Pow1", QStringLiteral("Power"), QRect(8, 18, 34, 13), kWhite);
    AM = new StayDownButton(GroupBox3, QStringLiteral("AM"), QStringLiteral("Off"), kWhite, true);
    AM->setGeometry(44, 9, 35, 25);
    Paus2 = MakeLabel(GroupBox3, "Paus2", QStringLiteral("Pause"), QRect(8, 42, 34, 13), kWhite);
    Pause = new StayDownButton(GroupBox3, QStringLiteral("Pause"), QStringLiteral("||"), kWhite, true);
    Pause->setGeometry(44, 38, 35, 25);

    LED1 = new LedLamp(PoVI, QStringLiteral("LED1"), kLime, kGray);
    LED1->setGeometry(12, 22, 17, 17);
    Reset = new StayDownButton(PoVI, QStringLiteral("Reset"), QStringLiteral("Reset"), kRed, false);
    Reset->setGeometry(4, 44, 35, 15);
    V50A1 = new RotaryDial(PoVI, QStringLiteral("V50A1"), 10, 5, kMaroon);
    V50A1->setGeometry(43, 11, 53, 53);

    Temps = new RotaryDial(GroupBox8, QStringLiteral("Temps"), 26, 0, kGreen);
    Temps->setGeometry(32, 33, 53, 53);
    TosciLED1 = new LedLamp(GroupBox8, QStringLiteral("TosciLED1"), kAqua, kGray);
    TosciLED1->setGeometry(49, 95, 17, 17);
    T2 = new QLineEdit(GroupBox8);
    T2->setObjectName(QStringLiteral("T2"));
    T2->setGeometry(9, 118, 99, 24);
    // Optional digits, the colons kept, a blank position shown (and read) as 0.
    T2->setInputMask(QStringLiteral("00:00:00:000000;0"));
    T2->setMaxLength(15);
    // 10 points, or less where the local font is wider than the layout's.
    QFont editFont = font;
    for (int points = 10; points >= 6; --points) {
        editFont.setPointSize(points);
        if (QFontMetrics(editFont).horizontalAdvance(QStringLiteral("00:00:00:000000")) <= T2->width() - 8) break;
    }
    T2->setFont(editFont);
    T2->setAlignment(Qt::AlignCenter);
    Paint(T2, kWhite, kGreen);

    log1 = new QCheckBox(QStringLiteral("log"), GroupBox2);
    log1->setObjectName(QStringLiteral("log1"));
    log1->setGeometry(16, 12, 41, 17);
    Paint(log1, kWhite, kGray);
    CurRotaV1 = new RotaryDial(GroupBox2, QStringLiteral("CurRotaV1"), 14, 0, kMaroon);
    CurRotaV1->setGeometry(11, 35, 53, 53);
    CurRotaV1->setToolTip(QStringLiteral("Voie Tension I"));
    CurRotaV1->setStatusTip(QStringLiteral("Voie Tension I"));
    V50LED = new LedLamp(GroupBox2, QStringLiteral("V50LED"), kLime, kGray);
    V50LED->setGeometry(32, 94, 17, 17);
    DivW = new StayDownButton(GroupBox2, QStringLiteral("DivW"), QStringLiteral("Div"), kWhite, true);
    DivW->setGeometry(14, 117, 49, 25);

    // Handlers that belong to the layout; the dials' change handlers come last in FormCreate.
    Temps->onMouseUp = [this] { Guarded([this] { TempsMouseUp(); }); };
    AM->onClick = [this] { Guarded([this] { AMClick(); }); };
    Pause->onClick = [this] { Guarded([this] { PauseClick(); }); };
    Reset->onClick = [this] { Guarded([this] { ResetClick(); }); };
    DivW->onClick = [this] { Guarded([this] { DivWClick(); }); };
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

    // 1. The leftover file of an earlier session.
    DeleteLeftover(LeftoverName(c));

    // 2-3. Saved positions; a cell that is not a position of its dial counts as empty.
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

    // 4-5. Caption and catalogue texts.
    const std::u16string name = records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo);
    setWindowTitle(ToQ(plugin::Msg(188) + u" " + name));
    PoVI->setTitle(ToQ(plugin::Msg(158)));
    Reset->setText(ToQ(plugin::Msg(160)));
    Pow1->setText(ToQ(plugin::Msg(167)));
    Paus2->setText(ToQ(plugin::Msg(169)));
    log1->setText(ToQ(plugin::Msg(177)));
    DivW->setText(ToQ(plugin::Msg(178)));

    // 6-10.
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

    // 11-12.
    ShowOff();
    LTemps->setText(ToQ(plugin::Msg(168)));
    Allume_ = true;

    // 13-14.
    Temps->SetPosition(r.IDt);
    CalDt();
    CurRotaV1->SetPosition(r.IDy1);
    CalDy(r.IDy1, DivW->IsDown());
    Volts1->setText(ToQ(records::ReadChars(r.sCh.data(), r.sCh.size())));
    r.Dy1 = r.Dy;
    // A restored Div state looks as a clicked one does.
    V50LED->SetOn(divDown);
    DivW->SetColour(divDown ? kLime : kBlack);

    // 15. Only now the dials' change handlers: restoring the positions ran none.
    CurRotaV1->onChange = [this] { Guarded([this] { DivWClick(); }); };
    V50A1->onChange = [this] { Guarded([this] { V50A1Change(); }); };
    Temps->onChange = [this] { Guarded([this] { TempsChange(); }); };
}

bool TMesure::FormCloseQuery() const { return !AM->IsDown(); }

void TMesure::FormClose() {
    AComposant& c = Component();
    DeleteLeftover(LeftoverName(c));
    c.RInterdit = 384;
    outside::SendHost(1024, 27, 1);
}

void TMesure::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // The window goes whatever the close steps meet (WA_DeleteOnClose).
    Guarded([this] { FormClose(); });
    event->accept();
}

TMesure::~TMesure() {
    // First of all: no request is handled any more, and waiting senders return.
    if (port_) port_->Detach();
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
                outside::HostLog0101(u"Handle=0, error = 12");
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
            outside::SendHost(1034, 0, static_cast<intptr_t>(k));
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
    WriteCell(kCellSensitivity, records::Decimal(r.IDy1));
    WriteCell(kCellDiv, div ? u"-1" : u"0");
    ShowOffset(1);
}

void TMesure::V50A1Change() {
    records::TVarDll& r = *PDDllF;
    r.Ipos1 = 16 * V50A1->Position();
    LED1->SetOn(r.Ipos1 != 80);
    ShowOffset(3);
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
    AM->setText(ToQ(plugin::Msg(168)));
    AM->SetColour(kBlack);
    Pause->SetDown(false);
    Pause->SetColour(kBlack);
    Pause->setEnabled(false);
}

void TMesure::Erase() {
    Image1->Canvas().Reload();
    Image1->Refresh();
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
    if (Allume_) outside::SendHost(1026, 1, 0);
    AM->setText(ToQ(plugin::Msg(211)));
    AM->SetColour(kLime);
    Pause->setEnabled(true);
    Edit1->setText(QStringLiteral("0 V"));
    Tps->setText(QStringLiteral("00:00:00:000000"));
    r.Dft = *end == 0 ? kNoEnd : *end;
    Erase();
    const std::u16string start = StampText(212);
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
        if (Allume_) outside::SendHost(1026, 0, 0);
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
    if (Allume_) outside::SendHost(1026, 0, 0);
    SetBusy(false);
    ShowOff();
    SetPanel(0, StampText(222));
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
        if (msg == kWMAffMesTd) {
            result = WMAffMesTd(wparam);
        } else if (msg == kWMAffLedMe) {
            WMAffLedMe();
        }
    });
    return result;
}

intptr_t TMesure::WMAffMesTd(uintptr_t wparam) {
    records::TVarDll& r = *PDDllF;
    // 1. The value travels as the 32 bits of a Single.
    if (wparam > 0xFFFFFFFFu) return 0;
    r.ri = static_cast<uint32_t>(wparam);
    double v = r.r1();
    // 2.
    Edit1->setText(ToQ(mun(v) + u"V"));
    // 3. Linear within one division of the zero line, one division per decade beyond.
    if (log1->isChecked() && v != 0) {
        double q = v / r.Dy1;
        if (std::fabs(q) >= 1) {
            q = 1 + std::log10(std::fabs(q));
            if (v < 0) q = -q;
        }
        r.setR1(ToSingle(q * r.Dy1));
        v = r.r1();
    }
    // 4. Row.
    const double sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
    int32_t y = NearestInt((160.0 - r.Ipos1) - 16.0 * v / r.Dy1).value_or(static_cast<int32_t>(-160 * sign));
    // 5-6. Time readout and column.
    Tps->setText(ToQ(MmSs(r.Dxt2)));
    int32_t x = NearestInt(16.0 * r.Dxt2 / r.Dt).value_or(160);
    ScopeCanvas& canvas = Image1->Canvas();
    auto& mes = r.MesVI;
    // 7. Past the right edge: the trace moves one column to the left.
    if (x > 159) {
        canvas.Reload();
        x = 159;
        canvas.SetPen(Qt::SolidLine, kWhite);
        for (int c = 0; c <= 158; ++c) {
            mes[static_cast<std::size_t>(c)] = mes[static_cast<std::size_t>(c) + 1];
            if (c == 0) {
                canvas.MoveTo(0, mes[0]);
            } else {
                canvas.LineTo(c, mes[static_cast<std::size_t>(c)]);
            }
        }
    }
    // 8-9.
    y = std::clamp(y, 0, 160);
    if (x < 0) throw records::IndexError(x, records::kScreenSize);
    mes[static_cast<std::size_t>(x)] = y;
    // 10-11.
    canvas.SetPen(Qt::SolidLine, kWhite);
    if (x == 1) {
        mes[0] = 80;
        canvas.MoveTo(0, 80);
        canvas.LineTo(1, y);
    } else {
        canvas.LineTo(x, y);
    }
    Image1->Refresh();
    // 12. Pending input and repainting; the sender goes on only after this.
    // Nothing of this window is touched afterwards: a handler run here may
    // have closed it.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

void TMesure::WMAffLedMe() {
    records::TVarDll& r = *PDDllF;
    if (r.BoolT) {
        r.XDt = records::ViewOf(r.Parms)[1];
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
