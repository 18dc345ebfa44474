#include "window/mesure.hpp"

#include "outside/host.hpp"
#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "records/dynarray.hpp"
#include "records/guarded.hpp"
#include "resources/resources.hpp"
#include "window/export.hpp"
#include "window/leftover.hpp"
#include "window/scales.hpp"
#include "window/texts.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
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

// The end-time field's blank: a character nobody types, so that the field
// can fill every blank with 0 at once and its text always reads as shown.
constexpr char16_t kEndTimeBlank = u'\u2007';

std::mutex factoryMutex;
TMesure::RunFactory runFactory;  // guarded by factoryMutex; empty = the engine
TMesure::FileChooser fileChooser;  // guarded by factoryMutex; empty = the file dialog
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

QString ChooseFile(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) {
    TMesure::FileChooser chooser;
    {
        std::lock_guard lock(factoryMutex);
        chooser = fileChooser;
    }
    if (chooser) return chooser(parent, title, suggested, filter);
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

}  // namespace

void TMesure::SetRunFactory(RunFactory factory) {
    std::lock_guard lock(factoryMutex);
    runFactory = std::move(factory);
}

void TMesure::SetFileChooser(FileChooser chooser) {
    std::lock_guard lock(factoryMutex);
    fileChooser = std::move(chooser);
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
    measureTimer_.setInterval(250);
    connect(&measureTimer_, &QTimer::timeout, this, [this] { Guarded([this] { RefreshMeasureBox(); }); });
    BuildActions();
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
    // Optional digits, the colons kept, a blank position shown (and read) as
    // 0: every blank that typing leaves becomes a 0 at once.
    T2->setInputMask(QStringLiteral("00:00:00:000000;") + QChar(kEndTimeBlank));
    T2->setMaxLength(15);
    connect(T2, &QLineEdit::textChanged, this, [this] {
        QString shown = T2->displayText();
        if (!shown.contains(QChar(kEndTimeBlank))) return;
        shown.replace(QChar(kEndTimeBlank), QLatin1Char('0'));
        const int at = T2->cursorPosition();
        const QSignalBlocker block(T2);
        T2->setText(shown);
        T2->setCursorPosition(at);
    });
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
    setWindowTitle(ToQ(plugin::Msg(188) + u" " + name));
    PoVI->setTitle(ToQ(plugin::Msg(158)));
    Reset->setText(ToQ(plugin::Msg(160)));
    Pow1->setText(ToQ(plugin::Msg(167)));
    Paus2->setText(ToQ(plugin::Msg(169)));
    log1->setText(ToQ(plugin::Msg(177)));
    DivW->setText(ToQ(plugin::Msg(178)));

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
    LTemps->setText(ToQ(plugin::Msg(168)));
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
    outside::SendHost(1024, 27, 1);
}

void TMesure::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        Hint(QStringLiteral("The run is on: switch the power off before closing the window"));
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
    // The screen outlives this body by a little; a pointer event it still
    // gets must not reach the parts of the window already gone.
    Image1->onHover = nullptr;
    Image1->onLeave = nullptr;
    Image1->onClick = nullptr;
    Image1->onContextMenu = nullptr;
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
    // Before the cells: a component out of reach must not leave the trace at the old scale.
    Rescale();
    WriteCell(kCellSensitivity, records::Decimal(r.IDy1));
    WriteCell(kCellDiv, div ? u"-1" : u"0");
    ShowOffset(1);
}

