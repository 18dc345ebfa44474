// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plot_math.hpp"

#include "window/readings.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>

namespace kantelor::window {

namespace {

// Computes everything the plot shows from stored points, without touching a widget. ShapeOf
// reduces a time span to points or column extremes, NiceTicks picks axis positions that TickText
// then labels, MeasureRange fills a PlotMeasures that MeasuresText prints, and SpectrumOf turns a
// range into RMS volts per frequency bin. Each works from its arguments alone and keeps nothing
// between calls. Input that cannot be used gives a default result, whose empty fields or vectors
// callers must expect. Ascii widens plain byte text for the UTF-16 strings built here.
std::u16string Ascii(const char* s) {
    std::u16string out;
    for (; *s != 0; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shape.

PlotShape ShapeOf(const PlotMemory& memory, double t0, double t1, int columns) {
    PlotShape shape;
    // The negated comparison also turns away NaN times, which t1 <= t0 would let through.
    if (memory.empty() || columns <= 0 || !(t1 > t0)) return shape;
    // Both ends are included: i0 is the first point at or after t0, i1 the one past the last point
    // at or before t1.
    const std::size_t i0 = memory.LowerBound(t0);
    const std::size_t i1 = memory.UpperBound(t1);
    const std::size_t n = i1 - i0;
    // Up to two points a column, plain points cost no more than columns would: 800 columns switch
    // over above 1600 points.
    if (n <= 2 * static_cast<std::size_t>(columns)) {
        const std::size_t from = i0 > 0 ? i0 - 1 : 0;
        const std::size_t to = std::min(memory.size(), i1 + 1);
        shape.points.reserve(to - from);
        for (std::size_t k = from; k < to; ++k) shape.points.emplace_back(memory.T(k), memory.V(k));
        return shape;
    }
    shape.byColumn = true;
    shape.columns.resize(static_cast<std::size_t>(columns));
    const double w = (t1 - t0) / columns;
    std::size_t begin = i0;
    for (int c = 0; c < columns; ++c) {
        // Each column ends where the next begins, so a point falls in exactly one; a point on a
        // border goes to the right. The last column takes i1 itself, since rounding in t0 +
        // columns * w, or a point exactly at t1, could otherwise lose points.
        const std::size_t end = c + 1 == columns ? i1 : std::max(begin, memory.LowerBound(t0 + (c + 1) * w));
        PlotColumn& col = shape.columns[static_cast<std::size_t>(c)];
        // A column without numbers keeps any false. Where Range gives a value, begin < end holds,
        // so end - 1 is a point of this column. Unlike lo and hi, first and last are taken as
        // stored and may be NaN.
        if (const auto e = memory.Range(begin, end)) {
            col.any = true;
            col.lo = e->lo;
            col.hi = e->hi;
            col.first = memory.V(begin);
            col.last = memory.V(end - 1);
        }
        begin = end;
    }
    return shape;
}

// ---------------------------------------------------------------------------
// Ticks.

Ticks NiceTicks(double lo, double hi, int most) {
    Ticks ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || most < 1) return ticks;
    // The smallest step that would do, rounded up to a round one. For 0 to 7 with most = 5, raw is
    // 1.4, the power of ten is 1, and the first multiple not below raw is 2: ticks at 0, 2, 4, 6.
    const double raw = (hi - lo) / most;
    double step = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * step >= raw) {
            step *= m;
            break;
        }
    }
    if (!(step > 0) || !std::isfinite(step)) return ticks;
    ticks.step = step;
    const double first = std::ceil(lo / step);
    // Ticks are counted in whole steps, not summed, so errors do not build up. The small allowance
    // keeps a tick at hi that rounding put just above it. The size limit also ends the loop when k
    // is so large that ++k no longer changes it.
    for (double k = first; k * step <= hi + step * 1e-9 && ticks.at.size() <= static_cast<std::size_t>(most) + 1; ++k) {
        const double v = k * step;
        // The ceiling of -0.5 is -0.0; this makes it a plain zero.
        ticks.at.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

std::u16string TickText(double v, double step, double axisMagnitude, std::u16string_view unit) {
    static const char16_t* const prefixes[] = {u"f", u"p", u"n", u"\u00b5", u"m", u"", u"k", u"M", u"G"};
    int e3 = 0;
    if (axisMagnitude > 0 && std::isfinite(axisMagnitude)) {
        // The power of 1000 at or below the axis's larger end: 0.00025 has log10 of -3.6, a third
        // of that is -1.2, rounded down to -2, so micro. The clamp below keeps it inside the
        // prefix table, whose entry 5 is no prefix.
        e3 = static_cast<int>(std::floor(std::log10(axisMagnitude) / 3));
    }
    e3 = std::clamp(e3, -5, 3);
    const double scale = std::pow(10.0, 3 * e3);
    int decimals = 0;
    if (step > 0 && std::isfinite(step)) {
        // A step of 0.5 in the scaled unit gives 0.3, rounded up to one decimal; a step of 50
        // gives none. The 1e-9 keeps a step of 0.1 from getting two decimals through rounding.
        decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step / scale) - 1e-9)), 0, 12);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v / scale);
    std::u16string text = Ascii(buf);
    // Text of only zeros, point and minus, such as "-0.0", becomes a bare "0".
    if (text.find_first_not_of(u"-0.") == std::u16string::npos) text = u"0";
    return text + u" " + prefixes[e3 + 5] + std::u16string(unit);
}

