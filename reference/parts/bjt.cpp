// SPDX-License-Identifier: GPL-3.0-or-later
// Bipolar transistor, SPICE's Gummel-Poon model (ngspice level 1), at the
// temperature the host moved its numbers to. Nine branches of one component on the pins C B E S:
// the collector current (C' to E') and the base current (B' to E'), each a
// function of both junction voltages, the currents of the three charges
// (B'-E', B'-C', and the substrate's, S-C' for a vertical device, S-B' for
// a lateral one), the series resistances RB (B to B', its conductance
// following the base charge or the base current as ngspice's does), RC
// and RE, and the share of CJC that XCJC leaves outside RB (B to C'). C',
// B' and E' are internal nodes when RC, RB and RE are not 0, else the pins
// themselves, which leaves that resistance's branch on one node and out of
// the run. Each equation names the one other junction voltage it depends
// on as its controlling voltage, so that Newton sees the full Jacobian. The
// junction voltages are limited as SPICE limits a pn junction; the first
// active of the first two branches does it and keeps both limited values in
// the Vi cells of those two branches. With PTF (and TF) three more
// branches from the outer base to the outer emitter carry no current and
// keep the excess phase's state: the delayed transport current at the last
// two accepted points and the last accepted sub-step's length; without PTF
// they lie on one node, out of the run.
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBoltzmann = 1.380649e-23;
constexpr double kCharge = 1.602176634e-19;
constexpr double kNominalKelvin = 300.15;  // 27 degrees C, SPICE's TNOM
constexpr double kGmin = 1e-12;
constexpr double kFreeJunctionSpan = 10.0;  // as the diode: in thermal voltages
constexpr double kJunctionMove = 4.0;

enum Branch : uint16_t {
    kCollector = 0, kBase = 1, kChargeBE = 2, kChargeBC = 3, kChargeSub = 4, kBaseR = 5, kCollectorR = 6,
    kEmitterR = 7, kChargeBX = 8, kPhaseLast = 9, kPhaseBefore = 10, kPhaseStep = 11, kBranches = 12
};
constexpr int16_t kCollectorPrime = WORLD_PIN_INTERNAL, kBasePrime = WORLD_PIN_INTERNAL + 1,
                  kEmitterPrime = WORLD_PIN_INTERNAL + 2;

// The model's numbers, in the order of the host's array (RPtr) and of the
// RDonne cells of the component's branches (ten a branch).
enum Param {
    kType, kIs, kBf, kBr, kNf, kNr, kVaf, kVar, kIkf, kIkr, kIse, kNe, kIsc, kNc,
    kCje, kVje, kMje, kCjc, kVjc, kMjc, kCjs, kVjs, kMjs, kFc, kTf, kXtf, kVtf, kItf, kTr, kSubs,
    kShortParams,  // the count of an array without the series resistances
    kRb = kShortParams, kRbm, kIrb, kRc, kRe, kXcjc, kTemp,
    kLongParams,  // the count of an array without PTF
    kPtf = kLongParams,
    kParams
};

struct Model {
    double p[kParams];
    double operator[](int k) const { return p[k]; }
};

// The thermal voltage at the device's temperature.
double Vt(const Model &m) { return kBoltzmann * m[kTemp] / kCharge; }

// The component's parameters, from its branches' RDonne.
bool ModelOf(const world::BranchView &b, Model &m) { return world::NumbersOf(b, m.p, kParams); }

int32_t Sibling(const world::BranchView &b, uint16_t n) { return world::SiblingIndex(b, n); }

