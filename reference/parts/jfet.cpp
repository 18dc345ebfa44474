// SPDX-License-Identifier: GPL-3.0-or-later
// Junction field-effect transistor, SPICE's level-1 JFET (ngspice's, with
// its doping-tail parameter B) at its nominal temperature. Seven branches of
// one component on the pins D G S: the channel current (D' to S'), the two
// gate junctions' currents (G to S', G to D'), their charges' currents, and
// the series resistances RD (D to D') and RS (S to S'). D' and S' are
// internal nodes when RD or RS is not 0, else the pins themselves, which
// leaves that resistance's branch on one node and out of the run. The
// channel names the gate-source voltage as its controlling voltage, so that
// Newton sees the full Jacobian. Both gate voltages are limited as SPICE
// limits them (pnjlim, then fetlim); the first active of the first three
// branches does it and keeps the limited values in the Vi cells of the two
// gate junction branches.
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBoltzmann = 1.380649e-23;
constexpr double kCharge = 1.602176634e-19;
constexpr double kNominalKelvin = 300.15;  // 27 degrees C, SPICE's TNOM
constexpr double kGmin = 1e-12;
constexpr double kVt = kBoltzmann * kNominalKelvin / kCharge;
constexpr double kFreeJunctionSpan = 10.0;  // as the diode: in thermal voltages
constexpr double kJunctionMove = 4.0;
constexpr double kMostFc = 0.95;  // ngspice limits FC to it

enum Branch : uint16_t {
    kChannel = 0, kGateSource = 1, kGateDrain = 2, kChargeGS = 3, kChargeGD = 4, kDrainR = 5, kSourceR = 6,
    kBranches = 7
};
constexpr int16_t kDrainPrime = WORLD_PIN_INTERNAL, kSourcePrime = WORLD_PIN_INTERNAL + 1;

// The model's numbers, in the order of the host's array (RPtr) after the
// polarity, and of the RDonne cells of the first two branches.
enum Param { kType, kVto, kBeta, kLambda, kIs, kN, kRd, kRs, kCgs, kCgd, kPb, kFc, kB, kParams };

struct Model {
    double p[kParams];
    double operator[](int k) const { return p[k]; }
};

bool ModelOf(const world::BranchView &b, Model &m) { return world::NumbersOf(b, m.p, kParams); }

int32_t Sibling(const world::BranchView &b, uint16_t n) { return world::SiblingIndex(b, n); }

