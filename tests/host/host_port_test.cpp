// SPDX-License-Identifier: GPL-3.0-or-later
// The host's main-window port: the three-step log line from many threads at
// once, each request with a buffer of its own, handled on the UI thread; the
// other messages; and a shutdown that never leaves a sender waiting.
#include "host_port.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

// Plays the instrument's side of the port by calling the send function of the WindowPort behind
// handle(). A log line takes three messages in order: 1029 asks for a buffer, 1028 hands over the
// filled buffer with the line's kind, and 1030 gives it back. Worker threads send while the test's
// own thread runs the Qt event loop through Port::Serve. The outcome is then read from lines(),
// lineCount() and openBuffers(), or from the port's signals.
intptr_t Send(HostPort &p, uint32_t msg, uintptr_t w, intptr_t l) {
    auto *port = reinterpret_cast<WindowPort *>(p.handle());
    return port->send(port, msg, w, l);
}

// One log line as the instrument writes it.
bool WriteLine(HostPort &p, const std::u16string &text, intptr_t kind) {
    const intptr_t buf = Send(p, 1029, 10000, 0);
    // A 0 instead of an address means no buffer was given: nothing is written and the caller does
    // not count the line.
    if (buf == 0) return false;
    auto *units = reinterpret_cast<char16_t *>(buf);
    // The buffer holds 10000 units and the last is kept for the 0, so a text of 12000 characters
    // is cut to 9999.
    const size_t n = std::min<size_t>(text.size(), 9999);
    for (size_t i = 0; i < n; ++i) units[i] = text[i];
    units[n] = 0;
    Send(p, 1028, static_cast<uintptr_t>(buf), kind);
    Send(p, 1030, static_cast<uintptr_t>(buf), 0);
    return true;
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string U16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

class Port : public ::testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv, so they are static and outlive this
    // function. A process may have only one application object, hence the test for an existing
    // one.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "host_port_test";
        static char *argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) app_ = new QCoreApplication(argc, argv);
    }
    // Runs the UI thread's event loop until done() or ms.
    template <class Done>
    static bool Serve(Done done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        // done() is asked before the clock, and each round handles events for about 10 ms at most,
        // so a change made by another thread is soon noticed.
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    static QCoreApplication *app_;
};
QCoreApplication *Port::app_ = nullptr;

TEST_F(Port, LinesFromManyThreadsArriveWholeAndInOrderOnTheUiThread) {
    HostPort port(false);
    std::atomic<int> offThread{0};
    // A direct connection runs the handler in whichever thread emits. A queued one would move it
    // to the port's thread and hide an emission from a worker.
    QObject::connect(&port, &HostPort::logLine, &port, [&](int, const QString &) {
        if (QThread::currentThread() != port.thread()) ++offThread;
    }, Qt::DirectConnection);
    constexpr int kThreads = 6, kLines = 150;
    std::atomic<int> done{0};
    std::set<intptr_t> live;
    std::mutex liveMutex;
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // Hold two buffers at once sometimes: they must differ.
                const intptr_t a = Send(port, 1029, 10000, 0);
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    // insert fails if the address is already in the set, that is, if another
                    // thread still holds the same buffer.
                    if (!live.insert(a).second) shared = true;
                }
                const std::string text = "0132;Kantelor.dll;thread " + std::to_string(t) + " line " + std::to_string(i);
                auto *u = reinterpret_cast<char16_t *>(a);
                const std::u16string w = U16(text);
                std::copy(w.begin(), w.end(), u);
                u[w.size()] = 0;
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    // The address leaves the set before 1030 is sent: once given back, the buffer
                    // may go to another thread at once, which would look like sharing.
                    live.erase(a);
                }
                Send(port, 1028, static_cast<uintptr_t>(a), i % 2 ? 3 : 0);
                Send(port, 1030, static_cast<uintptr_t>(a), 0);
            }
            ++done;
        });
    // Serve comes before the joins, because this thread must run the event loop while the workers
    // send.
    ASSERT_TRUE(Serve([&] { return done == kThreads; }));
    for (auto &th : threads) th.join();

    EXPECT_FALSE(shared);
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(port.openBuffers(), 0u);
    const auto lines = port.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // Lines of different threads may interleave freely, but each thread's own numbers must run 0,
    // 1, 2 and so on; a new map entry starts at 0.
    std::map<int, int> next;
    for (const auto &l : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.text.c_str(), "0132;Kantelor.dll;thread %d line %d", &t, &i), 2) << l.text;
        EXPECT_EQ(i, next[t]++) << "thread " << t;
        EXPECT_EQ(l.kind, i % 2 ? 3 : 0);
    }
}

