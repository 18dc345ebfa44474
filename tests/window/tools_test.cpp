// SPDX-License-Identifier: GPL-3.0-or-later
// What the window offers beyond its front panel, on the offscreen platform: a
// trace that follows its scale, exports, cursors and the pointer readout,
// Measure, the end-time field's text and the hint of a refused close.
#include "fixture.hpp"

#include "window/export.hpp"
#include "window/readings.hpp"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kantelor::window {
namespace {

using testing::Dispose;
using testing::WindowTest;
using testing::World;

QString Hint(const TMesure* w) { return w->Erreur->currentMessage(); }

// ---------------------------------------------------------------------------
// The trace follows its scale.

// A vertical scale as the controls set it.
struct Controls {
    int sensitivity = 5;  // CurRotaV1
    bool div = false;     // DivW
    int position = 5;     // V50A1
    bool log = false;     // log1
};

void Set(TMesure* w, const Controls& c) {
    w->CurRotaV1->SetPosition(c.sensitivity);
    if (w->DivW->IsDown() != c.div) QTest::mouseClick(w->DivW, Qt::LeftButton);
    w->V50A1->SetPosition(c.position);
    w->log1->setChecked(c.log);
}

struct RescaleCase {
    const char* name;
    Controls from, to;
    double amplitude;   // volts of the sine sent
    int points;         // at 1 s per division
    int afterTimeBase;  // then at 0.5 s per division, after a time-base change
    bool running;       // the points come through a run's link
};

// The same points in every window: a sine with an offset, then, when asked,
// more of it after a change of time base.
void Send(TMesure* w, records::TVarDll& r, const RescaleCase& c, engine::WindowLink* link) {
    auto send = [&](uint32_t msg, uintptr_t wparam) {
        if (link != nullptr) {
            link->send(msg, wparam, 0);
        } else {
            w->Handle()->send(w->Handle(), msg, wparam, 0);
        }
    };
    auto point = [&](double t) {
        r.Dxt2 = t;
        const auto v = static_cast<float>(c.amplitude * (0.3 + std::sin(2 * M_PI * t / 2.3)));
        send(KAN_WM_POINT, std::bit_cast<uint32_t>(v));
    };
    w->Temps->SetPosition(3);
    send(KAN_WM_LAMP, 0);
    for (int k = 1; k <= c.points; ++k) point(k / 16.0);
    if (c.afterTimeBase == 0) return;
    // A slower time base: the trace goes on from the middle of an erased
    // screen, joined to where the pen was.
    w->Temps->SetPosition(2);
    send(KAN_WM_LAMP, 0);
    for (int k = 1; k <= c.afterTimeBase; ++k) point(c.points / 16.0 + k * 2.0 / 16);
}

class RescaleTest : public WindowTest, public ::testing::WithParamInterface<RescaleCase> {};

TEST_P(RescaleTest, RedrawsTheKeptPointsAsIfDrawnAtTheNewScale) {
    const RescaleCase& c = GetParam();
    Open();
    Set(w, c.from);
    if (c.running) QTest::mouseClick(w->AM, Qt::LeftButton);
    Send(w, *world.record, c, c.running ? runs.at(0)->link.get() : nullptr);
    const QImage before = w->Image1->Canvas().Image();
    Set(w, c.to);

    World other;
    ASSERT_TRUE(OpenMesure(other.record, 0));
    TMesure* fresh = other.record->PMesure;
    Set(fresh, c.to);
    Send(fresh, *other.record, c, nullptr);
    EXPECT_NE(w->Image1->Canvas().Image(), before);
    EXPECT_EQ(w->Image1->Canvas().Image(), fresh->Image1->Canvas().Image());
    EXPECT_EQ(world.record->MesVI, other.record->MesVI);
    Dispose(fresh);
    plugin::HwdleHote.store(&world.host.port);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, RescaleTest,
    ::testing::Values(RescaleCase{"Sensitivity", {5}, {4}, 1.5, 100, 0, false},
                      RescaleCase{"SensitivityWhileScrolling", {5}, {6}, 1.5, 300, 0, false},
                      RescaleCase{"Position", {5}, {5, false, 7}, 1.5, 100, 0, false},
                      RescaleCase{"Div", {5}, {5, true}, 2e-5, 100, 0, false},
                      RescaleCase{"LogOn", {5}, {5, false, 5, true}, 30, 100, 0, false},
                      RescaleCase{"LogOff", {5, false, 5, true}, {5}, 1.5, 100, 0, false},
                      RescaleCase{"AfterATimeBaseChange", {5}, {3, false, 3}, 1.5, 100, 50, false},
                      RescaleCase{"AllAtOnceWhileARunIsOn", {5}, {3, false, 2, true}, 1.5, 200, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ResetWithTheDialAtTheCentreRedrawsToo) {
    Open();
    OneVoltOneSecond();
    world.record->Ipos1 = 40;  // a zero line the dial does not show
    for (int k = 1; k <= 50; ++k) Point(1, k);
    ASSERT_EQ(world.record->MesVI[20], 104);
    QTest::mouseClick(w->Reset, Qt::LeftButton);
    EXPECT_EQ(world.record->MesVI[20], 64);
    EXPECT_EQ(Pixel(20, 64), testing::kWhite);
    EXPECT_NE(Pixel(20, 104), testing::kWhite);
}

// ---------------------------------------------------------------------------
// Exports.

// Lines of a text file.
std::vector<std::string> Lines(const QString& path) {
    QFile f(path);
    std::vector<std::string> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) out.push_back(line.toStdString());
    return out;
}

class ExportTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The instrument's pin 0 on pin 1 of R1, its pin 1 on a component the host does not have.
        AComposant& r1 = world.components[0];
        records::WriteChars(r1.RTypCompo, u"R");
        r1.RComposant = 7;
        r1.RangCompo = 1;
        world.Instrument().RBorne[0] = TBorne{0, 0, 7, 1, 1, 0};
        world.Instrument().RBorne[1] = TBorne{0, 0, 99, 4, 0, 0};
    }
    void TearDown() override {
        TMesure::SetFileChooser(nullptr);
        WindowTest::TearDown();
    }
    QTemporaryDir dir;
};