bool Build(const AComposant &c, world::BranchInit *init) {
    // Cell 0 names the polarity; the numbers come in the host's array.
    const std::u16string type = world::CellText(c, WORLD_CELL_VALUE);
    double sign;
    if (type == u"NPN" || type == u"npn") sign = 1.0;
    else if (type == u"PNP" || type == u"pnp") sign = -1.0;
    else return false;
    // The short array has no series resistances (all of CJC inside).
    const auto count = world::CellValue(c, WORLD_CELL_BJT_COUNT, std::nullopt);
    if (!count || (*count != kParams - 1 && *count != kLongParams - 1 && *count != kShortParams - 1) || c.RPtr == 0)
        return false;
    const int held = static_cast<int>(*count);
    const auto *given = reinterpret_cast<const double *>(static_cast<uintptr_t>(c.RPtr));
    if (world::HeldCount(given) != held) return false;
    Model m{};
    m.p[kType] = sign;
    m.p[kXcjc] = 1;
    m.p[kTemp] = kNominalKelvin;
    for (int k = 1; k <= held; ++k) {
        m.p[k] = given[k - 1];
        if (!std::isfinite(m.p[k])) return false;
    }
    // What the model's equations cannot take.
    if (!(m[kIs] > 0) || !(m[kBf] > 0) || !(m[kBr] > 0) || !(m[kNf] > 0) || !(m[kNr] > 0) || !(m[kNe] > 0) ||
        !(m[kNc] > 0) || m[kIse] < 0 || m[kIsc] < 0 || m[kIkf] < 0 || m[kIkr] < 0 || m[kVaf] < 0 || m[kVar] < 0 ||
        m[kCje] < 0 || m[kCjc] < 0 || m[kCjs] < 0 || !(m[kVje] > 0) || !(m[kVjc] > 0) || !(m[kVjs] > 0) ||
        m[kMje] < 0 || m[kMjc] < 0 || m[kMjs] < 0 || !(m[kMje] < 1) || !(m[kMjc] < 1) || !(m[kMjs] < 1) ||
        m[kFc] < 0 || !(m[kFc] < 1) || m[kTf] < 0 || m[kTr] < 0 || m[kXtf] < 0 || m[kVtf] < 0 || m[kItf] < 0 ||
        (m[kSubs] != 1 && m[kSubs] != -1) || m[kRb] < 0 || m[kRbm] < 0 || m[kIrb] < 0 ||
        m[kRc] < 0 || m[kRe] < 0 || m[kXcjc] < 0 || m[kXcjc] > 1 || !(m[kTemp] > 0) || m[kPtf] < 0)
        return false;
    const int16_t c1 = m[kRc] > 0 ? kCollectorPrime : 0, b1 = m[kRb] > 0 ? kBasePrime : 1,
                  e1 = m[kRe] > 0 ? kEmitterPrime : 2;
    // CJC's outer share has a branch of its own only outside a base resistance.
    const bool outer = b1 != 1 && m[kXcjc] < 1 && m[kCjc] > 0;
    const int16_t phase = m[kPtf] > 0 && m[kTf] > 0 ? 2 : 1;
    const int16_t pins[kBranches][2] = {{c1, e1}, {b1, e1}, {b1, e1},    {b1, c1},    {3, m[kSubs] < 0 ? b1 : c1},
                                        {1, b1},  {0, c1},  {2, e1},     {1, outer ? c1 : int16_t{1}},
                                        {1, phase}, {1, phase}, {1, phase}};
    for (uint16_t n = 0; n < kBranches; ++n) {
        init[n].id = WORLD_ID_BJT;
        init[n].numCompo = n;
        init[n].pins[0] = pins[n][0];
        init[n].pins[1] = pins[n][1];
    }
    for (int k = 0; k < kParams; ++k) init[k / 10].donne[k % 10] = m.p[k];
    return true;
}

// SPICE's pn junction limiting (ngspice's DEVpnjlim).
double Limit(double vnew, double vold, double vt, double vcrit, bool &limited) {
    if (vnew > vcrit && std::fabs(vnew - vold) > 2.0 * vt) {
        limited = true;
        if (vold > 0) {
            const double arg = 1.0 + (vnew - vold) / vt;
            return arg > 0 ? vold + vt * std::log(arg) : vcrit;
        }
        return vt * std::log(vnew / vt);
    }
    if (vnew < 0) {
        const double arg = vold > 0 ? -vold - 1.0 : 2.0 * vold - 1.0;
        if (vnew < arg) {
            limited = true;
            return arg;
        }
    }
    return vnew;
}

