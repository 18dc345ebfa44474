// SPDX-License-Identifier: GPL-3.0-or-later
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

// The points a PWL source's component carries: as many as cell 4 says,
// finite, in time order; R, when given, one of the times before the last.
bool BuildPwl(const AComposant &c, BranchInit &init) {
    init.donne[0] = kSourcePwl;
    const auto td = CellValue(c, WORLD_CELL_ARG0, 0.0);
    const auto repeat = CellValue(c, WORLD_CELL_ARG0 + 1, kNotGiven);
    const auto n = CellValue(c, WORLD_CELL_ARG0 + 2, std::nullopt);
    if (!td || !repeat || !n || !(*n >= 1) || *n != std::floor(*n) || !std::isfinite(*td)) return false;
    init.donne[1] = *td;
    init.donne[2] = *repeat;
    init.donne[3] = *n;
    Points p;
    if (!SourcePoints(init.donne, &c, p)) return false;
    for (int64_t k = 0; k < 2 * p.count; ++k)
        if (!std::isfinite(p.data[k])) return false;
    for (int64_t k = 1; k < p.count; ++k)
        if (p.data[2 * k] < p.data[2 * k - 2]) return false;
    if (Given(*repeat)) {
        int64_t at = -1;
        for (int64_t k = 0; k + 1 < p.count && at < 0; ++k)
            if (p.data[2 * k] == *repeat && p.data[2 * (p.count - 1)] > *repeat) at = k;
        if (at < 0) return false;
        init.donne[4] = static_cast<double>(at);
    }
    return true;
}

double PointTime(const Points &p, int64_t k) { return p.data[2 * k]; }
double PointValue(const Points &p, int64_t k) { return p.data[2 * k + 1]; }

// The first point in [from, to) whose time is above x, or `to`.
int64_t FirstAfter(const Points &p, int64_t from, int64_t to, double x) {
    while (from < to) {
        const int64_t mid = from + (to - from) / 2;
        if (PointTime(p, mid) > x) to = mid;
        else from = mid + 1;
    }
    return from;
}

// The repeated part of a PWL: from point `first` (R's) to the last.
struct Repeat {
    bool on = false;
    int64_t first = 0;
    double start = 0, period = 0;
};

Repeat RepeatOf(const double *d, const Points &p) {
    Repeat r;
    if (!Given(d[2])) return r;
    r.first = static_cast<int64_t>(d[4]);
    if (r.first < 0 || r.first >= p.count - 1) return {};
    r.on = true;
    r.start = PointTime(p, r.first);
    r.period = PointTime(p, p.count - 1) - r.start;
    if (!(r.period > 0)) return {};
    return r;
}

double PwlValue(const double *d, double t, const Points &p) {
    double x = t - d[1];
    if (x <= PointTime(p, 0)) return PointValue(p, 0);
    const int64_t last = p.count - 1;
    if (x > PointTime(p, last)) {
        const Repeat r = RepeatOf(d, p);
        if (!r.on) return PointValue(p, last);
        x -= r.period * std::floor((x - r.start) / r.period);
    }
    // The segment (k - 1, k] that holds x; one of non-zero length.
    int64_t k = 1, hi = last;
    while (k < hi) {
        const int64_t mid = k + (hi - k) / 2;
        if (PointTime(p, mid) >= x) hi = mid;
        else k = mid + 1;
    }
    const double t0 = PointTime(p, k - 1), t1 = PointTime(p, k);
    if (!(t1 > t0)) return PointValue(p, k);
    return PointValue(p, k - 1) + (PointValue(p, k) - PointValue(p, k - 1)) * (x - t0) / (t1 - t0);
}

Break PwlBreak(const double *d, double after, const Points &p) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    const double td = d[1], x = after - td;
    const int64_t last = p.count - 1;
    const Repeat r = RepeatOf(d, p);
    // Segments of no length (a jump) join their neighbours.
    auto before = [&](int64_t k) {
        int64_t j = k;
        while (j > 0 && PointTime(p, j - 1) == PointTime(p, k)) --j;
        return j == 0 ? PointTime(p, k) + td : PointTime(p, k) - PointTime(p, j - 1);
    };
    auto afterOf = [&](auto &self, int64_t k) -> double {
        int64_t j = k;
        while (j < last && PointTime(p, j + 1) == PointTime(p, k)) ++j;
        if (j < last) return PointTime(p, j + 1) - PointTime(p, k);
        return r.on && k != r.first ? self(self, r.first) : kNone;
    };
    auto corner = [&](int64_t k, double shift) {
        const double length = std::fmin(before(k), afterOf(afterOf, k));
        return Break{PointTime(p, k) + shift + td, kBreakShare * length};
    };
    if (x < PointTime(p, last)) return corner(FirstAfter(p, 0, p.count, x), 0);
    if (!r.on) return {};
    double k = std::floor((x - r.start) / r.period);
    for (int tries = 0; tries < 3; ++tries, ++k) {
        const double y = x - k * r.period;
        const int64_t at = FirstAfter(p, r.first + 1, p.count, y);
        if (at < p.count) return corner(at, k * r.period);
    }
    return {};
}

