// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement window's controls: positions, sizes, colours, fonts and
// start texts, and the handlers that belong to the layout itself.
#include "window/layout.hpp"
#include "window/mesure.hpp"

#include "records/guarded.hpp"
#include "resources/resources.hpp"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStatusBar>

#include <optional>

namespace kantelor::window {

namespace {

using namespace colours;
using records::Guarded;

// The end-time field's blank: a character nobody types, so that the field
// can fill every blank with 0 at once and its text always reads as shown.
constexpr char16_t kEndTimeBlank = u'\u2007';

// Sets one foreground for the three text roles, so the same call serves labels, the line edit,
// check box and group boxes. Without bg the background roles and the fill flag stay as they were,
// so a plain label lets its parent's colour show through.
void Paint(QWidget* w, QColor fg, std::optional<QColor> bg) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::Text, fg);
    p.setColor(QPalette::ButtonText, fg);
    if (bg) {
        p.setColor(QPalette::Window, *bg);
        p.setColor(QPalette::Base, *bg);
        p.setColor(QPalette::Button, *bg);
        // A child widget does not fill its own Window colour by default; without this a label
        // given a background would still show its parent's.
        w->setAutoFillBackground(true);
    }
    w->setPalette(p);
}

// The parent owns the label, so nobody deletes it by hand. The geometry is relative to that
// parent, and the object name repeats the member's name so that findChild can reach it.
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

// Group boxes share one look, white on silver, and are filled because Paint gets a background. An
// empty title leaves only the frame.
QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& title, QRect geometry) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(geometry);
    Paint(g, kWhite, kSilver);
    return g;
}

}  // namespace

// Builds the whole control tree top down: window, Panel3, group boxes, then the controls inside
// them. Each parent must exist before its children, since Qt ownership and all coordinates hang on
// it. Every call allocates a new set of controls, so it is meant to run once per window.
void TMesure::BuildLayout() {
    // The height leaves room for the status bar, which is placed by hand: 227 + 19 = 246.
    setFixedSize(370, 246);
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    Paint(this, kBlack, kGray);
    setWindowTitle(QStringLiteral("Mesure du circuit"));
    const QImage icon = resources::LoadImage("ICON");
    // A null image means the icon did not load; the window then keeps the default icon.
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
    // The cast holds because Panel3 was created as a QFrame just above; it must change if that
    // type does.
    static_cast<QFrame*>(Panel3)->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Paint(Panel3, kBlack, kGray);

    // Coordinates in here are relative to Panel3. The right edges line up at 196 (97 + 99 above,
    // 121 + 75 below), and both upper boxes end at 69 (-1 + 70 and -2 + 71), so moving one box
    // means adjusting its neighbour.
    GroupBox3 = MakeGroup(Panel3, "GroupBox3", QString(), QRect(4, -1, 91, 70));
    PoVI = MakeGroup(Panel3, "PoVI", QStringLiteral(" Pos V/ I "), QRect(97, -2, 99, 71));
    GroupBox8 = MakeGroup(Panel3, "GroupBox8", QString(), QRect(4, 68, 114, 145));
    GroupBox2 = MakeGroup(Panel3, "GroupBox2", QString(), QRect(121, 68, 75, 145));

    Pow1 = MakeLabel(GroupBox3, "Pow1", QStringLiteral("Power"), QRect(8, 18, 34, 13), kWhite);
    // The last argument makes the button stay down: each click flips its state. Reset below passes
    // false and so keeps no state between clicks.
    AM = new StayDownButton(GroupBox3, QStringLiteral("AM"), QStringLiteral("Off"), kWhite, true);
    AM->setGeometry(44, 9, 35, 25);
    Paus2 = MakeLabel(GroupBox3, "Paus2", QStringLiteral("Pause"), QRect(8, 42, 34, 13), kWhite);
    Pause = new StayDownButton(GroupBox3, QStringLiteral("Pause"), QStringLiteral("||"), kWhite, true);
    Pause->setGeometry(44, 38, 35, 25);

    LED1 = new LedLamp(PoVI, QStringLiteral("LED1"), kLime, kGray);
    LED1->setGeometry(12, 22, 17, 17);
    Reset = new StayDownButton(PoVI, QStringLiteral("Reset"), QStringLiteral("Reset"), kRed, false);
    Reset->setGeometry(4, 44, 35, 15);
    // The position is the height of the zero line in divisions above the bottom, 0 to 10, so the
    // default of 5 puts it in the middle of the screen.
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
    // The mask has exactly 15 places: 2 + 2 + 2 + 6 digits and three colons.
    T2->setMaxLength(15);
    connect(T2, &QLineEdit::textChanged, this, [this] {
        // displayText() is needed here because text() leaves the mask's blanks out. Deleting the
        // second digit of 12:34:56:000000, for example, shows a blank after the 1, and the field
        // becomes 10:34:56:000000.
        QString shown = T2->displayText();
        if (!shown.contains(QChar(kEndTimeBlank))) return;
        shown.replace(QChar(kEndTimeBlank), QLatin1Char('0'));
        // setText moves the cursor to the end, so its place is kept and put back; otherwise typing
        // in the middle of the field would jump after each filled blank.
        const int at = T2->cursorPosition();
        // Keeps setText from emitting textChanged and entering this handler again. Other listeners
        // to that signal are not told of the filled text either.
        const QSignalBlocker block(T2);
        T2->setText(shown);
        T2->setCursorPosition(at);
    });
    // 10 points, or less where the local font is wider than the layout's.
    QFont editFont = font;
    // Stops at the first size whose full text fits in 99 - 8 = 91 pixels; the 8 leave room for the
    // frame and margins. If none fits, the font stays at 6 points.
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
    // Positions 0 to 14. Auto-set uses an index of the sensitivity table directly as this dial's
    // position, so the dial and the table must keep the same order and length.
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
    // AM, Pause and DivW stay down, so IsDown() already gives the new state when their handlers
    // run. Capturing this is sound because the buttons are descendants of the window and are
    // destroyed with it.
    AM->onClick = [this] { Guarded([this] { AMClick(); }); };
    Pause->onClick = [this] { Guarded([this] { PauseClick(); }); };
    Reset->onClick = [this] { Guarded([this] { ResetClick(); }); };
    DivW->onClick = [this] { Guarded([this] { DivWClick(); }); };
}

}  // namespace kantelor::window