TEST_F(ExportTest, CsvHoldsEveryPointOfTheRunAtFullPrecision) {
    Open();
    OneVoltOneSecond();
    w->log1->setChecked(true);  // what is drawn is compressed; what is saved is what came
    const float values[] = {1.0f / 3, -2.5e-7f, 123456.78f, 0.0f, 1e30f, -7.125f, 1.17549435e-38f};
    std::vector<TracePoint> sent;
    for (int k = 1; k <= 200; ++k) {  // a sweep, then scrolling
        const float v = values[k % 7] * (1 + static_cast<float>(k) / 1024);
        Point(v, k);
        sent.push_back({world.record->Dxt2, v});
    }
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    EXPECT_TRUE(w->SaveTraceCsv(path).isEmpty());
    EXPECT_EQ(Hint(w), QStringLiteral("Saved 200 points to ") + path);
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), sent.size() + 2);
    EXPECT_EQ(lines[0],
              "# Measure layout  Ins3, probe Ins3: pin 0 on R1 pin 1, pin 1 on an unknown component, 200 points");
    EXPECT_EQ(lines[1], "time (s),value (V)");
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const std::string& line = lines[k + 2];
        const auto comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        EXPECT_EQ(std::strtod(line.substr(0, comma).c_str(), nullptr), sent[k].t) << line;
        EXPECT_EQ(std::bit_cast<uint32_t>(std::strtof(line.substr(comma + 1).c_str(), nullptr)),
                  std::bit_cast<uint32_t>(sent[k].v))
            << line;
    }
    // A new run starts a new record.
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_EQ(w->RunTrace().size(), 0u);
}

struct FailureCase {
    const char* name;
    bool points;
    std::function<QString(const QTemporaryDir&)> path;
    const char* why;  // part of the reason
};

