// SPDX-License-Identifier: GPL-3.0-or-later
#include "entry.hpp"

#include "number_text.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Three significant digits, trailing zeros dropped, and an SI prefix letter
// from f to T ("Meg" for 1e6, so that the text reads back the same as a
// SPICE value, where "M" is milli).
std::string Engineering(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
    if (value == 0) return "0";
    static const char *const kPrefix[] = {"f", "p", "n", "u", "m", "", "k", "Meg", "G", "T"};
    const double a = std::fabs(value);
    int group = static_cast<int>(std::floor(std::log10(a) / 3.0));
    if (group < -5) group = -5;
    if (group > 4) group = 4;
    std::string digits;
    for (;;) {
        const double m = a / std::pow(10.0, 3 * group);
        int decimals = 2 - static_cast<int>(std::floor(std::log10(m)));
        if (decimals < 0) decimals = 0;
        if (decimals > 20) decimals = 20;
        digits = world::FixedText(m, decimals);
        if (group < 4 && world::ParseDecimal(digits).value_or(0.0) >= 1000.0) { ++group; continue; }
        break;
    }
    // Beyond the T range the digits run on; 63 of them are more than any
    // caller's text holds.
    std::string s = digits.substr(0, 63);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return (value < 0 ? "-" : "") + s + kPrefix[group + 5];
}

}  // namespace

extern "C" KANTELOR_API void FloatToStrElc(double value, char16_t *text, int32_t capacity) {
    if (text == nullptr || capacity <= 0) return;
    try {
        const std::string s = Engineering(value);
        const size_t n = std::min(s.size(), static_cast<size_t>(capacity - 1));
        for (size_t k = 0; k < n; ++k) text[k] = static_cast<char16_t>(s[k]);
        text[n] = 0;
    } catch (...) {
        text[0] = 0;
    }
}