TEST_F(Port, BufferLimitsAndStrangeAddresses) {
    HostPort port(false);
    // A line filling the whole buffer: 9999 characters and the 0.
    ASSERT_TRUE(WriteLine(port, std::u16string(12000, u'x'), 0));
    ASSERT_EQ(port.lineCount(), 1u);
    EXPECT_EQ(port.lines()[0].text.size(), 9999u);
    // A buffer with no 0 in it is read to its end, not beyond.
    const intptr_t b = Send(port, 1029, 10000, 0);
    std::fill_n(reinterpret_cast<char16_t *>(b), 10000, u'y');
    Send(port, 1028, static_cast<uintptr_t>(b), 0);
    Send(port, 1030, static_cast<uintptr_t>(b), 0);
    EXPECT_EQ(port.lines()[1].text.size(), 10000u);
    // A request larger than the host gives is refused; unknown addresses are
    // passed over.
    EXPECT_EQ(Send(port, 1029, (1u << 20) + 1, 0), 0);
    EXPECT_EQ(Send(port, 1028, 0x1234, 0), 0);
    Send(port, 1030, 0x1234, 0);
    // Only the two real lines count: the 1028 with an address never given out added none.
    EXPECT_EQ(port.lineCount(), 2u);
    EXPECT_EQ(port.openBuffers(), 0u);
    EXPECT_EQ(Send(port, 9999, 1, 2), 0);
}

TEST_F(Port, InstrumentMessagesBecomeSignals) {
    HostPort port(false);
    std::vector<std::string> seen;
    // These handlers have no receiver object and the messages come from this thread, so they run
    // inside Send and need no Serve.
    QObject::connect(&port, &HostPort::instrumentWindow, [&](bool o) { seen.push_back(o ? "opened" : "closed"); });
    QObject::connect(&port, &HostPort::activity, [&](bool on) { seen.push_back(on ? "on" : "off"); });
    QObject::connect(&port, &HostPort::helpRequested, [&](int e) { seen.push_back("help " + std::to_string(e)); });
    // For 1024 the last argument tells opening (0) from closing (1); for 1026 it is the first, 1
    // for on and 0 for off.
    Send(port, 1024, 27, 0);
    Send(port, 1026, 1, 0);
    Send(port, 1026, 0, 0);
    Send(port, 1034, 0, 2);
    Send(port, 1024, 27, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"opened", "on", "off", "help 2", "closed"}));
}

TEST_F(Port, ShutdownLeavesNoSenderWaiting) {
    HostPort port(false);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                if (WriteLine(port, u"0101;Kantelor.dll;late line", 0)) ++sent;
            }
        });
    ASSERT_TRUE(Serve([&] { return sent > 200; }));
    // The UI thread stops serving its loop: senders must go on by themselves.
    port.beginShutdown();
    // Counted after the shutdown began, so the next 200 lines must get through with no event loop
    // running; only lines that were given a buffer count.
    const int before = sent;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent < before + 200 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    // The workers loop until stop is set, so it must precede the joins. Each one finishes its
    // current line, 1030 included, which is why no buffer may remain open.
    stop = true;
    for (auto &th : threads) th.join();
    EXPECT_GE(sent, before + 200);
    EXPECT_EQ(port.openBuffers(), 0u);
}

}  // namespace
}  // namespace host