// EXP's times with SPICE's defaults resolved: a time that is 0 or not given
// takes TSTEP, TD2 one TSTEP after TD1.
struct ExpTimes {
    double td1, tau1, td2, tau2;
};

ExpTimes ExpOf(const double *d, double step) {
    auto given = [](double x) { return Given(x) && x != 0; };
    ExpTimes e;
    e.td1 = given(d[3]) ? d[3] : step;
    e.tau1 = given(d[4]) ? d[4] : step;
    e.td2 = given(d[5]) ? d[5] : e.td1 + step;
    e.tau2 = given(d[6]) ? d[6] : step;
    return e;
}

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
    if (kind == u"EXP") {
        init.donne[0] = kSourceExp;
        // V1 V2 required; TD1 TAU1 TD2 TAU2 resolved at evaluation.
        const double fallback[6] = {0, 0, kNotGiven, kNotGiven, kNotGiven, kNotGiven};
        return Params(c, init, 6, 2, fallback);
    }
    if (kind == u"SFFM") {
        init.donne[0] = kSourceSffm;
        // VO VA FC required (FC's and FS's SPICE default, 1/TSTOP, is the
        // host's to write); MDI FS PHASEC PHASES default 0.
        const double fallback[7] = {0, 0, 0, 0, 0, 0, 0};
        return Params(c, init, 7, 3, fallback);
    }
    if (kind == u"AM") {
        init.donne[0] = kSourceAm;
        // VA VO MF required (MF's default, 1/TSTOP, is the host's); FC TD
        // PHASEC PHASES default 0.
        const double fallback[7] = {0, 0, 0, 0, 0, 0, 0};
        return Params(c, init, 7, 3, fallback);
    }
    if (kind == u"PWL") return BuildPwl(c, init);
    return false;
}

bool SourcePoints(const double *d, const AComposant *component, Points &points) {
    if (component == nullptr || component->RPtr == 0) return false;
    const auto *data = reinterpret_cast<const double *>(static_cast<uintptr_t>(component->RPtr));
    const int64_t held = HeldCount(data);
    const double n = d[3];
    if (!(n >= 1) || held <= 0 || static_cast<double>(held) != 2 * n) return false;
    points = {data, held / 2};
    return true;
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

Break BreakAfter(const double *d, double after, double margin, double step, const Points &points) {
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
    case kSourcePwl:
        if (points.data == nullptr || points.count < 1) return {};
        return PwlBreak(d, after, points);
    case kSourceExp: {
        if (d[1] == d[2]) return {};
        const ExpTimes e = ExpOf(d, step);
        const double rise = std::fmin(e.td2 - e.td1, e.tau1);
        if (e.td1 > after && e.td1 < e.td2) return {e.td1, kBreakShare * std::fmin(e.td1, rise)};
        if (e.td2 > after) return {e.td2, kBreakShare * std::fmin(rise > 0 ? rise : e.tau2, e.tau2)};
        return {};
    }
    case kSourceAm: {
        // The wave starts at TD from rest; a quarter of its faster period is its feature.
        const double va = d[1], mf = d[3], fc = d[4], td = d[5];
        if (!(td > after) || va == 0) return {};
        const double fastest = std::fmax(std::fabs(mf), std::fabs(fc));
        return {td, kBreakShare * std::fmin(td, fastest > 0 ? 0.25 / fastest : td)};
    }
    default:
        return {};
    }
}

double SourceValue(const double *d, double t, double step, const Points &points) {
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
    case kSourcePwl:
        if (points.data == nullptr || points.count < 1) return 0.0;
        return PwlValue(d, t, points);
    case kSourceExp: {
        const double v1 = d[1], v2 = d[2];
        const ExpTimes e = ExpOf(d, step);
        if (t <= e.td1) return v1;
        const double rise = (v2 - v1) * (1 - std::exp(-(t - e.td1) / e.tau1));
        if (t <= e.td2) return v1 + rise;
        return v1 + rise + (v1 - v2) * (1 - std::exp(-(t - e.td2) / e.tau2));
    }
    case kSourceSffm: {
        const double vo = d[1], va = d[2], fc = d[3], mdi = d[4], fs = d[5];
        const double phasec = d[6] * std::numbers::pi / 180.0, phases = d[7] * std::numbers::pi / 180.0;
        const double w = 2.0 * std::numbers::pi;
        return vo + va * std::sin(w * fc * t + phasec + mdi * std::sin(w * fs * t + phases));
    }
    case kSourceAm: {
        // SPICE's AM: VA (VO + sin(2 pi MF t)) sin(2 pi FC t), from rest until TD.
        const double va = d[1], vo = d[2], mf = d[3], fc = d[4], td = d[5];
        const double phasec = d[6] * std::numbers::pi / 180.0, phases = d[7] * std::numbers::pi / 180.0;
        const double x = t - td, w = 2.0 * std::numbers::pi;
        if (x <= 0) return 0.0;
        return va * (vo + std::sin(w * mf * x + phases)) * std::sin(w * fc * x + phasec);
    }
    default:
        return d[1];
    }
}

}  // namespace world
