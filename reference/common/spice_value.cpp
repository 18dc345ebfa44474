// SPDX-License-Identifier: GPL-3.0-or-later
#include "spice_value.hpp"

#include "number_text.hpp"

#include <cmath>
#include <string>

namespace world {
namespace {

// A cell's code units become a string, the string a status and a double, and CellValue turns the
// status into its result. The parser moves one index left to right over the trimmed text: number,
// exponent, scale suffix, unit letters; anything left over makes the text Bad. These helpers
// accept ASCII only, so the parser's casts to char lose nothing.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

ParsedValue ParseSpiceValue(const std::u16string &text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    if (b == e) return {ValueStatus::Empty, 0.0};

    // The number part, copied as ASCII.
    std::string number;
    size_t p = b;
    if (text[p] == u'+' || text[p] == u'-') number += static_cast<char>(text[p++]);
    // Counts digits on both sides of the point: "5." and ".5" pass, while "+" or "." alone is Bad.
    size_t digits = 0;
    while (p < e && IsDigit(text[p])) { number += static_cast<char>(text[p++]); ++digits; }
    if (p < e && text[p] == u'.') {
        number += '.';
        ++p;
        while (p < e && IsDigit(text[p])) { number += static_cast<char>(text[p++]); ++digits; }
    }
    if (digits == 0) return {ValueStatus::Bad, 0.0};
    // An exponent only when digits follow, so that "1e" stays a unit letter.
    if (p < e && Lower(text[p]) == u'e') {
        // Looks ahead with q and moves p only once a digit is found. In "1e+" p stays on the e,
        // which is skipped as a unit, and the + left over makes it Bad.
        size_t q = p + 1;
        std::string exp = "e";
        if (q < e && (text[q] == u'+' || text[q] == u'-')) exp += static_cast<char>(text[q++]);
        size_t expDigits = 0;
        while (q < e && IsDigit(text[q])) { exp += static_cast<char>(text[q++]); ++expDigits; }
        if (expDigits > 0) { number += exp; p = q; }
    }
    const std::optional<double> read = ParseDecimal(number);
    if (!read) return {ValueStatus::Bad, 0.0};
    double value = *read;

    double scale = 1.0;
    if (p < e) {
        const char16_t c = Lower(text[p]);
        auto follows = [&](const char16_t *word) {
            size_t q = p;
            for (const char16_t *w = word; *w; ++w, ++q)
                if (q >= e || Lower(text[q]) != *w) return false;
            return true;
        };
        // Must come before the single m: "1meg" is 1e6, but "1M" is 1e-3. A unit letter right
        // after the number also counts as a scale, so "1F" is 1e-15.
        if (follows(u"meg")) { scale = 1e6; p += 3; }
        else if (c == u'f') { scale = 1e-15; ++p; }
        else if (c == u'p') { scale = 1e-12; ++p; }
        else if (c == u'n') { scale = 1e-9; ++p; }
        else if (c == u'u') { scale = 1e-6; ++p; }
        else if (c == u'm') { scale = 1e-3; ++p; }
        else if (c == u'k') { scale = 1e3; ++p; }
        else if (c == u'g') { scale = 1e9; ++p; }
        else if (c == u't') { scale = 1e12; ++p; }
    }
    while (p < e && IsLetter(text[p])) ++p;
    // "10uF" ends here with 1e-5; "1k5" stops at the 5 and is Bad.
    if (p != e) return {ValueStatus::Bad, 0.0};
    value *= scale;
    // The scale can overflow a finite number, as in "1e308k".
    if (!std::isfinite(value)) return {ValueStatus::Bad, 0.0};
    return {ValueStatus::Ok, value};
}

std::u16string CellText(const AComposant &c, int cell) {
    std::u16string s;
    // An index out of range reads as an empty cell, so CellValue answers it with the fallback.
    if (cell < 0 || cell >= KAN_CELL_COUNT) return s;
    // A full cell has no closing 0, so the length must be tested before the unit is read.
    for (int k = 0; k < KAN_CELL_LEN && c.ADonne[cell][k] != 0; ++k) s += c.ADonne[cell][k];
    return s;
}

std::optional<double> CellValue(const AComposant &c, int cell, std::optional<double> fallback) {
    const ParsedValue v = ParseSpiceValue(CellText(c, cell));
    switch (v.status) {
    case ValueStatus::Ok: return v.value;
    case ValueStatus::Empty: return fallback;
    case ValueStatus::Bad: break;
    }
    return std::nullopt;
}

}  // namespace world
