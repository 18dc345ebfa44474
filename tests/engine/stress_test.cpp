// SPDX-License-Identifier: GPL-3.0-or-later
// Real measurement windows driven through random sequences of power, pause,
// time base, sensitivity, position and close, with the engine running against
// the quick maths double: no race, no deadlock, every run and record released.
#include "fixture.hpp"

#include "window/controls.hpp"
#include "window/open.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace kantelor::test {
namespace {

using window::RotaryDial;
using window::StayDownButton;

// Aborts the process when the driving loop stops making progress.
class Watchdog {
public:
    // The thread starts watching as soon as it is constructed, so the time before the first Tick
    // counts against the limit too.
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
    // Setting the flag before the join lets Watch leave its loop. It looks at the flag once per 50
    // ms sleep, so destruction can wait about that long.
    ~Watchdog() {
        stop_ = true;
        thread_.join();
    }
    // Relaxed order is enough because Watch only asks whether the number has changed; no other
    // data is handed over through it.
    void Tick() { ticks_.fetch_add(1, std::memory_order_relaxed); }

private:
    // Compares the tick count with the last one seen and restarts the clock on any change. The
    // limit therefore bounds the gap between two ticks, not the length of the test: with 60 s, a
    // drive of several minutes passes as long as it keeps ticking.
    void Watch() {
        uint64_t last = ticks_.load();
        auto since = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const uint64_t now = ticks_.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > limit_) {
                std::fprintf(stderr, "watchdog: no progress for %lld s, deadlock\n",
                             static_cast<long long>(limit_.count()));
                // A driving thread stuck in a lock could never reach a test expectation, so the
                // whole process is ended from here.
                std::abort();
            }
        }
    }
    std::chrono::seconds limit_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> ticks_{0};
    // Declared last so that the limit, the flag and the counter are initialised before the thread
    // that reads them starts.
    std::thread thread_;
};

// One open instrument: its drawing (the host's side) and its window.
struct Instrument {
    std::unique_ptr<Drawing> drawing;
    QWidget* window = nullptr;
    // Weak, so that the tests can see when the record is released without keeping it alive
    // themselves.
    std::weak_ptr<records::TVarDll> record;

    template <class T>
    T* Find(const char* name) const {
        // Gives null when no child has both this object name and this type; the callers use the
        // result unchecked.
        return window->findChild<T*>(QString::fromLatin1(name));
    }
};

class Stress : public EngineTest {
protected:
    // The base set-up comes first, then the script is changed. Rescript follows the change, as it
    // does again in FailedRunsSwitchTheWindowOff.
    void SetUp() override {
        EngineTest::SetUp();
        script.quiet = 1;
        Rescript();
    }

    // Builds the three-branch drawing, opens a window on its record and fills in the instrument.
    // The result is false if opening fails or leaves no window pointer in the record.
    bool Open(Instrument& in) {
        in.drawing = std::make_unique<Drawing>();
        Drawing& d = *in.drawing;
        d.StandardModules(parts);
        d.Module(maths, 0, u"torvanel.dll");
        ThreeBranch(d);
        records::WriteChars(d.comps[0].RTypCompo, u"Ins");
        // 10 ms per division; the 0.625 ms point step that PowerOnRunsToItsEndTime expects is a
        // sixteenth of this.
        d.parms[KAN_PARAM_DIV_SECONDS] = 0.01;
        d.Record();
        // The weak reference and the window pointer must both be taken before the drawing's own
        // reference is reset below.
        in.record = d.record;
        if (!window::OpenMesure(d.record, 0)) return false;
        in.window = reinterpret_cast<QWidget*>(d.record->PMesure);
        // The window holds the record from here on; the host's drawing stays.
        in.drawing->record.reset();
        if (in.window == nullptr) return false;
        // The last field counts microseconds, so this default end time of 0.1 ms lies before the
        // first 0.625 ms point.
        in.Find<QLineEdit>("T2")->setText(QStringLiteral("00:00:00:000100"));
        return true;
    }

    // The window is closed (when switched off) and another one opened in its place.
    void Reopen(Instrument& in, std::vector<std::weak_ptr<records::TVarDll>>& closed) {
        if (in.Find<StayDownButton>("AM")->IsDown()) return;  // closing is refused while on
        in.window->close();
        // Deferred deletions are sent explicitly, because the test runs no exec() loop that would
        // carry them out. The old window is thus handled before its slot is filled again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Saved before Open overwrites the slot, so that Drive can check at the end that this
        // record has expired.
        closed.push_back(in.record);
        garbage_.push_back(std::move(in.drawing));  // the host keeps its arrays alive
        ASSERT_TRUE(Open(in));
    }

