// SPDX-License-Identifier: GPL-3.0-or-later
#include "behave.hpp"

#include <cmath>

namespace world::behave {
namespace {

// Operands each operation has in the code, and what it does to the stack.
int Operands(int op, const double *next, int64_t left) {
    // Returns how many cells follow the operation cell, or -1 where a table's count cannot be
    // used. Only the table cases look at left, so callers must still check that the returned
    // number of cells lies inside the program.
    switch (op) {
    case kConst:
    case kVolt:
    case kCurr:
    case kFunc:
    case kFunc2: return 1;
    case kTable:
    case kPwl: {
        if (left < 1) return -1;
        const double n = next[0];
        // Written as a negated range so that NaN is refused too. The upper bound keeps 1 + 2n at
        // 2000001 or less, which fits an int.
        if (!(n >= 1 && n <= 1e6) || n != std::floor(n)) return -1;
        // The count cell itself plus an x and a y for each point: 3 points take 7 cells.
        return 1 + 2 * static_cast<int>(n);
    }
    default: return 0;
    }
}

// Net change in depth, which equals 1 - Pops(op) for every case here, since each operation leaves
// one value. A new operation that isn't binary has to be added to both switches.
int StackEffect(int op) {
    switch (op) {
    case kConst:
    case kVolt:
    case kCurr:
    case kTime: return 1;
    case kNeg:
    case kNot:
    case kFunc:
    case kTable:
    case kPwl: return 0;
    case kSelect:
    case kLimit: return -2;
    default: return -1;
    }
}

// Needed beside the net effect because that alone hides underflow: kNeg changes the depth by 0 yet
// must find a value, and a binary operation at depth 1 would end at a plausible 0.
int Pops(int op) {
    switch (op) {
    case kConst:
    case kVolt:
    case kCurr:
    case kTime: return 0;
    case kNeg:
    case kNot:
    case kFunc:
    case kTable:
    case kPwl: return 1;
    case kSelect:
    case kLimit: return 3;
    default: return 2;
    }
}

// NaN fails the comparisons and infinities fall outside finite bounds, so a cell that passes can
// be cast to an integer type holding lo to hi.
bool Whole(double x, double lo, double hi) { return x >= lo && x <= hi && x == std::floor(x); }

// Always returns false, so a check can record its reason and leave in one statement. ReadHeader
// passes null for why.
bool Refuse(std::string *why, const char *text) {
    if (why != nullptr) *why = text;
    return false;
}

}  // namespace

namespace {

// Layout: version, output kind, number of voltages, number of currents, stack depth, then from
// kHeader one source index per controlling current, then the code. Each cell is checked before it
// is cast or used as an offset.
bool Header(const double *cells, int64_t count, Program &p, std::string *why) {
    if (cells == nullptr || count < kHeader) return Refuse(why, "program too short");
    if (cells[0] != kBehaveVersion) return Refuse(why, "program of another version");
    // Only the pointer is kept, so the caller's array must outlive the Program and stay unchanged
    // while it is in use.
    p.cells = cells;
    p.count = count;
    if (!Whole(cells[1], kOutputVoltage, kOutputCurrent)) return Refuse(why, "bad output kind");
    p.output = static_cast<int>(cells[1]);
    // The two counts are bounded together as well as singly, because voltages and currents share
    // one run of controls and derivatives.
    if (!Whole(cells[2], 0, kMaxControls) || !Whole(cells[3], 0, kMaxControls) ||
        cells[2] + cells[3] > kMaxControls)
        return Refuse(why, "bad count of controls");
    p.voltages = static_cast<int>(cells[2]);
    p.currents = static_cast<int>(cells[3]);
    // At least 1, since even the shortest program must leave its result on the stack.
    if (!Whole(cells[4], 1, kMaxStack)) return Refuse(why, "bad stack depth");
    p.stack = static_cast<int>(cells[4]);
    p.code = kHeader + p.currents;
    if (p.code >= count) return Refuse(why, "no code");
    for (int j = 0; j < p.currents; ++j)
        if (!Whole(cells[kHeader + j], 0, 65534)) return Refuse(why, "bad index of a controlling source");
    return true;
}

}  // namespace

// Checks the header only; the operations are not walked, so a Program from here may still hold
// code that Read would refuse. On failure out is left as it was.
bool ReadHeader(const double *cells, int64_t count, Program &out) {
    Program p;
    if (!Header(cells, count, p, nullptr)) return false;
    out = p;
    return true;
}

// Walks the code once, tracking only the stack depth and computing no values. There are no jumps,
// so this single pass meets the same operations in the same order as Evaluate. Assigns out only
// when everything passed; otherwise why gets the first complaint.
bool Read(const double *cells, int64_t count, Program &out, std::string *why) {
    Program p;
    if (!Header(cells, count, p, why)) return false;
    int depth = 0;
    for (int64_t k = p.code; k < count;) {
        const double c = cells[k];
        if (!Whole(c, kConst, kOpEnd - 1)) return Refuse(why, "unknown operation");
        const int op = static_cast<int>(c);
        const int operands = Operands(op, cells + k + 1, count - k - 1);
        // Must come before the switch, which reads a[0] and the table points without further
        // bounds checks.
        if (operands < 0 || k + 1 + operands > count) return Refuse(why, "operands missing");
        const double *a = cells + k + 1;
        switch (op) {
        case kConst:
            if (!std::isfinite(a[0])) return Refuse(why, "constant not finite");
            break;
        case kVolt:
            // With no controlling voltages the range is 0 to -1, which is empty, so any kVolt is
            // refused. kCurr works the same way.
            if (!Whole(a[0], 0, p.voltages - 1)) return Refuse(why, "no such controlling voltage");
            break;
        case kCurr:
            if (!Whole(a[0], 0, p.currents - 1)) return Refuse(why, "no such controlling current");
            break;
        case kFunc:
            if (!Whole(a[0], 0, fFuncEnd - 1)) return Refuse(why, "unknown function");
            break;
        case kFunc2:
            if (!Whole(a[0], 0, fFunc2End - 1)) return Refuse(why, "unknown function");
            break;
        case kTable:
        case kPwl: {
            const int n = static_cast<int>(a[0]);
            // Point m sits at a[1 + 2m] and a[2 + 2m], and the x before it at a[2m - 1]: for m = 1
            // that compares a[3] with a[1]. Strictly rising x keeps Slope from dividing by zero
            // and lets Table search by halves.
            for (int m = 0; m < n; ++m) {
                const double x = a[1 + 2 * m], y = a[2 + 2 * m];
                if (!std::isfinite(x) || !std::isfinite(y)) return Refuse(why, "table point not finite");
                if (m > 0 && !(x > a[2 * m - 1])) return Refuse(why, "table points not rising");
            }
            break;
        }
        default: break;
        }
        // Tested before the effect is applied: kAdd at depth 1 would otherwise move to depth 0
        // unnoticed.
        if (depth < Pops(op)) return Refuse(why, "stack below its floor");
        depth += StackEffect(op);
        // The header's depth is what bounds the evaluation stack, so the code may use less of it
        // but not more.
        if (depth > p.stack) return Refuse(why, "stack deeper than the header says");
        k += 1 + operands;
    }
    if (depth != 1) return Refuse(why, "the code does not leave one value");
    out = p;
    return true;
}

namespace {

// Forward differentiation: each Dual carries a value and its partial derivatives by the n
// controls, and the methods overwrite an operand in place with the result. Entries of d from n on
// are neither read nor written here.
struct Eval {
    int n;  // derivatives carried

