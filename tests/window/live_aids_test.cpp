// SPDX-License-Identifier: GPL-3.0-or-later
// The live screen's aids: Auto-set through the dials, the trigger's sweeps
// (Normal holds a sine still, Auto sweeps without crossings, Single keeps
// its sweep), the mark beyond the screen, and every point kept whatever is
// drawn.
#include "fixture.hpp"

#include "window/live_aids.hpp"
#include "window/plot_tools.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

using kantelor::testing::WindowTest;
using kantelor::window::LiveAids;
using Mode = LiveAids::Mode;

class LiveAidsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        kantelor::window::PlotTools::ForgetClosedRuns();
    }
    void Power() { QTest::mouseClick(w->AM, Qt::LeftButton); }
    std::array<int32_t, 160> Rows() const { return world.record->MesVI; }
    // Where the drawn trace first goes up through row `row` after column 1,
    // in fractional columns.
    static std::optional<double> Crossing(const std::array<int32_t, 160>& mes, int row) {
        for (int c = 2; c < 160; ++c) {
            if (mes[c - 1] > row && mes[c] <= row) {
                return c - 1 + static_cast<double>(mes[c - 1] - row) / (mes[c - 1] - mes[c]);
            }
        }
        return std::nullopt;
    }
};

TEST_F(LiveAidsTest, NormalHoldsASinesSweepsWithinAPixel) {
    Open();
    OneVoltOneSecond();
    Power();
    w->Aids().SetTrigger({Mode::Normal, LiveAids::Edge::Rising, 0.5});
    // 3 V amplitude, 37.3 points a period: the samples fall elsewhere each period.
    const double period = 37.3;
    std::vector<std::array<int32_t, 160>> sweeps;
    auto state = w->Aids().State();
    for (int k = 1; k < 4000; ++k) {
        Point(static_cast<float>(3 * std::sin(2 * std::numbers::pi * k / period)), k);
        const auto now = w->Aids().State();
        if (state == LiveAids::Sweep::Sweeping && now != LiveAids::Sweep::Sweeping) sweeps.push_back(Rows());
        state = now;
    }
    ASSERT_GE(sweeps.size(), 10u);
    // Level 0.5 V at 1 V a division, the zero line at row 80: row 72.
    const auto first = Crossing(sweeps[0], 72);
    ASSERT_TRUE(first.has_value());
    for (std::size_t s = 1; s < sweeps.size(); ++s) {
        const auto x = Crossing(sweeps[s], 72);
        ASSERT_TRUE(x.has_value()) << s;
        EXPECT_NEAR(*x, *first, 1.0) << "sweep " << s;
        // Each column within a pixel of a column's move of the first sweep.
        for (int c = 2; c < 158; ++c) {
            const int slope = std::max(std::abs(sweeps[0][c + 1] - sweeps[0][c]), std::abs(sweeps[0][c] - sweeps[0][c - 1]));
            EXPECT_LE(std::abs(sweeps[s][c] - sweeps[0][c]), slope + 1) << "sweep " << s << " column " << c;
        }
    }
    // Every point kept, drawn or not.
    EXPECT_EQ(w->RunTrace().size(), 3999u);
    EXPECT_EQ(w->Plot().Run().size(), 3999u);
}

TEST_F(LiveAidsTest, AutoSweepsWithoutCrossingsAndNormalWaits) {
    struct Case {
        Mode mode;
        bool sweeps;
    } cases[] = {{Mode::Auto, true}, {Mode::Normal, false}};
    for (const Case& c : cases) {
        Open();
        OneVoltOneSecond();
        Power();
        w->Aids().SetTrigger({c.mode, LiveAids::Edge::Rising, 2.0});
        // Flat, under the level: a sweep after each screen width of waiting.
        for (int k = 1; k < 700; ++k) Point(1.0f, k);
        EXPECT_EQ(w->Aids().Sweeps() >= 2, c.sweeps) << static_cast<int>(c.mode);
        Power();
        kantelor::testing::Dispose(w);
    }
}

TEST_F(LiveAidsTest, SingleKeepsItsSweepUntilRearmed) {
    Open();
    OneVoltOneSecond();
    Power();
    w->Aids().SetTrigger({Mode::Single, LiveAids::Edge::Falling, 0});
    int k = 1;
    for (; k < 400; ++k) Point(static_cast<float>(2 * std::sin(k * 0.2)), k);
    ASSERT_EQ(w->Aids().State(), LiveAids::Sweep::Held);
    EXPECT_EQ(w->Aids().Sweeps(), 1);
    const auto kept = Rows();
    const QImage picture = w->Image1->grab().toImage();
    for (; k < 800; ++k) Point(static_cast<float>(3 * std::cos(k * 0.05)), k);
    EXPECT_EQ(Rows(), kept);
    EXPECT_EQ(w->Image1->grab().toImage(), picture);
    EXPECT_EQ(w->Plot().Run().size(), 799u);
    w->findChild<QAction*>(QStringLiteral("RearmTrigger"))->trigger();
    for (; k < 1000; ++k) Point(static_cast<float>(3 * std::cos(k * 0.05)), k);
    EXPECT_EQ(w->Aids().Sweeps(), 2);
    EXPECT_NE(Rows(), kept);
}

