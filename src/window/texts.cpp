// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/texts.hpp"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstring>

namespace kantelor::window {

QString ToQ(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string FromQ(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

namespace {

// The pattern "0…0.000…" (intDigits digits before the separator at least,
// decimals after it), rounded as printf rounds; no minus sign on a zero result.
// The digits come with a point whatever the C library's locale, and the
// point alone becomes the user's separator.
std::u16string Pattern(double v, int intDigits, int decimals) {
    if (std::isnan(v)) return u"NAN";
    if (std::isinf(v)) return v < 0 ? u"-INF" : u"INF";
    char buf[400];  // 309 digits before the point at the most
    const auto printed = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals);
    if (printed.ec != std::errc()) return u"";
    std::string digits(buf, printed.ptr);
    const auto dot = digits.find('.');
    const std::size_t whole = dot == std::string::npos ? digits.size() : dot;
    if (whole < static_cast<std::size_t>(intDigits)) digits.insert(0, static_cast<std::size_t>(intDigits) - whole, '0');
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    std::u16string out;
    if (v < 0 && !zero) out += u'-';
    const QString sep = QLocale::system().decimalPoint();
    for (char c : digits) {
        if (c == '.') {
            out += FromQ(sep);
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace

std::u16string Mun(double v) {
    if (std::fabs(v) > 0.9) return Pattern(v, 3, 3);
    static constexpr const char16_t* kPrefixes[] = {u"m", u"\u00B5", u"n", u"p", u"f"};
    double d = v;
    for (const char16_t* prefix : kPrefixes) {
        d = d * 1000;
        if (std::fabs(d) > 0.9) return Pattern(d, 3, 3) + prefix;
    }
    return Pattern(d, 1, 5) + u"f";
}

std::u16string MmSs(double seconds, ClockParts* parts) {
    if (parts != nullptr) *parts = engine::SplitTime(seconds);
    return engine::TimeText(seconds);
}

std::optional<double> FMmSs(std::u16string_view text) {
    // Characters 1-2, 4-5, 7-8 and 10-15, counted from 1.
    auto part = [&](std::size_t first, std::size_t count) -> std::optional<int32_t> {
        if (text.size() < first + count) return std::nullopt;
        int32_t value = 0;
        for (std::size_t k = first; k < first + count; ++k) {
            const char16_t c = text[k];
            if (c < u'0' || c > u'9') return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const auto h = part(0, 2);
    const auto m = part(3, 2);
    const auto s = part(6, 2);
    const auto u = part(9, 6);
    if (!h || !m || !s || !u) return std::nullopt;
    double d = 3600.0 * *h;
    d = d + 60.0 * *m;
    d = d + *s;
    return d + *u / 1000000.0;
}

}  // namespace kantelor::window