    // Opens the windows, applies the random actions, gives each window one last complete run, then
    // closes everything and checks what is left. The seed repeats the sequence of choices, but not
    // the timing between the threads.
    void Drive(int windows, int actions, uint32_t seed) {
        Watchdog dog(std::chrono::seconds(60));
        std::mt19937 rng(seed);
        std::vector<Instrument> open(static_cast<size_t>(windows));
        std::vector<std::weak_ptr<records::TVarDll>> closed;
        for (auto& in : open) ASSERT_TRUE(Open(in));
        // Yields 0 to n - 1, so n must be above zero. The plain remainder keeps the sequence the
        // same with every standard library, which a standard distribution would not promise.
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        for (int a = 0; a < actions; ++a) {
            Instrument& in = open[static_cast<size_t>(pick(windows))];
            // Values 9 to 11 fall to the default, so a quarter of the actions only process events;
            // Pause has two of the twelve values and power one.
            switch (pick(12)) {
                case 0:
                    in.Find<StayDownButton>("AM")->click();
                    break;
                case 1:
                case 2:
                    in.Find<StayDownButton>("Pause")->click();
                    break;
                case 3:
                    in.Find<RotaryDial>("Temps")->SetPosition(pick(27));
                    break;
                case 4:
                    in.Find<RotaryDial>("CurRotaV1")->SetPosition(pick(15));
                    break;
                case 5:
                    in.Find<StayDownButton>("DivW")->click();
                    break;
                case 6:
                    in.Find<RotaryDial>("V50A1")->SetPosition(pick(11));
                    break;
                // Half of the picks set zero, a quarter 0.1 ms and a quarter 5 ms, as the second
                // pick is drawn only when the first is not 0.
                case 7:
                    // A short end time now and then, so that runs also end by themselves.
                    in.Find<QLineEdit>("T2")->setText(pick(2) == 0   ? QStringLiteral("00:00:00:000000")
                                                      : pick(2) == 0 ? QStringLiteral("00:00:00:000100")
                                                                     : QStringLiteral("00:00:00:005000"));
                    break;
                case 8:
                    Reopen(in, closed);
                    break;
                default:
                    for (int p = 0; p < 10; ++p) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                    break;
            }
            // Zero to three passes; with zero, the next action follows before the events already
            // queued have been handled.
            const int pumps = pick(4);
            for (int p = 0; p < pumps; ++p) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            dog.Tick();
        }
        // After the chaos every window still runs to its end time by itself.
        for (auto& in : open) {
            auto* am = in.Find<StayDownButton>("AM");
            // Switching off first gives a known state, so that the click after the new end time
            // always means power on.
            if (am->IsDown()) am->click();
            in.Find<QLineEdit>("T2")->setText(QStringLiteral("00:00:00:000100"));
            am->click();
            // Each window gets 30 s. The loop ticks while it waits, so a run that never ends fails
            // the expectation below instead of setting off the watchdog.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (am->IsDown() && std::chrono::steady_clock::now() < until) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                dog.Tick();
            }
            EXPECT_FALSE(am->IsDown()) << "the last run ended with its report";
        }
        // Everything off and closed; the runs finish and release everything.
        for (auto& in : open) {
            auto* am = in.Find<StayDownButton>("AM");
            // A window that is on refuses to close, so power goes off first.
            if (am->IsDown()) am->click();
            in.window->close();
            closed.push_back(in.record);
            garbage_.push_back(std::move(in.drawing));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Switching off does not mean that the run's object is already gone, so events are
        // processed until the count reaches zero or the time is up.
        while (engine::LiveRuns() > 0 && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            dog.Tick();
        }
        EXPECT_EQ(engine::LiveRuns(), 0) << "every run's object released";
        int starts = 0, reports = 0;
        for (const auto& l : host.Lines()) {
            // Only lines of kind 3 count here: those containing the start message are starts, all
            // others of that kind are reports.
            if (l.kind != 3) continue;
            (l.text.find(plugin::Msg(KAN_MSG_START)) != std::u16string::npos ? starts : reports) += 1;
        }
        std::printf("%d runs started, %d ended by their own report\n", starts, reports);
        // A low floor against a drive that hardly runs anything: of 3000 actions about 250 are
        // power clicks (1 in 12), and more than 75 starts are required.
        EXPECT_GT(starts, actions / 40);
        EXPECT_GT(reports, 0) << "some runs reached their end time";
        for (const auto& r : closed) EXPECT_TRUE(r.expired()) << "every record released";
        // Freed only after the wait for the runs, so the arrays outlive any run that may still
        // read them.
        garbage_.clear();
    }

    std::vector<std::unique_ptr<Drawing>> garbage_;
};

