// SPDX-License-Identifier: GPL-3.0-or-later
#include "number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace world {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Out of range: whether the number lies above the Double range (else below
// it), from the decimal place of its first significant digit.
bool AboveRange(std::string_view mantissa, std::string_view exponent) {
    // The digits before the point from the first non-zero one, else the
    // zeros after the point before the first non-zero digit.
    int64_t whole = 0, zeros = 0;
    bool point = false, seen = false;
    for (char c : mantissa) {
        if (c == '.') {
            point = true;
        } else if (!seen && c == '0') {
            if (point) ++zeros;
        } else {
            seen = true;
            if (!point) ++whole;
        }
    }
    const int64_t place = whole > 0 ? whole - 1 : -(zeros + 1);  // of the first significant digit
    // The exponent's digits, saturated far beyond any Double.
    int64_t e = 0;
    size_t k = 0;
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) k = 1;
    for (; k < exponent.size(); ++k) e = std::min<int64_t>(e * 10 + (exponent[k] - '0'), 1000000000);
    return place + (negative ? -e : e) >= 0;
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
    size_t p = 0;
    const bool negative = p < text.size() && text[p] == '-';
    if (p < text.size() && (text[p] == '-' || text[p] == '+')) ++p;
    const size_t start = p;
    size_t digits = 0;
    while (p < text.size() && IsDigit(text[p])) { ++p; ++digits; }
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (p < text.size() && IsDigit(text[p])) { ++p; ++digits; }
    }
    if (digits == 0) return std::nullopt;
    const size_t mantissaEnd = p;
    std::string_view exponent;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        size_t q = p + 1;
        if (q < text.size() && (text[q] == '-' || text[q] == '+')) ++q;
        const size_t first = q;
        while (q < text.size() && IsDigit(text[q])) ++q;
        if (q == first) return std::nullopt;
        exponent = text.substr(p + 1, q - p - 1);
        p = q;
    }
    if (p != text.size()) return std::nullopt;
    // from_chars takes neither a plus sign nor, for the magnitude, a minus.
    double v = 0;
    const char *first = text.data() + start, *last = text.data() + text.size();
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        v = AboveRange(text.substr(start, mantissaEnd - start), exponent) ? std::numeric_limits<double>::infinity()
                                                                          : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::string FixedText(double v, int decimals) {
    // The longest: a sign, 309 digits, the point and the decimals.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(decimals, 0, 60));
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

std::string GeneralText(double v, int digits) {
    char buf[80];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, std::clamp(digits, 1, 40));
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

}  // namespace world