class ExportFailureTest : public ExportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExportFailureTest, SaysWhyAndLeavesWhatWasThere) {
    const FailureCase& c = GetParam();
    Open();
    OneVoltOneSecond();
    if (c.points) Point(1, 1);
    const QString path = c.path(dir);
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString why = w->SaveTraceCsv(path);
    EXPECT_TRUE(why.contains(QLatin1String(c.why), Qt::CaseInsensitive)) << why.toStdString();
    EXPECT_EQ(Hint(w), QStringLiteral("! Cannot save %1: %2").arg(path, why));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(QFileInfo(path).isFile());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExportFailureTest,
    ::testing::Values(
        FailureCase{"NoPoints", false, [](const QTemporaryDir& d) { return d.filePath(QStringLiteral("a.csv")); },
                    "no points"},
        FailureCase{"NoSuchFolder", true,
                    [](const QTemporaryDir& d) { return d.filePath(QStringLiteral("missing/a.csv")); }, ""},
        FailureCase{"AFolderInTheWay", true, [](const QTemporaryDir& d) { return d.path(); }, ""},
        FailureCase{"NoName", true, [](const QTemporaryDir&) { return QString(); }, "no file name"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file-size limit (or a full disk) cuts a write short: the file is not
// taken for written, and what stood under its name stays.
TEST(ExportWrite, AWriteCutShortReplacesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("points.csv"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString why = kantelor::window::WriteWhole(path, QByteArray(64 * 1024, 'x'));
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
    EXPECT_TRUE(why.contains(QLatin1String("could be written"))) << why.toStdString();
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old\n"));
}

// What stands under the name stays what it was: a device gets the bytes
// in place (a rename would leave a regular file where /dev/null was), a
// pipe is refused rather than holding the window until someone reads it.
TEST(ExportWrite, ADeviceIsWrittenInPlaceAndAPipeRefused) {
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("null"));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const bool haveDevice = mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    auto kind = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0u;
    };
    EXPECT_EQ(kantelor::window::WriteWhole(pipe, "t,v\n"), QStringLiteral("not a regular file or a device"));
    EXPECT_EQ(kantelor::window::WritePng(pipe, QImage(4, 4, QImage::Format_RGB32)),
              QStringLiteral("not a regular file or a device"));
    EXPECT_EQ(kind(pipe), static_cast<unsigned>(S_IFIFO));
    if (!haveDevice) GTEST_SKIP() << "mknod not permitted here: the device case needs root";
    EXPECT_EQ(kantelor::window::WriteWhole(device, QByteArray(10000, 'x')), QString());
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    EXPECT_EQ(kantelor::window::WritePng(device, picture), QString());
    EXPECT_EQ(kind(device), static_cast<unsigned>(S_IFCHR));
}

TEST_F(ExportTest, PicturesOfTheScreenAndTheWindow) {
    Open();
    OneVoltOneSecond();
    for (int k = 1; k <= 100; ++k) Point(static_cast<float>(std::sin(k / 8.0)), k);
    w->PlaceCursor(0, QPoint(40, 30));
    w->PlaceCursor(1, QPoint(120, 100));
    const QString screen = dir.filePath(QStringLiteral("screen.png"));
    EXPECT_TRUE(w->SaveScreenPng(screen).isEmpty());
    EXPECT_EQ(Hint(w), QStringLiteral("Saved the screen to ") + screen);
    const QImage shown(screen);
    ASSERT_EQ(shown.size(), QSize(160, 160));
    EXPECT_EQ(shown.text(QStringLiteral("Title")), QStringLiteral("Measure layout  Ins3"));
    EXPECT_EQ(shown.text(QStringLiteral("Description")),
              QStringLiteral("probe Ins3: pin 0 on R1 pin 1, pin 1 on an unknown component"));
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              w->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32));
    // The cursors are on the picture as shown, not on the trace's own.
    int yellow = 0, aqua = 0;
    for (int k = 0; k < 160; ++k) {
        yellow += (shown.pixel(40, k) & 0xFFFFFF) == 0xFFFF00;
        aqua += (shown.pixel(k, 100) & 0xFFFFFF) == 0x00FFFF;
    }
    EXPECT_GT(yellow, 40);
    EXPECT_GT(aqua, 40);
    for (int k = 0; k < 160; ++k) EXPECT_NE(w->Image1->Canvas().Pixel(40, k) & 0xFFFFFF, 0xFFFF00u);
    const QString window = dir.filePath(QStringLiteral("window.png"));
    EXPECT_TRUE(w->SaveWindowPng(window).isEmpty());
    EXPECT_EQ(QImage(window).size(), QSize(370, 246));
    EXPECT_FALSE(w->SaveWindowPng(dir.filePath(QStringLiteral("missing/w.png"))).isEmpty());

    w->CopyScreen();
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
              shown.convertToFormat(QImage::Format_RGB32));
}