TEST_F(Stress, PowerOnRunsToItsEndTime) {
    Instrument in;
    ASSERT_TRUE(Open(in));
    in.Find<QLineEdit>("T2")->setText(QStringLiteral("00:00:00:001000"));
    auto* am = in.Find<StayDownButton>("AM");
    am->click();
    ASSERT_TRUE(am->IsDown());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for both conditions, since the button coming up and the release of the run's object
    // are separate events.
    while ((am->IsDown() || engine::LiveRuns() > 0) && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_FALSE(am->IsDown()) << "the run's report switched the window off";
    EXPECT_EQ(engine::LiveRuns(), 0);
    // One point (0.625 ms per point; the next, at 1.25 ms, lies beyond the 1 ms end), then the report.
    EXPECT_EQ(in.Find<QLabel>("Tps")->text().toStdString(), "00:00:00:000625");
    const auto reasons = Reasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].substr(reasons[0].find(u':') + 1), u"Time reached");
    in.window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A run that fails puts the real window back into its stopped state, as its
// end time would: power up, pause up and disabled, the end in the status
// bar, the default cursor, the reason and the end line in the host's log.
TEST_F(Stress, FailedRunsSwitchTheWindowOff) {
    // Each row spoils one input after the window is open and before power on, so the fault is met
    // by the run and not by Open.
    struct Row {
        const char* name;
        std::function<void(Drawing&, records::TVarDll&, MathsScript&)> spoil;
        std::u16string reason;
    };
    const Row rows[] = {
        {"no seconds per division", [](Drawing& d, records::TVarDll&, MathsScript&) { d.parms[KAN_PARAM_DIV_SECONDS] = 0; },
         u"! Error time step: seconds per division (run parameter 1) = 0 must be a number above 0"},
        {"a NaN solution",
         [](Drawing&, records::TVarDll&, MathsScript& s) {
             s.quiet = 0;
             s.vmOffset = std::numeric_limits<double>::quiet_NaN();
         },
         u"! Error solution: not a finite number at Ins1"},
        {"a short parameter vector", [](Drawing& d, records::TVarDll&, MathsScript&) { d.parms.resize(12); },
         u"! Error parameter vector: fewer than 20 entries"},
        {"a last index beyond the array", [](Drawing&, records::TVarDll& r, MathsScript&) { r.INbrComposant = 9; },
         u"! Error component index: last index 9 beyond the 3 components"},
    };
    for (const Row& row : rows) {
        host.Clear();
        // Starts from a fresh script, otherwise the NaN offset of one row would carry over into
        // the next.
        script = DefaultScript();
        script.quiet = 1;
        Instrument in;
        ASSERT_TRUE(Open(in));
        // The locked reference lasts only for this call, so the test does not become a lasting
        // owner of the record.
        row.spoil(*in.drawing, *in.record.lock(), script);
        Rescript();
        auto* am = in.Find<StayDownButton>("AM");
        auto* pause = in.Find<StayDownButton>("Pause");
        am->click();
        // Even a run bound to fail leaves the button down at first; it comes up only while the
        // loop below processes events.
        ASSERT_TRUE(am->IsDown()) << row.name;
        EXPECT_NE(QApplication::overrideCursor(), nullptr) << "busy while it runs";
        // The watchdog: a run that has not ended within a second never would.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while ((am->IsDown() || engine::LiveRuns() > 0) && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        EXPECT_FALSE(am->IsDown()) << row.name;
        EXPECT_EQ(am->text(), QStringLiteral("Off")) << row.name;
        EXPECT_FALSE(pause->IsDown()) << row.name;
        EXPECT_FALSE(pause->isEnabled()) << row.name;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << row.name;
        EXPECT_TRUE(in.Find<QLabel>("ErreurPanel0")->text().startsWith(QStringLiteral("End "))) << row.name;
        EXPECT_EQ(in.Find<QLabel>("Tps")->text().toStdString(), "00:00:00:000000") << "no point drawn: " << row.name;
        const auto reasons = Reasons();
        ASSERT_EQ(reasons.size(), 1u) << row.name;
        // Cuts at the first colon only, which ends the prefix. Reasons such as "! Error time step:
        // seconds per division..." contain a colon of their own and stay whole.
        EXPECT_EQ(reasons[0].substr(reasons[0].find(u':') + 1), row.reason) << row.name;
        EXPECT_EQ(LinesOf(u"" KAN_LOG_CODE_MODULE).size(), 2u) << "the start line and the end line: " << row.name;
        in.window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Keeps the drawing until the fixture is destroyed, after its window has been closed.
        garbage_.push_back(std::move(in.drawing));
    }
}

TEST_F(Stress, OneWindow) { Drive(1, 3000, 1); }
// The actions are shared out at random, about 1333 for each window, so runs of different windows
// can overlap.
TEST_F(Stress, ThreeWindows) { Drive(3, 4000, 2); }

}  // namespace
}  // namespace kantelor::test

int main(int argc, char** argv) {
    // Must be set before the application object is built, which is when Qt chooses its platform
    // plugin; the tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