void TMesure::V50A1Change() {
    records::TVarDll& r = *PDDllF;
    r.Ipos1 = 16 * V50A1->Position();
    LED1->SetOn(r.Ipos1 != 80);
    Rescale();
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
    AM->setText(ToQ(plugin::Msg(168)));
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
    ShowScreenHint();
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
    run_.Clear();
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
    // Past the right edge: the trace moves one column to the left.
    if (x > 159) {
        trace_.Scroll(canvas, r.MesVI);
        x = 159;
    }
    if (x < 0) throw records::IndexError(x, records::kScreenSize);
    const TracePoint point{r.Dxt2, received};
    trace_.Put(canvas, r.MesVI, x, y, point);
    run_.Add(point);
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
// Exports, cursors and measurements.

void TMesure::BuildActions() {
    auto make = [this](const char* name, const QString& text, const QKeySequence& keys,
                       std::function<void()> handler) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { Guarded(handler); });
        addAction(action);
        return action;
    };
    // A file dialog runs a loop of its own, in which the window may be closed
    // and destroyed: it is opened from the event loop, with nothing of the
    // menu or shortcut that asked for it still on the stack.
    auto later = [this](std::function<void()> f) {
        return [this, f = std::move(f)] { QTimer::singleShot(0, this, [f] { Guarded(f); }); };
    };
    const QString png = QStringLiteral("PNG pictures (*.png)");
    CopyScreenAction = make("CopyScreen", QStringLiteral("&Copy the screen"), QKeySequence(Qt::CTRL | Qt::Key_C),
                            [this] { CopyScreen(); });
    SaveScreenAction = make("SaveScreenPng", QStringLiteral("Save the &screen as PNG..."),
                            QKeySequence(Qt::CTRL | Qt::Key_S), later([this, png] {
                                ChooseAndSave(QStringLiteral("Save the screen as PNG"), QStringLiteral("-screen.png"),
                                              png, &TMesure::SaveScreenPng);
                            }));
    SaveWindowAction = make("SaveWindowPng", QStringLiteral("Save the &window as PNG..."),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), later([this, png] {
                                ChooseAndSave(QStringLiteral("Save the window as PNG"), QStringLiteral("-window.png"),
                                              png, &TMesure::SaveWindowPng);
                            }));
    SaveCsvAction = make("SaveTraceCsv", QStringLiteral("Save the run's &points as CSV..."),
                         QKeySequence(Qt::CTRL | Qt::Key_E), later([this] {
                             ChooseAndSave(QStringLiteral("Save the run's points as CSV"), QStringLiteral(".csv"),
                                           QStringLiteral("CSV files (*.csv)"), &TMesure::SaveTraceCsv);
                         }));
    MeasureAction = make("Measure", QStringLiteral("&Measure"), QKeySequence(Qt::CTRL | Qt::Key_M),
                         [this] { ShowMeasurements(); });
    ClearCursorsAction = make("ClearCursors", QStringLiteral("C&lear the cursors"), QKeySequence(Qt::Key_Escape),
                              [this] { ClearCursors(); });

    Image1->onContextMenu = [this](QPoint global) { Guarded([this, global] { ShowContextMenu(global); }); };
    Image1->onHover = [this](QPoint p) {
        pointer_ = p;
        Guarded([this] { ShowScreenHint(); });
    };
    Image1->onLeave = [this] {
        pointer_.reset();
        if (CursorReadout().isEmpty()) Erreur->clearMessage();
    };
    Image1->onClick = [this](QPoint p, Qt::KeyboardModifiers mods) {
        Guarded([this, p, mods] { PlaceCursor(mods & Qt::ShiftModifier ? 1 : 0, p); });
    };
}


// A popup rather than a menu loop of its own: no handler of this window
// waits on the stack while the menu is open.
void TMesure::ShowContextMenu(QPoint global) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ScreenMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(CopyScreenAction);
    menu->addAction(SaveScreenAction);
    menu->addAction(SaveWindowAction);
    menu->addAction(SaveCsvAction);
    menu->addSeparator();
    menu->addAction(MeasureAction);
    menu->addAction(ClearCursorsAction);
    menu->popup(global);
}

void TMesure::Hint(const QString& text) { Erreur->showMessage(text); }

std::u16string TMesure::ComponentName() const {
    const AComposant& c = Component();
    return records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo);
}

// What each probe pin is wired to, as the host's component array says.
std::u16string TMesure::ProbeText() const {
    const AComposant& own = Component();
    const records::View<AComposant> all = records::ViewOf(PDDllF->PA);
    auto partner = [&](int pin) -> std::u16string {
        const TBorne& b = own.RBorne[pin];
        if (b.LienCode == 0) return u"nothing";
        for (int64_t k = 0; k < all.size(); ++k) {
            const AComposant& c = all[k];
            if (c.RComposant == b.LienCode && c.RangCompo == b.LienRang) {
                return records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo) + u" pin " +
                       records::Decimal(b.LienBorne);
            }
        }
        return u"an unknown component";
    };
    return ComponentName() + u": pin 0 on " + partner(0) + u", pin 1 on " + partner(1);
}

void TMesure::ChooseAndSave(const QString& title, const QString& suffix, const QString& filter,
                            QString (TMesure::*save)(const QString&)) {
    // The suggestion is named after the component, when that makes a plain file name.
    std::u16string name = records::Guarded(std::u16string(), [this] { return ComponentName(); });
    if (!IsPlainFileName(name + FromQ(suffix))) name = u"trace";
    const QDir dir(exportDir_.isEmpty() ? QDir::currentPath() : exportDir_);
    const QPointer<TMesure> self(this);
    const QString path = ChooseFile(this, title, dir.filePath(ToQ(name) + suffix), filter);
    if (self.isNull() || path.isEmpty()) return;
    exportDir_ = QFileInfo(path).absolutePath();
    (this->*save)(path);
}