bool Build(const AComposant &c, world::BranchInit *init) {
    const std::u16string type = world::CellText(c, WORLD_CELL_VALUE);
    double sign;
    if (type == u"NJF" || type == u"njf") sign = 1.0;
    else if (type == u"PJF" || type == u"pjf") sign = -1.0;
    else return false;
    const auto count = world::CellValue(c, WORLD_CELL_JFET_COUNT, std::nullopt);
    if (!count || *count != kParams - 1 || c.RPtr == 0) return false;
    const auto *given = reinterpret_cast<const double *>(static_cast<uintptr_t>(c.RPtr));
    if (world::HeldCount(given) != kParams - 1) return false;
    Model m{};
    m.p[kType] = sign;
    for (int k = 1; k < kParams; ++k) {
        m.p[k] = given[k - 1];
        if (!std::isfinite(m.p[k])) return false;
    }
    // What the model's equations cannot take; B other than 1 divides by
    // PB - VTO.
    if (m[kBeta] < 0 || m[kLambda] < 0 || !(m[kIs] > 0) || !(m[kN] > 0) || m[kRd] < 0 || m[kRs] < 0 ||
        m[kCgs] < 0 || m[kCgd] < 0 || !(m[kPb] > 0) || m[kFc] < 0 || m[kFc] > kMostFc || m[kB] < 0 ||
        (m[kB] != 1 && m[kPb] == m[kVto]))
        return false;
    const int16_t d = m[kRd] > 0 ? kDrainPrime : 0, s = m[kRs] > 0 ? kSourcePrime : 2;
    const int16_t pins[kBranches][2] = {{d, s}, {1, s}, {1, d}, {1, s}, {1, d}, {0, d}, {2, s}};
    for (uint16_t n = 0; n < kBranches; ++n) {
        init[n].id = WORLD_ID_JFET;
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

// SPICE's limiting of a FET's gate voltage around its threshold (ngspice's
// DEVfetlim).
double FetLimit(double vnew, double vold, double vto, bool &limited) {
    const double vtsthi = std::fabs(2.0 * (vold - vto)) + 2.0;
    const double vtstlo = std::fabs(vold - vto) + 1.0;
    const double vtox = vto + 3.5;
    const double delv = vnew - vold;
    double v = vnew;
    if (vold >= vto) {
        if (vold >= vtox) {
            if (delv <= 0) {
                if (vnew >= vtox) {
                    if (-delv > vtstlo) v = vold - vtstlo;
                } else {
                    v = std::max(vnew, vto + 2.0);
                }
            } else if (delv >= vtsthi) {
                v = vold + vtsthi;
            }
        } else {
            v = delv <= 0 ? std::max(vnew, vto - 0.5) : std::min(vnew, vto + 4.0);
        }
    } else if (delv <= 0) {
        if (-delv > vtsthi) v = vold - vtsthi;
    } else {
        const double vtemp = vto + 0.5;
        if (vnew <= vtemp) {
            if (delv > vtstlo) v = vold + vtstlo;
        } else {
            v = vtemp;
        }
    }
    if (v != vnew) limited = true;
    return v;
}

// The gate voltages of the iterate, in the device's polarity (N channel),
// limited.
struct Gate {
    double vgs = 0, vgd = 0;
    bool limited = false;
};

double Vcrit(const Model &m) {
    const double nvt = m[kN] * kVt;
    return nvt * std::log(nvt / (std::sqrt(2.0) * m[kIs]));
}

Gate Operating(const world::BranchView &b, const Model &m) {
    const int32_t kd = Sibling(b, kChannel), kgs = Sibling(b, kGateSource), kgd = Sibling(b, kGateDrain);
    const double sign = m[kType];
    double *sgs = world::SlotAt(b.workAll, kgs), *sgd = world::SlotAt(b.workAll, kgd);
    const uint16_t n = b.branch->RNumCompo;
    const bool lead = n == kChannel || (n == kGateSource && kd < 0) || (n == kGateDrain && kd < 0 && kgs < 0);
    Gate g;
    if (lead) {
        const double nvt = m[kN] * kVt, vcrit = Vcrit(m);
        if (sgs != nullptr) {
            const double v = Limit(sign * world::ReadAt(b.voltages, kgs), *sgs, nvt, vcrit, g.limited);
            *sgs = FetLimit(v, *sgs, m[kVto], g.limited);
        }
        if (sgd != nullptr) {
            const double v = Limit(sign * world::ReadAt(b.voltages, kgd), *sgd, nvt, vcrit, g.limited);
            *sgd = FetLimit(v, *sgd, m[kVto], g.limited);
        }
    }
    // A junction on one node has no voltage.
    g.vgs = sgs != nullptr ? *sgs : 0.0;
    g.vgd = sgd != nullptr ? *sgd : 0.0;
    return g;
}

// A gate junction's current and conductance, with SPICE's reverse tail and
// GMIN across it.
void Junction(double v, double is, double nvt, double &i, double &g) {
    if (v < -3.0 * nvt) {
        double arg = 3.0 * nvt / (v * M_E);
        arg = arg * arg * arg;
        i = -is * (1.0 + arg) + kGmin * v;
        g = is * 3.0 * arg / v + kGmin;
    } else {
        const double e = std::exp(std::min(v / nvt, 700.0));
        i = is * (e - 1.0) + kGmin * v;
        g = is * e / nvt + kGmin;
    }
}

// The channel current and its derivatives by vgs (gm) and vds (gds), as
// ngspice's jfetload computes them.
void Channel(const Model &m, double vgs, double vgd, double &id, double &gm, double &gds) {
    const double vds = vgs - vgd, beta = m[kBeta], lambda = m[kLambda], b = m[kB], vto = m[kVto];
    const double bfac0 = b == 1 ? 0.0 : (1.0 - b) / (m[kPb] - vto);
    id = gm = gds = 0;
    if (vds >= 0) {
        const double vgst = vgs - vto;
        if (vgst <= 0) return;
        const double betap = beta * (1.0 + lambda * vds);
        if (vgst >= vds) {
            const double apart = 2.0 * b + 3.0 * bfac0 * (vgst - vds);
            const double cpart = vds * (vds * (bfac0 * vds - b) + vgst * apart);
            id = betap * cpart;
            gm = betap * vds * (apart + 3.0 * bfac0 * vgst);
            gds = betap * (vgst - vds) * apart + beta * lambda * cpart;
        } else {
            const double bfac = vgst * bfac0;
            gm = betap * vgst * (2.0 * b + 3.0 * bfac);
            const double cpart = vgst * vgst * (b + bfac);
            id = betap * cpart;
            gds = lambda * beta * cpart;
        }
    } else {
        const double vgdt = vgd - vto;
        if (vgdt <= 0) return;
        const double betap = beta * (1.0 - lambda * vds);
        if (vgdt + vds >= 0) {
            const double apart = 2.0 * b + 3.0 * bfac0 * (vgdt + vds);
            const double cpart = vds * (-vds * (-bfac0 * vds - b) + vgdt * apart);
            id = betap * cpart;
            gm = betap * vds * (apart + 3.0 * bfac0 * vgdt);
            gds = betap * (vgdt + vds) * apart - beta * lambda * cpart - gm;
        } else {
            const double bfac = vgdt * bfac0;
            gm = -betap * vgdt * (2.0 * b + 3.0 * bfac);
            const double cpart = vgdt * vgdt * (b + bfac);
            id = -betap * cpart;
            gds = lambda * beta * cpart - gm;
        }
    }
}

// A gate junction's depletion charge and capacitance, SPICE's grading of
// one half, linear beyond FC·PB.
void Depletion(const Model &m, double v, double cz, double &q, double &c) {
    q = c = 0;
    if (cz == 0) return;
    const double pb = m[kPb], fc = m[kFc], fcpb = fc * pb, twop = 2.0 * pb;
    if (v < fcpb) {
        const double sarg = std::sqrt(1.0 - v / pb);
        q = twop * cz * (1.0 - sarg);
        c = cz / sarg;
    } else {
        const double f1 = twop * (1.0 - std::sqrt(1.0 - fc));
        const double f2 = std::pow(1.0 - fc, 1.5), f3 = 1.0 - 1.5 * fc;
        q = cz * f1 + cz / f2 * (f3 * (v - fcpb) + (v * v - fcpb * fcpb) / (twop + twop));
        c = cz / f2 * (f3 + v / twop);
    }
}

// The charge branches' row: i = k (q - q_prev) - i_prev (trapezoidal,
// k = 2/T) or (q - q_prev)/T (backward Euler), q linearised at the iterate.
void ChargeRow(const world::BranchView &b, world::Line &line, double sign, double q, double cap, double vOwn,
               double qPrev) {
    const bool euler = world::StartsFromInitialCondition(b);
    const double k = (euler ? 1.0 : 2.0) / b.T;
    const double iPrev = euler ? 0.0 : *b.par;
    line.a = k * cap;
    line.r = -1.0;
    line.d = -sign * (k * (q - cap * vOwn - qPrev) - sign * iPrev);
    line.kind = cap != 0 ? WORLD_LIN_NONLINEAR : WORLD_LIN_LINEAR;
    line.order = euler ? 1 : 2;
    if (cap > 0) {
        line.state = WORLD_STATE_CHARGE;
        line.stateV = cap;
        line.state0 = sign * (q - cap * vOwn);
        line.hasState0 = true;
        line.start = sign * qPrev;
        line.startD = iPrev;
    }
}

// A gate junction's current row, told to the error control as the
// junction's operating point.
void JunctionRow(world::Line &line, const Model &m, double sign, double v, bool limited) {
    const double nvt = m[kN] * kVt;
    double i, g;
    Junction(v, m[kIs], nvt, i, g);
    line.a = g;
    line.r = -1.0;
    line.d = -sign * (i - g * v);
    line.kind = limited ? WORLD_LIN_LIMITED : WORLD_LIN_NONLINEAR;
    line.state = WORLD_STATE_OPERATING;
    line.stateV = sign;
    line.startD = Vcrit(m) - kFreeJunctionSpan * nvt;
    line.move = kJunctionMove * nvt;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    Model m;
    if (!ModelOf(b, m) || !(b.T > 0)) return false;
    const double sign = m[kType];
    const uint16_t n = b.branch->RNumCompo;
    if (n == kDrainR || n == kSourceR) {
        // Its branch is active only when the resistance is not 0.
        const double r = m[n == kDrainR ? kRd : kRs];
        line.a = 1.0;
        line.r = -r;
        return true;
    }
    const Gate g = Operating(b, m);
    const bool euler = world::StartsFromInitialCondition(b);
    switch (n) {
    case kChannel: {
        // i = id(vgs, vds): own voltage vds, control vgs.
        double id, gm, gds;
        Channel(m, g.vgs, g.vgd, id, gm, gds);
        const int32_t kgs = Sibling(b, kGateSource);
        line.a = gds;
        line.r = -1.0;
        line.d = -sign * (id - gm * g.vgs - gds * (g.vgs - g.vgd));
        if (kgs >= 0 && gm != 0) {
            line.g = gm;
            line.vctrl = kgs;
        }
        line.kind = g.limited ? WORLD_LIN_LIMITED : WORLD_LIN_NONLINEAR;
        return true;
    }
    case kGateSource: JunctionRow(line, m, sign, g.vgs, g.limited); return true;
    case kGateDrain: JunctionRow(line, m, sign, g.vgd, g.limited); return true;
    case kChargeGS:
    case kChargeGD: {
        // The last accepted gate voltage, from its junction branch's state.
        const bool source = n == kChargeGS;
        const double cz = m[source ? kCgs : kCgd];
        const double v = source ? g.vgs : g.vgd;
        const double vPrev = euler ? 0.0 : sign * world::ReadAt(b.parAll, Sibling(b, source ? kGateSource : kGateDrain));
        double q, c, q0, c0;
        Depletion(m, v, cz, q, c);
        Depletion(m, vPrev, cz, q0, c0);
        ChargeRow(b, line, sign, q, c, v, q0);
        return true;
    }
    default: return false;
    }
}

int16_t Accept(const world::BranchView &b) {
    switch (b.branch->RNumCompo) {
    case kGateSource:
    case kGateDrain: *b.par = b.v; break;
    case kChargeGS:
    case kChargeGD:
        *b.par = b.cur;
        world::MarkAccepted(b);
        break;
    default: break;
    }
    return 4;
}

const world::PartOps kOps{Linearise, Accept};

}  // namespace

WORLD_DEFINE_PART_OF(kBranches, Build, kOps)
