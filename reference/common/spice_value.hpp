// SPDX-License-Identifier: GPL-3.0-or-later
// SPICE value syntax for the parts' ADonne cells.
#pragma once

#include <kantelor/abi.h>

#include <optional>
#include <string>

namespace world {

enum class ValueStatus { Ok, Empty, Bad };

struct ParsedValue {
    ValueStatus status;
    double value;
};

// A number with an optional sign, fraction and exponent, then an optional
// scale suffix (f p n u m k meg g t, any case), then any letters (units),
// which are ignored; blanks around it are ignored. An empty or blank text is
// Empty; anything else that does not fit is Bad.
ParsedValue ParseSpiceValue(const std::u16string &text);

// Cell `cell` of a component's ADonne as text: at most 16 units, up to the
// first 0.
std::u16string CellText(const AComposant &c, int cell);

// Cell value; Empty gives `fallback` when one is given, else nullopt; Bad
// gives nullopt.
std::optional<double> CellValue(const AComposant &c, int cell, std::optional<double> fallback);

}  // namespace world
