// Text conversions of the window: readouts, clock texts and the end time.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kantelor::window {

QString ToQ(std::u16string_view text);
std::u16string FromQ(const QString& text);

// A value in volts with a metric prefix and no unit: "000.000" above 0.9,
// else scaled by 1000 per prefix m, µ, n, p, f; "0.00000f" below all of them.
// The decimal separator is the user's.
std::u16string Mun(double v);

// Parts of a time split by MmSs, each truncated toward zero; Mi holds the
// whole fraction of the second in microseconds.
struct ClockParts {
    int32_t H = 0, M = 0, S = 0, Ms = 0, Mi = 0;
    double T1 = 0;        // what was left after the whole seconds
    bool valid = false;   // false for a negative, infinite or too large time
};
ClockParts SplitClock(double seconds) noexcept;

// Clock text with microseconds: H:M:S in the user's long time format without
// time zone, then ":" and Mi with at least six digits. From 24 hours on,
// where no time of day exists, the clock part is "HH:MM:SS" with as many
// hour digits as needed; a time that cannot be split gives "?" there.
std::u16string MmSs(double seconds, ClockParts* parts = nullptr);

// End time of the mask "99:99:99:999999" in seconds; empty when a part does
// not read as a decimal number or the text is too short.
std::optional<double> FMmSs(std::u16string_view text);

// Current date in the user's short date format, time of day in the long time
// format without time zone.
std::u16string DateText();
std::u16string TimeOfDayText();

}  // namespace kantelor::window
