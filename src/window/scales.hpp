// SPDX-License-Identifier: GPL-3.0-or-later
// The two scale tables of the instrument and their lookups.
#pragma once

#include "records/tvardll.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kantelor::window {

inline constexpr int kTimeBasePositions = 27;    // Temps: 0 (off) to 26
inline constexpr int kSensitivityPositions = 15;  // CurRotaV1: 0 to 14
inline constexpr double kDivFactor = 100000.0;    // DivW divides every sensitivity by this

// One fixed text cell of 31 UTF-16 units, the text followed by zero units.
using TextCell = std::array<char16_t, records::kSensTextLen>;

struct TimeBaseRow {
    const char16_t* text;  // null at position 0: the caption is KAN_MSG_OFF
    double seconds;        // seconds per division; unused at position 0
};

struct SensitivityRow {
    double volts;     // volts per division with Div up
    TextCell textOff; // shown with Div up
    TextCell textOn;  // shown with Div down
};

const std::array<TimeBaseRow, kTimeBasePositions>& TimeBaseTable() noexcept;
const std::array<SensitivityRow, kSensitivityPositions>& SensitivityTable() noexcept;

// What CalDt decides for the window: its Allume flag and, when the position
// names one, the new caption of LTemps.
struct TimeBaseChoice {
    bool allume = false;
    std::optional<std::u16string> caption;
};

// Time-base lookup from record.IDt: writes XDt (unchanged at 0 and outside the table).
TimeBaseChoice CalDt(records::TVarDll& record);

// Sensitivity lookup: writes Dy and the whole sCh cell; a position outside
// the table leaves both, except that div still divides Dy.
void CalDy(int32_t position, bool div, records::TVarDll& record) noexcept;

}  // namespace kantelor::window
