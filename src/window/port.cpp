// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/port.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <chrono>
#include <vector>

namespace kantelor::window {

struct PortRequest {
    uint32_t msg = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
    std::function<void(engine::WindowControls&)> fn;  // set for a call on the controls
    std::shared_ptr<LinkState> link;
    enum class State { Queued, Running, Done, Abandoned } state = State::Queued;  // guarded by the core's mutex
    intptr_t result = 0;
    // Set with state Done, for a sender that looks before it sleeps.
    std::atomic<bool> done{false};
};

namespace {

constexpr int kSpinMicros = 100;

// The handle record: the send routine first, as every window handle has it,
// then the way back to the core.
struct PortRecord {
    WindowPort port;
    std::weak_ptr<PortCore> core;  // written once before the handle is given out
};

intptr_t SendThroughHandle(WindowPort* self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    if (self == nullptr) return 0;
    const std::shared_ptr<PortCore> core = reinterpret_cast<PortRecord*>(self)->core.lock();
    if (!core) return 0;
    return core->Send(msg, wparam, lparam, nullptr);
}

// [window thread] Serves the request's message or call; 0 when it throws.
intptr_t Serve(PortTarget& target, const PortRequest& request) noexcept {
    try {
        if (request.fn) {
            request.fn(target.Controls());
            return 1;
        }
        return target.Dispatch(request.msg, request.wparam, request.lparam);
    } catch (...) {
        return 0;
    }
}

// Handles stay readable after their window is gone, so that a late sender
// gets 0 instead of reading freed memory. One small record per window opened.
PortRecord* NewRecord() {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<PortRecord>> records;
    std::lock_guard lock(mutex);
    records.push_back(std::make_unique<PortRecord>());
    records.back()->port.send = &SendThroughHandle;
    return records.back().get();
}

QEvent::Type WakeEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Receives one bare wake-up event per queued request. The event carries
// nothing and is never read here: what it stands for is taken from the
// queue under the core's lock, so that the hand-over is ordered by that
// lock alone.
class PortReceiver final : public QObject {
public:
    PortReceiver(QObject* parent, std::weak_ptr<PortCore> core) : QObject(parent), core_(std::move(core)) {}

protected:
    void customEvent(QEvent*) override {
        if (const auto core = core_.lock()) core->RunNext();
    }

private:
    std::weak_ptr<PortCore> core_;
};

}  // namespace

PortCore::PortCore(PortTarget* target) : target_(target), owner_(std::this_thread::get_id()) {}

PortCore::~PortCore() = default;

std::shared_ptr<PortCore> PortCore::Make(QObject* window, PortTarget* target) {
    std::shared_ptr<PortCore> core(new PortCore(target));
    core->receiver_ = new PortReceiver(window, core);
    PortRecord* record = NewRecord();
    record->core = core;
    core->handle_ = &record->port;
    return core;
}

void PortCore::Stop(LinkState& link) noexcept {
    {
        std::lock_guard lock(mutex_);
        link.stopped = true;
    }
    done_.notify_all();
}

void PortCore::Detach() noexcept {
    {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
        target_ = nullptr;
        queue_.clear();
    }
    done_.notify_all();
}

void PortCore::RunNext() noexcept {
    std::shared_ptr<PortRequest> request;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        request = std::move(queue_.front());
        queue_.pop_front();
    }
    Run(request);
}

int PortCore::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool PortCore::Deliver(const std::shared_ptr<PortRequest>& request) noexcept {
    using State = PortRequest::State;
    const LinkState* link = request->link.get();
    if (OnOwnerThread()) {
        PortTarget* target;
        {
            std::lock_guard lock(mutex_);
            if (target_ == nullptr || (link != nullptr && link->stopped)) return false;
            target = target_;
        }
        request->result = Serve(*target, *request);
        return true;
    }
    std::unique_lock lock(mutex_);
    if (receiver_ == nullptr || (link != nullptr && link->stopped)) return false;
    try {
        queue_.push_back(request);
        // Posted under the lock: the window cannot be detached and destroyed in between.
        QCoreApplication::postEvent(receiver_, new QEvent(WakeEvent()));
    } catch (...) {
        if (!queue_.empty() && queue_.back() == request) queue_.pop_back();
        return false;
    }
    ++waiting_;
    // Most messages are answered within microseconds; a short look before
    // sleeping spares the sender the wake-up that would follow.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
    while (!request->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
    // A call on the controls that has started is waited for: it runs on the
    // sender's own data and never re-enters the event loop. A message handler
    // may (it lets pending events through), and is left to finish alone.
    auto released = [&] {
        if (request->state == State::Done) return true;
        const bool cut = receiver_ == nullptr || (link != nullptr && link->stopped);
        return cut && !(request->fn && request->state == State::Running);
    };
    done_.wait(lock, released);
    --waiting_;
    if (request->state == State::Done) return true;
    request->state = State::Abandoned;
    return false;
}

void PortCore::Run(const std::shared_ptr<PortRequest>& request) noexcept {
    using State = PortRequest::State;
    PortTarget* target;
    {
        std::lock_guard lock(mutex_);
        if (request->state != State::Queued) return;
        const bool stopped = request->link != nullptr && request->link->stopped;
        if (target_ == nullptr || stopped) {
            request->state = State::Abandoned;
            target = nullptr;
        } else {
            request->state = State::Running;
            target = target_;
        }
    }
    if (target == nullptr) {
        done_.notify_all();
        return;
    }
    // Keeps the core alive even if the handler destroys the window.
    const std::shared_ptr<PortCore> self = shared_from_this();
    const intptr_t result = Serve(*target, *request);
    {
        std::lock_guard lock(mutex_);
        if (request->state == State::Running) {
            request->result = result;
            request->state = State::Done;
            request->done.store(true, std::memory_order_release);
        }
    }
    done_.notify_all();
}

intptr_t PortCore::Send(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                        const std::shared_ptr<LinkState>& link) noexcept {
    try {
        auto request = std::make_shared<PortRequest>();
        request->msg = msg;
        request->wparam = wparam;
        request->lparam = lparam;
        request->link = link;
        return Deliver(request) ? request->result : 0;
    } catch (...) {
        return 0;
    }
}

bool PortCore::Call(const std::function<void(engine::WindowControls&)>& fn,
                    const std::shared_ptr<LinkState>& link) noexcept {
    try {
        if (!fn) return false;
        auto request = std::make_shared<PortRequest>();
        request->fn = fn;
        request->link = link;
        return Deliver(request);
    } catch (...) {
        return false;
    }
}

}  // namespace kantelor::window
