#include "source_wave.hpp"

#include "spice_value.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace world {
namespace {

constexpr double kNotGiven = std::numeric_limits<double>::quiet_NaN();

std::u16string Upper(std::u16string s) {
    for (auto &ch : s)
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
    return s;
}

std::u16string Trimmed(std::u16string s) {
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && (s[b] == u' ' || s[b] == u'\t')) ++b;
    return s.substr(b);
}

// Parameters in cells 2.. : the first `required` must be there, the others
// take their fallback when empty.
bool Params(const AComposant &c, BranchInit &init, int count, int required, const double *fallback) {
    for (int n = 0; n < count; ++n) {
        const std::optional<double> empty = n < required ? std::nullopt : std::optional(fallback[n]);
        const auto v = CellValue(c, WORLD_CELL_ARG0 + n, empty);
        if (!v) return false;
        init.donne[1 + n] = *v;
    }
    return true;
}

bool Given(double x) { return !std::isnan(x); }

}  // namespace

bool BuildSource(const AComposant &c, BranchInit &init) {
    const std::u16string kind = Upper(Trimmed(CellText(c, WORLD_CELL_VALUE)));
    if (kind.empty() || kind == u"DC") {
        init.donne[0] = kSourceDc;
        const double zero[1] = {0.0};
        return Params(c, init, 1, 0, zero);
    }
    if (kind == u"SIN") {
        init.donne[0] = kSourceSin;
        // VO VA FREQ required (FREQ's SPICE default, 1/TSTOP, is the host's to
        // write); TD THETA PHASE default 0.
        const double fallback[6] = {0, 0, 0, 0, 0, 0};
        return Params(c, init, 6, 3, fallback);
    }
    if (kind == u"PULSE") {
        init.donne[0] = kSourcePulse;
        // V1 V2 required; TD 0; TR TF PW PER resolved at evaluation.
        const double fallback[7] = {0, 0, 0, kNotGiven, kNotGiven, kNotGiven, kNotGiven};
        return Params(c, init, 7, 2, fallback);
    }
    return false;
}

namespace {

// PULSE's times with SPICE's defaults resolved.
struct PulseTimes {
    double td, tr, tf, pw, per;
};

PulseTimes PulseOf(const double *d, double step) {
    PulseTimes p;
    p.td = d[3];
    p.tr = Given(d[4]) && d[4] > 0 ? d[4] : step;
    p.tf = Given(d[5]) && d[5] > 0 ? d[5] : step;
    p.pw = Given(d[6]) ? d[6] : std::numeric_limits<double>::infinity();
    p.per = Given(d[7]) && d[7] > 0 ? d[7] : std::numeric_limits<double>::infinity();
    return p;
}

Break PulseBreak(const PulseTimes &p, double after) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    // The corners of one period from its start (rise, high, fall, low), each
    // with the segments that meet there; a corner opens every segment of
    // non-zero length, and an empty segment joins its neighbours.
    const double low = p.per - (p.tr + p.pw + p.tf);
    const double segment[4] = {p.tr, p.pw, p.tf, low > 0 ? low : 0};
    struct Corner {
        double offset, before, after;
    };
    Corner corners[4];
    int n = 0;
    double offset = 0;
    double last = segment[3] > 0 ? segment[3] : segment[2];  // the segment that ends a period
    for (int s = 0; s < 4 && std::isfinite(offset); ++s) {
        if (segment[s] <= 0) continue;
        corners[n++] = {offset, last, segment[s]};
        last = segment[s];
        offset += segment[s];
    }
    auto at = [&](double start, const Corner &c, bool first) {
        // Before the first rise the source rests for TD.
        const double before = first && c.offset == 0 ? (p.td > 0 ? p.td : kNone) : c.before;
        return Break{start + c.offset, kBreakShare * std::fmin(before, c.after)};
    };
    if (n == 0) return {};
    if (after < p.td) return at(p.td, corners[0], true);
    const bool periodic = std::isfinite(p.per);
    double k = periodic ? std::floor((after - p.td) / p.per) : 0;
    for (int tries = 0; tries < (periodic ? 3 : 1); ++tries, ++k) {
        const double start = p.td + k * (periodic ? p.per : 0);
        for (int c = 0; c < n; ++c)
            if (start + corners[c].offset > after) return at(start, corners[c], k == 0);
    }
    return {};
}

}  // namespace

Break BreakAfter(const double *d, double after, double margin, double step) {
    after += margin;
    switch (static_cast<int>(d[0])) {
    case kSourceSin: {
        // Only a delayed start bends the wave; a quarter period is its feature.
        const double va = d[2], freq = d[3], td = d[4];
        if (!(td > after) || va == 0 || !(freq > 0)) return {};
        return {td, kBreakShare * std::fmin(td, 0.25 / freq)};
    }
    case kSourcePulse:
        if (d[1] == d[2]) return {};
        return PulseBreak(PulseOf(d, step), after);
    default:
        return {};
    }
}

double SourceValue(const double *d, double t, double step) {
    switch (static_cast<int>(d[0])) {
    case kSourceSin: {
        const double vo = d[1], va = d[2], freq = d[3], td = d[4], theta = d[5];
        const double phase = d[6] * std::numbers::pi / 180.0;
        if (t <= td) return vo + va * std::sin(phase);
        const double x = t - td;
        return vo + va * std::exp(-x * theta) * std::sin(2.0 * std::numbers::pi * freq * x + phase);
    }
    case kSourcePulse: {
        const double v1 = d[1], v2 = d[2];
        const auto [td, tr, tf, pw, per] = PulseOf(d, step);
        double x = t - td;
        if (x > per) x -= per * std::floor(x / per);
        if (x <= 0 || x >= tr + pw + tf) return v1;
        if (x >= tr && x <= tr + pw) return v2;
        if (x < tr) return v1 + (v2 - v1) * x / tr;
        return v2 + (v1 - v2) * (x - (tr + pw)) / tf;
    }
    default:
        return d[1];
    }
}

}  // namespace world
