// The host's side: messages to its main window and log lines.
#pragma once

#include <kantelor/abi.h>

#include <cstdint>
#include <string_view>

namespace kantelor::outside {

// Line kinds of message 1028.
inline constexpr intptr_t kLogPlain = 0;
inline constexpr intptr_t kLogRunStartEnd = 3;

// Synchronous message to a window; a null port is no window and yields 0.
intptr_t SendTo(WindowPort* port, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Message to the host's main window (HwdleHote).
intptr_t SendHost(uint32_t msg, uintptr_t wparam, intptr_t lparam);

// One log line through 1029 (buffer), copy, 1028 (kind), 1030 (release).
// A line longer than the host's buffer is cut; with no host window nothing is sent.
void HostLog(std::u16string_view line, intptr_t kind = kLogPlain);

// "0101;Kantelor.dll;" + text, the head of the start, end and fixed lines.
void HostLog0101(std::u16string_view text, intptr_t kind = kLogPlain);

}  // namespace kantelor::outside
