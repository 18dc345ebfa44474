// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement window: opening, controls, trace display, run control and
// its lifecycle, on the offscreen platform.
#include "fixture.hpp"

#include "resources/resources.hpp"
#include "window/open.hpp"
#include "window/texts.hpp"

#include <QCheckBox>
#include <QGroupBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kantelor::window {
namespace {

using testing::Dispose;
using testing::FakeRun;
using testing::Text;
using testing::World;
using testing::WindowTest;

using testing::kWhite;

// ---------------------------------------------------------------------------
// Opening.

struct OpenCase {
    // The case's name, which the last argument of the instantiation turns into the suffix of the
    // test name.
    const char* name;
    // Stored in NumLgDll before the window opens. 12 gives the caption "Mesure du circuit", 9
    // gives "Measure layout".
    uint16_t language;
    // The saved texts that opening reads back: cell 17 holds the time base position, cell 18 the
    // Div state ("-1" for down, "0" for up) and cell 19 the sensitivity position.
    const char16_t *cell17, *cell18, *cell19;
    // Dial positions expected after opening. The cases accept "26" for the time base and "14" for
    // the sensitivity, while "27" and "15" fall back to 0.
    int temps, sens;
    bool div;
    const char16_t* caption;
    const char16_t* ltemps;
    const char16_t* volts;
    // Expected volts per division, after the Div factor. Position 14 is 0.001 V, and with Div down
    // it is divided by 1e5, which gives 1e-8 V, shown as "10nV".
    double dy;
};

class OpenTest : public WindowTest, public ::testing::WithParamInterface<OpenCase> {};

// Opening has to put the saved positions into the controls, the record and the labels by itself,
// without the dials' change handlers. Those handlers would write the cells and make an offset
// text, so untouched cells and a call count of 0 show that they stayed out.
TEST_P(OpenTest, RestoresTheSavedStateWithoutRunningAHandler) {
    const OpenCase& c = GetParam();
    // The language and the cells are set before Open(), because the window takes its caption and
    // its positions from them while it opens.
    plugin::NumLgDll.store(c.language);
    world.SetCell(17, c.cell17);
    world.SetCell(18, c.cell18);
    world.SetCell(19, c.cell19);
    Open();
    ASSERT_NE(w, nullptr);
    const records::TVarDll& r = *world.record;
    EXPECT_EQ(FromQ(w->windowTitle()), c.caption);
    EXPECT_EQ(w->Temps->Position(), c.temps);
    // The dial and the record must agree: IDt mirrors Temps, and IDy1 mirrors CurRotaV1. A
    // difference would show one scale and compute with another.
    EXPECT_EQ(r.IDt, c.temps);
    EXPECT_EQ(w->CurRotaV1->Position(), c.sens);
    EXPECT_EQ(r.IDy1, c.sens);
    EXPECT_EQ(w->DivW->IsDown(), c.div);
    EXPECT_EQ(w->V50LED->IsOn(), c.div);
    EXPECT_EQ(w->DivW->Colour(), c.div ? QColor(0, 255, 0) : QColor(0, 0, 0));
    EXPECT_EQ(Text(w->LTemps), c.ltemps);
    EXPECT_EQ(Text(w->Volts1), c.volts);
    EXPECT_DOUBLE_EQ(r.Dy, c.dy);
    EXPECT_DOUBLE_EQ(r.Dy1, c.dy);
    // BoolT and Allume() both mean that the time base is off, which is position 0. An empty or
    // unusable cell 17 therefore opens in that state.
    EXPECT_EQ(r.BoolT, c.temps == 0);
    EXPECT_EQ(w->Allume(), c.temps == 0);
    // The zero line starts at the centre: position 5 times 16 pixels per division is row 80. The
    // lamp LED1 is lit when the dial is away from 5, so it is off here.
    EXPECT_EQ(r.Ipos1, 80);
    EXPECT_EQ(w->V50A1->Position(), 5);
    EXPECT_FALSE(w->LED1->IsOn());
    // No handler ran: the cells are as they were, no offset text was made.
    EXPECT_EQ(world.Cell(17), c.cell17);
    EXPECT_EQ(world.Cell(18), c.cell18);
    EXPECT_EQ(world.Cell(19), c.cell19);
    EXPECT_EQ(testing::floatToStrCalls.load(), 0);
    EXPECT_TRUE(world.host.Lines().empty());
    EXPECT_EQ(Text(w->DPos), u"0 V");
}

// Besides plain restoring, the cases cover the fallbacks. A text with a leading zero such as "05"
// is still read as 5, while "x", "9z" and numbers beyond the dial are treated like an empty cell.
INSTANTIATE_TEST_SUITE_P(
    Cells, OpenTest,
    ::testing::Values(
        OpenCase{"Empty", 9, u"", u"", u"", 0, 0, false, u"Measure layout  Ins3", u"Off", u"50 V", 50},
        OpenCase{"French", 12, u"", u"", u"", 0, 0, false, u"Mesure du circuit  Ins3", u"Off", u"50 V", 50},
        OpenCase{"Saved", 9, u"05", u"0", u"7", 5, 7, false, u"Measure layout  Ins3", u"200mS", u".2 V", 0.2},
        OpenCase{"SavedDiv", 9, u"26", u"-1", u"14", 26, 14, true, u"Measure layout  Ins3", u"20nS", u"10nV",
                 0.001 / 1e5},
        // Cell 19 empty: position 0 and Div up whatever cell 18 says.
        OpenCase{"NoSensitivity", 9, u"0", u"-1", u"", 0, 0, false, u"Measure layout  Ins3", u"Off", u"50 V", 50},
        // Texts that are no position of their dial count as empty.
        OpenCase{"Garbage", 9, u"x", u"-1", u"9z", 0, 0, false, u"Measure layout  Ins3", u"Off", u"50 V", 50},
        OpenCase{"OutOfRange", 9, u"27", u"0", u"15", 0, 0, false, u"Measure layout  Ins3", u"Off", u"50 V",
                 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, OpensWithTheLayoutStartTexts) {
    Open();
    EXPECT_EQ(w->objectName(), QStringLiteral("TMesure"));
    EXPECT_EQ(w->size(), QSize(370, 246));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->windowIcon().isNull());
    // The controls are looked up by object name, so renaming one breaks this list even when the
    // member pointer still works.
    for (const char* name : {"AM", "Pause", "Temps", "CurRotaV1", "V50A1", "DivW", "Reset", "log1", "T2",
                             "Image1", "Edit1", "Tps", "LTemps", "Volts1", "DPos", "LED1", "TosciLED1",
                             "V50LED", "Erreur", "Pow1", "Paus2", "PoVI", "Panel3", "GroupBox3", "GroupBox8",
                             "GroupBox2"}) {
        EXPECT_NE(w->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }
    // The picture is 160 by 160 pixels, that is 10 divisions of 16 pixels each way. The row and
    // column numbers in the trace tests below rest on this size.
    EXPECT_EQ(w->Image1->geometry(), QRect(1, 9, 160, 160));
    EXPECT_EQ(w->AM->geometry(), QRect(44, 9, 35, 25));
    EXPECT_EQ(w->Panel3->geometry(), QRect(167, 8, 200, 217));
    EXPECT_EQ(Text(w->Edit1), u"0 V");
    EXPECT_EQ(Text(w->Tps), u"00:00:00:000000");
    EXPECT_EQ(w->EndTimeText(), u"00:00:00:000000");
    EXPECT_EQ(FromQ(w->AM->text()), u"Off");
    EXPECT_FALSE(w->AM->IsDown());
    EXPECT_FALSE(w->Pause->isEnabled());
    EXPECT_EQ(FromQ(w->PoVI->title()), u" Pos V ");
    EXPECT_EQ(FromQ(w->log1->text()), u"Log");
    EXPECT_FALSE(w->log1->isChecked());
    EXPECT_TRUE(w->PanelText(0).isEmpty());
    // QImage equality also compares the pixel format, so the resource is converted to the canvas's
    // format before the two are compared.
    EXPECT_EQ(w->Image1->Canvas().Image(),
              resources::LoadImage("OSCILLO").convertToFormat(QImage::Format_RGB32));
}

// The input mask supplies the colons, and EndTimeText() fills places that were left blank with
// zeros, so that a partly typed time is still a complete one.
TEST_F(WindowTest, EndTimeFieldKeepsItsColonsAndReadsBlanksAsZeros) {
    Open();
    w->T2->clear();
    EXPECT_EQ(w->EndTimeText(), u"00:00:00:000000");
    w->T2->setFocus();
    // Typing has to start at the first digit place. The seven digits then fill 00:01:30:5, and the
    // five blanks after the 5 read as zeros, which makes 500000.
    w->T2->home(false);
    QTest::keyClicks(w->T2, QStringLiteral("0001305"));
    EXPECT_EQ(w->EndTimeText(), u"00:01:30:500000");
    QTest::keyClicks(w->T2, QStringLiteral("x "));  // digits only
    EXPECT_EQ(w->EndTimeText(), u"00:01:30:500000");
}

// The hint travels as a status tip event from the control up to the main window, which shows it in
// its status bar. An empty tip clears the message again.
TEST_F(WindowTest, StatusBarShowsTheHintOfTheControlUnderThePointer) {
    Open();
    QStatusTipEvent enter(w->CurRotaV1->statusTip());
    QApplication::sendEvent(w->CurRotaV1, &enter);
    EXPECT_EQ(w->Erreur->currentMessage(), QStringLiteral("Voie Tension I"));
    QStatusTipEvent leave{QString()};
    QApplication::sendEvent(w->CurRotaV1, &leave);
    EXPECT_TRUE(w->Erreur->currentMessage().isEmpty());
}

// The leftover file is named after the component, here "Ins3.Osc", and is looked for in the
// current directory. It has to go both when the window opens and when it closes, so the test
// creates it twice.
TEST_F(WindowTest, DeletesTheLeftoverFileOnOpeningAndClosing) {
    const auto old = std::filesystem::current_path();
    char tmpl[] = "/tmp/kantelor-osc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir(tmpl);
    std::filesystem::create_directory(dir / "cwd");
    // The current directory belongs to the whole process. The test works in a subdirectory of its
    // own so that "../" leads to a place it also owns, and it goes back to the old directory
    // before removing the tree.
    std::filesystem::current_path(dir / "cwd");
    std::ofstream("Ins3.Osc") << "x";
    Open();
    EXPECT_FALSE(std::filesystem::exists("Ins3.Osc"));
    std::ofstream("Ins3.Osc") << "x";
    QPointer<TMesure> guard(w);
    EXPECT_TRUE(w->close());
    // The closed window deletes itself through a deferred delete, which the next line delivers.
    // The pointer is cleared first so that nothing later uses a window that is gone.
    w = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_FALSE(std::filesystem::exists("Ins3.Osc"));

    // A type text that climbs out of the directory deletes nothing there.
    std::ofstream(dir / "x3.Osc") << "x";
    // With this type text the name would become "../x3.Osc", which is exactly the file created one
    // level up, so its survival shows that the path was refused.
    records::WriteChars(world.Instrument().RTypCompo, u"../x");
    World::WithMaths(true);
    Open();
    EXPECT_TRUE(std::filesystem::exists(dir / "x3.Osc"));
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Scale controls.

TEST_F(WindowTest, TimeBaseDialSetsFieldsCellAndLabel) {
    Open();
    // A value that no step here produces, so that the 0.5 read below must have been written by the
    // dial's handler.
    world.record->XDt = 3;
    // Position 4 is 500 ms per division. The handler sets IDt, BoolT and XDt, writes the position
    // to cell 17 and updates the label.
    w->Temps->SetPosition(4);
    EXPECT_EQ(world.record->IDt, 4);
    EXPECT_FALSE(world.record->BoolT);
    EXPECT_FALSE(w->Allume());
    EXPECT_EQ(world.record->XDt, 0.5);
    EXPECT_EQ(world.Cell(17), u"4");
    EXPECT_EQ(Text(w->LTemps), u"500mS");
    w->Temps->SetPosition(0);
    EXPECT_TRUE(world.record->BoolT);
    EXPECT_TRUE(w->Allume());
    EXPECT_EQ(world.record->XDt, 0.5);  // kept at position 0
    EXPECT_EQ(world.Cell(17), u"0");
    EXPECT_EQ(Text(w->LTemps), u"Off");
    // Releasing the mouse over the dial without moving it runs the handler again.
    world.SetCell(17, u"");
    // The cell was emptied just before, so finding "0" in it again proves that the handler ran
    // although the position did not change.
    QTest::mouseRelease(w->Temps, Qt::RightButton, {}, QPoint(1, 1));
    EXPECT_EQ(w->Temps->Position(), 0);
    EXPECT_EQ(world.Cell(17), u"0");
}

// The offset text is the dial's distance from 5 times the volts per division, so it has to be made
// again whenever the sensitivity or Div changes, not just when the position dial moves.
TEST_F(WindowTest, SensitivityAndDivSetScaleCellsAndOffset) {
    Open();
    w->V50A1->SetPosition(10);
    EXPECT_EQ(Text(w->DPos), u"250 V");  // 50 V/div, 5 divisions up
    w->CurRotaV1->SetPosition(5);
    EXPECT_DOUBLE_EQ(world.record->Dy1, 1);
    EXPECT_EQ(Text(w->Volts1), u"1 V");
    EXPECT_EQ(world.Cell(19), u"5");
    EXPECT_EQ(world.Cell(18), u"0");
    EXPECT_EQ(Text(w->DPos), u"5 V");  // offset follows the new Dy1
    QTest::mouseClick(w->DivW, Qt::LeftButton);
    EXPECT_TRUE(w->DivW->IsDown());
    EXPECT_EQ(w->DivW->Colour(), QColor(0, 255, 0));
    EXPECT_TRUE(w->V50LED->IsOn());
    // Div divides the volts per division by 1e5: 1 V becomes 1e-5 V, shown as 10 µV, and an offset
    // of 5 divisions becomes 5e-05 V. Dy and Dy1 both take the new value.
    EXPECT_DOUBLE_EQ(world.record->Dy, 1e-5);
    EXPECT_DOUBLE_EQ(world.record->Dy1, 1e-5);
    EXPECT_EQ(Text(w->Volts1), u"10\u00B5V");
    EXPECT_EQ(world.Cell(18), u"-1");
    EXPECT_EQ(Text(w->DPos), u"5e-05 V");
    QTest::mouseClick(w->DivW, Qt::LeftButton);
    EXPECT_FALSE(w->V50LED->IsOn());
    EXPECT_EQ(w->DivW->Colour(), QColor(0, 0, 0));
    EXPECT_EQ(world.Cell(18), u"0");
    // A click re-applies the current position: cell 19 is rewritten too.
    world.SetCell(19, u"");
    QTest::mouseClick(w->DivW, Qt::LeftButton);
    EXPECT_EQ(world.Cell(19), u"5");
}

TEST_F(WindowTest, PositionDialLampAndReset) {
    Open();
    w->CurRotaV1->SetPosition(5);
    w->V50A1->SetPosition(2);
    // Position 2 puts the zero line at 2 * 16 = row 32. The offset is (2 - 5) * 1 V = -3 V.
    EXPECT_EQ(world.record->Ipos1, 32);
    EXPECT_TRUE(w->LED1->IsOn());
    EXPECT_EQ(Text(w->DPos), u"-3 V");
    QTest::mouseClick(w->Reset, Qt::LeftButton);
    EXPECT_EQ(world.record->Ipos1, 80);
    EXPECT_EQ(w->V50A1->Position(), 5);
    EXPECT_FALSE(w->LED1->IsOn());
    EXPECT_EQ(Text(w->DPos), u"0 V");
    // At 5 already: Reset only sets Ipos1.
    world.record->Ipos1 = 33;
    // Setting the dial to the position it already has does not run its handler, so no new offset
    // text is made. Reset must therefore write Ipos1 itself, or the 33 placed above would remain.
    const int calls = testing::floatToStrCalls.load();
    QTest::mouseClick(w->Reset, Qt::LeftButton);
    EXPECT_EQ(world.record->Ipos1, 80);
    EXPECT_EQ(testing::floatToStrCalls.load(), calls);
}

// Both handlers that make the offset text have to cope with FloatToStrElc being nil. They log a
// line and leave the old text, but the rest of their work, such as the lamp and cell 19, is still
// done.
TEST_F(WindowTest, MissingFloatToStrElcLogsItsLineAndKeepsTheOffsetText) {
    Open();
    World::WithMaths(false);
    w->V50A1->SetPosition(6);
    w->CurRotaV1->SetPosition(2);
    World::WithMaths(true);
    EXPECT_EQ(Text(w->DPos), u"0 V");
    EXPECT_TRUE(w->LED1->IsOn());
    EXPECT_EQ(world.Cell(19), u"2");
    const auto lines = world.host.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The error number tells which handler met the missing function: 3 for the position dial, 1
    // for the sensitivity dial. The lines come in the order in which the dials were moved.
    EXPECT_EQ(lines[0], u"0101;Kantelor.dll;FloatToStrElc=nil, error = 3");
    EXPECT_EQ(lines[1], u"0101;Kantelor.dll;FloatToStrElc=nil, error = 1");
}

// What comes before the cell write takes effect and what comes after it does not, so the order of
// steps inside the handlers is visible here. Moving the cell write would change which labels and
// fields are updated for such a component.
TEST_F(WindowTest, UnreachableComponentEndsTheHandlerAtTheCellWrite) {
    Open();
    world.record->IPosDroit = 7;  // beyond the component array
    w->CurRotaV1->SetPosition(8);
    EXPECT_EQ(Text(w->Volts1), u".1 V");
    EXPECT_DOUBLE_EQ(world.record->Dy1, 0.1);
    EXPECT_EQ(testing::floatToStrCalls.load(), 0);  // ended before the offset text
    w->Temps->SetPosition(9);
    EXPECT_EQ(world.record->IDt, 9);
    EXPECT_EQ(Text(w->LTemps), u"Off");  // CalDt comes after the cell write
    // The index is made valid again before the cells are read, since the cells belong to the
    // component it names.
    world.record->IPosDroit = 1;
    EXPECT_EQ(world.Cell(19), u"");
    EXPECT_EQ(world.Cell(17), u"");
}

// ---------------------------------------------------------------------------
// Trace display.

struct RowCase {
    const char* name;
    // The row is 80 - 16 * stored at 1 V per division, limited to 0..160. So 1 V gives 64, while 6
    // V would give -16 and is held at 0.
    float v;
    // On the log scale a magnitude of 1 or more is stored as 1 + log10 with its sign kept: 10
    // gives 2 and row 48, -10 gives -2 and row 112. The case of 0.5 stays linear and gives row 72.
    bool log;
    int row;        // MesVI[1]
    float stored;   // r1 after the point
};

class RowTest : public WindowTest, public ::testing::WithParamInterface<RowCase> {};

// The first point of a sweep has no predecessor, so it is used for column 0 as well as column 1.
// The test then checks the pixels and not just the array, because the line is drawn up to its end
// point without painting it.
TEST_P(RowTest, FirstPointStartsTheSweepAtItself) {
    const RowCase& c = GetParam();
    Open();
    OneVoltOneSecond();
    w->V50A1->SetPosition(8);  // a zero line moved and back leaves nothing behind
    w->V50A1->SetPosition(5);
    w->log1->setChecked(c.log);
    Point(c.v, 1);
    const auto& mes = world.record->MesVI;
    // Column 0 repeats the first point: no line comes from the centre row.
    EXPECT_EQ(mes[0], c.row);
    EXPECT_EQ(mes[1], c.row);
    EXPECT_FLOAT_EQ(world.record->r1(), c.stored);
    // In column 0 just the point's own row may be white. For row 160, which lies below the last
    // pixel row 159, this means that no pixel of the column is white.
    for (int y = 0; y < 160; ++y) EXPECT_EQ(Pixel(0, y) == kWhite, y == c.row) << y;
    EXPECT_NE(Pixel(1, c.row), kWhite);  // the end point is not painted
    Point(0, 2);                         // until the next segment starts there
    // Row 160 is kept in MesVI but has no pixel, so there is nothing to look for in that case.
    if (c.row < 160) {
        EXPECT_EQ(Pixel(1, c.row), kWhite);
    }
    // The second point is at 2/16 of a second, because 16 columns make one division of 1 s. That
    // is 0.125 s, shown as 125000 in the last field.
    EXPECT_EQ(FromQ(w->Tps->text()), u"00:00:00:125000");
}

INSTANTIATE_TEST_SUITE_P(Rows, RowTest,
                         ::testing::Values(RowCase{"OneVolt", 1, false, 64, 1}, RowCase{"MinusOne", -1, false, 96, -1},
                                           RowCase{"Zero", 0, false, 80, 0}, RowCase{"SixVolts", 6, false, 0, 6},
                                           RowCase{"MinusSix", -6, false, 160, -6},
                                           RowCase{"LogTen", 10, true, 48, 2}, RowCase{"LogHundred", 100, true, 32, 3},
                                           RowCase{"LogHalf", 0.5, true, 72, 0.5},
                                           RowCase{"LogMinusTen", -10, true, 112, -2},
                                           RowCase{"LogZero", 0, true, 80, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The log scale changes the plotted value and not the displayed one: 10 V is plotted at 2
// divisions, yet the label still reads ten volts.
TEST_F(WindowTest, ValueLabelShowsTheMeasuredValueAlsoOnTheLogScale) {
    Open();
    OneVoltOneSecond();
    w->log1->setChecked(true);
    Point(10, 1);
    EXPECT_EQ(FromQ(w->Edit1->text()), u"010.000V");
    Point(0, 2);
    EXPECT_EQ(FromQ(w->Edit1->text()), u"0.00000fV");
}

// Points 1 to 159 fill the columns from left to right. From point 160 on there is no free column,
// so the rows move one place to the left and the new one goes into column 159.
TEST_F(WindowTest, SweepsThenScrollsFromThe160thPoint) {
    Open();
    OneVoltOneSecond();
    auto& mes = world.record->MesVI;
    // Rows 70..79 repeating, so that each column is told apart.
    auto rowOf = [](int k) { return 70 + k % 10; };
    // The voltage is worked back from the wanted row: row 73 needs (80 - 73) / 16 = 0.4375 V at 1
    // V per division. Such sixteenths are exact in a float, so rounding cannot shift a row.
    for (int k = 1; k <= 159; ++k) Point(static_cast<float>((80 - rowOf(k)) / 16.0), k);
    for (int k = 1; k <= 159; ++k) ASSERT_EQ(mes[static_cast<std::size_t>(k)], rowOf(k)) << k;
    // A copy and not a reference, since the next point shifts the array itself.
    const auto before = mes;
    Point(-0.5f, 160);  // row 88
    for (int c = 0; c <= 158; ++c) ASSERT_EQ(mes[static_cast<std::size_t>(c)], before[static_cast<std::size_t>(c) + 1]);
    EXPECT_EQ(mes[159], 88);
    // The redrawn trace: every column but the last holds its row in white.
    for (int c = 0; c <= 158; ++c) EXPECT_EQ(Pixel(c, mes[static_cast<std::size_t>(c)]), kWhite) << c;
    EXPECT_NE(Pixel(159, 88), kWhite);
    // Nothing of the old trace is left where the new one does not run.
    EXPECT_NE(Pixel(1, rowOf(1)), kWhite);
}

// With zero seconds per division no column can be computed from the time, so the sweep is skipped
// and the very first point already enters at column 159.
TEST_F(WindowTest, ZeroTimePerDivisionScrollsEveryPoint) {
    Open();  // time base off
    w->CurRotaV1->SetPosition(5);
    // While the dial is off, the seconds per division come from the parameter vector and not from
    // XDt. The lamp message is what carries them into Dt.
    world.parms[KAN_PARAM_DIV_SECONDS] = 0;
    Lamp();
    EXPECT_EQ(world.record->Dt, 0);
    EXPECT_FALSE(w->TosciLED1->IsOn());
    auto& mes = world.record->MesVI;
    Point(1, 1);
    EXPECT_EQ(mes[159], 64);
    Point(-1, 2);
    EXPECT_EQ(mes[158], 64);
    EXPECT_EQ(mes[159], 96);
}

// The dial prepares the new time base in XDt, and the lamp message takes it over into Dt and
// erases the trace in the same step. Until then old points and old scale still belong together on
// the screen.
TEST_F(WindowTest, NewTimeBaseErasesAtTheNextLampMessage) {
    Open();
    OneVoltOneSecond();
    EXPECT_TRUE(w->TosciLED1->IsOn());
    Point(1, 1);
    Point(1, 2);
    ASSERT_EQ(Pixel(1, 64), kWhite);
    w->Temps->SetPosition(4);
    EXPECT_EQ(world.record->Dt, 1);  // the dial changes XDt only
    EXPECT_EQ(Pixel(1, 64), kWhite);
    Lamp();
    EXPECT_EQ(world.record->Dt, 0.5);
    EXPECT_NE(Pixel(1, 64), kWhite);
    // The next point lands at the column of its time in the new base, joined to the pen.
    world.record->Dxt2 = 3.0 / 16;
    w->Handle()->send(w->Handle(), KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0);
    // The column is the time divided by Dt, times 16: 3/16 s at 0.5 s per division is column 6.
    EXPECT_EQ(world.record->MesVI[6], 64);
}

// The erasing depends on a change of Dt, not on the arrival of the message. Otherwise repeated
// lamp messages would wipe a running trace.
TEST_F(WindowTest, LampWithTheSameTimeBaseNeitherErasesNorChanges) {
    Open();
    w->CurRotaV1->SetPosition(5);
    world.parms[KAN_PARAM_DIV_SECONDS] = 2;
    Lamp();
    Point(1, 1);
    Point(1, 2);
    Lamp();
    EXPECT_EQ(world.record->Dt, 2);
    EXPECT_EQ(Pixel(1, 64), kWhite);
}

TEST_F(WindowTest, BadPointsHaveDefinedResults) {
    Open();
    OneVoltOneSecond();
    // Wider than 32 bits: a range error, nothing shown.
    world.record->Dxt2 = 1.0 / 16;
    // The value of a point travels as the 32 bits of a float in the first message parameter. A set
    // bit above those makes it no float at all, and the handler leaves the label and the trace as
    // they were.
    w->Handle()->send(w->Handle(), KAN_WM_POINT, uintptr_t{1} << 32, 0);
    EXPECT_EQ(FromQ(w->Edit1->text()), u"0 V");
    EXPECT_EQ(world.record->MesVI[1], 0);
    // Dy1 = 0: no row can be computed; positive values go to the top edge, negative to row 160.
    world.record->Dy1 = 0;
    Point(2, 1);
    EXPECT_EQ(world.record->MesVI[1], 0);
    Point(-2, 2);
    EXPECT_EQ(world.record->MesVI[2], 160);
    // A negative time has no column on the screen: the handler ends there.
    world.record->Dy1 = 1;
    Point(1, -3);
    EXPECT_EQ(FromQ(w->Tps->text()), u"?:000000");
    // A parameter vector too short while the time base is off: the lamp message ends.
    w->Temps->SetPosition(0);
    world.parms.resize(1);
    Lamp();
    // Dt keeps the 1 s it had, because the handler ended before assigning a new value.
    EXPECT_EQ(world.record->Dt, 1);
}

// A point lets the window's pending input through before the sender goes
// on, and what runs then may destroy the window (a host tearing it down on a
// click). The handler touches nothing of the window after that (the
// sanitizer build would see it), the sender gets 0, and later points get 0
// at once. Sent from the window's own thread and from a run's thread, whose
// point is handled from the window's event queue.
TEST_F(WindowTest, APointWhosePendingInputDestroysTheWindowTouchesItNoMore) {
    // Both ways into the handler are tried on the same record, each with a window of its own.
    for (const bool fromRunThread : {false, true}) {
        SCOPED_TRACE(fromRunThread ? "from a run's thread" : "from the window's thread");
        Open();
        OneVoltOneSecond();
        WindowPort* const handle = w->Handle();
        // The port core is shared, so holding it here keeps Waiting() usable after the window is
        // gone. The handle is taken early for the same reason: w may no longer be used by then.
        const std::shared_ptr<PortCore> core = w->Port();
        const QPointer<TMesure> alive(w);
        bool destroyed = false;
        // The destruction is queued on the application object and not on the window. It runs when
        // the point handler lets events through, that is while the handler is still on the call
        // stack.
        auto destroyWhenInputGoesThrough = [&] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    Dispose(w);
                    destroyed = true;
                },
                Qt::QueuedConnection);
        };
        world.record->Dxt2 = 1.0 / 16;
        // The second pass finds the 64 of the first one in the record, so it is cleared. Otherwise
        // the check below could pass without a point having been drawn.
        world.record->MesVI[1] = 0;
        intptr_t result = -1;
        if (fromRunThread) {
            std::thread sender([&] { result = handle->send(handle, KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0); });
            // The point waits in the window's queue; the destruction is queued behind it.
            while (core->Waiting() == 0) std::this_thread::yield();
            destroyWhenInputGoesThrough();
            while (core->Waiting() != 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The join comes before result is read: it makes the sender's write visible here and
            // shows that the sender was released although the window had gone.
            sender.join();
        } else {
            destroyWhenInputGoesThrough();
            result = handle->send(handle, KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0);
        }
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(alive.isNull());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(world.record->PMesure, nullptr);
        // The point was drawn before the window went.
        EXPECT_EQ(world.record->MesVI[1], 64);
        EXPECT_EQ(handle->send(handle, KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0), 0);
        w = nullptr;
    }
}

// 90000 s is 25 hours, so the hour field must not wrap at 24. At 5 s per division the time lies
// far beyond the last column, and the point enters at column 159 by scrolling.
TEST_F(WindowTest, PointsAfter24HoursAreStillDrawn) {
    Open();
    w->CurRotaV1->SetPosition(5);
    w->Temps->SetPosition(1);  // 5 s per division
    Lamp();
    world.record->Dxt2 = 90000;
    w->Handle()->send(w->Handle(), KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0);
    EXPECT_EQ(world.record->MesVI[159], 64);
    EXPECT_EQ(FromQ(w->Tps->text()), u"25:00:00:000000");
}

// Repaints may be merged, but the canvas must take in each point at once, so that the next paint
// shows the complete trace. The test counts paints during the burst and then compares the shown
// pixels with the canvas.
TEST_F(WindowTest, CoalescedRepaintsStillShowEveryPointByTheNextPaint) {
    Open();
    OneVoltOneSecond();
    // Repaints still pending from the opening are let through first, so that they are not counted
    // with the burst.
    QTest::qWait(60);
    const int interval = TMesure::RepaintInterval();
    TMesure::SetRepaintInterval(300);  // nothing but the first repaint within the burst
    const int paints = w->Image1->PaintCount();
    for (int k = 1; k <= 300; ++k) Point(static_cast<float>(k % 9) - 4, k);  // sweep, then scrolling
    EXPECT_LE(w->Image1->PaintCount() - paints, 1);
    // The interval is a static setting shared by the windows, so it is put back for the tests that
    // follow. The wait after it is longer than the 300 ms a scheduled repaint may still need.
    TMesure::SetRepaintInterval(interval);
    QTest::qWait(400);
    EXPECT_GT(w->Image1->PaintCount(), paints);
    // What the screen shows (the window's backing store) is the whole trace.
    const QImage shown = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = w->Image1->mapTo(w, QPoint(0, 0));
    EXPECT_EQ(shown.copy(QRect(at, QSize(160, 160))), w->Image1->Canvas().Image());
}

// ---------------------------------------------------------------------------
// Run control.

TEST_F(WindowTest, PowerOnAndOffWithTheTimeBaseOff) {
    Open();
    w->T2->setText(QStringLiteral("00:01:30:500000"));
    // A text that power-on has to replace. Without it, the "0 V" below could simply be left from
    // the opening.
    w->Edit1->setText(QStringLiteral("x"));
    QTest::mouseClick(w->AM, Qt::LeftButton);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(w->AM->IsDown());
    EXPECT_EQ(FromQ(w->AM->text()), u"On");
    EXPECT_EQ(w->AM->Colour(), QColor(0, 255, 0));
    EXPECT_TRUE(w->Pause->isEnabled());
    EXPECT_EQ(FromQ(w->Edit1->text()), u"0 V");
    // 00:01:30:500000 is 60 + 30 + 0.5 = 90.5 seconds.
    EXPECT_DOUBLE_EQ(world.record->Dft, 90.5);
    // The record refers to the run weakly and so does not keep it alive. Here the fixture's list
    // holds the run.
    EXPECT_EQ(world.record->PCalMesure.lock(), runs[0]);
    const std::u16string panel = FromQ(w->PanelText(0));
    EXPECT_EQ(panel.rfind(u"Start ", 0), 0u);
    EXPECT_NE(panel.find(u" at time "), std::u16string::npos);
    EXPECT_TRUE(w->PanelText(1).isEmpty());
    ASSERT_EQ(world.host.lines.size(), 1u);
    EXPECT_EQ(world.host.lines[0].first, u"0101;Kantelor.dll;" + panel);
    EXPECT_EQ(world.host.lines[0].second, 3);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    auto plain = world.host.Plain();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].msg, 1026u);
    EXPECT_EQ(plain[0].wparam, 1u);

    // The lamp is lit by hand so that power-off is seen to put it out. The report of a run's end,
    // tested further down, leaves it lit instead.
    w->TosciLED1->SetOn(true);
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_EQ(runs[0]->terminates, 1);
    EXPECT_EQ(FromQ(w->AM->text()), u"Off");
    EXPECT_EQ(w->AM->Colour(), QColor(0, 0, 0));
    EXPECT_FALSE(w->Pause->isEnabled());
    EXPECT_EQ(FromQ(w->PanelText(0)).rfind(u"End ", 0), 0u);
    EXPECT_FALSE(w->TosciLED1->IsOn());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    plain = world.host.Plain();
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].msg, 1026u);
    EXPECT_EQ(plain[1].wparam, 0u);
    EXPECT_EQ(world.host.Lines().size(), 1u);  // power-off writes no line
    // What the stopped run still sends is dropped.
    EXPECT_EQ(runs[0]->link->send(KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0), 0);
    EXPECT_FALSE(runs[0]->link->onWindow([](engine::WindowControls&) {}));
    EXPECT_EQ(FromQ(w->Edit1->text()), u"0 V");
}

// Message 1026 goes to the host just when the time base is off. An end time of all zeros is not an
// end at zero seconds: it sets Dft to 1.0E37, which no measurement reaches.
TEST_F(WindowTest, NoHostMessageWithATimeBaseAndNoEndTimeMeansNoEnd) {
    Open();
    w->Temps->SetPosition(3);
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_EQ(world.record->Dft, 1.0E37);
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_TRUE(world.host.Plain().empty());
}

// Power-off during a pause has to resume the run as well as terminate it, because a run left
// suspended could not go on to its end. That is why resumes counts 2 although Pause was released
// by hand once.
TEST_F(WindowTest, PauseSuspendsResumesAndPowerOffWhilePausedResumes) {
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    QTest::mouseClick(w->Pause, Qt::LeftButton);
    EXPECT_TRUE(w->Pause->IsDown());
    EXPECT_EQ(w->Pause->Colour(), QColor(0, 255, 0));
    EXPECT_EQ(runs[0]->suspends, 1);
    QTest::mouseClick(w->Pause, Qt::LeftButton);
    EXPECT_EQ(w->Pause->Colour(), QColor(0, 0, 0));
    EXPECT_EQ(runs[0]->resumes, 1);
    QTest::mouseClick(w->Pause, Qt::LeftButton);
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_EQ(runs[0]->terminates, 1);
    EXPECT_EQ(runs[0]->resumes, 2);
    EXPECT_FALSE(w->Pause->IsDown());
    EXPECT_EQ(w->Pause->Colour(), QColor(0, 0, 0));
    EXPECT_FALSE(w->Pause->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, ARunThatHasReturnedIsNotActedOn) {
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    std::weak_ptr<FakeRun> gone = runs[0];
    runs.clear();  // the run object is released
    // This also checks that neither the window nor the record owns the run. If one did, the clicks
    // below would act on a live object and prove nothing.
    ASSERT_TRUE(gone.expired());
    QTest::mouseClick(w->Pause, Qt::LeftButton);
    QTest::mouseClick(w->Pause, Qt::LeftButton);
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_FALSE(w->AM->IsDown());
}

// The destruction has to do what power-off does for the run: ask it to terminate and cut its link,
// so that a late call from the run does not reach a window that no longer exists.
TEST_F(WindowTest, DestroyingTheWindowStopsItsRun) {
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    ASSERT_EQ(runs.size(), 1u);
    Dispose(w);  // torn down while switched on, as a closing host does
    w = nullptr;
    EXPECT_EQ(runs[0]->terminates, 1);
    EXPECT_FALSE(runs[0]->link->onWindow([](engine::WindowControls&) {}));
}

TEST_F(WindowTest, RunEndReportSetsTheOffLookAndAnOldRunCannotReachTheNext) {
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    w->TosciLED1->SetOn(true);
    std::u16string caption;
    // The run reaches the window through its link, which hands it the controls and returns true
    // once the function has been called.
    ASSERT_TRUE(runs[0]->link->onWindow([&](engine::WindowControls& c) {
        caption = c.caption();
        c.showRunEnded(u"End of it");
    }));
    EXPECT_EQ(caption, u"Measure layout  Ins3");
    EXPECT_FALSE(w->AM->IsDown());
    EXPECT_EQ(FromQ(w->AM->text()), u"Off");
    EXPECT_FALSE(w->Pause->isEnabled());
    EXPECT_EQ(FromQ(w->PanelText(0)), u"End of it");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w->TosciLED1->IsOn());  // the lamp keeps its state
    // The reported run may still journal through its link until a new run starts.
    EXPECT_TRUE(runs[0]->link->onWindow([](engine::WindowControls&) {}));
    QTest::mouseClick(w->AM, Qt::LeftButton);
    ASSERT_EQ(runs.size(), 2u);
    // Starting the second run cuts the first one's link. A late report would otherwise switch off
    // a run it does not belong to.
    EXPECT_FALSE(runs[0]->link->onWindow([](engine::WindowControls& c) { c.showRunEnded(u"late"); }));
    EXPECT_TRUE(w->AM->IsDown());
    EXPECT_TRUE(runs[1]->link->onWindow([](engine::WindowControls&) {}));
}

TEST_F(WindowTest, AnEndTimeThatIsNoTimeStartsNoRun) {
    Open();
    // The mask would not let this text in, so it is removed. The blank inside a field then reaches
    // the check, which refuses the time instead of reading it as a zero.
    w->T2->setInputMask(QString());
    w->T2->setText(QStringLiteral("00:00: 1:000000"));
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(w->AM->IsDown());
    EXPECT_EQ(FromQ(w->AM->text()), u"Off");
    EXPECT_FALSE(w->Pause->isEnabled());
    EXPECT_EQ(FromQ(w->PanelText(0)), u"! End time 00:00: 1:000000 is not a time");
    // The time is checked before the host is told anything, so there is no run state message to
    // take back.
    EXPECT_TRUE(world.host.messages.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The host has already been told that a run is on when starting it fails. The window must
// therefore send the 0 as well, or the host would go on counting the run as active.
TEST_F(WindowTest, ARunThatCannotStartPutsThePowerBackOff) {
    refuseRuns = true;
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_FALSE(w->AM->IsDown());
    EXPECT_EQ(FromQ(w->AM->text()), u"Off");
    EXPECT_FALSE(w->Pause->isEnabled());
    EXPECT_EQ(FromQ(w->PanelText(0)), u"! The run could not be started");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const auto plain = world.host.Plain();
    ASSERT_EQ(plain.size(), 2u);  // KAN_HOST_RUN_STATE with 1, then with 0
    EXPECT_EQ(plain[1].wparam, 0u);
}

TEST_F(WindowTest, TheEngineItselfStartsARunOrSaysWhyNot) {
    // Without a factory the window uses the engine's own run in place of the fixture's FakeRun.
    TMesure::SetRunFactory(nullptr);
    for (int64_t k = 0; k < world.modules.size(); ++k) world.modules[k].Handle = 0;  // no module serves the circuit
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    // Whatever the engine does with this circuit, the window ends up off or running.
    for (int k = 0; k < 200 && w->AM->IsDown() && !world.record->PCalMesure.expired(); ++k) {
        QTest::qWait(5);
    }
    if (w->AM->IsDown()) QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_FALSE(w->AM->IsDown());
    for (int k = 0; k < 400 && !world.record->PCalMesure.expired(); ++k) QTest::qWait(5);
    // An expired reference shows that the run object has really been released and not merely
    // reported as ended.
    EXPECT_TRUE(world.record->PCalMesure.expired());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------
// Closing, destruction, help, opening elsewhere.

TEST_F(WindowTest, CloseIsRefusedWhilePoweredAndTellsTheHostOtherwise) {
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    QTest::mouseClick(w->AM, Qt::LeftButton);
    world.host.Clear();
    std::weak_ptr<records::TVarDll> record = world.record;
    // The test gives up its own share of the record, so that the weak pointer tells who else still
    // holds it.
    world.record.reset();
    QPointer<TMesure> guard(w);
    EXPECT_TRUE(w->close());
    w = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(world.components[1].RInterdit, 384);
    const auto plain = world.host.Plain();
    // The host's list was cleared after power-off, so this single message comes from closing.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].msg, 1024u);
    EXPECT_EQ(plain[0].wparam, 27u);
    EXPECT_EQ(plain[0].lparam, 1);
    // The window's share is gone; the run that was started keeps its own until it is released.
    EXPECT_FALSE(record.expired());
    runs.clear();
    EXPECT_TRUE(record.expired());
}

struct DestroyCase {
    const char* name;
    std::vector<std::pair<const char16_t*, uint64_t>> table;  // name, handle
    int activateOf;     // entry whose Activate starts at 2
    // One less than the starting 2 when the scan reaches the entry, and still 2 when the scan ends
    // before it.
    int activateAfter;  // its Activate after the destruction
    // Whether the scan met an entry with handle 0 and logged its line.
    bool handleLine;
};

// Each case describes a module table and what the window's destruction does to it.
class DestroyTest : public WindowTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyTest, ScansTheModuleTable) {
    const auto& c = GetParam();
    world.modules.resize(static_cast<int64_t>(c.table.size()));
    for (std::size_t k = 0; k < c.table.size(); ++k) {
        world.modules[static_cast<int64_t>(k)] = TabLibDll{};
        testing::SetName(world.modules[static_cast<int64_t>(k)], c.table[k].first);
        world.modules[static_cast<int64_t>(k)].Handle = c.table[k].second;
    }
    // Set after the loop, because the loop resets each entry and would wipe it.
    world.modules[c.activateOf].Activate = 2;
    Open();
    Dispose(w);
    EXPECT_EQ(world.modules[c.activateOf].Activate, c.activateAfter);
    EXPECT_EQ(world.record->PMesure, nullptr);
    const auto lines = world.host.Lines();
    EXPECT_EQ(lines.size(), c.handleLine ? 1u : 0u);
    if (c.handleLine && !lines.empty()) {
        EXPECT_EQ(lines[0], u"0101;Kantelor.dll;Handle=0, error = 12");
    }
}

// In "Own" the name matches despite its capitals and Activate goes from 2 to 1. In "HoleFirst" the
// zero handle at entry 0 ends the scan, so the own entry behind it keeps its 2. In "ZeroThenOwn"
// the count goes down at entry 2 although entry 0 has the same name.
INSTANTIATE_TEST_SUITE_P(
    Tables, DestroyTest,
    ::testing::Values(DestroyCase{"Own", {{u"torvanel.dll", 1}, {u"KANTELOR.DLL", 2}}, 1, 1, false},
                      DestroyCase{"HoleFirst", {{u"torvanel.dll", 0}, {u"kantelor.dll", 2}}, 1, 2, true},
                      DestroyCase{"ZeroThenOwn", {{u"kantelor.dll", 1}, {u"x.dll", 3}, {u"kantelor.dll", 4}}, 2, 1,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// An own entry that is already at 0 is passed over and not counted below zero. The scan goes on to
// the next entry of that name, here entry 2, which goes from 1 to 0.
TEST_F(WindowTest, ZeroActivateEntryIsSkipped) {
    world.modules.resize(3);
    testing::SetName(world.modules[0], u"kantelor.dll");
    world.modules[0].Handle = 1;
    world.modules[0].Activate = 0;
    testing::SetName(world.modules[2], u"kantelor.dll");
    world.modules[2].Handle = 3;
    world.modules[2].Activate = 1;
    testing::SetName(world.modules[1], u"a.dll");
    world.modules[1].Handle = 2;
    Open();
    Dispose(w);
    EXPECT_EQ(world.modules[0].Activate, 0);
    EXPECT_EQ(world.modules[2].Activate, 0);
}

// The search for help starts at entry 1, so the match at entry 0 is ignored and the message
// carries index 2, the earlier of the two remaining matches.
TEST_F(WindowTest, HelpNamesTheFirstOwnEntryAfterEntryZero) {
    world.modules.resize(4);
    testing::SetName(world.modules[0], u"kantelor.dll");
    testing::SetName(world.modules[1], u"a.dll");
    testing::SetName(world.modules[2], u"Kantelor.DLL");
    testing::SetName(world.modules[3], u"kantelor.dll");
    Open();
    QTest::keyClick(w, Qt::Key_F1);
    auto plain = world.host.Plain();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].msg, 1034u);
    EXPECT_EQ(plain[0].wparam, 0u);
    EXPECT_EQ(plain[0].lparam, 2);
    world.host.Clear();
    testing::SetName(world.modules[2], u"b.dll");
    testing::SetName(world.modules[3], u"c.dll");
    // Just entry 0 still has the name now, and since the search leaves it out, no message is sent.
    w->FormHelp();
    EXPECT_TRUE(world.host.Plain().empty());
}

TEST_F(WindowTest, OpeningOffTheApplicationThreadMakesNoWindow) {
    // Starts as true, so that the false below must come from OpenMesure. The thread is joined
    // before the value is read.
    bool opened = true;
    std::thread([&] { opened = OpenMesure(world.record, 0); }).join();
    EXPECT_FALSE(opened);
    EXPECT_EQ(world.record->PMesure, nullptr);
}

// An index outside the component array is refused before a window exists, so the record's PMesure
// stays null and the caller gets false.
TEST_F(WindowTest, AnUnreachableComponentOpensNoWindow) {
    world.record->IPosDroit = 9;
    EXPECT_FALSE(OpenMesure(world.record, 0));
    EXPECT_EQ(world.record->PMesure, nullptr);
}

// Scales, records and handles belong to one window each. Turning the first window's dial leaves
// the second at its opening 50 V per division, and closing the first does not disturb the second.
TEST_F(WindowTest, SeveralWindowsAtOnce) {
    World other;
    Open();
    ASSERT_TRUE(OpenMesure(other.record, 0));
    TMesure* second = other.record->PMesure;
    ASSERT_NE(second, w);
    w->CurRotaV1->SetPosition(5);
    EXPECT_DOUBLE_EQ(other.record->Dy1, 50);
    EXPECT_NE(w->Handle(), second->Handle());
    // The first window's handle answers 0 once that window is gone; the other still answers.
    WindowPort* firstHandle = w->Handle();
    Dispose(w);
    EXPECT_EQ(firstHandle->send(firstHandle, KAN_WM_LAMP, 0, 0), 0);
    second->Temps->SetPosition(3);
    second->Handle()->send(second->Handle(), KAN_WM_LAMP, 0, 0);
    // Position 3 is 1 s per division, and the lamp message carries it into Dt, which shows that
    // the second window still handles its messages.
    EXPECT_EQ(other.record->Dt, 1);
    Dispose(second);
    // The host port is held globally, so it is set back to this fixture's host before the second
    // World goes out of scope.
    plugin::HwdleHote.store(&world.host.port);
}

}  // namespace
}  // namespace kantelor::window