QString TMesure::SaveTraceCsv(const QString& path) {
    QString why;
    if (run_.size() == 0) {
        why = QStringLiteral("no points to save");
    } else {
        std::u16string head = caption() + u", probe " +
                              records::Guarded(std::u16string(u"unknown"), [this] { return ProbeText(); }) + u", " +
                              records::Decimal(static_cast<int64_t>(run_.size())) + u" points";
        if (run_.dropped() > 0) {
            head += u" (the first " + records::Decimal(static_cast<int64_t>(run_.dropped())) +
                    u" points of the run are not kept)";
        }
        why = WriteWhole(path, TraceCsv(head, run_));
    }
    if (!why.isEmpty()) {
        Hint(QStringLiteral("! Cannot save %1: %2").arg(path, why));
        return why;
    }
    Hint(QStringLiteral("Saved %1 points to %2").arg(run_.size()).arg(path));
    return {};
}

QString TMesure::SaveScreenPng(const QString& path) {
    const QString why = WritePng(path, Image1->grab().toImage());
    Hint(why.isEmpty() ? QStringLiteral("Saved the screen to %1").arg(path)
                       : QStringLiteral("! Cannot save %1: %2").arg(path, why));
    return why;
}

QString TMesure::SaveWindowPng(const QString& path) {
    const QString why = WritePng(path, grab().toImage());
    Hint(why.isEmpty() ? QStringLiteral("Saved the window to %1").arg(path)
                       : QStringLiteral("! Cannot save %1: %2").arg(path, why));
    return why;
}

void TMesure::CopyScreen() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        Hint(QStringLiteral("! There is no clipboard"));
        return;
    }
    clipboard->setImage(Image1->grab().toImage());
    Hint(QStringLiteral("Copied the screen to the clipboard"));
}

Readings TMesure::Measurements() const { return Measure(trace_.ShownPoints()); }

void TMesure::ShowMeasurements() {
    if (measureBox_ == nullptr) {
        measureBox_ = new QDialog(this, Qt::Tool);
        measureBox_->setObjectName(QStringLiteral("MeasureBox"));
        measureBox_->setModal(false);
        auto* layout = new QVBoxLayout(measureBox_);
        auto* text = new QLabel(measureBox_);
        text->setObjectName(QStringLiteral("MeasureText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(text);
    }
    const std::u16string name = records::Guarded(std::u16string(), [this] { return ComponentName(); });
    measureBox_->setWindowTitle(ToQ(plugin::Msg(111) + u" " + name));
    measureBox_->show();
    measureBox_->raise();
    RefreshMeasureBox();
    measureTimer_.start();
}

QString TMesure::MeasureBoxText() const {
    const QLabel* text = measureBox_ ? measureBox_->findChild<QLabel*>(QStringLiteral("MeasureText")) : nullptr;
    return text ? text->text() : QString();
}

void TMesure::RefreshMeasureBox() {
    if (measureBox_ == nullptr || !measureBox_->isVisible()) {
        measureTimer_.stop();
        return;
    }
    auto* text = measureBox_->findChild<QLabel*>(QStringLiteral("MeasureText"));
    const QString now = ToQ(ReadingsText(Measurements()));
    if (text != nullptr && text->text() != now) text->setText(now);
}

void TMesure::PlaceCursor(int k, std::optional<QPoint> pixel) {
    if (pixel) pixel = QPoint(std::clamp(pixel->x(), 0, 159), std::clamp(pixel->y(), 0, 159));
    Image1->SetCursorMark(k, pixel);
    ShowScreenHint();
}

void TMesure::ClearCursors() {
    Image1->SetCursorMark(0, std::nullopt);
    Image1->SetCursorMark(1, std::nullopt);
    if (pointer_) {
        ShowScreenHint();
    } else {
        Erreur->clearMessage();
    }
}

double TMesure::TimeAtColumn(int x) const { return trace_.TimeAt(x, PDDllF->Dt / 16); }

double TMesure::VoltsAtRow(int y) const { return window::VoltsAtRow(y, CurrentScale()); }

QString TMesure::PointerReadout(QPoint pixel) const {
    return ToQ(u"t " + Engineering(TimeAtColumn(pixel.x()), u"s") + u"   V " +
               Engineering(VoltsAtRow(pixel.y()), u"V"));
}

QString TMesure::CursorReadout() const {
    const std::optional<QPoint> a = Image1->CursorMark(0), b = Image1->CursorMark(1);
    if (!a || !b) return {};
    const double dt = TimeAtColumn(b->x()) - TimeAtColumn(a->x());
    const double dv = VoltsAtRow(b->y()) - VoltsAtRow(a->y());
    return ToQ(u"\u0394t " + Engineering(dt, u"s") + u"   \u0394V " + Engineering(dv, u"V") + u"   1/\u0394t " +
               (dt != 0 ? Engineering(1 / dt, u"Hz") : std::u16string(u"-")));
}

// Cursor differences while both cursors are set, else the readout under the pointer.
void TMesure::ShowScreenHint() {
    const QString cursors = CursorReadout();
    if (!cursors.isEmpty()) {
        Hint(cursors);
    } else if (pointer_) {
        Hint(PointerReadout(*pointer_));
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