    // For results that don't vary with the controls: constants, time, and comparisons, which are
    // flat on either side of their step.
    void Set(Dual &r, double v) const {
        r.v = v;
        for (int k = 0; k < n; ++k) r.d[k] = 0;
    }
    // r := f(a) with f'(a) = slope.
    void Chain(Dual &a, double v, double slope) const {
        // v and slope arrive by value, already computed from the old a.v, so overwriting it first
        // does no harm.
        a.v = v;
        for (int k = 0; k < n; ++k) a.d[k] *= slope;
    }
    // a := f(a, b) with the partial derivatives fa, fb.
    void Chain2(Dual &a, const Dual &b, double v, double fa, double fb) const {
        a.v = v;
        for (int k = 0; k < n; ++k) a.d[k] = fa * a.d[k] + fb * b.d[k];
    }
    void Copy(Dual &to, const Dual &from) const {
        to.v = from.v;
        for (int k = 0; k < n; ++k) to.d[k] = from.d[k];
    }

    // SPICE's power: a negative base takes an integral exponent as it is
    // and any other of its magnitude. pwr(x, y) is sgn(x) |x|^y, as
    // ngspice's B reads it.
    void Power(Dual &a, const Dual &b, bool signedMagnitude) const {
        // Worked for x = -4, y = 0.5: the plain power gives 2 with slope -0.25, the derivative of
        // the root of -x. With signedMagnitude it gives -2 with slope 0.25, as outer turns both
        // round.
        double x = a.v, y = b.v;
        double sign = 1;  // d|x|/dx where the magnitude is taken
        double outer = 1;  // sgn(x) of pwr
        if (x < 0) {
            if (signedMagnitude) {
                x = -x;
                outer = -1;
                sign = -1;
            } else if (std::fabs(y - std::trunc(y)) <= 1e-6 * std::fabs(y + 0.001)) {
                // Made exactly whole because std::pow returns NaN for a negative base with a
                // fractional exponent. Here x keeps its sign, so -2 to the power 3 gives -8.
                y = std::trunc(y);
            } else {
                x = -x;
                sign = -1;
            }
        }
        // A zero base with a negative exponent gives infinity here, which Evaluate refuses if it
        // reaches the result. For y = 0.5 at zero the slope below is 0.5 * 1e6 = 5e5, the same as
        // fSqrt gives.
        const double v = std::pow(x, y);
        // At 0 a root's slope is taken just above its pole, as sqrt's is.
        const double fa = x == 0 ? (y == 0 || y > 1 ? 0.0 : y == 1 ? 1.0 : y * std::pow(1e-12, y - 1)) : y * v / x;
        // The derivative by the exponent needs a logarithm, so it is taken as 0 for a zero base
        // and for a negative base kept with its sign.
        const double fb = x > 0 ? v * std::log(x) : 0.0;
        Chain2(a, b, outer * v, outer * sign * fa, outer * fb);
    }

