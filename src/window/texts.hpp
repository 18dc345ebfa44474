// SPDX-License-Identifier: GPL-3.0-or-later
// Text conversions of the window: readouts, clock texts and the end time.
#pragma once

#include "engine/status.hpp"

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

// The window's clock text is the run's: the same conversion on the
// window's own working fields.
using ClockParts = engine::TimeParts;
std::u16string MmSs(double seconds, ClockParts* parts = nullptr);

// End time of the mask "99:99:99:999999" in seconds; empty when a part does
// not read as a decimal number or the text is too short.
std::optional<double> FMmSs(std::u16string_view text);

using engine::DateText;
using engine::StampText;
using engine::TimeOfDayText;

}  // namespace kantelor::window
