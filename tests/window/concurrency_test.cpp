// SPDX-License-Identifier: GPL-3.0-or-later
// The window's port under threads: points and calls from other threads while
// the window handles input, and senders blocked while a run is stopped or the
// window is destroyed.
#include "world.hpp"

#include "window/open.hpp"
#include "window/texts.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kantelor::window {
namespace {

using namespace std::chrono_literals;
using testing::Dispose;
using testing::World;

// Drives an open window from several threads and checks that each blocked send or onWindow call
// comes back, with its work done or refused. The test's main thread owns the window, so a request
// from another thread waits until that thread processes events, powers off or destroys the window.
// The fixture installs a factory that hands out a FakeRun, whose link the tests use as a run's
// thread would. Some tests pump events while the senders work; others hold the events back on
// purpose, so that requests are known to be queued before the window acts.
class FakeRun final : public engine::TCalMesure {
public:
    explicit FakeRun(std::shared_ptr<engine::WindowLink> l) : link(std::move(l)) {}
    void Terminate() noexcept override {}
    void Suspend() noexcept override {}
    void Resume() noexcept override {}
    std::shared_ptr<engine::WindowLink> link;
};

// Opens one window per test and keeps the last FakeRun made for it. TearDown also runs when SetUp
// failed, hence its check of w.
class PortThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory captures this fixture, so TearDown must remove it before the fixture dies.
        // The window and the fixture share the run.
        TMesure::SetRunFactory([this](records::TPVDll, std::shared_ptr<engine::WindowLink> link) {
            run = std::make_shared<FakeRun>(std::move(link));
            return std::static_pointer_cast<engine::TCalMesure>(run);
        });
        ASSERT_TRUE(OpenMesure(world.record, 0));
        w = world.record->PMesure;
        // Position 5 is 1 V a division and position 3 is 1 s a division; the lamp message below
        // puts them in force. It is sent from the window's own thread and needs no event loop to
        // be answered.
        w->CurRotaV1->SetPosition(5);
        w->Temps->SetPosition(3);
        w->Handle()->send(w->Handle(), KAN_WM_LAMP, 0, 0);
    }
    void TearDown() override {
        if (w) {
            // Powers off first, so that the window is not disposed of with a run still on.
            if (w->AM->IsDown()) w->AM->click();
            Dispose(w);
        }
        TMesure::SetRunFactory(nullptr);
    }
    // Waits, without handling any event, until n senders are blocked on the port.
    static bool WaitForSenders(const std::shared_ptr<PortCore>& core, int n) {
        // A steady clock keeps the limit right if the system time is changed. On a timeout the
        // caller gets false and the test fails instead of hanging.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (core->Waiting() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Handles events until done is set (or a generous limit passes).
    static void PumpUntil(const std::atomic<bool>& done, const std::function<void(int)>& each = {}) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (int k = 0; !done.load() && std::chrono::steady_clock::now() < until; ++k) {
            // The callback is optional, and an empty std::function would throw if called.
            if (each) each(k);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    World world;
    TMesure* w = nullptr;
    std::shared_ptr<FakeRun> run;
};

TEST_F(PortThreads, PointsFromAnotherThreadWhileTheWindowHandlesClicks) {
    w->AM->click();  // power on with the fake run
    ASSERT_TRUE(run);
    // The sender works on its own share of the link and does not touch the fixture's run member.
    std::shared_ptr<engine::WindowLink> link = run->link;
    records::TVarDll* r = world.record.get();
    constexpr int kPoints = 1500;
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::thread sender([&] {
        for (int k = 1; k <= kPoints; ++k) {
            link->send(KAN_WM_LAMP, 0, 0);
            // The run's own fields, written only while no message is being handled.
            r->Dxt2 = k * 0.0625;
            // The voltage travels as the bits of a float in the message's first parameter. k % 7 -
            // 3 runs through -3 to 3 V.
            link->send(KAN_WM_POINT, std::bit_cast<uint32_t>(static_cast<float>(k % 7) - 3.0f), 0);
            if (k % 100 == 0) {
                std::u16string caption;
                // The caption may be captured by reference because the sender stays blocked until
                // the lambda has run or been refused.
                if (link->onWindow([&](engine::WindowControls& c) { caption = c.caption(); })) {
                    if (!caption.empty()) delivered.fetch_add(1);
                }
            }
        }
        done.store(true);
    });
    // The dials turn while points arrive, so scale changes fall between points at varying moments.
    PumpUntil(done, [&](int k) {
        switch (k % 4) {
            case 0: w->DivW->click(); break;
            case 1: w->CurRotaV1->SetPosition(k % 15); break;
            case 2: w->log1->setChecked(!w->log1->isChecked()); break;
            default: w->V50A1->SetPosition(k % 11); break;
        }
    });
    sender.join();
    ASSERT_TRUE(done.load());
    EXPECT_EQ(delivered.load(), kPoints / 100);
    // The last point is at 1500 * 0.0625 = 93.75 s, so the label must read 00:01:33:750000; a lost
    // last point would leave an earlier time.
    EXPECT_EQ(FromQ(w->Tps->text()), MmSs(kPoints * 0.0625));
    for (int32_t row : world.record->MesVI) {
        EXPECT_GE(row, 0);
        EXPECT_LE(row, 160);
    }
}

TEST_F(PortThreads, DestroyingTheWindowReleasesBlockedSenders) {
    WindowPort* handle = w->Handle();
    // The port's core is shared and outlives the window, so it can still answer the senders and
    // the later calls below.
    const std::shared_ptr<PortCore> core = w->Port();
    auto link = std::make_shared<RunLink>(core);
    std::atomic<int> returned{0};
    std::vector<std::thread> senders;
    // Starting at -1, and called at true, the results show that the calls really returned a
    // refusal.
    intptr_t results[2] = {-1, -1};
    bool called = true;
    senders.emplace_back([&] {
        results[0] = handle->send(handle, KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0);
        returned.fetch_add(1);
    });
    senders.emplace_back([&] {
        results[1] = link->send(KAN_WM_LAMP, 0, 0);
        returned.fetch_add(1);
    });
    senders.emplace_back([&] {
        called = link->onWindow([](engine::WindowControls& c) { c.showRunEnded(u"never"); });
        returned.fetch_add(1);
    });
    // Without this wait the window could be gone before the threads had sent anything, and no
    // blocked sender would be tested.
    ASSERT_TRUE(WaitForSenders(core, 3));
    EXPECT_EQ(returned.load(), 0);
    Dispose(w);  // with the three requests still queued
    for (auto& t : senders) t.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_FALSE(called);
    EXPECT_EQ(world.record->PMesure, nullptr);
    // Later sends from anywhere return at once.
    std::thread([&] {
        EXPECT_EQ(handle->send(handle, KAN_WM_LAMP, 0, 0), 0);
        EXPECT_FALSE(link->onWindow([](engine::WindowControls&) {}));
    }).join();
}

TEST_F(PortThreads, PowerOffReleasesTheRunsBlockedSenderAndDropsItsPoint) {
    w->AM->click();
    ASSERT_TRUE(run);
    std::shared_ptr<engine::WindowLink> link = run->link;
    // One sixteenth of the 1 s division puts the point in column 1. If it were handled, 1 V would
    // be drawn 16 rows above the zero line at row 80, in row 64.
    world.record->Dxt2 = 0.0625;
    intptr_t result = -1;
    std::thread sender([&] { result = link->send(KAN_WM_POINT, std::bit_cast<uint32_t>(1.0f), 0); });
    ASSERT_TRUE(WaitForSenders(w->Port(), 1));
    w->AM->click();  // power off, before the queued point is handled
    sender.join();
    EXPECT_EQ(result, 0);
    // Gives a point still in the queue its chance to be handled, so that the checks below mean
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(FromQ(w->Edit1->text()), u"0 V");  // the queued point was dropped
    EXPECT_EQ(world.record->MesVI[1], 0);
}

TEST_F(PortThreads, SendersRacingADestruction) {
    WindowPort* handle = w->Handle();
    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&] {
            while (!stop.load()) {
                handle->send(handle, KAN_WM_LAMP, 0, 0);
                handled.fetch_add(1);
            }
        });
    }
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Proves that sends were being answered before the window goes.
    EXPECT_GT(handled.load(), 0);
    // The senders are still looping here, and stop is set only afterwards, so sends can fall
    // before, during and after the destruction.
    Dispose(w);
    stop.store(true);
    for (auto& t : senders) t.join();
}

}  // namespace
}  // namespace kantelor::window