    // An argument outside a function's domain yields NaN rather than a failure. Both branches of a
    // kSelect are computed, so a NaN in the branch not taken is dropped and only one that reaches
    // the result makes Evaluate fail.
    void Unary(Dual &a, int f) const {
        const double x = a.v;
        switch (f) {
        case fAbs: Chain(a, std::fabs(x), x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0); break;
        case fSqrt: {
            const double s = std::sqrt(x);
            // The slope at 0 is taken from above the kink at the ground's
            // own tolerance, not as the pole it is.
            Chain(a, s, 0.5 / std::sqrt(std::fmax(x, 1e-12)));
            if (x < 0) a.v = NAN;
            break;
        }
        case fSqr: Chain(a, x * x, 2 * x); break;
        case fExp: {
            const double e = std::exp(x);
            Chain(a, e, e);
            break;
        }
        case fLn: Chain(a, x > 0 ? std::log(x) : NAN, 1 / x); break;
        case fLog10: Chain(a, x > 0 ? std::log10(x) : NAN, 1 / (x * std::log(10.0))); break;
        case fSin: Chain(a, std::sin(x), std::cos(x)); break;
        case fCos: Chain(a, std::cos(x), -std::sin(x)); break;
        case fTan: {
            const double t = std::tan(x);
            Chain(a, t, 1 + t * t);
            break;
        }
        case fAsin: Chain(a, std::asin(x), 1 / std::sqrt(1 - x * x)); break;
        case fAcos: Chain(a, std::acos(x), -1 / std::sqrt(1 - x * x)); break;
        case fAtan: Chain(a, std::atan(x), 1 / (1 + x * x)); break;
        case fSinh: Chain(a, std::sinh(x), std::cosh(x)); break;
        case fCosh: Chain(a, std::cosh(x), std::sinh(x)); break;
        case fTanh: {
            const double t = std::tanh(x);
            Chain(a, t, 1 - t * t);
            break;
        }
        case fAsinh: Chain(a, std::asinh(x), 1 / std::sqrt(x * x + 1)); break;
        case fAcosh: Chain(a, std::acosh(x), 1 / std::sqrt(x * x - 1)); break;
        case fAtanh: Chain(a, std::atanh(x), 1 / (1 - x * x)); break;
        // Steps: flat on either side, the step itself has no slope.
        case fInt: Chain(a, std::trunc(x), 0); break;
        // Rounds by the current floating-point mode; under the default, halves go to the even
        // neighbour, so 2.5 gives 2 and 3.5 gives 4.
        case fNint: Chain(a, std::nearbyint(x), 0); break;
        case fFloor: Chain(a, std::floor(x), 0); break;
        case fCeil: Chain(a, std::ceil(x), 0); break;
        case fSgn: Chain(a, x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0, 0); break;
        case fStep: Chain(a, x > 0 ? 1.0 : x < 0 ? 0.0 : 0.5, 0); break;
        // uramp's slope at its corner is the step's value there, as ngspice takes it.
        case fRamp: Chain(a, x > 0 ? x : 0.0, x > 0 ? 1.0 : x < 0 ? 0.0 : 0.5); break;
        case fStep2: Chain(a, x <= 0 ? 0.0 : x <= 1 ? x : 1.0, x > 0 && x <= 1 ? 1.0 : 0.0); break;
        case fEq0: Chain(a, x == 0, 0); break;
        case fNe0: Chain(a, x != 0, 0); break;
        case fGt0: Chain(a, x > 0, 0); break;
        case fLt0: Chain(a, x < 0, 0); break;
        case fGe0: Chain(a, x >= 0, 0); break;
        case fLe0: Chain(a, x <= 0, 0); break;
        // Evaluate passes fFuncEnd for an index out of range, which ends up here.
        default: a.v = NAN; break;
        }
    }

