// SPDX-License-Identifier: GPL-3.0-or-later
// The run object's life: TimeText, pause, the hand-over between runs of one
// record, and the ways out of a run that make no report.
#include "fixture.hpp"

#include "engine/status.hpp"

#include <atomic>
#include <thread>

namespace kantelor::test {
namespace {

TEST(TimeText, Table) {
    struct Row {
        double t;
        const char* text;
    };
    for (const Row& r : {Row{0, "00:00:00:000000"}, Row{62.5, "00:01:02:500000"}, Row{1.5, "00:00:01:500000"},
                         Row{0.0000015, "00:00:00:000001"}, Row{59.9999999, "00:00:59:999999"},
                         Row{3661.25, "01:01:01:250000"}, Row{86399.5, "23:59:59:500000"},
                         Row{90000, "25:00:00:000000"}}) {
        EXPECT_EQ(Utf8(engine::TimeText(r.t)), r.text) << r.t;
    }
}

TEST(TimeText, LongFormatHasNoZone) { EXPECT_EQ(Utf8(engine::LongTimeFormat()), "HH:mm:ss"); }

class Lifecycle : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        d.StandardModules(parts);
        ThreeBranch(d);
        d.Record();
    }
    Drawing d;
};

TEST_F(Lifecycle, PauseHoldsThePointsUntilResumed) {
    auto link = std::make_shared<FakeLink>(d.record);
    std::atomic<bool> pauseNow{false};
    link->onPoint = [&](int point) {
        if (point == 4) pauseNow = true;
    };
    std::shared_ptr<engine::TCalMesure> run = engine::TCalMesure::Create(d.record, link);
    while (!pauseNow) std::this_thread::yield();
    run->Suspend();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int held = link->Points();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(link->Points(), held) << "no point while paused";
    run->Resume();
    while (link->Points() < held + 5) std::this_thread::yield();
    run->Suspend();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Power-off while paused: the stop resumes the run, which ends without a report.
    run->Terminate();
    std::weak_ptr<engine::TCalMesure> weak = run;
    run.reset();
    EXPECT_TRUE(WaitReleased(weak, std::chrono::seconds(30)));
    EXPECT_TRUE(link->Ended().empty());
}

TEST_F(Lifecycle, NextRunWaitsForThePreviousOne) {
    // Run 1 is slowed down inside Newton; run 2 is created right after its stop
    // and must not reach its window before run 1 has returned.
    script.onNewton = [](const TBlockPar*, void*) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    Rescript();
    auto link1 = std::make_shared<FakeLink>(d.record);
    std::shared_ptr<engine::TCalMesure> run1 = engine::TCalMesure::Create(d.record, link1);
    d.record->PCalMesure = run1;
    while (link1->Points() < 3) std::this_thread::yield();
    auto* impl1 = dynamic_cast<engine::CalMesure*>(run1.get());
    ASSERT_NE(impl1, nullptr);
    auto done1 = impl1->Completion();
    run1->Terminate();
    link1->Stop();
    run1.reset();

    struct Link2 : FakeLink {
        using FakeLink::FakeLink;
        bool onWindow(const std::function<void(engine::WindowControls&)>& fn) override {
            if (first.exchange(false)) previousDone = done->Done();
            return FakeLink::onWindow(fn);
        }
        std::shared_ptr<engine::RunCompletion> done;
        std::atomic<bool> first{true};
        std::atomic<bool> previousDone{false};
    };
    auto link2 = std::make_shared<Link2>(d.record);
    link2->done = done1;
    d.record->Dft = 0.25;
    const auto before = std::chrono::steady_clock::now();
    std::weak_ptr<engine::TCalMesure> run2 = engine::TCalMesure::Create(d.record, link2);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "Create never waits";
    d.record->PCalMesure = run2;
    ASSERT_TRUE(WaitReleased(run2, std::chrono::seconds(30)));
    EXPECT_TRUE(link2->previousDone);
    EXPECT_EQ(link2->Points(), 2);
    EXPECT_EQ(link2->Ended().size(), 1u);
    EXPECT_TRUE(link1->Ended().empty());
}

TEST_F(Lifecycle, WindowGoneBeforeTheRunBegins) {
    auto link = std::make_shared<FakeLink>(d.record);
    link->Stop();
    EXPECT_TRUE(RunToEnd(d.record, link).finished);
    EXPECT_TRUE(Calls(maths).empty());
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(Lifecycle, ErrorEscapingAPhaseEndsWithTheReport) {
    // A window whose lamp handler throws: the error leaves the screen step.
    struct ThrowingLink : FakeLink {
        using FakeLink::FakeLink;
        intptr_t send(uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
            if (msg == KAN_WM_LAMP) throw records::OverflowError("lamp");
            return FakeLink::send(msg, wparam, lparam);
        }
    };
    auto link = std::make_shared<ThrowingLink>(d.record);
    EXPECT_TRUE(RunToEnd(d.record, link).finished);
    EXPECT_EQ(link->Ended().size(), 1u);
    EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:! Internal error: integer overflow"});
    EXPECT_EQ(LinesOf(u"" KAN_LOG_CODE_MODULE).size(), 1u);
}

TEST_F(Lifecycle, RecordOutlivesItsWindowWhileTheRunEnds) {
    auto link = std::make_shared<FakeLink>(d.record);
    std::weak_ptr<records::TVarDll> record = d.record;
    std::weak_ptr<engine::TCalMesure> run = engine::TCalMesure::Create(d.record, link);
    while (link->Points() < 2) std::this_thread::yield();
    // The window goes away: it stops the run, drops its link and frees its record reference.
    run.lock()->Terminate();
    link->Stop();
    d.record.reset();
    link.reset();
    EXPECT_TRUE(WaitReleased(run, std::chrono::seconds(30)));
    // The run's weak reference expires before its destructor has let go of
    // the record, so give the destructor its moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!record.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(record.expired()) << "the run released the record with itself";
}

}  // namespace
}  // namespace kantelor::test
