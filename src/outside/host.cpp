// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/host.hpp"

#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <string>

namespace kantelor::outside {

namespace {
constexpr int32_t kHostBufferUnits = KAN_HOST_LOG_UNITS;
}

// A port without a send function also yields 0, so a caller cannot tell that from a window
// answering 0.
intptr_t SendTo(WindowPort* port, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    if (port == nullptr || port->send == nullptr) return 0;
    return port->send(port, msg, wparam, lparam);
}

intptr_t SendHost(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    return SendTo(plugin::HwdleHote.load(), msg, wparam, lparam);
}

void HostLog(std::u16string_view line, intptr_t kind) {
    // Loaded once, so the buffer request, take and release all reach the same window even if
    // HwdleHote changes meanwhile.
    WindowPort* host = plugin::HwdleHote.load();
    if (host == nullptr) return;
    const intptr_t address = SendTo(host, KAN_HOST_LOG_BUFFER, kHostBufferUnits, 0);
    // A host that gives no buffer gets neither the take nor the release: there is nothing to hand back.
    if (address == 0) return;
    auto* buffer = reinterpret_cast<char16_t*>(address);
    // The limit is the same unit count the host was asked for above.
    records::CopyToBuffer(buffer, kHostBufferUnits, line);
    SendTo(host, KAN_HOST_LOG_TAKE, static_cast<uintptr_t>(address), kind);
    SendTo(host, KAN_HOST_LOG_RELEASE, static_cast<uintptr_t>(address), 0);
}

void HostLog0101(std::u16string_view text, intptr_t kind) {
    // This local string outlives the view passed on, because HostLog copies the text before it
    // returns.
    std::u16string line = kModuleLineHead;
    line += text;
    HostLog(line, kind);
}

}  // namespace kantelor::outside