    // The slope of segment m (between points m and m + 1); beyond the ends
    // a table is flat and a pwl goes on as its end segment.
    static double Slope(const double *pts, int count, int m, bool extend) {
        // A single point has no segment, so it acts as a constant. The calls below pass extend as
        // false with an index already in range, so they go one level deep.
        if (count < 2) return 0;
        if (m < 0) return extend ? Slope(pts, count, 0, false) : 0.0;
        if (m > count - 2) return extend ? Slope(pts, count, count - 2, false) : 0.0;
        return (pts[2 * m + 3] - pts[2 * m + 1]) / (pts[2 * m + 2] - pts[2 * m]);
    }

    // Linear between the points; a table's corner at point i is a parabola
    // over |x - x_i| < a tenth of its shorter side, tangent to both.
    void Table(Dual &a, const double *pts, int count, bool pwl) const {
        const double x = a.v;
        // The last point at or below x (-1: below the first).
        int lo = -1, hi = count;
        // Keeps x of point lo <= x < x of point hi, with -1 and count standing for points beyond
        // either end, and stops when the two are neighbours.
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            if (pts[2 * mid] <= x) lo = mid;
            else hi = mid;
        }
        if (!pwl) {
            // Only the two points around x can have it in their rounded zone, as that zone reaches
            // at most a tenth of the way to a neighbour.
            for (int i : {lo, lo + 1}) {
                if (i < 0 || i >= count || count < 2) continue;
                // An end point has one neighbour, so that side's length serves for both.
                const double left = i > 0 ? pts[2 * i] - pts[2 * i - 2] : pts[2] - pts[0];
                const double right = i < count - 1 ? pts[2 * i + 2] - pts[2 * i] : pts[2 * i] - pts[2 * i - 2];
                const double half = 0.1 * std::fmin(left, right), u = x - pts[2 * i];
                if (!(std::fabs(u) < half)) continue;
                const double sl = Slope(pts, count, i - 1, false), sr = Slope(pts, count, i, false);
                // w runs from 0 to 2 * half across the corner, taking the slope evenly from sl to
                // sr. With points (0,0), (1,1), (2,1) and x = 1, half is 0.1, the value is 1 -
                // 0.01 / 0.4 = 0.975 and the slope 0.5.
                const double w = u + half;
                return Chain(a, pts[2 * i + 1] + sl * u + (sr - sl) * w * w / (4 * half), sl + (sr - sl) * w / (2 * half));
            }
        }
        // Below the first point the line is anchored at that point. For points (0,0), (1,2) and x
        // = 3, lo is 1: a pwl keeps slope 2 and gives 6, while a table has slope 0 and gives 2.
        const int at = lo < 0 ? 0 : lo;
        const double slope = Slope(pts, count, lo >= count - 1 && count > 1 ? count - 1 : lo, pwl);
        Chain(a, pts[2 * at + 1] + slope * (x - pts[2 * at]), slope);
    }
};

}  // namespace

