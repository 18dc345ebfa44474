// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/status.hpp"

#include "plugin/catalogue.hpp"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <cmath>
#include <cstdio>

namespace kantelor::engine {

namespace {

// The length is passed explicitly, so the copy does not depend on a terminating null.
std::u16string FromQ(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// Drops the time-zone tokens (runs of 't' outside quotes) and the spaces left around them.
QString WithoutZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        // A doubled quote flips the flag twice, so it leaves the quoting state as it was.
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    // Dropping the token from "HH:mm:ss t" leaves a trailing space, which simplified() trims; it
    // also collapses inner runs of whitespace.
    return out.simplified();
}

QString TimeFormat() { return WithoutZone(QLocale::system().timeFormat(QLocale::LongFormat)); }

}  // namespace

TimeParts SplitTime(double seconds) noexcept {
    TimeParts p;
    // 2^31 hours would not fit the hour count; such times have no text.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 3600.0 * 2147483647.0) return p;
    // Each part is taken from what the larger ones left: 3661.25 gives H 1, M 1, S 1 and a
    // remainder of 0.25.
    double t1 = seconds;
    p.H = static_cast<int>(t1 / 3600);
    t1 -= 3600.0 * p.H;
    p.M = static_cast<int>(t1 / 60);
    t1 -= 60.0 * p.M;
    p.S = static_cast<int>(t1);
    t1 -= p.S;
    // Ms and Mi both come from the same remainder, so they overlap: 0.25 gives 250 and 250000.
    p.Ms = static_cast<int>(1000 * t1);
    p.Mi = static_cast<int>(1000000 * t1);
    p.T1 = t1;
    p.valid = true;
    return p;
}

std::u16string LongTimeFormat() {
    return FromQ(TimeFormat());
}

std::u16string TimeText(double seconds) {
    const TimeParts p = SplitTime(seconds);
    char buf[64];
    QString clock;
    if (!p.valid) {
        clock = QStringLiteral("?");
    } else if (p.H < 24) {
        // QTime accepts hours 0 to 23 only, hence the separate branch for longer times.
        clock = QLocale::system().toString(QTime(p.H, p.M, p.S, p.Ms), TimeFormat());
    } else {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.H, p.M, p.S);
        clock = QString::fromLatin1(buf);
    }
    // Zero-padded to six digits, so 1500 reads ":001500"; an invalid time keeps Mi at 0 and reads
    // "?:000000".
    std::snprintf(buf, sizeof buf, ":%6.6d", p.Mi);
    clock += QString::fromLatin1(buf);
    return FromQ(clock);
}

std::u16string DateText() {
    return FromQ(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
}

std::u16string TimeOfDayText() {
    return FromQ(QLocale::system().toString(QTime::currentTime(), TimeFormat()));
}

std::u16string StampText(uint16_t message) {
    return plugin::Msg(message) + DateText() + plugin::Msg(KAN_MSG_AT_TIME) + TimeOfDayText();
}

}  // namespace kantelor::engine