// ---------------------------------------------------------------------------
// Measurements.

namespace {

// The fullest of bins [from, to) of the histogram, or empty when it holds
// under 5 % of the points of those bins. Of bins equally full the one
// nearer the outer edge wins (the lowest for the base, the highest for the
// top): a coarsely sampled sine, whose few values are equally frequent,
// then has its extremes as levels.
std::optional<std::size_t> Mode(const std::vector<std::size_t>& bins, std::size_t from, std::size_t to, bool top) {
    std::size_t best = top ? to - 1 : from, total = 0;
    for (std::size_t b = from; b < to; ++b) total += bins[b];
    // Only a strictly fuller bin replaces best, so the direction of the scan settles ties.
    if (top) {
        for (std::size_t b = to; b-- > from;) {
            if (bins[b] > bins[best]) best = b;
        }
    } else {
        for (std::size_t b = from; b < to; ++b) {
            if (bins[b] > bins[best]) best = b;
        }
    }
    if (total == 0 || bins[best] * 20 < total) return std::nullopt;
    return best;
}

// Time at which the line from sample i to sample j meets level.
double Cross(const PlotMemory& m, std::size_t i, std::size_t j, double level) {
    const double v0 = m.V(i), v1 = m.V(j), t0 = m.T(i), t1 = m.T(j);
    // A level segment has no slope to divide by. Otherwise, from 0 V at 1 s to 2 V at 3 s, level
    // 0.5 is met at 1 + 0.25 * 2 = 1.5 s.
    if (v1 == v0) return t0;
    return t0 + (level - v0) / (v1 - v0) * (t1 - t0);
}

struct Pair {
    std::size_t i = 0, j = 0;  // the samples on either side of a crossing
};

}  // namespace

