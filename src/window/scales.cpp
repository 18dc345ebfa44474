// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/scales.hpp"

#include "plugin/catalogue.hpp"

namespace kantelor::window {

namespace {

// The cell starts out all zero, so a short text is padded to the end. A text longer than the cell
// is cut and then has no closing zero.
constexpr TextCell Cell(const char16_t* text) {
    TextCell cell{};
    for (std::size_t i = 0; i < cell.size() && text[i] != 0; ++i) cell[i] = text[i];
    return cell;
}

// The row index is the switch position. Row 0 has a null text, so it must not be turned into a
// string.
constexpr std::array<TimeBaseRow, kTimeBasePositions> kTimeBase = {{
    {nullptr, 0},
    {u"5S", 5},
    {u"2S", 2},
    {u"1S", 1},
    {u"500mS", 0.5},
    {u"200mS", 0.2},
    {u"100mS", 0.1},
    {u"50mS", 0.05},
    {u"20mS", 0.02},
    {u"10mS", 0.01},
    {u"5mS", 0.005},
    {u"2mS", 0.002},
    {u"1mS", 0.001},
    {u"500\u00B5S", 0.0005},
    {u"200\u00B5S", 0.0002},
    {u"100\u00B5S", 0.0001},
    {u"50\u00B5S", 0.00005},
    {u"20\u00B5S", 0.00002},
    {u"10\u00B5S", 0.00001},
    {u"5\u00B5S", 0.000005},
    {u"2\u00B5S", 0.000002},
    {u"1\u00B5S", 0.000001},
    {u"500nS", 0.0000005},
    {u"200nS", 0.0000002},
    {u"100nS", 0.0000001},
    {u"50nS", 0.00000005},
    {u"20nS", 0.00000002},
}};

// The second text is the first column divided by kDivFactor: 50 V / 100000 = 0.5 mV. A change to
// one column needs the same change in the other.
constexpr std::array<SensitivityRow, kSensitivityPositions> kSensitivity = {{
    {50, Cell(u"50 V"), Cell(u".5mV")},
    {20, Cell(u"20 V"), Cell(u".2mV")},
    {10, Cell(u"10 V"), Cell(u".1mV")},
    {5, Cell(u"5 V"), Cell(u"50\u00B5V")},
    {2, Cell(u"2 V"), Cell(u"20\u00B5V")},
    {1, Cell(u"1 V"), Cell(u"10\u00B5V")},
    {0.5, Cell(u".5 V"), Cell(u"5\u00B5V")},
    {0.2, Cell(u".2 V"), Cell(u"2\u00B5V")},
    {0.1, Cell(u".1 V"), Cell(u"1\u00B5V")},
    {0.05, Cell(u"50mV"), Cell(u".5\u00B5V")},
    {0.02, Cell(u"20mV"), Cell(u".2\u00B5V")},
    {0.01, Cell(u"10mV"), Cell(u".1\u00B5V")},
    {0.005, Cell(u"5mV"), Cell(u"50nV")},
    {0.002, Cell(u"2mV"), Cell(u"20nV")},
    {0.001, Cell(u"1mV"), Cell(u"10nV")},
}};

}  // namespace

const std::array<TimeBaseRow, kTimeBasePositions>& TimeBaseTable() noexcept { return kTimeBase; }
const std::array<SensitivityRow, kSensitivityPositions>& SensitivityTable() noexcept {
    return kSensitivity;
}

// Position 0 yields the off caption and sets allume; a position outside the table returns the
// choice empty, so the caller has no new caption to show.
TimeBaseChoice CalDt(records::TVarDll& record) {
    TimeBaseChoice choice;
    const int32_t p = record.IDt;
    if (p == 0) {
        choice.caption = plugin::Msg(KAN_MSG_OFF);
        choice.allume = true;
    } else if (p > 0 && p < kTimeBasePositions) {
        // Position 4 writes 0.5 to XDt and returns the caption 500mS.
        record.XDt = kTimeBase[static_cast<std::size_t>(p)].seconds;
        choice.caption = std::u16string(kTimeBase[static_cast<std::size_t>(p)].text);
    }
    return choice;
}

void CalDy(int32_t position, bool div, records::TVarDll& record) noexcept {
    const bool inTable = position >= 0 && position < kSensitivityPositions;
    if (inTable) {
        const auto& row = kSensitivity[static_cast<std::size_t>(position)];
        record.Dy = row.volts;
        // The whole cell is assigned, padding included, so nothing of a longer earlier text
        // remains.
        record.sCh = row.textOff;
    }
    // Comes after the table lookup because it works on the Dy just written: position 3 with div
    // gives 5 / 100000 = 0.00005 and replaces the text 5 V by 50 µV. Inside the table a repeated
    // call gives the same result, since Dy is set afresh from the row.
    if (div) {
        record.Dy = record.Dy / kDivFactor;
        if (inTable) record.sCh = kSensitivity[static_cast<std::size_t>(position)].textOn;
    }
}

}  // namespace kantelor::window