TEST_F(ExportTest, TheShortcutsAskForAFileNamedAfterTheComponent) {
    Open();
    OneVoltOneSecond();
    Point(1, 1);
    QStringList titles, suggested;
    QString answer = dir.filePath(QStringLiteral("first.csv"));
    TMesure::SetFileChooser([&](QWidget* parent, const QString& title, const QString& name, const QString&) {
        EXPECT_EQ(parent, w);
        titles << title;
        suggested << name;
        return answer;
    });
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The file is asked for once the event loop has the shortcut behind it.
    QTest::keyClick(w, Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(Lines(answer).size(), 3u);
    answer = dir.filePath(QStringLiteral("screen.png"));
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(QImage(answer).size(), QSize(160, 160));
    answer = dir.filePath(QStringLiteral("window.png"));
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(QImage(answer).size(), QSize(370, 246));
    // A cancelled choice saves nothing and says nothing.
    const QString hint = Hint(w);
    answer.clear();
    w->Tools().SaveCsvAction->trigger();
    QTRY_COMPARE(titles.size(), 4);
    EXPECT_EQ(Hint(w), hint);
    EXPECT_EQ(titles[0], QStringLiteral("Save the run's points as CSV"));
    EXPECT_EQ(titles[1], QStringLiteral("Save the screen as PNG"));
    EXPECT_EQ(suggested[0], QDir::current().filePath(QStringLiteral("Ins3.csv")));
    // Later suggestions are where the last file went.
    EXPECT_EQ(suggested[1], dir.filePath(QStringLiteral("Ins3-screen.png")));
    EXPECT_EQ(suggested[2], dir.filePath(QStringLiteral("Ins3-window.png")));
}

// A window opened in place of another (a host loading the circuit again)
// takes over its picture at its own scale, and keeps it until switched on.
TEST_F(WindowTest, AnotherWindowTakesOverThePictureUntilSwitchedOn) {
    Open();
    OneVoltOneSecond();
    for (int k = 1; k <= 100; ++k) Point(static_cast<float>(2 * std::sin(k / 8.0)), k);
    World second;
    ASSERT_TRUE(window::OpenMesure(second.record, 0));
    TMesure* v = second.record->PMesure;
    v->CurRotaV1->SetPosition(4);  // 2 V per division
    EXPECT_FALSE(v->AdoptPicture(nullptr));
    EXPECT_FALSE(v->AdoptPicture(v));
    QWidget plain;
    EXPECT_FALSE(v->AdoptPicture(&plain));
    ASSERT_TRUE(v->AdoptPicture(w));
    EXPECT_EQ(v->RunTrace().size(), 100u);
    // The plot's run passes as the reference "previous run", once: the first
    // window leaves nothing behind for a later one.
    ASSERT_EQ(v->Plot().References().size(), 1u);
    EXPECT_EQ(v->Plot().References()[0].name, u"previous run");
    EXPECT_EQ(v->Plot().References()[0].points->size(), 100u);
    EXPECT_TRUE(w->Plot().Run().empty());
    EXPECT_EQ(v->Trace().ShownPoints().size(), w->Trace().ShownPoints().size());
    EXPECT_EQ(v->Tps->text(), w->Tps->text());
    // Drawn at the new window's scale: half the height of the first's.
    int columns = 0;
    for (int x = 0; x < 160; ++x) {
        bool any = false;
        for (int y = 0; y < 160; ++y) any = any || v->Image1->Canvas().Pixel(x, y) == testing::kWhite;
        columns += any;
        if (x >= 1 && x <= 100) {
            EXPECT_NEAR(second.record->MesVI[x] - 80, (world.record->MesVI[x] - 80) / 2.0, 1) << "column " << x;
        }
    }
    EXPECT_GE(columns, 100);
    // The cursors and exports of the new window read the picture taken over.
    v->PlaceCursor(0, QPoint(16, 0));
    ASSERT_TRUE(v->Tools().CursorValue(0).has_value());
    EXPECT_FLOAT_EQ(static_cast<float>(*v->Tools().CursorValue(0)), static_cast<float>(2 * std::sin(16 / 8.0)));
    // Switched on, it starts afresh.
    QTest::mouseClick(v->AM, Qt::LeftButton);
    EXPECT_EQ(v->RunTrace().size(), 0u);
    EXPECT_TRUE(v->Trace().ShownPoints().empty());
    EXPECT_FALSE(v->AdoptPicture(w)) << "a window that is on keeps its own";
    QTest::mouseClick(v->AM, Qt::LeftButton);
    Dispose(v);
}

// ---------------------------------------------------------------------------
// Cursors, the pointer readout and Measure.

TEST_F(WindowTest, CursorsShowTheirDifferencesAndEscClearsThem) {
    Open();
    OneVoltOneSecond();
    for (int k = 1; k <= 100; ++k) Point(0, k);
    // Each cursor stands on its column's time and on the trace there (the
    // zero line), not on the pixel clicked.
    QTest::mouseClick(w->Image1, Qt::LeftButton, {}, QPoint(20, 64));
    EXPECT_EQ(w->Image1->CursorMark(0), QPoint(20, 80));
    EXPECT_EQ(Hint(w), QStringLiteral("cursor t 1.250 s   V 0 V"));
    QTest::mouseClick(w->Image1, Qt::LeftButton, Qt::ShiftModifier, QPoint(52, 96));
    EXPECT_EQ(w->Image1->CursorMark(1), QPoint(52, 80));
    const QString cursors = QString::fromUtf16(u"\u0394t 2.000 s   \u0394V 0 V   1/\u0394t 500.0 mHz");
    EXPECT_EQ(Hint(w), cursors);
    // Moving over the screen keeps the differences while both cursors are set.
    QTest::mouseMove(w->Image1, QPoint(40, 48));
    EXPECT_EQ(Hint(w), cursors);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->Image1->CursorMark(0).has_value());
    EXPECT_FALSE(w->Image1->CursorMark(1).has_value());
    // The pointer's own readout reads the height under it.
    EXPECT_EQ(Hint(w), QStringLiteral("t 2.500 s   V 2.000 V"));
    // Past the last point the time goes on at the time base's step.
    QTest::mouseMove(w->Image1, QPoint(150, 80));
    EXPECT_EQ(Hint(w), QStringLiteral("t 9.375 s   V 0 V"));
    // The readout follows the scale.
    w->CurRotaV1->SetPosition(4);
    EXPECT_EQ(Hint(w), QStringLiteral("t 9.375 s   V 0 V"));
    QTest::mouseMove(w->Image1, QPoint(150, 72));
    EXPECT_EQ(Hint(w), QStringLiteral("t 9.375 s   V 1.000 V"));
    // A cursor past the trace has a time but no value; it keeps the row clicked.
    QTest::mouseClick(w->Image1, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_EQ(w->Image1->CursorMark(0), QPoint(150, 30));
    EXPECT_EQ(Hint(w), QStringLiteral("cursor t 9.375 s   V -"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w->Image1, &leave);
    EXPECT_EQ(Hint(w), QStringLiteral("cursor t 9.375 s   V -"));
    w->ClearCursors();
    QApplication::sendEvent(w->Image1, &leave);
    EXPECT_TRUE(Hint(w).isEmpty());
}

// A cursor reads the trace's value at its time whatever the scale: the
// sensitivity, the position of the zero line and the log scale move its mark
// with the trace, never its readout.
struct CursorScaleCase {
    const char* name;
    Controls at;  // the scale the cursors are placed at
    Controls now;  // the scale they are read at afterwards
};

class CursorScaleTest : public WindowTest, public ::testing::WithParamInterface<CursorScaleCase> {};

TEST_P(CursorScaleTest, CursorsReadTheTraceAtTheirTimes) {
    const CursorScaleCase& c = GetParam();
    Open();
    OneVoltOneSecond();
    // A sine of 5 V: 4 s per period, 8 columns per second.
    const auto value = [](int k) { return static_cast<float>(5 * std::sin(2 * M_PI * k / 64.0)); };
    Set(w, c.at);
    for (int k = 1; k <= 150; ++k) Point(value(k), k);
    // A peak and a trough half a period apart, clicked off the trace.
    w->PlaceCursor(0, QPoint(16, 5));
    w->PlaceCursor(1, QPoint(48, 150));
    Set(w, c.now);
    ASSERT_TRUE(w->Tools().CursorValue(0).has_value());
    ASSERT_TRUE(w->Tools().CursorValue(1).has_value());
    EXPECT_FLOAT_EQ(static_cast<float>(*w->Tools().CursorValue(0)), value(16));
    EXPECT_FLOAT_EQ(static_cast<float>(*w->Tools().CursorValue(1)), value(48));
    EXPECT_EQ(w->CursorReadout(),
              QString::fromUtf16(u"\u0394t 2.000 s   \u0394V -10.00 V   1/\u0394t 500.0 mHz"));
    // The marks cross the trace as drawn now.
    for (int k = 0; k < 2; ++k) {
        const std::optional<QPoint> mark = w->Image1->CursorMark(k);
        ASSERT_TRUE(mark.has_value());
        EXPECT_EQ(mark->x(), k == 0 ? 16 : 48);
        EXPECT_EQ(mark->y(), std::clamp(w->Trace().Strokes().empty() ? -1 : world.record->MesVI[mark->x()], 0, 159));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, CursorScaleTest,
    ::testing::Values(CursorScaleCase{"Linear", {5, false, 5, false}, {5, false, 5, false}},
                      CursorScaleCase{"SensitivityDoubled", {5, false, 5, false}, {4, false, 5, false}},
                      CursorScaleCase{"PlacedAtAnotherSensitivity", {7, false, 5, false}, {5, false, 5, false}},
                      CursorScaleCase{"ZeroLineMoved", {5, false, 5, false}, {5, false, 8, false}},
                      CursorScaleCase{"Log", {5, false, 5, false}, {5, false, 5, true}},
                      CursorScaleCase{"PlacedOnTheLogScale", {7, false, 5, true}, {5, false, 5, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// A cursor stays on its time while the trace scrolls: its mark moves left
// with the point it stands on, and leaves the screen with it.
TEST_F(WindowTest, CursorsMoveWithTheTraceAsItScrolls) {
    Open();
    OneVoltOneSecond();
    for (int k = 1; k <= 159; ++k) Point(static_cast<float>(k) / 40, k);
    w->PlaceCursor(0, QPoint(100, 10));
    EXPECT_EQ(w->Image1->CursorMark(0)->x(), 100);
    for (int k = 160; k <= 169; ++k) Point(static_cast<float>(k) / 40, k);
    ASSERT_TRUE(w->Image1->CursorMark(0).has_value());
    EXPECT_EQ(w->Image1->CursorMark(0)->x(), 90);
    EXPECT_FLOAT_EQ(static_cast<float>(*w->Tools().CursorValue(0)), 100.0f / 40);
    for (int k = 170; k <= 280; ++k) Point(static_cast<float>(k) / 40, k);
    EXPECT_FALSE(w->Image1->CursorMark(0).has_value());
    EXPECT_FALSE(w->Tools().CursorValue(0).has_value());
    EXPECT_EQ(w->Tools().CursorTime(0), 100.0 / 16);
}

struct SineCase {
    const char* name;
    double hertz, amplitude, offset;
    int timeBase, sensitivity;  // dial positions
    int points;
};

class SineTest : public WindowTest, public ::testing::WithParamInterface<SineCase> {};

TEST_P(SineTest, MeasureReadsFrequencyAndRmsOfTheScreen) {
    const SineCase& c = GetParam();
    Open();
    w->CurRotaV1->SetPosition(c.sensitivity);
    w->Temps->SetPosition(c.timeBase);
    Lamp();
    for (int k = 1; k <= c.points; ++k) {
        const double t = k * world.record->Dt / 16;
        Point(static_cast<float>(c.offset + c.amplitude * std::sin(2 * M_PI * c.hertz * t)), k);
    }
    const Readings r = w->Measurements();
    EXPECT_EQ(r.points, std::min(c.points, 160));
    ASSERT_TRUE(r.frequency.has_value());
    EXPECT_NEAR(*r.frequency, c.hertz, 0.005 * c.hertz);
    const double rms = std::sqrt(c.offset * c.offset + c.amplitude * c.amplitude / 2);
    EXPECT_NEAR(r.rms, rms, 0.005 * rms);
    EXPECT_NEAR(r.mean, c.offset, 0.01 * c.amplitude);
    EXPECT_NEAR(r.max, c.offset + c.amplitude, 0.01 * c.amplitude);
    EXPECT_NEAR(r.min, c.offset - c.amplitude, 0.01 * c.amplitude);
    EXPECT_NEAR(r.peakToPeak, 2 * c.amplitude, 0.02 * c.amplitude);

    w->Tools().MeasureAction->trigger();
    ASSERT_NE(w->MeasureBox(), nullptr);
    EXPECT_TRUE(w->MeasureBox()->isVisible());
    EXPECT_FALSE(w->MeasureBox()->isModal());
    EXPECT_EQ(w->MeasureBox()->windowTitle(), QStringLiteral("Measures Ins3"));
    EXPECT_TRUE(w->MeasureBoxText().contains(ToQ(u"Frequency: " + Engineering(*r.frequency, u"Hz"))))
        << w->MeasureBoxText().toStdString();
    EXPECT_TRUE(w->MeasureBoxText().contains(ToQ(u"RMS: " + Engineering(r.rms, u"V"))));
}

INSTANTIATE_TEST_SUITE_P(Sines, SineTest,
                         ::testing::Values(SineCase{"Kilohertz", 1000, 1, 0, 14, 5, 300},
                                           SineCase{"A440WithOffset", 440, 2, 0.5, 12, 4, 159},
                                           SineCase{"Mains", 50, 325, 0, 10, 0, 159},
                                           SineCase{"AudioScrolling", 3300, 0.4, -0.2, 15, 6, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, MeasureKeepsItsWindowUpToDateInTheWindowsLanguage) {
    plugin::NumLgDll.store(12);
    Open();
    OneVoltOneSecond();
    w->Tools().MeasureAction->trigger();
    EXPECT_EQ(w->MeasureBox()->windowTitle(), QStringLiteral("Mesures Ins3"));
    EXPECT_EQ(w->MeasureBoxText(), QStringLiteral("No points on the screen"));
    for (int k = 1; k <= 10; ++k) Point(2, k);
    QTest::qWait(400);
    EXPECT_TRUE(w->MeasureBoxText().startsWith(QStringLiteral("Minimum: 2.000 V"))) << w->MeasureBoxText().toStdString();
}

// ---------------------------------------------------------------------------
// The end-time field and the refused close.

struct EndTimeCase {
    const char* name;
    std::function<void(QLineEdit*)> edit;
    const char* shown;
};

class EndTimeTest : public WindowTest, public ::testing::WithParamInterface<EndTimeCase> {};

TEST_P(EndTimeTest, TheFieldsTextIsWhatItShows) {
    const EndTimeCase& c = GetParam();
    Open();
    w->T2->setFocus();
    c.edit(w->T2);
    EXPECT_EQ(w->T2->displayText().toStdString(), c.shown);
    EXPECT_EQ(w->T2->text().toStdString(), c.shown);
    EXPECT_EQ(w->EndTimeText(), FromQ(QString::fromLatin1(c.shown)));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EndTimeTest,
    ::testing::Values(EndTimeCase{"AsOpened", [](QLineEdit*) {}, "00:00:00:000000"},
                      EndTimeCase{"Cleared", [](QLineEdit* e) { e->clear(); }, "00:00:00:000000"},
                      EndTimeCase{"Typed",
                                  [](QLineEdit* e) {
                                      e->home(false);
                                      QTest::keyClicks(e, QStringLiteral("0001305"));
                                  },
                                  "00:01:30:500000"},
                      EndTimeCase{"Backspaced",
                                  [](QLineEdit* e) {
                                      e->setText(QStringLiteral("12:34:56:789012"));
                                      QTest::keyClick(e, Qt::Key_Backspace);
                                      QTest::keyClick(e, Qt::Key_Backspace);
                                  },
                                  "12:34:56:789000"},
                      EndTimeCase{"SpacesAndLettersIgnored",
                                  [](QLineEdit* e) {
                                      e->home(false);
                                      QTest::keyClicks(e, QStringLiteral("1 x2"));
                                  },
                                  "12:00:00:000000"},
                      EndTimeCase{"SelectedAndRetyped",
                                  [](QLineEdit* e) {
                                      e->setText(QStringLiteral("99:99:99:999999"));
                                      e->selectAll();
                                      QTest::keyClicks(e, QStringLiteral("12"));
                                  },
                                  "12:00:00:000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ARefusedCloseSaysThatTheRunMustBeSwitchedOff) {
    Open();
    QTest::mouseClick(w->AM, Qt::LeftButton);
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Hint(w), QStringLiteral("The run is on: switch the power off before closing the window"));
    EXPECT_TRUE(w->isVisible());
}

}  // namespace
}  // namespace kantelor::window
