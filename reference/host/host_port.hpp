// SPDX-License-Identifier: GPL-3.0-or-later
// The host's main window as the instrument sees it: a WindowPort whose send
// handles the KAN_HOST_* messages synchronously, on
// the user-interface thread, whichever thread sends.
#pragma once

#include <kantelor/abi.h>

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct LogLine {
    int kind = KAN_LOG_KIND_PLAIN;  // lParam of KAN_HOST_LOG_TAKE: KAN_LOG_KIND_RUN for a run's start and end lines
    std::string text;   // UTF-8
};

class HostPort : public QObject {
    Q_OBJECT
public:
    // echo: print every log line on standard output as it arrives.
    explicit HostPort(bool echo, QObject *parent = nullptr);
    ~HostPort() override;

    // The handle given to PElectro (the address of the port record).
    uint64_t handle() { return reinterpret_cast<uint64_t>(&record_.port); }

    // From now on messages from other threads are handled on the sending
    // thread, so that nothing waits for a user-interface thread that no
    // longer runs its event loop. Serves the hand-overs already queued.
    void beginShutdown();

    // A line of the host's own into the log, handled as the instrument's
    // lines are (echoed, kept, signalled); call it on the port's thread.
    void note(const std::string &text);

    std::vector<LogLine> lines() const;
    size_t lineCount() const;
    size_t openBuffers() const;

signals:
    void logLine(int kind, const QString &text);
    void instrumentWindow(bool opened);  // KAN_HOST_WINDOW
    void activity(bool on);              // KAN_HOST_RUN_STATE
    void helpRequested(int entry);       // KAN_HOST_HELP

protected:
    // Only drain events are posted to the port. Their content is not read:
    // Qt hands them over between threads in code the race checker cannot see.
    void customEvent(QEvent *e) override;

private:
    // A message handed over from another thread, waiting on its sender's
    // stack until the UI thread has handled it.
    struct Job {
        uint32_t msg;
        uintptr_t wparam;
        intptr_t lparam;
        intptr_t result = 0;
        bool done = false;
    };
    void Drain();

    struct Record {
        WindowPort port;  // first field: the instrument calls port.send
        HostPort *owner;
    };
    static intptr_t Send(WindowPort *self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
    intptr_t Handle(uint32_t msg, uintptr_t wparam, intptr_t lparam) noexcept;

    Record record_;
    bool echo_;
    mutable std::mutex mutex_;                       // guards everything below
    std::map<uintptr_t, std::vector<char16_t>> buffers_;  // KAN_HOST_LOG_BUFFER's buffers by address
    std::vector<LogLine> lines_;

    // Hand-overs to the UI thread. Rationale: a queue under a standard
    // mutex and condition variable rather than a blocking queued call, so
    // that every hand-off is visible to ThreadSanitizer.
    std::mutex queueMutex_;                          // guards queue_, closing_ and Job::done/result
    std::condition_variable queueDone_;
    std::deque<Job *> queue_;
    bool closing_ = false;
};

}  // namespace host