TEST_F(LiveAidsTest, AutoSetTurnsTheDialsSoThatTheTraceFits) {
    Open();
    OneVoltOneSecond();
    Power();
    // 2 V ± 0.3 V at 1 V a division: a flat line on the screen.
    for (int k = 1; k < 160; ++k) Point(static_cast<float>(2 + 0.3 * std::sin(k * 0.3)), k);
    w->findChild<QAction*>(QStringLiteral("AutoSet"))->trigger();
    EXPECT_EQ(w->CurRotaV1->Position(), 6);  // 0.5 V
    EXPECT_EQ(w->V50A1->Position(), 1);
    EXPECT_DOUBLE_EQ(world.record->Dy1, 0.5);
    EXPECT_EQ(world.record->Ipos1, 16);
    int lo = 160, hi = 0;
    for (int c = 1; c < 160; ++c) {
        lo = std::min(lo, Rows()[c]);
        hi = std::max(hi, Rows()[c]);
    }
    EXPECT_GE(lo, 8);
    EXPECT_LE(hi, 152);
    EXPECT_GT(hi - lo, 16);  // more than a division tall now
    // A second Auto-set finds nothing to change.
    EXPECT_NE(w->Aids().AutoSet().indexOf(QStringLiteral("500.0 mV")), -1);
    w->log1->setChecked(true);
    EXPECT_NE(w->Aids().AutoSet().indexOf(QStringLiteral("linear")), -1);
}

TEST_F(LiveAidsTest, TheMarkBeyondTheScreenIsOptInAndSaysTheValue) {
    Open();
    OneVoltOneSecond();
    Power();
    Point(10.0f, 1);
    EXPECT_FALSE(w->Aids().MarksBeyond());  // off by default
    w->Aids().BeyondAction->setChecked(true);
    Point(10.0f, 2);
    EXPECT_TRUE(w->Aids().MarksBeyond());
    EXPECT_NE(w->Aids().BeyondText().indexOf(QStringLiteral("above")), -1);
    EXPECT_NE(w->Aids().BeyondText().indexOf(QStringLiteral("10.00 V")), -1);
    Point(-7.5f, 3);
    EXPECT_NE(w->Aids().BeyondText().indexOf(QStringLiteral("below")), -1);
    Point(1.0f, 4);
    EXPECT_FALSE(w->Aids().MarksBeyond());
}

TEST_F(LiveAidsTest, TheTriggerBoxTakesItsLevelTypedOrFromTheFirstCursor) {
    Open();
    OneVoltOneSecond();
    w->Aids().ShowTriggerBox();
    QDialog* box = w->Aids().TriggerBox();
    ASSERT_NE(box, nullptr);
    auto* mode = box->findChild<QComboBox*>(QStringLiteral("TriggerMode"));
    auto* level = box->findChild<QLineEdit*>(QStringLiteral("TriggerLevel"));
    auto* fromCursor = box->findChild<QPushButton*>(QStringLiteral("TriggerFromCursor"));
    ASSERT_TRUE(mode && level && fromCursor);
    EXPECT_FALSE(w->Aids().TriggerOn());  // off until asked for
    mode->setCurrentIndex(2);
    EXPECT_EQ(w->Aids().TriggerSettings().mode, Mode::Normal);
    level->setText(QStringLiteral("-250 mV"));
    emit level->editingFinished();
    EXPECT_DOUBLE_EQ(w->Aids().TriggerSettings().level, -0.25);
    level->setText(QStringLiteral("high"));
    emit level->editingFinished();
    EXPECT_DOUBLE_EQ(w->Aids().TriggerSettings().level, -0.25);  // kept, and said why
    EXPECT_NE(box->findChild<QLabel*>(QStringLiteral("TriggerState"))->text().indexOf(QStringLiteral("not a level")), -1);
    // The first cursor two divisions above the zero line (row 80): 2 V.
    w->PlaceCursor(0, QPoint(40, 48));
    fromCursor->click();
    EXPECT_DOUBLE_EQ(w->Aids().TriggerSettings().level, 2.0);
    EXPECT_EQ(level->text(), QStringLiteral("2.000 V"));
    mode->setCurrentIndex(0);
    EXPECT_FALSE(w->Aids().TriggerOn());
}

TEST(LiveAidsLevel, TypedLevels) {
    struct Case {
        const char* text;
        std::optional<double> v;
    } cases[] = {{"1.5", 1.5}, {"-20m", -0.02}, {"250 mV", 0.25}, {"3u", 3e-6}, {"2kV", 2000}, {"x", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases) {
        const auto v = kantelor::window::ReadLevel(QString::fromUtf8(c.text));
        ASSERT_EQ(v.has_value(), c.v.has_value()) << c.text;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.v) << c.text;
        }
    }
}

}  // namespace
