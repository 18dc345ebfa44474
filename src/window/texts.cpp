#include "window/texts.hpp"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cmath>
#include <cstdio>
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

std::u16string Ascii(const char* s) {
    std::u16string out;
    for (; *s != 0; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// The pattern "0…0.000…" (intDigits digits before the separator at least,
// decimals after it), rounded as printf rounds; no minus sign on a zero result.
std::u16string Pattern(double v, int intDigits, int decimals) {
    if (std::isnan(v)) return u"NAN";
    if (std::isinf(v)) return v < 0 ? u"-INF" : u"INF";
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v));
    std::string digits(buf);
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

QString LongTimeFormatWithoutZone() {
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.simplified();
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

ClockParts SplitClock(double seconds) noexcept {
    ClockParts p;
    // An hour count beyond 32 bits cannot be split.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 3600.0 * 2147483647.0) return p;
    double t1 = seconds;
    p.H = static_cast<int32_t>(t1 / 3600);
    t1 -= 3600.0 * p.H;
    p.M = static_cast<int32_t>(t1 / 60);
    t1 -= 60.0 * p.M;
    p.S = static_cast<int32_t>(t1);
    t1 -= p.S;
    p.Ms = static_cast<int32_t>(1000 * t1);
    p.Mi = static_cast<int32_t>(1000000 * t1);
    p.T1 = t1;
    p.valid = true;
    return p;
}

std::u16string MmSs(double seconds, ClockParts* parts) {
    const ClockParts p = SplitClock(seconds);
    if (parts != nullptr) *parts = p;
    std::u16string clock;
    if (!p.valid) {
        clock = u"?";
    } else if (p.H < 24) {
        clock = FromQ(QLocale::system().toString(QTime(p.H, p.M, p.S, p.Ms), LongTimeFormatWithoutZone()));
    } else {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.H, p.M, p.S);
        clock = Ascii(buf);
    }
    char mi[24];
    std::snprintf(mi, sizeof mi, ":%6.6d", p.valid ? p.Mi : 0);
    return clock + Ascii(mi);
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

std::u16string DateText() {
    return FromQ(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
}

std::u16string TimeOfDayText() {
    return FromQ(QLocale::system().toString(QTime::currentTime(), LongTimeFormatWithoutZone()));
}

}  // namespace kantelor::window
