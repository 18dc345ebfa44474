// SPDX-License-Identifier: GPL-3.0-or-later
// The leftover file named after the instrument's component (type text, rank,
// ".Osc"), removed from the current directory when the window opens and closes.
#pragma once

#include <kantelor/abi.h>

#include <string>
#include <string_view>

namespace kantelor::window {

// Type text (at most 10 units), rank in decimal, ".Osc".
std::u16string LeftoverName(const AComposant& component);

// A name that stands for one entry of the current directory and nothing
// else: not empty, no separator, no "..", no NUL or other control character,
// none of the characters that file names cannot hold on other systems
// (\ : * ? " < > |), valid UTF-16.
bool IsPlainFileName(std::u16string_view name) noexcept;

// Deletes name from the current directory if it is a plain file name and
// there is a regular file by that name (a link is never followed). True when
// a file was deleted.
bool DeleteLeftover(std::u16string_view name) noexcept;

}  // namespace kantelor::window