// Passes over the range build on one another: extremes and mean first, then deviations and
// histogram, then the two levels, then the crossings. Values that are not finite are skipped in
// each, and an early return leaves the later fields empty.
PlotMeasures MeasureRange(const PlotMemory& memory, std::size_t begin, std::size_t end) {
    PlotMeasures m;
    end = std::min(end, memory.size());
    if (begin >= end) return m;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0, sum2 = 0;
    std::size_t n = 0;
    memory.Visit(begin, end, [&](std::size_t, float f) {
        const double v = f;
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        sum2 += v * v;
        ++n;
    });
    m.points = n;
    if (n == 0) return m;
    const double mean = sum / static_cast<double>(n);
    m.min = lo;
    m.max = hi;
    m.peakToPeak = hi - lo;
    m.mean = mean;
    m.rms = std::sqrt(sum2 / static_cast<double>(n));

    // The AC part and the levels' histogram in one pass.
    constexpr std::size_t kBins = 1000;
    std::vector<std::size_t> bins(kBins, 0);
    const double width = (hi - lo) / kBins;
    auto binOf = [&](double v) {
        // The maximum itself lands on index 1000 and is pulled back to 999. With a flat range
        // width is 0, and every value goes to bin 0.
        return width > 0 ? std::min(kBins - 1, static_cast<std::size_t>((v - lo) / width)) : 0;
    };
    double ac2 = 0;
    memory.Visit(begin, end, [&](std::size_t, float f) {
        const double v = f;
        if (!std::isfinite(v)) return;
        // Summing squared deviations keeps a small ripple on a large offset, which the difference
        // of two nearly equal squares would lose.
        ac2 += (v - mean) * (v - mean);
        bins[binOf(v)]++;
    });
    m.acRms = std::sqrt(ac2 / static_cast<double>(n));
    if (!(hi > lo)) return m;

    // Each level is the mean of the values in its bin: a flat top reads as itself.
    const std::optional<std::size_t> baseBin = Mode(bins, 0, kBins / 2, false), topBin = Mode(bins, kBins / 2, kBins, true);
    double baseSum = 0, topSum = 0;
    memory.Visit(begin, end, [&](std::size_t, float f) {
        const double v = f;
        if (!std::isfinite(v)) return;
        const std::size_t b = binOf(v);
        if (baseBin && b == *baseBin) baseSum += v;
        if (topBin && b == *topBin) topSum += v;
    });
    // A level found by Mode has at least one point in its bin, so the division is sound. Each
    // level falls back on its own: a square wave with a noisy top can have a histogram base and
    // the maximum as top.
    const double base = baseBin ? baseSum / static_cast<double>(bins[*baseBin]) : lo;
    const double top = topBin ? topSum / static_cast<double>(bins[*topBin]) : hi;
    if (!(top > base)) return m;
    m.base = base;
    m.top = top;
    const double amp = top - base;
    // With base 0 V, top 5 V and a maximum of 5.5 V this is 10 %.
    m.overshoot = std::max(0.0, (hi - top) / amp * 100);

    // Crossings of the middle level, with hysteresis, and edges from 10 to
    // 90 % (a rise) or 90 to 10 % (a fall) without turning back, in one pass.
    const double mid = base + amp / 2, band = amp * 0.05;
    const double l10 = base + amp * 0.1, l90 = base + amp * 0.9;
    // side follows the middle level, edge the 10 and 90 % levels. Both start as Unknown, so a
    // range that begins partway through an edge does not count it.
    enum class Side { Unknown, Low, High } side = Side::Unknown, edge = Side::Unknown;
    std::vector<double> rises, falls;  // crossing times
    std::optional<Pair> upMid, downMid, up10, down90;
    double riseSum = 0, fallSum = 0;
    std::size_t riseCount = 0, fallCount = 0;
    bool havePrev = false;
    std::size_t p = 0;  // the last finite sample
    double prev = 0;
    memory.Visit(begin, end, [&](std::size_t k, float f) {
        const double v = f;
        if (!std::isfinite(v)) return;
        if (havePrev) {
            // The latest crossing overwrites earlier ones, so noise around a level leaves the last
            // one before the trace moves on. This must come before the tests below, because one
            // sample may jump from low to high and needs its own pair there.
            if (prev <= mid && v > mid) upMid = Pair{p, k};
            if (prev >= mid && v < mid) downMid = Pair{p, k};
            if (prev <= l10 && v > l10) up10 = Pair{p, k};
            if (prev >= l90 && v < l90) down90 = Pair{p, k};
        }
        if (v > mid + band && side != Side::High) {
            if (side == Side::Low && upMid) rises.push_back(Cross(memory, upMid->i, upMid->j, mid));
            side = Side::High;
        } else if (v < mid - band && side != Side::Low) {
            if (side == Side::High && downMid) falls.push_back(Cross(memory, downMid->i, downMid->j, mid));
            side = Side::Low;
        }
        if (v <= l10) {
            // edge is still High, so the previous finite sample was above l10 and the line from p
            // to k meets it. A dip that returns to 90 % before reaching 10 % counts as no fall,
            // and the next departure replaces down90.
            if (edge == Side::High && down90 && havePrev) {
                fallSum += Cross(memory, p, k, l10) - Cross(memory, down90->i, down90->j, l90);
                ++fallCount;
            }
            edge = Side::Low;
        } else if (v >= l90) {
            if (edge == Side::Low && up10 && havePrev) {
                riseSum += Cross(memory, p, k, l90) - Cross(memory, up10->i, up10->j, l10);
                ++riseCount;
            }
            edge = Side::High;
        }
        // Only finite samples get here, so a gap of NaN values is bridged by a line between its
        // neighbours.
        havePrev = true;
        p = k;
        prev = v;
    });
    if (riseCount > 0) m.rise = riseSum / static_cast<double>(riseCount);
    if (fallCount > 0) m.fall = fallSum / static_cast<double>(fallCount);
    if (rises.size() >= 2) {
        const double span = rises.back() - rises.front();
        if (span > 0) {
            m.cycles = rises.size() - 1;
            // Averaged over all whole cycles: rises at 1, 3 and 5 ms span 4 ms in 2 cycles, so 2
            // ms and 500 Hz.
            m.period = span / static_cast<double>(m.cycles);
            m.frequency = 1 / *m.period;
            double high = 0;
            for (std::size_t i = 0; i + 1 < rises.size(); ++i) {
                // The high time of a cycle runs from its rise to the first fall after it, if that
                // comes before the next rise. Rises at 0, 2 and 4 s with falls at 0.5 and 2.5 s
                // give 1 s of 4, a duty of 25 %.
                const auto f = std::upper_bound(falls.begin(), falls.end(), rises[i]);
                if (f != falls.end() && *f <= rises[i + 1]) high += *f - rises[i];
            }
            m.duty = high / span * 100;
        }
    }
    return m;
}

