// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement window's handle and the links its runs talk through.
//
// A sender on another thread queues its request, posts it to the window and
// waits; the window's thread handles it and wakes the sender. The window's
// thread itself never waits for a sender, so no send can deadlock against it.
// When the window is destroyed, or the run's link is stopped, every waiting
// sender of it wakes and gets 0 at once.
#pragma once

#include "engine/run.hpp"

#include <kantelor/abi.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace kantelor::window {

// What the window's thread does with a request it has been given.
class PortTarget {
public:
    virtual ~PortTarget() = default;
    virtual intptr_t Dispatch(uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
    virtual engine::WindowControls& Controls() = 0;
};

struct LinkState {
    bool stopped = false;  // guarded by the core's mutex
};

struct PortRequest;

class PortCore : public std::enable_shared_from_this<PortCore> {
public:
    // [window thread] window: the QObject that owns the port's receiver.
    static std::shared_ptr<PortCore> Make(QObject* window, PortTarget* target);
    ~PortCore();
    PortCore(const PortCore&) = delete;
    PortCore& operator=(const PortCore&) = delete;

    // The window's handle. Stays readable for the life of the process and
    // answers 0 once its window is gone.
    WindowPort* Handle() const noexcept { return handle_; }

    // [thread-safe] A window message handled on the window's thread; 0 at
    // once when the window is gone or link is stopped.
    intptr_t Send(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                  const std::shared_ptr<LinkState>& link) noexcept;
    // [thread-safe] Runs fn with the window's controls on its thread; false,
    // fn not run, when the window is gone or link is stopped.
    bool Call(const std::function<void(engine::WindowControls&)>& fn,
              const std::shared_ptr<LinkState>& link) noexcept;

    // [window thread] Marks link stopped and wakes its waiting senders.
    void Stop(LinkState& link) noexcept;
    // [window thread] The window is being destroyed: no request is handled
    // from now on and every waiting sender wakes with 0.
    void Detach() noexcept;
    // [window thread] Handles the oldest queued request (one per wake-up event).
    void RunNext() noexcept;

    // Senders waiting now (for tests and benchmarks).
    int Waiting() const;
    bool OnOwnerThread() const noexcept { return std::this_thread::get_id() == owner_; }

private:
    PortCore(PortTarget* target);
    bool Deliver(const std::shared_ptr<PortRequest>& request) noexcept;
    void Run(const std::shared_ptr<PortRequest>& request) noexcept;

    mutable std::mutex mutex_;
    std::condition_variable done_;
    QObject* receiver_ = nullptr;  // guarded by mutex_; null once the window is gone
    std::deque<std::shared_ptr<PortRequest>> queue_;  // guarded by mutex_
    PortTarget* target_;   // guarded by mutex_; null once the window is gone
    int waiting_ = 0;      // guarded by mutex_
    const std::thread::id owner_;
    WindowPort* handle_ = nullptr;
};

// One run's connection to the window. Stopping it drops whatever that run
// still sends, also requests already queued.
class RunLink final : public engine::WindowLink {
public:
    explicit RunLink(std::shared_ptr<PortCore> core)
        : core_(std::move(core)), state_(std::make_shared<LinkState>()) {}
    intptr_t send(uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
        return core_->Send(msg, wparam, lparam, state_);
    }
    bool onWindow(const std::function<void(engine::WindowControls&)>& fn) override {
        return core_->Call(fn, state_);
    }
    void Stop() noexcept { core_->Stop(*state_); }

private:
    std::shared_ptr<PortCore> core_;
    std::shared_ptr<LinkState> state_;
};

}  // namespace kantelor::window