// The two junction voltages of the iterate, in the device's polarity
// (NPN), limited.
struct Junctions {
    double vbe = 0, vbc = 0;
    bool limited = false;
};

Junctions Operating(const world::BranchView &b, const Model &m) {
    const int32_t kc = Sibling(b, kCollector), kb = Sibling(b, kBase);
    const double sign = m[kType];
    const double vbe = sign * world::ReadAt(b.voltages, kb), vce = sign * world::ReadAt(b.voltages, kc);
    Junctions j;
    double *sbe = nullptr, *sbc = nullptr;
    // The lead keeps both values; any other branch reads them.
    const bool lead = (b.branch->RNumCompo == kCollector) || (b.branch->RNumCompo == kBase && kc < 0);
    if (kc >= 0 && kb >= 0) {
        sbe = world::SlotAt(b.workAll, kc);
        sbc = world::SlotAt(b.workAll, kb);
    } else if (kb >= 0) {
        sbe = world::SlotAt(b.workAll, kb);
    } else if (kc >= 0) {
        sbc = world::SlotAt(b.workAll, kc);
    }
    const double vcrit = Vt(m) * std::log(Vt(m) / (std::sqrt(2.0) * m[kIs]));
    j.vbe = vbe;
    j.vbc = vbe - vce;
    if (lead) {
        if (sbe != nullptr) {
            j.vbe = Limit(vbe, *sbe, Vt(m), vcrit, j.limited);
            *sbe = j.vbe;
        }
        if (sbc != nullptr) {
            j.vbc = Limit(vbe - vce, *sbc, Vt(m), vcrit, j.limited);
            *sbc = j.vbc;
        }
    } else {
        if (sbe != nullptr) j.vbe = *sbe;
        if (sbc != nullptr) j.vbc = *sbc;
    }
    if (kb < 0) j.vbe = 0;
    if (kc < 0) j.vbc = j.vbe;
    return j;
}

// An ideal junction's current and conductance, with SPICE's reverse tail.
void Junction(double v, double is, double nvt, double &i, double &g) {
    if (v >= -3.0 * nvt) {
        const double e = std::exp(std::min(v / nvt, 700.0));
        i = is * (e - 1.0);
        g = is * e / nvt;
    } else {
        double arg = 3.0 * nvt / (v * M_E);
        arg = arg * arg * arg;
        i = -is * (1.0 + arg);
        g = is * 3.0 * arg / v;
    }
}

// Weil's approximation of the excess phase, as ngspice's bjtload has it:
// the transport current cbe/qb of the collector goes through a second-order
// filter of delay td = PTF·TF (PTF in radians), integrated with backward
// Euler over the sub-step h from its values at the last two accepted
// points, h1 apart. cc is the part carried over from them, arg3 the share
// of cbe at the iterate; x the filtered current, the state kept.
struct Phase {
    bool on = false;
    double cc = 0, arg3 = 1;
    double x = 0;
};

// The currents and charges of the intrinsic transistor at (vbe, vbc), as
// ngspice's bjtload computes them.
struct Point {
    double ic, dicBe, dicBc;  // collector current and its derivatives
    double ib, dibBe, dibBc;  // base current
    double qbe, capbe, capbeBc;  // B-E charge, d/dvbe, d/dvbc
    double qbc, capbc;
    double gx;  // the base resistance's conductance
};

// The share of CJC inside the base resistance: XCJC, all of it without one.
double InnerShare(const Model &m) { return m[kRb] > 0 ? m[kXcjc] : 1.0; }