// The caller supplies s with room for p.stack entries and x with the voltages first, then the
// currents. Cell bounds and stack depth are checked again on the way, but the rising order of
// table points is not; that rests on Read. result may already be overwritten when false is
// returned.
bool Evaluate(const Program &p, const double *x, double t, Dual *s, Dual &result) {
    const Eval e{p.controls()};
    int top = -1;  // index of the top of the stack
    const double *c = p.cells;
    for (int64_t k = p.code; k < p.count;) {
        const double code = c[k];
        // The negated form also refuses NaN, which must not reach the cast.
        if (!(code >= double{kConst} && code < double{kOpEnd})) return false;
        const int op = static_cast<int>(code);
        const double *a = c + k + 1;
        const int operands = Operands(op, a, p.count - k - 1);
        if (operands < 0 || k + 1 + operands > p.count) return false;
        // k moves on before the operation runs; a still points at this operation's operands.
        k += 1 + operands;
        // The stack stays within its depth and above its floor.
        if (top + 1 < Pops(op) || top + StackEffect(op) >= p.stack) return false;
        switch (op) {
        case kConst: e.Set(s[++top], a[0]); break;
        case kVolt:
        case kCurr: {
            const int count = op == kCurr ? p.currents : p.voltages;
            if (!(a[0] >= 0 && a[0] < count)) return false;
            // Currents follow voltages in x and in d: with 2 voltages, current 1 is control 3.
            const int j = static_cast<int>(a[0]) + (op == kCurr ? p.voltages : 0);
            Dual &r = s[++top];
            // Set clears all n derivatives, so it has to come before the 1 that marks this
            // control's derivative by itself.
            e.Set(r, x[j]);
            r.d[j] = 1;
            break;
        }
        case kTime: e.Set(s[++top], t); break;
        case kNeg: e.Chain(s[top], -s[top].v, -1); break;
        case kNot: e.Set(s[top], s[top].v == 0 ? 1.0 : 0.0); break;
        case kFunc: e.Unary(s[top], a[0] >= 0 && a[0] < double{fFuncEnd} ? static_cast<int>(a[0]) : fFuncEnd); break;
        case kTable:
        case kPwl: e.Table(s[top], a + 1, static_cast<int>(a[0]), op == kPwl); break;
        case kSelect: {
            // Pushed in the order condition, value if non-zero, value if zero. The chosen one is
            // copied with its derivatives into the lowest slot, which becomes the new top.
            Dual &cond = s[top - 2];
            e.Copy(cond, cond.v != 0 ? s[top - 1] : s[top]);
            top -= 2;
            break;
        }
        case kLimit: {
            // Pushed in the order value, lower bound, upper bound. When clipped, the result takes
            // the bound's derivatives too, so a constant bound gives slope 0.
            Dual &v = s[top - 2];
            const Dual &lo = s[top - 1], &hi = s[top];
            if (v.v < lo.v) e.Copy(v, lo);
            else if (v.v > hi.v) e.Copy(v, hi);
            top -= 2;
            break;
        }
        default: {
            // The left operand was pushed first and its slot receives the result. r stays readable
            // after top drops because nothing is pushed before it is used.
            Dual &l = s[top - 1];
            const Dual &r = s[top];
            --top;
            // Copies of both values, since the result overwrites l.v.
            const double u = l.v, w = r.v;
            switch (op) {
            case kAdd: e.Chain2(l, r, u + w, 1, 1); break;
            case kSub: e.Chain2(l, r, u - w, 1, -1); break;
            case kMul: e.Chain2(l, r, u * w, w, u); break;
            // For u = 6 and w = 3: value 2, partial derivatives 1/3 and -2/3. A zero divisor gives
            // NaN, which fails at the end unless a later operation discards it.
            case kDiv: e.Chain2(l, r, w != 0 ? u / w : NAN, 1 / w, -u / (w * w)); break;
            case kPow: e.Power(l, r, false); break;
            case kEq: e.Set(l, u == w); break;
            case kNe: e.Set(l, u != w); break;
            case kLt: e.Set(l, u < w); break;
            case kLe: e.Set(l, u <= w); break;
            case kGt: e.Set(l, u > w); break;
            case kGe: e.Set(l, u >= w); break;
            case kAnd: e.Set(l, u != 0 && w != 0); break;
            case kOr: e.Set(l, u != 0 || w != 0); break;
            // On a tie the left operand stays, along with its derivatives; kMax does the same.
            case kMin:
                if (w < u) e.Copy(l, r);
                break;
            case kMax:
                if (w > u) e.Copy(l, r);
                break;
            case kFunc2:
                switch (static_cast<int>(a[0])) {
                case fPow: e.Power(l, r, false); break;
                case fPwr: e.Power(l, r, true); break;
                case fAtan2: {
                    // At the origin q is 0 and the slopes become NaN, so the angle there is
                    // refused if it reaches the result.
                    const double q = u * u + w * w;
                    e.Chain2(l, r, std::atan2(u, w), w / q, -u / q);
                    break;
                }
                default: return false;
                }
                break;
            default: return false;
            }
            break;
        }
        }
    }
    // Exactly one value must remain, the same rule Read applies to its depth count.
    if (top != 0) return false;
    result = s[0];
    if (!std::isfinite(result.v)) return false;
    // A finite value with an infinite or NaN derivative is refused as well, so a true return means
    // the value and all n derivatives are finite.
    for (int j = 0; j < e.n; ++j)
        if (!std::isfinite(result.d[j])) return false;
    return true;
}

}  // namespace world::behave
