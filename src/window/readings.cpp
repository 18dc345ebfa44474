// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/readings.hpp"

#include "window/texts.hpp"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kantelor::window {

namespace {

// Integrals of v and v squared over [from, to] of the trace joined point to
// point by straight lines.
struct Integrals {
    double v = 0, v2 = 0;
};

// Each segment is clipped to [from, to] and its end values are interpolated there, so the limits
// may fall between two points. Fewer than two points give zero for both integrals.
Integrals Integrate(const std::vector<TracePoint>& p, double from, double to) {
    Integrals sum;
    for (std::size_t k = 1; k < p.size(); ++k) {
        const double t0 = p[k - 1].t, t1 = p[k].t;
        const double a = std::max(t0, from), b = std::min(t1, to);
        // Skips segments outside the limits and those with no length in time; the second test also
        // keeps a zero divisor out of the interpolation below.
        if (!(b > a) || !(t1 > t0)) continue;
        const double v0 = p[k - 1].v, v1 = p[k].v;
        const double va = v0 + (v1 - v0) * (a - t0) / (t1 - t0);
        const double vb = v0 + (v1 - v0) * (b - t0) / (t1 - t0);
        const double dt = b - a;
        sum.v += dt * (va + vb) / 2;
        // The exact integral of a squared straight line: a rise from 0 V to 3 V within 1 s adds 1
        // * (0 + 0 + 9) / 3 = 3.
        sum.v2 += dt * (va * va + va * vb + vb * vb) / 3;
    }
    return sum;
}

// Times at which the trace rises through level.
std::vector<double> RisingCrossings(const std::vector<TracePoint>& p, double level, double hysteresis) {
    std::vector<double> out;
    int state = 0;  // -1 below the band, 1 above it, 0 not yet known
    for (std::size_t k = 0; k < p.size(); ++k) {
        const double v = p[k].v;
        if (v < level - hysteresis) {
            state = -1;
        } else if (v > level + hysteresis) {
            // A trace that starts above the band is still in state 0 here, so its first stretch
            // gives no crossing.
            if (state == -1) {
                // The last segment that rises through the level itself.
                std::size_t j = k;
                while (j > 0 && p[j - 1].v >= level) --j;
                if (j > 0) {
                    // The walk back stopped at a point below level, while p[j] is at or above it,
                    // so the divisor is positive. From -1 V at 0 s to 3 V at 1 s, level 0 is
                    // crossed at 0.25 s.
                    const double v0 = p[j - 1].v, v1 = p[j].v;
                    out.push_back(p[j - 1].t + (level - v0) / (v1 - v0) * (p[j].t - p[j - 1].t));
                }
            }
            // Points inside the band leave the state alone, so another crossing needs a dip below
            // the whole band first.
            state = 1;
        }
    }
    return out;
}

}  // namespace

Readings Measure(const std::vector<TracePoint>& p) {
    Readings r;
    r.points = p.size();
    if (p.empty()) return r;
    r.tFirst = p.front().t;
    r.tLast = p.back().t;
    double sum = 0, sum2 = 0;
    r.min = r.max = p.front().v;
    for (const TracePoint& q : p) {
        r.min = std::min<double>(r.min, q.v);
        r.max = std::max<double>(r.max, q.v);
        sum += q.v;
        sum2 += static_cast<double>(q.v) * q.v;
    }
    r.peakToPeak = r.max - r.min;
    const double n = static_cast<double>(p.size());
    r.mean = sum / n;
    r.rms = std::sqrt(sum2 / n);
    // The level is the plain average over the points; the mean over whole cycles can be had only
    // after the crossings are known. A flat trace has none and keeps the plain averages.
    const std::vector<double> rising = RisingCrossings(p, r.mean, 0.01 * r.peakToPeak);
    if (rising.size() >= 2 && rising.back() > rising.front()) {
        const double span = rising.back() - rising.front();
        r.cycles = rising.size() - 1;
        // Crossings at 0.1, 0.3 and 0.5 s make 2 cycles in 0.4 s, so 5 Hz.
        r.frequency = static_cast<double>(r.cycles) / span;
        const Integrals in = Integrate(p, rising.front(), rising.back());
        // Dividing by time weights each stretch by its duration, so unevenly spaced points do not
        // bias the result.
        r.mean = in.v / span;
        r.rms = std::sqrt(std::max(0.0, in.v2 / span));
    }
    return r;
}

std::u16string Engineering(double v, std::u16string_view unit) {
    if (!std::isfinite(v)) return u"-";
    // Zero has to leave before the logarithm below, which has no finite value for it.
    if (v == 0) return u"0 " + std::u16string(unit);
    static constexpr const char16_t* kPrefixes[] = {u"f", u"p", u"n", u"\u00B5", u"m", u"", u"k", u"M", u"G"};
    constexpr int kUnprefixed = 5;
    // Powers of 1000: 0.0625 has log10 / 3 = -0.4, so group -1, and reads 62.50 with the prefix m.
    int group = static_cast<int>(std::floor(std::log10(std::fabs(v)) / 3));
    // Keeps the prefix index within 0 to 8; values beyond the table stay in f or G with fewer or
    // more digits.
    group = std::clamp(group, -kUnprefixed, 3);
    for (;;) {
        const double scaled = v / std::pow(1000.0, group);
        const double magnitude = std::fabs(scaled);
        const int decimals = magnitude >= 100 ? 1 : magnitude >= 10 ? 2 : 3;
        // 999.96 would read 1000.0: one prefix up instead.
        const double unit10 = std::pow(10.0, decimals);
        // 0.99996 starts in group -1 as 999.96, which rounds to 1000.0; the second pass takes
        // group 0 and prints 1.000. At G there is no further prefix, so the loop ends there.
        if (std::round(magnitude * unit10) / unit10 >= 1000 && group < 3) {
            ++group;
            continue;
        }
        QLocale locale = QLocale::system();
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return FromQ(locale.toString(scaled, 'f', decimals)) + u" " + kPrefixes[group + kUnprefixed] +
               std::u16string(unit);
    }
}

std::u16string ReadingsText(const Readings& r) {
    if (r.points == 0) return u"No points on the screen";
    std::u16string s;
    s += u"Minimum: " + Engineering(r.min, u"V") + u"\n";
    s += u"Maximum: " + Engineering(r.max, u"V") + u"\n";
    s += u"Peak to peak: " + Engineering(r.peakToPeak, u"V") + u"\n";
    s += u"Mean: " + Engineering(r.mean, u"V") + u"\n";
    s += u"RMS: " + Engineering(r.rms, u"V") + u"\n";
    s += u"Frequency: " + (r.frequency ? Engineering(*r.frequency, u"Hz") : std::u16string(u"-")) + u"\n";
    s += FromQ(QString::number(r.points)) + u" points from " + Engineering(r.tFirst, u"s") + u" to " +
         Engineering(r.tLast, u"s");
    // Zero cycles means the averages were taken over the points themselves, so the note is left
    // out.
    if (r.cycles > 0) {
        s += u"; mean and RMS over " + FromQ(QString::number(r.cycles)) +
             (r.cycles == 1 ? u" whole cycle" : u" whole cycles");
    }
    return s;
}

}  // namespace kantelor::window