// A junction's depletion charge and capacitance, linear in capacitance
// beyond FC·PB.
void Depletion(double fc, double v, double cz, double pb, double mj, double &q, double &c) {
    if (cz == 0) {
        q = 0;
        c = 0;
        return;
    }
    const double fcp = fc * pb;
    if (v < fcp) {
        const double arg = 1.0 - v / pb;
        const double sarg = std::exp(-mj * std::log(arg));
        q = pb * cz * (1.0 - arg * sarg) / (1.0 - mj);
        c = cz * sarg;
    } else {
        const double f1 = pb * (1.0 - std::pow(1.0 - fc, 1.0 - mj)) / (1.0 - mj);
        const double f2 = std::pow(1.0 - fc, 1.0 + mj);
        const double f3 = 1.0 - fc * (1.0 + mj);
        q = cz * f1 + cz / f2 * (f3 * (v - fcp) + (mj / (pb + pb)) * (v * v - fcp * fcp));
        c = cz / f2 * (f3 + mj * v / pb);
    }
}

Point Evaluate(const Model &m, double vbe, double vbc, Phase *phase = nullptr) {
    double cbe, gbe, cbc, gbc, cben = 0, gben = 0, cbcn = 0, gbcn = 0;
    Junction(vbe, m[kIs], m[kNf] * Vt(m), cbe, gbe);
    Junction(vbc, m[kIs], m[kNr] * Vt(m), cbc, gbc);
    if (m[kIse] > 0) Junction(vbe, m[kIse], m[kNe] * Vt(m), cben, gben);
    if (m[kIsc] > 0) Junction(vbc, m[kIsc], m[kNc] * Vt(m), cbcn, gbcn);
    cben += kGmin * vbe;
    gben += kGmin;
    cbcn += kGmin * vbc;
    gbcn += kGmin;
    const double ivaf = m[kVaf] > 0 ? 1.0 / m[kVaf] : 0.0, ivar = m[kVar] > 0 ? 1.0 / m[kVar] : 0.0;
    const double oik = m[kIkf] > 0 ? 1.0 / m[kIkf] : 0.0, oikr = m[kIkr] > 0 ? 1.0 / m[kIkr] : 0.0;
    const double q1 = 1.0 / (1.0 - ivaf * vbc - ivar * vbe);
    double qb, dqbdve, dqbdvc;
    if (oik == 0 && oikr == 0) {
        qb = q1;
        dqbdve = q1 * qb * ivar;
        dqbdvc = q1 * qb * ivaf;
    } else {
        const double q2 = oik * cbe + oikr * cbc;
        const double arg = std::max(0.0, 1.0 + 4.0 * q2);
        const double sqarg = arg != 0 ? std::sqrt(arg) : 1.0;
        qb = q1 * (1.0 + sqarg) / 2.0;
        dqbdve = q1 * (qb * ivar + oik * gbe / sqarg);
        dqbdvc = q1 * (qb * ivaf + oikr * gbc / sqarg);
    }
    Point p{};
    const double bf = m[kBf], br = m[kBr];
    if (phase != nullptr && phase->on) {
        const double cex = cbe * phase->arg3, gex = gbe * phase->arg3;
        p.ic = phase->cc + (cex - cbc) / qb - cbc / br - cbcn;
        p.dicBe = gex / qb - (cex - cbc) * dqbdve / (qb * qb);
        p.dicBc = -gbc / qb - (cex - cbc) * dqbdvc / (qb * qb) - gbc / br - gbcn;
        phase->x = phase->cc + cex / qb;
    } else {
        p.ic = (cbe - cbc) / qb - cbc / br - cbcn;
        p.dicBe = gbe / qb - (cbe - cbc) * dqbdve / (qb * qb);
        p.dicBc = -gbc / qb - (cbe - cbc) * dqbdvc / (qb * qb) - gbc / br - gbcn;
        if (phase != nullptr) phase->x = cbe / qb;
    }
    p.ib = cbe / bf + cben + cbc / br + cbcn;
    p.dibBe = gbe / bf + gben;
    p.dibBc = gbc / br + gbcn;

    // B-E: the transit-time charge and the depletion charge.
    const double tf = m[kTf], fc = m[kFc];
    double cbeq = cbe, gbeq = gbe, geqcb = 0;
    if (tf != 0 && vbe > 0) {
        double argtf = 0, arg2 = 0, arg3 = 0;
        const double ovtf = m[kVtf] > 0 ? 1.0 / (1.44 * m[kVtf]) : 0.0;
        if (m[kXtf] != 0) {
            argtf = m[kXtf];
            if (ovtf != 0) argtf *= std::exp(vbc * ovtf);
            arg2 = argtf;
            if (m[kItf] != 0) {
                const double temp = cbe / (cbe + m[kItf]);
                argtf *= temp * temp;
                arg2 = argtf * (3.0 - temp - temp);
            }
            arg3 = cbe * argtf * ovtf;
        }
        cbeq = cbe * (1.0 + argtf) / qb;
        gbeq = (gbe * (1.0 + arg2) - cbeq * dqbdve) / qb;
        geqcb = tf * (arg3 - cbeq * dqbdvc) / qb;
    }
    double qd, cd;
    Depletion(fc, vbe, m[kCje], m[kVje], m[kMje], qd, cd);
    p.qbe = tf * cbeq + qd;
    p.capbe = tf * gbeq + cd;
    p.capbeBc = geqcb;
    Depletion(fc, vbc, m[kCjc] * InnerShare(m), m[kVjc], m[kMjc], qd, cd);
    p.qbc = m[kTr] * cbc + qd;
    p.capbc = m[kTr] * gbc + cd;

    // The base resistance, RBM at high current, from RB as the base charge
    // grows or, with IRB, as the base current does (ngspice's gx).
    const double rbpr = m[kRbm], rbpi = m[kRb] - m[kRbm];
    double rx = rbpr + rbpi / qb;
    if (m[kIrb] != 0) {
        double arg1 = std::max(p.ib / m[kIrb], 1e-9);
        const double arg2 = (-1.0 + std::sqrt(1.0 + 14.59025 * arg1)) / 2.4317 / std::sqrt(arg1);
        arg1 = std::tan(arg2);
        rx = rbpr + 3.0 * rbpi * (arg1 - arg2) / arg2 / arg1 / arg1;
    }
    p.gx = rx != 0 ? 1.0 / rx : 0.0;
    return p;
}