std::u16string MeasuresText(const PlotMeasures& m) {
    auto line = [](std::u16string_view name, const std::optional<double>& v, std::u16string_view unit) {
        std::u16string s(name);
        s += u"\t";
        if (!v) return s + u"\u2014\n";
        // Per cent takes no SI prefix, so it does not go through Engineering.
        if (unit == u"%") {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f %%", *v);
            return s + Ascii(buf) + u"\n";
        }
        return s + Engineering(*v, unit) + u"\n";
    };
    std::u16string text = u"points\t" + Ascii(std::to_string(m.points).c_str()) + u"\n";
    text += line(u"min", m.min, u"V");
    text += line(u"max", m.max, u"V");
    text += line(u"p-p", m.peakToPeak, u"V");
    text += line(u"mean", m.mean, u"V");
    text += line(u"RMS", m.rms, u"V");
    text += line(u"AC RMS", m.acRms, u"V");
    text += line(u"freq", m.frequency, u"Hz");
    text += line(u"period", m.period, u"s");
    text += line(u"duty", m.duty, u"%");
    text += line(u"rise", m.rise, u"s");
    text += line(u"fall", m.fall, u"s");
    text += line(u"overshoot", m.overshoot, u"%");
    return text;
}

// ---------------------------------------------------------------------------
// Spectrum.

namespace {

// Memory from fftw_malloc must go back through fftw_free, not delete.
struct FftwFree {
    void operator()(void* p) const noexcept { fftw_free(p); }
};

double WindowAt(FftWindow w, std::size_t k, std::size_t n) {
    if (n < 2) return 1;
    // Divided by n, not n - 1: the window is periodic, as the transform takes its input to be.
    // Hann over 4 points gives 0, 0.5, 1, 0.5.
    const double x = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    switch (w) {
        case FftWindow::Rectangular:
            return 1;
        case FftWindow::Hann:
            return 0.5 - 0.5 * std::cos(x);
        case FftWindow::FlatTop:
            // Keeps a peak's height nearly the same wherever its frequency falls between two bins,
            // at the cost of a wider peak.
            return 0.21557895 - 0.41663158 * std::cos(x) + 0.277263158 * std::cos(2 * x) -
                   0.083578947 * std::cos(3 * x) + 0.006947368 * std::cos(4 * x);
    }
    return 1;
}

}  // namespace

