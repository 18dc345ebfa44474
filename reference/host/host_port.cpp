// SPDX-License-Identifier: GPL-3.0-or-later
#include "host_port.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <cstdio>

namespace host {
namespace {

// The buffer KAN_HOST_LOG_BUFFER asks for holds this many UTF-16 units at least, whatever
// the request says; a request beyond kMaxBuffer is refused (result 0).
constexpr size_t kMinBuffer = KAN_HOST_LOG_UNITS;
// 1,048,576 units, 2 MiB at two bytes each; a request of exactly this size still passes.
constexpr size_t kMaxBuffer = 1u << 20;

// One lock for the output of all ports, taken only after mutex_ is released, so slow output does
// not hold up access to the kept lines.
std::mutex g_stdout;

}  // namespace

HostPort::HostPort(bool echo, QObject *parent) : QObject(parent), echo_(echo) {
    record_.port.send = &HostPort::Send;
    record_.owner = this;
}

HostPort::~HostPort() = default;

// Posted to the port to make the UI thread serve the queue.
static const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::User + 71);

// The port's own thread goes straight to Handle, since waiting for itself would never end. Another
// thread queues a Job, posts an event and sleeps until Drain has filled in the result.
intptr_t HostPort::Send(WindowPort *self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    if (self == nullptr) return 0;
    // Valid only for a pointer obtained from handle(): port is the first field of Record, so both
    // share one address.
    HostPort *host = reinterpret_cast<Record *>(self)->owner;
    if (QThread::currentThread() == host->thread()) return host->Handle(msg, wparam, lparam);
    Job job{msg, wparam, lparam};
    bool direct;
    {
        std::lock_guard<std::mutex> lock(host->queueMutex_);
        // Once shutting down there is no event loop to hand over to; the
        // handler is thread-safe.
        direct = host->closing_;
        // Tested and queued under one lock: a job is either in the queue before closing_ is set,
        // and served by beginShutdown's Drain, or its sender sees closing_ and handles it itself.
        if (!direct) host->queue_.push_back(&job);
    }
    if (direct) return host->Handle(msg, wparam, lparam);
    QCoreApplication::postEvent(host, new QEvent(kDrainEvent));
    std::unique_lock<std::mutex> lock(host->queueMutex_);
    // notify_all wakes every waiting sender, so each checks its own job; the test also covers a
    // job finished before the wait began.
    host->queueDone_.wait(lock, [&] { return job.done; });
    return job.result;
}

void HostPort::customEvent(QEvent *) { Drain(); }

// Empties the whole queue, so one event may serve several jobs and a later event may find nothing
// to do.
void HostPort::Drain() {
    for (;;) {
        Job *job;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        // Handled without the lock, as the signals it emits run slots that may take long or send
        // messages themselves.
        const intptr_t r = Handle(job->msg, job->wparam, job->lparam);
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            job->result = r;
            // Once done is set and the lock released, the sender may return and its stack frame
            // with the job is gone: job must not be touched after this block.
            job->done = true;
        }
        queueDone_.notify_all();
    }
}

// Call it on the port's thread, as Drain handles the waiting jobs on the caller's. The flag is set
// first, so that nothing joins the queue after it has been emptied.
void HostPort::beginShutdown() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        closing_ = true;
    }
    Drain();
}

void HostPort::note(const std::string &text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({0, text});
    }
    if (echo_) {
        std::lock_guard<std::mutex> out(g_stdout);
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }
    // Emitted with no lock held: a slot that calls lines() or lineCount() would otherwise block on
    // mutex_.
    emit logLine(0, QString::fromStdString(text));
}

std::vector<LogLine> HostPort::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

size_t HostPort::lineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

size_t HostPort::openBuffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_.size();
}

// Runs on the port's thread, or on any sender's after beginShutdown, hence the locks around shared
// state. Exceptions end here, as the caller may be module code behind a plain function pointer.
intptr_t HostPort::Handle(uint32_t msg, uintptr_t wparam, intptr_t lparam) noexcept {
    try {
        switch (msg) {
        case KAN_HOST_WINDOW:
            if (wparam == KAN_HOST_WINDOW_WPARAM) emit instrumentWindow(lparam == KAN_HOST_WINDOW_OPENING);
            return 0;
        case KAN_HOST_RUN_STATE:
            emit activity(wparam != 0);
            return 0;
        case KAN_HOST_LOG_BUFFER: {
            // One buffer per request: two runs may be writing lines at once.
            if (wparam > kMaxBuffer) return 0;
            const size_t units = std::max<size_t>(wparam, kMinBuffer);
            std::vector<char16_t> buf(units);  // zero-filled
            // Moving the vector into the map keeps its storage, so the address taken here stays
            // valid until KAN_HOST_LOG_RELEASE erases the entry.
            const auto address = reinterpret_cast<uintptr_t>(buf.data());
            std::lock_guard<std::mutex> lock(mutex_);
            buffers_[address] = std::move(buf);
            return static_cast<intptr_t>(address);
        }
        case KAN_HOST_LOG_TAKE: {
            LogLine line;
            line.kind = static_cast<int>(lparam);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // wparam serves only as a key and is not dereferenced, so an unknown or released
                // address yields 0.
                auto it = buffers_.find(wparam);
                if (it == buffers_.end()) return 0;  // not a buffer of ours
                const char16_t *p = it->second.data();
                const size_t cap = it->second.size();
                // Counts up to the first zero unit, or to the capacity when the sender filled the
                // buffer entirely. The buffer stays open and unchanged, ready for another line.
                size_t n = 0;
                while (n < cap && p[n] != 0) ++n;
                line.text = QString::fromUtf16(p, static_cast<qsizetype>(n)).toStdString();
                lines_.push_back(line);
            }
            if (echo_) {
                std::lock_guard<std::mutex> out(g_stdout);
                std::fprintf(stdout, "%s\n", line.text.c_str());
                std::fflush(stdout);
            }
            emit logLine(line.kind, QString::fromStdString(line.text));
            return 1;
        }
        case KAN_HOST_LOG_RELEASE: {
            std::lock_guard<std::mutex> lock(mutex_);
            buffers_.erase(wparam);
            return 0;
        }
        case KAN_HOST_HELP:
            emit helpRequested(static_cast<int>(lparam));
            return 0;
        default:
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

}  // namespace host