// The substrate junction's charge and capacitance (no current flows in it).
void Substrate(const Model &m, double v, double &q, double &c) {
    const double cz = m[kCjs], ps = m[kVjs], ms = m[kMjs];
    if (cz == 0) {
        q = 0;
        c = 0;
    } else if (v < 0) {
        const double arg = 1.0 - v / ps;
        const double sarg = std::exp(-ms * std::log(arg));
        q = ps * cz * (1.0 - arg * sarg) / (1.0 - ms);
        c = cz * sarg;
    } else {
        q = v * cz * (1.0 + ms * v / (2.0 * ps));
        c = cz * (1.0 + ms * v / ps);
    }
}

// The charge branches' row: i = k (q - q_prev) - i_prev (trapezoidal,
// k = 2/T) or (q - q_prev)/T (backward Euler), q linearised at the iterate
// in its own voltage (cap) and in the controlling one (capCtrl).
void ChargeRow(const world::BranchView &b, world::Line &line, double sign, double q, double cap, double capCtrl,
               double vOwn, double vCtrl, int32_t ctrl, double qPrev) {
    const bool euler = world::StartsFromInitialCondition(b);
    const double k = (euler ? 1.0 : 2.0) / b.T;
    const double iPrev = euler ? 0.0 : *b.par;
    // In the terminals' polarity: v = sign vOwn, i = sign i_device.
    line.a = k * cap;
    line.r = -1.0;
    line.d = -sign * (k * (q - cap * vOwn - capCtrl * vCtrl - qPrev) - sign * iPrev);
    if (capCtrl != 0 && ctrl >= 0) {
        line.g = k * capCtrl;
        line.vctrl = ctrl;
    }
    line.kind = WORLD_LIN_NONLINEAR;
    line.order = euler ? 1 : 2;
    // For the error control, the charge in the terminals' sense, linearised
    // at the iterate with the controlling voltage held there.
    if (cap > 0 || q != 0) {
        line.state = WORLD_STATE_CHARGE;
        line.stateV = cap;
        line.state0 = sign * (q - cap * vOwn);
        line.hasState0 = true;
        line.start = sign * qPrev;
        line.startD = iPrev;
    }
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    Model m;
    if (!ModelOf(b, m) || !(b.T > 0)) return false;
    const double sign = m[kType];
    // RC and RE are plain resistances.
    if (b.branch->RNumCompo == kCollectorR || b.branch->RNumCompo == kEmitterR) {
        line.a = 1.0;
        line.r = -m[b.branch->RNumCompo == kCollectorR ? kRc : kRe];
        return true;
    }
    const Junctions j = Operating(b, m);
    // The excess phase acts on the collector's row alone.
    const int32_t kLast = Sibling(b, kPhaseLast), kBefore = Sibling(b, kPhaseBefore), kStep = Sibling(b, kPhaseStep);
    const bool phased = b.branch->RNumCompo == kCollector && kLast >= 0 && kBefore >= 0 && kStep >= 0;
    Phase phase;
    const double h1 = phased ? world::ReadAt(b.parAll, kStep) : 0.0;
    const double sLast = phased ? world::ReadAt(b.parAll, kLast) : 0.0;
    if (phased && !b.first && h1 > 0) {
        // ngspice's own steps; its first, from the operating point, has
        // both earlier values at the operating point: here that sub-step
        // takes cbe/qb unfiltered, which is where such a filter starts.
        const double td = m[kPtf] * (M_PI / 180.0) * m[kTf];
        const double h = b.T, ratio = h / h1;
        double arg1 = h / td;
        const double arg2 = 3.0 * arg1;
        arg1 = arg2 * arg1;
        const double denom = 1.0 + arg1 + arg2;
        phase.on = true;
        phase.arg3 = arg1 / denom;
        phase.cc = (sLast * (1.0 + ratio + arg2) - world::ReadAt(b.parAll, kBefore) * ratio) / denom;
    }
    const Point p = Evaluate(m, j.vbe, j.vbc, phased ? &phase : nullptr);
    if (phased) {
        // What the accept keeps, order-free: the new value, and the last
        // one becoming the one before (both the new one at the start).
        const bool start = !phase.on;
        if (double *w = world::SlotAt(b.workAll, kLast); w != nullptr) *w = phase.x;
        if (double *w = world::SlotAt(b.workAll, kBefore); w != nullptr) *w = start ? phase.x : sLast;
    }
    const int32_t kc = Sibling(b, kCollector), kb = Sibling(b, kBase), kbc = Sibling(b, kChargeBC);
    const double vcrit = Vt(m) * std::log(Vt(m) / (std::sqrt(2.0) * m[kIs]));
    const bool euler = world::StartsFromInitialCondition(b);
    // The voltages of the last accepted point, from the first two branches' state.
    const double vbePrev = euler ? 0.0 : sign * world::ReadAt(b.parAll, kb);
    const double vbcPrev = euler ? 0.0 : vbePrev - sign * world::ReadAt(b.parAll, kc);
    switch (b.branch->RNumCompo) {
    case kCollector: {
        // i = ic(vbe, vbc), vbc = vbe - vce: own voltage vce, control vbe.
        line.a = -p.dicBc;
        line.r = -1.0;
        line.d = -sign * (p.ic - p.dicBe * j.vbe - p.dicBc * j.vbc);
        if (kb >= 0) {
            line.g = p.dicBe + p.dicBc;
            line.vctrl = kb;
        }
        line.kind = j.limited ? WORLD_LIN_LIMITED : WORLD_LIN_NONLINEAR;
        return true;
    }
    case kBase: {
        // i = ib(vbe, vbc): own voltage vbe, control vce.
        line.a = p.dibBe + p.dibBc;
        line.r = -1.0;
        line.d = -sign * (p.ib - p.dibBe * j.vbe - p.dibBc * j.vbc);
        if (kc >= 0) {
            line.g = -p.dibBc;
            line.vctrl = kc;
        }
        line.kind = j.limited ? WORLD_LIN_LIMITED : WORLD_LIN_NONLINEAR;
        line.state = WORLD_STATE_OPERATING;
        line.stateV = sign;
        line.startD = vcrit - kFreeJunctionSpan * Vt(m);
        line.move = kJunctionMove * Vt(m);
        return true;
    }
    case kChargeBE: {
        const Point prev = Evaluate(m, vbePrev, vbcPrev);
        ChargeRow(b, line, sign, p.qbe, p.capbe, kbc >= 0 ? p.capbeBc : 0.0, j.vbe, j.vbc, kbc, prev.qbe);
        return true;
    }
    case kChargeBC: {
        const Point prev = Evaluate(m, vbePrev, vbcPrev);
        ChargeRow(b, line, sign, p.qbc, p.capbc, 0.0, j.vbc, 0.0, -1, prev.qbc);
        return true;
    }
    case kChargeSub: {
        // Its voltage is the substrate's against the collector (vertical)
        // or the base (lateral), in the sense ngspice gives it.
        const double s = sign * m[kSubs];
        const double v = s * b.v;
        const double vPrev = euler ? 0.0 : s * *b.par2;
        double q, c, q0, c0;
        Substrate(m, v, q, c);
        Substrate(m, vPrev, q0, c0);
        ChargeRow(b, line, s, q, c, 0.0, v, 0.0, -1, q0);
        if (m[kCjs] == 0) line.kind = WORLD_LIN_LINEAR;
        return true;
    }
    case kBaseR: {
        // i = gx v, gx at the iterate's junctions; as in ngspice, Newton
        // sees no derivative of gx itself.
        line.a = p.gx;
        line.r = -1.0;
        line.kind = m[kRb] != m[kRbm] ? WORLD_LIN_NONLINEAR : WORLD_LIN_LINEAR;
        return true;
    }
    case kChargeBX: {
        // CJC's share outside RB, between the outer base and C': its
        // voltage is RB's and the inner B-C junction's.
        const double v = sign * b.v;
        const double vPrev = euler ? 0.0 : sign * world::ReadAt(b.parAll, Sibling(b, kBaseR)) + vbcPrev;
        const double cz = m[kCjc] * (1.0 - m[kXcjc]);
        double q, c, q0, c0;
        Depletion(m[kFc], v, cz, m[kVjc], m[kMjc], q, c);
        Depletion(m[kFc], vPrev, cz, m[kVjc], m[kMjc], q0, c0);
        ChargeRow(b, line, sign, q, c, 0.0, v, 0.0, -1, q0);
        return true;
    }
    case kPhaseLast:
    case kPhaseBefore:
    case kPhaseStep:
        // No current; the state is in Par.
        line.r = 1.0;
        line.kind = WORLD_LIN_NONLINEAR;
        return true;
    default: return false;
    }
}

int16_t Accept(const world::BranchView &b) {
    switch (b.branch->RNumCompo) {
    case kCollector:
    case kBase:
    case kBaseR: *b.par = b.v; break;
    case kCollectorR:
    case kEmitterR: break;
    case kPhaseLast:
    case kPhaseBefore:
        if (b.work != nullptr) *b.par = *b.work;
        break;
    case kPhaseStep: *b.par = b.T; break;
    case kChargeSub: *b.par2 = b.v; [[fallthrough]];
    default:
        *b.par = b.cur;
        world::MarkAccepted(b);
        break;
    }
    return 4;
}

const world::PartOps kOps{Linearise, Accept};

}  // namespace

WORLD_DEFINE_PART_OF(kBranches, Build, kOps)
