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
        const double v1 = d[1], v2 = d[2], td = d[3];
        const double tr = Given(d[4]) && d[4] > 0 ? d[4] : step;
        const double tf = Given(d[5]) && d[5] > 0 ? d[5] : step;
        const double pw = Given(d[6]) ? d[6] : std::numeric_limits<double>::infinity();
        const double per = Given(d[7]) && d[7] > 0 ? d[7] : std::numeric_limits<double>::infinity();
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
