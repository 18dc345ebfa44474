// SPDX-License-Identifier: GPL-3.0-or-later
// A host main window that records every message it is sent and lends a log
// buffer on KAN_HOST_LOG_BUFFER, as a host does.
#pragma once

#include <kantelor/abi.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kantelor::testing {

struct HostMessage {
    uint32_t msg;
    uintptr_t wparam;
    intptr_t lparam;
    std::u16string text;  // for KAN_HOST_LOG_TAKE: the buffer's text when it arrived
    bool operator==(const HostMessage&) const = default;
};

struct FakeHost {
    // The handle is the address of this record: the send routine, then the
    // fake's own field, as a window record may carry.
    struct Port {
        WindowPort port;
        FakeHost* owner;
    } port{{&FakeHost::Send}, this};
    std::vector<char16_t> buffer = std::vector<char16_t>(KAN_HOST_LOG_UNITS, u'#');
    bool giveBuffer = true;  // false: KAN_HOST_LOG_BUFFER yields 0

    std::vector<HostMessage> messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    uint64_t handle() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&port.port)); }
    WindowPort* window() { return &port.port; }
    intptr_t bufferAddress() { return reinterpret_cast<intptr_t>(buffer.data()); }

private:
    static intptr_t Send(WindowPort* self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        auto* host = reinterpret_cast<Port*>(self)->owner;
        HostMessage m{msg, wparam, lparam, {}};
        intptr_t result = 0;
        if (msg == KAN_HOST_LOG_BUFFER) {
            result = host->giveBuffer ? host->bufferAddress() : 0;
        } else if (msg == KAN_HOST_LOG_TAKE && wparam != 0) {
            const auto* text = reinterpret_cast<const char16_t*>(wparam);
            std::size_t n = 0;
            while (n < host->buffer.size() && text[n] != 0) ++n;
            m.text.assign(text, n);
        }
        std::lock_guard<std::mutex> lock(host->mutex_);
        host->messages_.push_back(m);
        return result;
    }

    mutable std::mutex mutex_;
    std::vector<HostMessage> messages_;
};

}  // namespace kantelor::testing
