// SPDX-License-Identifier: GPL-3.0-or-later
// The host's side: messages to its main window and log lines.
#pragma once

#include <kantelor/abi.h>

#include <cstdint>
#include <string_view>

namespace kantelor::outside {

// Line kinds of KAN_HOST_LOG_TAKE.
inline constexpr intptr_t kLogPlain = KAN_LOG_KIND_PLAIN;
inline constexpr intptr_t kLogRunStartEnd = KAN_LOG_KIND_RUN;

// Heads of the two kinds of log line: code, module name, each followed by ";".
inline constexpr char16_t kModuleLineHead[] = u"" KAN_LOG_CODE_MODULE ";" KAN_LOG_SOURCE ";";
inline constexpr char16_t kJournalLineHead[] = u"" KAN_LOG_CODE_JOURNAL ";" KAN_LOG_SOURCE ";";

// Synchronous message to a window; a null port is no window and yields 0.
intptr_t SendTo(WindowPort* port, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Message to the host's main window (HwdleHote).
intptr_t SendHost(uint32_t msg, uintptr_t wparam, intptr_t lparam);

// One log line through KAN_HOST_LOG_BUFFER, copy, KAN_HOST_LOG_TAKE (kind),
// KAN_HOST_LOG_RELEASE.
// A line longer than the host's buffer is cut; with no host window nothing is sent.
void HostLog(std::u16string_view line, intptr_t kind = kLogPlain);

// kModuleLineHead + text, the head of the start, end and fixed lines.
void HostLog0101(std::u16string_view text, intptr_t kind = kLogPlain);

}  // namespace kantelor::outside
