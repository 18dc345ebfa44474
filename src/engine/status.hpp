// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of a run's status: simulated times and the clock.
#pragma once

#include <cstdint>
#include <string>

namespace kantelor::engine {

// Hours, minutes, seconds, milliseconds and microseconds of a simulated time,
// each part truncated toward zero; Mi is the whole fraction of the second.
struct TimeParts {
    int H = 0, M = 0, S = 0, Ms = 0, Mi = 0;
    double T1 = 0;       // what was left after the whole seconds
    bool valid = false;  // false when the time is negative, not finite or too large to split
};
TimeParts SplitTime(double seconds) noexcept;

// The clock text of a simulated time: H:M:S in the user's long time format,
// then ":" and the microseconds with at least six digits. From 24 hours on,
// where no time of day exists, the clock part is written as plain
// two-digit-or-more "H:MM:SS".
std::u16string TimeText(double seconds);

// The user's long time format without its time-zone part.
std::u16string LongTimeFormat();
// Current date in the user's short date format, current time of day in the
// long time format without time zone.
std::u16string DateText();
std::u16string TimeOfDayText();
// A catalogue message, the current date, KAN_MSG_AT_TIME and the time of day: the
// window's and the log's run start and end texts.
std::u16string StampText(uint16_t message);

}  // namespace kantelor::engine
