// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as text, the same in every locale. What the reference world reads
// from netlists, cells and the command line and writes into cells, messages
// and files must not follow LC_NUMERIC: a Qt application sets it from the
// environment, and a host may load the modules under any locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace world {

// The whole of text as the C locale's strtod reads a decimal number: an
// optional sign, digits with an optional point (one digit at the least) and
// an optional exponent (e or E, an optional sign, digits). Beyond the range
// of a Double it gives an infinity, and a zero where the nearest Double is
// zero, each with the text's sign, as strtod does. Anything else (blanks, a
// comma, hexadecimal, inf, nan) is nullopt.
std::optional<double> ParseDecimal(std::string_view text);

// v as the C locale's printf writes "%.*f" with `decimals` (0 to 60) digits
// after the point.
std::string FixedText(double v, int decimals);

// v as the C locale's printf writes "%.*g" with `digits` (1 to 40)
// significant digits.
std::string GeneralText(double v, int digits);

}  // namespace world
