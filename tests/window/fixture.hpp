// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of the window's offscreen tests: a host world with one open
// instrument window, a run double, and points sent as a run sends them.
#pragma once

#include "world.hpp"

#include "window/open.hpp"
#include "window/texts.hpp"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace kantelor::testing {

inline constexpr QRgb kWhite = 0xFFFFFFFF;

inline std::u16string Text(const QLabel* l) { return window::FromQ(l->text()); }

// A run double: counts what the window asks of it and keeps its link.
class FakeRun final : public engine::TCalMesure {
public:
    FakeRun(records::TPVDll r, std::shared_ptr<engine::WindowLink> l) : record(std::move(r)), link(std::move(l)) {}
    void Terminate() noexcept override { ++terminates; }
    void Suspend() noexcept override { ++suspends; }
    void Resume() noexcept override { ++resumes; }
    records::TPVDll record;  // a run keeps its own share of the record
    std::shared_ptr<engine::WindowLink> link;
    int terminates = 0, suspends = 0, resumes = 0;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        floatToStrCalls.store(0);
        window::TMesure::SetRunFactory([this](records::TPVDll record, std::shared_ptr<engine::WindowLink> link) {
            if (refuseRuns) return std::shared_ptr<engine::TCalMesure>();
            auto run = std::make_shared<FakeRun>(std::move(record), std::move(link));
            runs.push_back(run);
            return std::static_pointer_cast<engine::TCalMesure>(run);
        });
    }
    void TearDown() override {
        if (w) {
            if (w->AM->IsDown()) QTest::mouseClick(w->AM, Qt::LeftButton);
            Dispose(w);
        }
        window::TMesure::SetRunFactory(nullptr);
        runs.clear();
    }
    window::TMesure* Open() {
        EXPECT_TRUE(window::OpenMesure(world.record, 0));
        w = world.record->PMesure;
        return w;
    }
    // A point at screen step k of the time base in force, sent as the run sends it.
    void Point(float v, double k) {
        world.record->Dxt2 = k * world.record->Dt / 16;
        w->Handle()->send(w->Handle(), KAN_WM_POINT, std::bit_cast<uint32_t>(v), 0);
    }
    void Lamp() { w->Handle()->send(w->Handle(), KAN_WM_LAMP, 0, 0); }
    QRgb Pixel(int x, int y) const { return w->Image1->Canvas().Pixel(x, y); }
    // Sets Dy1 = 1 V per division (position 5) and the time base to 1 s (position 3), in force.
    void OneVoltOneSecond() {
        w->CurRotaV1->SetPosition(5);
        w->Temps->SetPosition(3);
        Lamp();
    }

    World world;
    window::TMesure* w = nullptr;
    bool refuseRuns = false;
    std::vector<std::shared_ptr<FakeRun>> runs;
};

}  // namespace kantelor::testing