Spectrum SpectrumOf(const PlotMemory& memory, std::size_t begin, std::size_t end, FftWindow window) {
    Spectrum s;
    end = std::min(end, memory.size());
    if (end <= begin || end - begin < 4) return s;
    if (end - begin > kMostFftPoints) {
        begin = end - kMostFftPoints;
        s.cut = true;
    }
    const std::size_t n = end - begin;
    const double t0 = memory.T(begin), t1 = memory.T(end - 1);
    const double dt = (t1 - t0) / static_cast<double>(n - 1);
    if (!(dt > 0) || !std::isfinite(dt)) return s;
    for (std::size_t k = begin + 1; k < end && !s.resampled; ++k) {
        // One gap off the mean step by more than a thousandth is enough to resample the whole
        // range.
        s.resampled = std::abs(memory.T(k) - memory.T(k - 1) - dt) > dt * 1e-3;
    }
    std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    // A real input of n points has n / 2 + 1 distinct bins: 5 for 8 points, 4 for 7.
    std::unique_ptr<fftw_complex, FftwFree> out(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    if (!in || !out) return s;
    // The plan first: FFTW_ESTIMATE leaves the arrays alone while planning.
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    if (plan == nullptr) return s;
    double wsum = 0;
    // The resampling times only grow, so j walks forward once over the range; it stops at end - 2
    // so that j + 1 stays inside.
    std::size_t j = begin;
    for (std::size_t k = 0; k < n; ++k) {
        double v;
        if (!s.resampled) {
            v = memory.V(begin + k);
        } else {
            const double t = t0 + dt * static_cast<double>(k);
            while (j + 1 < end - 1 && memory.T(j + 1) <= t) ++j;
            const double ta = memory.T(j), tb = memory.T(j + 1);
            const double va = memory.V(j), vb = memory.V(j + 1);
            v = tb > ta ? va + (vb - va) * std::clamp((t - ta) / (tb - ta), 0.0, 1.0) : va;
        }
        // One NaN would spread to every bin of the transform.
        if (!std::isfinite(v)) v = 0;
        const double w = WindowAt(window, k, n);
        wsum += w;
        in.get()[k] = v * w;
    }
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    // Set only after the transform, so points is 0 on each earlier return, even if cut or
    // resampled is already true.
    s.points = n;
    s.df = 1 / (dt * static_cast<double>(n));
    s.rms.resize(n / 2 + 1);
    for (std::size_t k = 0; k < s.rms.size(); ++k) {
        // Dividing by the window's sum undoes its attenuation. A 1 V sine on a bin gives 0.5 here,
        // its other half being in the mirrored bin; times the square root of 2 that is 0.707 V
        // RMS. Bin 0 and, for even n, the last bin have no mirror.
        const double mag = std::hypot(out.get()[k][0], out.get()[k][1]) / wsum;
        const bool single = k == 0 || (n % 2 == 0 && k == n / 2);
        s.rms[k] = single ? mag : mag * std::numbers::sqrt2;
    }
    for (std::size_t k = 1; k < s.rms.size(); ++k) {
        // The first test takes bin 1 unconditionally; later bins must be larger, so the lowest of
        // equals wins.
        if (s.peak == 0 || s.rms[k] > s.rms[s.peak]) s.peak = k;
    }
    return s;
}

// 0.001 V gives -60. The fixed value also stands for NaN and keeps minus infinity off the axis.
double DbV(double rms) noexcept { return rms > 0 ? 20 * std::log10(rms) : -400; }

}  // namespace kantelor::window
