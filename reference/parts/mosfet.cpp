// SPDX-License-Identifier: GPL-3.0-or-later
// MOSFET, SPICE's levels 1 to 3 (ngspice's MOS1, MOS2 and MOS3) at the
// nominal temperature, without the series resistances RD and RS. Thirteen
// branches of one component on the pins D G S B:
//   0 the channel current (D to S), a function of vgs, vds and vbs; its
//     equation names vds as its own voltage and vgs as its control;
//   1 the channel current's share in vbs (D to S, in parallel with 0), so
//     that Newton sees the third partial derivative through the one
//     control term a row has;
//   2 the gate (G to S), no current: its voltage is vgs, its memory the
//     limited vgs and the last accepted one;
//   3, 4 the bulk-drain and bulk-source junctions' currents;
//   5, 6 their depletion charges;
//   7, 8, 9 Meyer's gate charges to S, D and B, overlaps included;
//   10, 11, 12 beside them, no current: the memory of those charges.
// The first active branch limits the three voltages as SPICE does
// (fetlim, limvds, pnjlim) and keeps them, in the device's polarity, in the
// Vi cells of branches 0, 2 and 4, which the later branches read: the
// mathematics module linearises the branches in their order.
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBoltzmann = 1.380649e-23;
constexpr double kCharge = 1.602176634e-19;
constexpr double kNominalKelvin = 300.15;     // 27 degrees C, SPICE's TNOM
constexpr double kVt = kBoltzmann * kNominalKelvin / kCharge;
constexpr double kGmin = 1e-12;
constexpr double kEpsOx = 3.9 * 8.854214871e-12;
constexpr double kEpsSi = 11.7 * 8.854214871e-12;
constexpr double kMaxExpArg = 709.0;
// The largest move of vgs in one sub-step above the threshold: with 0.2 V
// the three-stage ring of examples/ring-oscillator.cir drifts 0.2 ns from
// ngspice's phase in 1 us, with 0.5 V 0.86 ns, with 0.1 V under 0.1 ns
// (1.36 times the sub-steps of 0.2 V).
constexpr double kGateMove = 0.1;

enum Branch : uint16_t {
    kChannel = 0, kBody, kGate, kJunctionBD, kJunctionBS, kChargeBD, kChargeBS, kGateS, kGateD, kGateB,
    kChargeGS, kChargeGD, kChargeGB, kBranches
};

// The host's numbers, in its array's order (world.h).
enum In {
    gL, gW, gAd, gAs, gPd, gPs, gM,
    gLevel, gVto, gKp, gGamma, gPhi, gLambda, gIs, gJs, gPb, gCj, gMj, gCjsw, gMjsw, gFc, gCbd, gCbs,
    gCgso, gCgdo, gCgbo, gTox, gNsub, gNss, gTpg, gLd, gUo, gNfs, gDelta, gUcrit, gUexp, gVmax, gNeff, gXj,
    gEta, gTheta, gKappa,
    gCount
};
static_assert(gCount == WORLD_MOS_PARAMS);

// What the equations use, worked out once from the numbers as ngspice's
// MOSxtemp does, in the RDonne cells of the component's branches (ten a
// branch).
enum Param {
    kType, kLevel, kBeta, kVbi, kGamma, kPhi, kLambda, kCox, kCgso, kCgdo, kCgbo,
    kIsD, kIsS, kVcritD, kVcritS, kCzbd, kCzbdsw, kCzbs, kCzbssw, kPb, kMj, kMjsw, kDepCap,
    kF2d, kF3d, kF4d, kF2s, kF3s, kF4s, kVto, kLeff, kWidth, kMult,
    // levels 2 and 3
    kNfs, kDelta, kUcrit, kUexp, kVmax, kNeff, kXj, kEta, kTheta, kKappa, kUo, kOxCap, kNsub, kXd, kKp, kLd,
    kParams
};
static_assert(kParams <= 10 * kBranches);

struct Model {
    double p[kParams];
    double operator[](int k) const { return p[k]; }
};

bool ModelOf(const world::BranchView &b, Model &m) { return world::NumbersOf(b, m.p, kParams); }

int32_t Sibling(const world::BranchView &b, uint16_t n) { return world::SiblingIndex(b, n); }

bool Given(double v) { return !std::isnan(v); }
double Or(double v, double fallback) { return Given(v) ? v : fallback; }

// The model's preprocessing at the nominal temperature (MOS1temp's,
// MOS2temp's and MOS3temp's), the instance's geometry applied.
bool Derive(const double *g, double type, Model &m) {
    for (int k = 0; k < gCount; ++k)
        if (Given(g[k]) && !std::isfinite(g[k])) return false;
    double *p = m.p;
    std::fill(p, p + kParams, 0.0);
    // Judged as a number first: a huge LEVEL has no int.
    const double levelGiven = Or(g[gLevel], 1);
    if (levelGiven != 1 && levelGiven != 2 && levelGiven != 3) return false;
    const int level = static_cast<int>(levelGiven);
    const double l = Or(g[gL], 100e-6), w = Or(g[gW], 100e-6), mult = Or(g[gM], 1);
    const double ad = Or(g[gAd], 0), as = Or(g[gAs], 0), pd = Or(g[gPd], 0), ps = Or(g[gPs], 0);
    const double ld = Or(g[gLd], 0);
    if (!(l > 0) || !(w > 0) || !(mult > 0) || ad < 0 || as < 0 || pd < 0 || ps < 0 || ld < 0) return false;
    const double leff = l - 2 * ld;
    if (!(leff > 0)) return false;
    double phi = Or(g[gPhi], 0.6), gamma = Or(g[gGamma], 0), vto = Or(g[gVto], 0), kp = Or(g[gKp], 2e-5);
    const double tox = Or(g[gTox], level == 1 ? 0 : 1e-7);
    double uo = Or(g[gUo], 600);
    if (tox < 0 || !(phi > 0) || kp < 0 || gamma < 0 || uo < 0) return false;
    double oxCap = 0;
    if (tox > 0) {
        oxCap = kEpsOx / tox;
        if (!Given(g[gKp])) kp = uo * oxCap * 1e-4;
        if (Given(g[gNsub])) {
            const double nsub = g[gNsub];
            const double vtnom = kVt;
            const double egfet1 = 1.16 - (7.02e-4 * kNominalKelvin * kNominalKelvin) / (kNominalKelvin + 1108);
            // The intrinsic density: levels 1 and 2 take 1.45e10 cm^-3, level 3
            // that at the nominal temperature.
            double ni = 1.45e16;
            if (level == 3)
                ni *= (kNominalKelvin / 300) * std::sqrt(kNominalKelvin / 300) *
                      std::exp(0.5 * egfet1 * (1.0 / 300 - 1.0 / kNominalKelvin) / (kBoltzmann / kCharge));
            if (!(nsub * 1e6 > ni)) return false;
            if (!Given(g[gPhi])) phi = std::max(0.1, 2 * vtnom * std::log(nsub * 1e6 / ni));
            const double fermis = type * 0.5 * phi;
            double wkfng = 3.2;
            const double tpg = Or(g[gTpg], 1);
            if (tpg != 0) {
                const double fermig = type * tpg * 0.5 * egfet1;
                wkfng = 3.25 + 0.5 * egfet1 - fermig;
            }
            const double wkfngs = wkfng - (3.25 + 0.5 * egfet1 + fermis);
            if (!Given(g[gGamma])) gamma = std::sqrt(2 * kEpsSi * kCharge * nsub * 1e6) / oxCap;
            if (!Given(g[gVto])) {
                const double vfb = wkfngs - Or(g[gNss], 0) * 1e4 * kCharge / oxCap;
                vto = vfb + type * (gamma * std::sqrt(phi) + phi);
            }
            p[kNsub] = nsub;
            // The depletion layer's width factor of levels 2 and 3.
            p[kXd] = std::sqrt((kEpsSi + kEpsSi) / (kCharge * nsub * 1e6));
        }
    }
    p[kType] = type;
    p[kLevel] = level;
    p[kKp] = kp;
    p[kBeta] = kp * mult * w / leff;
    p[kPhi] = phi;
    p[kGamma] = gamma;
    p[kVto] = vto;
    p[kVbi] = vto - type * gamma * std::sqrt(phi);
    p[kLambda] = Or(g[gLambda], 0);
    p[kOxCap] = oxCap;
    p[kCox] = oxCap * leff * mult * w;
    p[kCgso] = Or(g[gCgso], 0) * mult * w;
    p[kCgdo] = Or(g[gCgdo], 0) * mult * w;
    p[kCgbo] = Or(g[gCgbo], 0) * mult * leff;
    p[kLeff] = leff;
    p[kLd] = ld;
    p[kWidth] = w;
    p[kMult] = mult;
    p[kUo] = uo;
    // Saturation currents: JS times the areas when both are given, else IS.
    const double is = Or(g[gIs], 1e-14), js = Or(g[gJs], 0);
    if (is < 0 || js < 0) return false;
    if (js == 0 || ad == 0 || as == 0) {
        p[kIsD] = p[kIsS] = mult * is;
    } else {
        p[kIsD] = mult * js * ad;
        p[kIsS] = mult * js * as;
    }
    auto vcrit = [](double sat) { return sat > 0 ? kVt * std::log(kVt / (std::sqrt(2.0) * sat)) : 1e30; };
    p[kVcritD] = vcrit(p[kIsD]);
    p[kVcritS] = vcrit(p[kIsS]);
    // Junction capacitances.
    const double pb = Or(g[gPb], 0.8), mj = Or(g[gMj], 0.5), mjsw = Or(g[gMjsw], level == 1 ? 0.5 : 0.33),
                 fc = Or(g[gFc], 0.5);
    if (!(pb > 0) || mj < 0 || !(mj < 1) || mjsw < 0 || !(mjsw < 1) || fc < 0 || !(fc < 1)) return false;
    const double cj = Or(g[gCj], 0), cjsw = Or(g[gCjsw], 0);
    if (cj < 0 || cjsw < 0 || Or(g[gCbd], 0) < 0 || Or(g[gCbs], 0) < 0) return false;
    p[kPb] = pb;
    p[kMj] = mj;
    p[kMjsw] = mjsw;
    p[kDepCap] = fc * pb;
    p[kCzbd] = Given(g[gCbd]) ? g[gCbd] * mult : (Given(g[gCj]) ? cj * ad * mult : 0);
    p[kCzbs] = Given(g[gCbs]) ? g[gCbs] * mult : (Given(g[gCj]) ? cj * as * mult : 0);
    p[kCzbdsw] = Given(g[gCjsw]) ? cjsw * pd * mult : 0;
    p[kCzbssw] = Given(g[gCjsw]) ? cjsw * ps * mult : 0;
    const double arg = 1 - fc, sarg = std::exp(-mj * std::log(arg)), sargsw = std::exp(-mjsw * std::log(arg));
    auto forward = [&](double cz, double czsw, double &f2, double &f3, double &f4) {
        f2 = cz * (1 - fc * (1 + mj)) * sarg / arg + czsw * (1 - fc * (1 + mjsw)) * sargsw / arg;
        f3 = cz * mj * sarg / arg / pb + czsw * mjsw * sargsw / arg / pb;
        f4 = cz * pb * (1 - arg * sarg) / (1 - mj) + czsw * pb * (1 - arg * sargsw) / (1 - mjsw) -
             f3 / 2 * (p[kDepCap] * p[kDepCap]) - p[kDepCap] * f2;
    };
    forward(p[kCzbd], p[kCzbdsw], p[kF2d], p[kF3d], p[kF4d]);
    forward(p[kCzbs], p[kCzbssw], p[kF2s], p[kF3s], p[kF4s]);
    // Levels 2 and 3.
    p[kNfs] = Or(g[gNfs], 0);
    p[kDelta] = Or(g[gDelta], 0);
    p[kUcrit] = Or(g[gUcrit], 1e4);
    p[kUexp] = Or(g[gUexp], 0);
    p[kVmax] = Or(g[gVmax], 0);
    p[kNeff] = Or(g[gNeff], 1);
    p[kXj] = Or(g[gXj], 0);
    p[kEta] = Or(g[gEta], 0);
    p[kTheta] = Or(g[gTheta], 0);
    p[kKappa] = Or(g[gKappa], 0.2);
    if (p[kNfs] < 0 || p[kVmax] < 0 || p[kXj] < 0 || !(p[kNeff] > 0) || p[kLambda] < 0) return false;
    for (int k = 0; k < kParams; ++k)
        if (!std::isfinite(p[k])) return false;
    return true;
}

bool Build(const AComposant &c, world::BranchInit *init) {
    const std::u16string type = world::CellText(c, WORLD_CELL_VALUE);
    double sign;
    if (type == u"NMOS" || type == u"nmos") sign = 1.0;
    else if (type == u"PMOS" || type == u"pmos") sign = -1.0;
    else return false;
    const auto count = world::CellValue(c, WORLD_CELL_MOS_COUNT, std::nullopt);
    if (!count || *count != static_cast<double>(gCount) || c.RPtr == 0) return false;
    const auto *given = reinterpret_cast<const double *>(static_cast<uintptr_t>(c.RPtr));
    if (world::HeldCount(given) != gCount) return false;
    Model m{};
    if (!Derive(given, sign, m)) return false;
    // Pins D G S B = 0 1 2 3.
    static constexpr int16_t kPins[kBranches][2] = {{0, 2}, {0, 2}, {1, 2}, {3, 0}, {3, 2}, {3, 0}, {3, 2},
                                                    {1, 2}, {1, 0}, {1, 3}, {1, 2}, {1, 0}, {1, 3}};
    for (uint16_t n = 0; n < kBranches; ++n) {
        init[n].id = WORLD_ID_MOSFET;
        init[n].numCompo = n;
        init[n].pins[0] = kPins[n][0];
        init[n].pins[1] = kPins[n][1];
    }
    for (int k = 0; k < kParams; ++k) init[k / 10].donne[k % 10] = m.p[k];
    return true;
}

// SPICE's limits on a Newton step (ngspice's devsup.c).
double Pnjlim(double vnew, double vold, double vt, double vcrit) {
    if (vnew > vcrit && std::fabs(vnew - vold) > vt + vt) {
        if (vold > 0) {
            const double arg = (vnew - vold) / vt;
            return arg > 0 ? vold + vt * (2 + std::log(arg - 2)) : vold - vt * (2 + std::log(2 - arg));
        }
        return vt * std::log(vnew / vt);
    }
    if (vnew < 0) {
        const double arg = vold > 0 ? -vold - 1 : 2 * vold - 1;
        if (vnew < arg) return arg;
    }
    return vnew;
}

double Limvds(double vnew, double vold) {
    if (vold >= 3.5) {
        if (vnew > vold) return std::min(vnew, 3 * vold + 2);
        if (vnew < 3.5) return std::max(vnew, 2.0);
        return vnew;
    }
    return vnew > vold ? std::min(vnew, 4.0) : std::max(vnew, -0.5);
}

double Fetlim(double vnew, double vold, double vto) {
    const double vtsthi = std::fabs(2 * (vold - vto)) + 2, vtstlo = std::fabs(vold - vto) + 1;
    const double vtox = vto + 3.5, delv = vnew - vold;
    if (vold >= vto) {
        if (vold >= vtox) {
            if (delv <= 0) {
                if (vnew >= vtox) return -delv > vtstlo ? vold - vtstlo : vnew;
                return std::max(vnew, vto + 2);
            }
            return delv >= vtsthi ? vold + vtsthi : vnew;
        }
        return delv <= 0 ? std::max(vnew, vto - 0.5) : std::min(vnew, vto + 4);
    }
    if (delv <= 0) return -delv > vtsthi ? vold - vtsthi : vnew;
    const double vtemp = vto + 0.5;
    if (vnew <= vtemp) return delv > vtstlo ? vold + vtstlo : vnew;
    return vtemp;
}

// The channel in its normal mode (vds >= 0): current and derivatives.
struct Channel {
    double cdrain = 0, gm = 0, gds = 0, gmbs = 0, von = 0, vdsat = 0;
};

// Shichman-Hodges (MOS1load).
Channel Level1(const Model &m, double vgs, double vds, double vbs) {
    Channel c;
    // sqrt(PHI - vbs), continued linearly for a forward-biased bulk; arg
    // is -d(von)/d(vbs). ngspice takes
    // GAMMA/(2 sarg) there too, which is not the derivative of the line:
    // Newton gets the line's own slope here, the solution is the same.
    double sarg, arg;
    if (vbs <= 0) {
        sarg = std::sqrt(m[kPhi] - vbs);
        arg = m[kGamma] / (sarg + sarg);
    } else {
        const double root = std::sqrt(m[kPhi]);
        sarg = root - vbs / (root + root);
        arg = sarg > 0 ? m[kGamma] / (root + root) : 0.0;
        sarg = std::max(0.0, sarg);
    }
    c.von = m[kVbi] * m[kType] + m[kGamma] * sarg;
    const double vgst = vgs - c.von;
    c.vdsat = std::max(vgst, 0.0);
    if (vgst <= 0) return c;
    const double beta = m[kBeta], lambda = m[kLambda];
    const double betap = beta * (1 + lambda * vds);
    if (vgst <= vds) {
        c.cdrain = betap * vgst * vgst * 0.5;
        c.gm = betap * vgst;
        c.gds = lambda * beta * vgst * vgst * 0.5;
    } else {
        c.cdrain = betap * vds * (vgst - 0.5 * vds);
        c.gm = betap * vds;
        c.gds = betap * (vgst - vds) + lambda * beta * vds * (vgst - 0.5 * vds);
    }
    c.gmbs = c.gm * arg;
    return c;
}

Channel Level2(const Model &m, double vgs, double vds, double vbs);
Channel Level3(const Model &m, double vgs, double vds, double vbs);

// The channel of the model's level, its current and threshold.
Channel Value(const Model &m, double vgs, double vds, double vbs) {
    switch (static_cast<int>(m[kLevel])) {
    case 2: return Level2(m, vgs, vds, vbs);
    case 3: return Level3(m, vgs, vds, vbs);
    default: return Level1(m, vgs, vds, vbs);
    }
}

// With the partial derivatives. Those of levels 2 and 3 are central
// differences of the current: ngspice's, written out by hand, are off by
// up to 3 % where velocity saturation and KAPPA shorten a level-3 channel,
// which slows Newton without moving the solution; the differences are
// exact to 1e-7.
Channel Evaluate(const Model &m, double vgs, double vds, double vbs) {
    Channel c = Value(m, vgs, vds, vbs);
    if (m[kLevel] == 1) return c;
    auto at = [&](double g, double d, double b) { return Value(m, g, d, b).cdrain; };
    const double hg = 1e-6 * (1 + std::fabs(vgs)), hd = 1e-6 * (1 + std::fabs(vds)), hb = 1e-6 * (1 + std::fabs(vbs));
    c.gm = (at(vgs + hg, vds, vbs) - at(vgs - hg, vds, vbs)) / (hg + hg);
    c.gmbs = (at(vgs, vds, vbs + hb) - at(vgs, vds, vbs - hb)) / (hb + hb);
    // The normal mode ends at vds = 0: one-sided there.
    c.gds = vds >= hd ? (at(vgs, vds + hd, vbs) - at(vgs, vds - hd, vbs)) / (hd + hd)
                      : (at(vgs, vds + hd, vbs) - c.cdrain) / hd;
    return c;
}

// The whole device at (vgs, vds, vbs), in its polarity: the drain current
// from D to S and its partial derivatives, and Meyer's half capacitances.
struct Point {
    double ids = 0, dgs = 0, dds = 0, dbs = 0;
    double capgs = 0, capgd = 0, capgb = 0;  // the voltage-dependent halves (DEVqmeyer)
};

void Meyer(double vgs, double vgd, double von, double vdsat, double phi, double cox, double &capgs, double &capgd,
           double &capgb) {
    constexpr double kMagicVds = 0.025;
    const double vgst = vgs - von;
    vdsat = std::max(vdsat, kMagicVds);
    capgs = capgd = capgb = 0;
    if (vgst <= -phi) {
        capgb = cox / 2;
    } else if (vgst <= -phi / 2) {
        capgb = -vgst * cox / (2 * phi);
    } else if (vgst <= 0) {
        capgb = -vgst * cox / (2 * phi);
        capgs = vgst * cox / (1.5 * phi) + cox / 3;
        const double vds = vgs - vgd;
        if (vds < vdsat) {
            const double vddif = 2.0 * vdsat - vds, vddif1 = vdsat - vds, vddif2 = vddif * vddif;
            capgd = capgs * (1.0 - vdsat * vdsat / vddif2);
            capgs = capgs * (1.0 - vddif1 * vddif1 / vddif2);
        }
    } else {
        const double vds = vgs - vgd;
        if (vdsat <= vds) {
            capgs = cox / 3;
        } else {
            const double vddif = 2.0 * vdsat - vds, vddif1 = vdsat - vds, vddif2 = vddif * vddif;
            capgd = cox * (1.0 - vdsat * vdsat / vddif2) / 3;
            capgs = cox * (1.0 - vddif1 * vddif1 / vddif2) / 3;
        }
    }
}

Point Device(const Model &m, double vgs, double vds, double vbs, bool charges) {
    Point p;
    const double vgd = vgs - vds, vbd = vbs - vds;
    const bool normal = vds >= 0;
    const Channel c = normal ? Evaluate(m, vgs, vds, vbs) : Evaluate(m, vgd, -vds, vbd);
    if (normal) {
        p.ids = c.cdrain;
        p.dgs = c.gm;
        p.dds = c.gds;
        p.dbs = c.gmbs;
    } else {
        p.ids = -c.cdrain;
        p.dgs = -c.gm;
        p.dbs = -c.gmbs;
        p.dds = c.gds + c.gm + c.gmbs;
    }
    if (charges && m[kCox] > 0) {
        if (normal) Meyer(vgs, vgd, c.von, c.vdsat, m[kPhi], m[kCox], p.capgs, p.capgd, p.capgb);
        else Meyer(vgd, vgs, c.von, c.vdsat, m[kPhi], m[kCox], p.capgd, p.capgs, p.capgb);
    }
    return p;
}

// The threshold fetlim steers by, at the previous iterate.
double Von(const Model &m, double vgs, double vds, double vbs) {
    const Channel c = vds >= 0 ? Value(m, vgs, vds, vbs) : Value(m, vgs - vds, -vds, vbs - vds);
    return c.von;
}

// The three voltages of the iterate in the device's polarity, limited.
struct Voltages {
    double vgs = 0, vds = 0, vbs = 0;
    bool limited = false;
};

Voltages Operating(const world::BranchView &b, const Model &m) {
    const int32_t kd = Sibling(b, kChannel), kg = Sibling(b, kGate), kb = Sibling(b, kJunctionBS);
    double *sd = world::SlotAt(b.workAll, kd), *sg = world::SlotAt(b.workAll, kg), *sb = world::SlotAt(b.workAll, kb);
    // The first active branch limits; the others read what it kept.
    bool lead = true;
    for (uint16_t n = 0; n < b.branch->RNumCompo && lead; ++n) lead = Sibling(b, n) < 0;
    Voltages v;
    if (!lead) {
        v.vds = sd != nullptr ? *sd : 0.0;
        v.vgs = sg != nullptr ? *sg : 0.0;
        v.vbs = sb != nullptr ? *sb : 0.0;
        return v;
    }
    const double type = m[kType];
    double vds = type * world::ReadAt(b.voltages, kd), vgs = type * world::ReadAt(b.voltages, kg), vbs = type * world::ReadAt(b.voltages, kb);
    const double vdsOld = sd != nullptr ? *sd : 0.0, vgsOld = sg != nullptr ? *sg : 0.0,
                 vbsOld = sb != nullptr ? *sb : 0.0;
    const double in[3] = {vgs, vds, vbs};
    const double von = Von(m, vgsOld, vdsOld, vbsOld);
    double vgd = vgs - vds;
    const double vgdOld = vgsOld - vdsOld;
    if (vdsOld >= 0) {
        vgs = Fetlim(vgs, vgsOld, von);
        vds = vgs - vgd;
        vds = Limvds(vds, vdsOld);
    } else {
        vgd = Fetlim(vgd, vgdOld, von);
        vds = vgs - vgd;
        vds = -Limvds(-vds, -vdsOld);
        vgs = vgd + vds;
    }
    if (vds >= 0) {
        vbs = Pnjlim(vbs, vbsOld, kVt, m[kVcritS]);
    } else {
        const double vbd = Pnjlim(vbs - vds, vbsOld - vdsOld, kVt, m[kVcritD]);
        vbs = vbd + vds;
    }
    // A branch without a solver index has both ends on one node.
    if (kd < 0) vds = 0;
    if (kg < 0) vgs = 0;
    if (kb < 0) vbs = 0;
    const double out[3] = {vgs, vds, vbs};
    for (int k = 0; k < 3; ++k)
        if (std::fabs(out[k] - in[k]) > 1e-12 * (1 + std::fabs(in[k]))) v.limited = true;
    if (sd != nullptr) *sd = vds;
    if (sg != nullptr) *sg = vgs;
    if (sb != nullptr) *sb = vbs;
    v.vgs = vgs;
    v.vds = vds;
    v.vbs = vbs;
    return v;
}

void JunctionCurrent(double v, double is, bool cubic, double &i, double &g) {
    if (v <= -3 * kVt && cubic) {
        // Level 3's reverse tail, as the BJT's.
        double arg = 3 * kVt / (v * M_E);
        arg = arg * arg * arg;
        i = -is * (1 + arg) + kGmin * v;
        g = is * 3 * arg / v + kGmin;
    } else if (v <= -3 * kVt) {
        g = kGmin;
        i = g * v - is;
    } else {
        const double e = std::exp(std::min(kMaxExpArg, v / kVt));
        g = is * e / kVt + kGmin;
        i = is * (e - 1) + kGmin * v;
    }
}

// A junction's depletion charge and capacitance, bottom and side wall.
void JunctionCharge(const Model &m, double v, bool drain, double &q, double &c) {
    const double cz = m[drain ? kCzbd : kCzbs], czsw = m[drain ? kCzbdsw : kCzbssw];
    q = c = 0;
    if (cz == 0 && czsw == 0) return;
    const double pb = m[kPb], mj = m[kMj], mjsw = m[kMjsw];
    if (v < m[kDepCap]) {
        const double arg = 1 - v / pb;
        const double sarg = mj == 0.5 ? 1 / std::sqrt(arg) : std::exp(-mj * std::log(arg));
        const double sargsw = mjsw == 0.5 ? 1 / std::sqrt(arg) : std::exp(-mjsw * std::log(arg));
        q = pb * (cz * (1 - arg * sarg) / (1 - mj) + czsw * (1 - arg * sargsw) / (1 - mjsw));
        c = cz * sarg + czsw * sargsw;
    } else {
        const double f2 = m[drain ? kF2d : kF2s], f3 = m[drain ? kF3d : kF3s], f4 = m[drain ? kF4d : kF4s];
        q = f4 + v * (f2 + v * f3 / 2);
        c = f2 + f3 * v;
    }
}

// The voltages of the last accepted point, in the device's polarity.
Voltages Previous(const world::BranchView &b, const Model &m) {
    Voltages v;
    const double type = m[kType];
    v.vds = type * world::ReadAt(b.parAll, Sibling(b, kChannel));
    v.vgs = type * world::ReadAt(b.parAll, Sibling(b, kGate));
    v.vbs = type * world::ReadAt(b.parAll, Sibling(b, kJunctionBS));
    return v;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    Model m;
    if (!ModelOf(b, m) || !(b.T > 0)) return false;
    const double type = m[kType];
    const uint16_t n = b.branch->RNumCompo;
    const Voltages v = Operating(b, m);
    const int16_t kind = v.limited ? WORLD_LIN_LIMITED : WORLD_LIN_NONLINEAR;
    switch (n) {
    case kChannel: {
        const Point p = Device(m, v.vgs, v.vds, v.vbs, false);
        line.a = p.dds;
        line.r = -1;
        line.d = -type * (p.ids - p.dds * v.vds - p.dgs * v.vgs - p.dbs * v.vbs);
        if (const int32_t kg = Sibling(b, kGate); kg >= 0 && p.dgs != 0) {
            line.g = p.dgs;
            line.vctrl = kg;
        }
        line.kind = kind;
        return true;
    }
    case kBody: {
        const Point p = Device(m, v.vgs, v.vds, v.vbs, false);
        line.r = -1;
        if (const int32_t kb = Sibling(b, kJunctionBS); kb >= 0 && p.dbs != 0) {
            line.g = p.dbs;
            line.vctrl = kb;
        }
        line.kind = kind;
        return true;
    }
    case kGate:
        // The channel's operating point for the error control: vgs, free
        // half a volt below the threshold, else held to kGateMove a
        // sub-step, which keeps the edges of a ring oscillator in phase.
        line.state = WORLD_STATE_OPERATING;
        line.stateV = type;
        line.startD = type * m[kVto] - 0.5;
        line.move = kGateMove;
        [[fallthrough]];
    case kChargeGS:
    case kChargeGD:
    case kChargeGB:
        line.r = 1;
        line.kind = kind;
        return true;
    case kJunctionBD:
    case kJunctionBS: {
        const bool drain = n == kJunctionBD;
        const double vj = drain ? v.vbs - v.vds : v.vbs;
        double i, g;
        JunctionCurrent(vj, m[drain ? kIsD : kIsS], m[kLevel] == 3, i, g);
        line.a = g;
        line.r = -1;
        line.d = -type * (i - g * vj);
        line.kind = kind;
        return true;
    }
    default: break;
    }
    // The charges: i = k (q - q_prev) - i_prev by the trapezoidal rule
    // (k = 2/T), (q - q_prev)/T by backward Euler from the initial state.
    const bool euler = world::StartsFromInitialCondition(b);
    const double k = (euler ? 1.0 : 2.0) / b.T;
    const double iPrev = euler ? 0.0 : *b.par;
    const Voltages prev = euler ? Voltages{} : Previous(b, m);
    line.r = -1;
    line.kind = WORLD_LIN_NONLINEAR;
    line.order = euler ? 1 : 2;
    line.hasState0 = true;
    if (n == kChargeBD || n == kChargeBS) {
        const bool drain = n == kChargeBD;
        const double vj = drain ? v.vbs - v.vds : v.vbs, vjPrev = drain ? prev.vbs - prev.vds : prev.vbs;
        double q, c, q0, c0;
        JunctionCharge(m, vj, drain, q, c);
        JunctionCharge(m, vjPrev, drain, q0, c0);
        line.a = k * c;
        line.d = -type * (k * (q - c * vj - q0) - type * iPrev);
        if (m[drain ? kCzbd : kCzbs] == 0 && m[drain ? kCzbdsw : kCzbssw] == 0) {
            line.kind = WORLD_LIN_LINEAR;
            return true;
        }
        line.state = WORLD_STATE_CHARGE;
        line.stateV = c;
        line.state0 = type * (q - c * vj);
        line.start = type * q0;
        line.startD = iPrev;
        return true;
    }
    // Meyer's gate charges: q = q_prev + C (v - v_prev), C the mean of the
    // halves at the iterate and at the last accepted point plus the
    // overlap, as ngspice integrates them; their current's derivative is
    // taken at that C, as there.
    const Point now = Device(m, v.vgs, v.vds, v.vbs, true);
    const Point then = Device(m, prev.vgs, prev.vds, prev.vbs, true);
    double cap, vPrev;
    switch (n) {
    case kGateS:
        cap = now.capgs + (euler ? now.capgs : then.capgs) + m[kCgso];
        vPrev = prev.vgs;
        break;
    case kGateD:
        cap = now.capgd + (euler ? now.capgd : then.capgd) + m[kCgdo];
        vPrev = prev.vgs - prev.vds;
        break;
    case kGateB:
        cap = now.capgb + (euler ? now.capgb : then.capgb) + m[kCgbo];
        vPrev = prev.vgs - prev.vbs;
        break;
    default: return false;
    }
    // In the terminals' polarity.
    const double vPrevT = type * vPrev;
    line.a = k * cap;
    line.d = k * cap * vPrevT + iPrev;
    // The charge itself lives in the memory branch beside this one: its
    // value at the iterate goes to that branch's Vi, which its accept
    // keeps. The last iterate is within Newton's tolerance of the solution.
    const int32_t kq = Sibling(b, static_cast<uint16_t>(n + kChargeGS - kGateS));
    const double qPrev = euler ? 0.0 : world::ReadAt(b.parAll, kq);
    if (double *stash = world::SlotAt(b.workAll, kq); stash != nullptr) *stash = qPrev + cap * (type * b.v - vPrevT);
    if (cap == 0) return true;
    line.state = WORLD_STATE_CHARGE;
    line.stateV = cap;
    line.state0 = qPrev - cap * vPrevT;
    line.start = qPrev;
    line.startD = iPrev;
    return true;
}

int16_t Accept(const world::BranchView &b) {
    switch (b.branch->RNumCompo) {
    case kChannel:
    case kGate:
    case kJunctionBS: *b.par = b.v; break;
    case kBody:
    case kJunctionBD: break;
    case kChargeGS:
    case kChargeGD:
    case kChargeGB:
        if (b.work != nullptr) *b.par = *b.work;
        break;
    default:
        *b.par = b.cur;
        world::MarkAccepted(b);
        break;
    }
    return 4;
}

const world::PartOps kOps{Linearise, Accept};

// Level 2, Grove-Frohman's model with the bulk charge (MOS2load's current
// in the normal mode, its labels kept as comments; its derivatives, which
// Evaluate takes by differences, left out, but for the two that move von).
Channel Level2(const Model &m, double vgs, double vds, double vbs) {
    static constexpr double sig1[4] = {1.0, -1.0, 1.0, -1.0}, sig2[4] = {1.0, 1.0, -1.0, -1.0};
    Channel c;
    const double phi = m[kPhi], leff = m[kLeff], vt = kVt, cox = m[kCox], xd = m[kXd], xj = m[kXj];
    const double nsub = m[kNsub], gamma = m[kGamma], vmax = m[kVmax];
    double xlamda = m[kLambda];
    const double phiMinVbs = phi - vbs;
    const double sphi = std::sqrt(phi), sphi3 = phi * sphi;
    double sarg, dsrgdb, barg, dbrgdb;
    if (vbs <= 0.0) {
        sarg = std::sqrt(phiMinVbs);
        dsrgdb = -0.5 / sarg;
    } else {
        sarg = sphi / (1.0 + 0.5 * vbs / phi);
        dsrgdb = -0.5 * sarg * (sarg / sphi3);
    }
    if (vbs - vds <= 0) {
        barg = std::sqrt(phiMinVbs + vds);
        dbrgdb = -0.5 / barg;
    } else {
        barg = sphi / (1.0 + 0.5 * (vbs - vds) / phi);
        dbrgdb = -0.5 * barg * (barg / sphi3);
    }
    // Threshold: the narrow channel's factor, the short channel's.
    const double factor = 0.125 * m[kDelta] * 2.0 * M_PI * kEpsSi / cox * leff;
    const double eta = 1.0 + factor;
    const double vbin = m[kVbi] * m[kType] + factor * phiMinVbs;
    double gamasd = gamma, dgddvb = 0.0;
    if (gamma > 0.0 || nsub > 0.0) {
        double argss = 0.0, argsd = 0.0, args = 0.0, argd = 0.0;
        if (xj > 0) {
            const double argxs = 1.0 + xd * sarg * 2.0 / xj, argxd = 1.0 + xd * barg * 2.0 / xj;
            args = std::sqrt(argxs);
            argd = std::sqrt(argxd);
            argss = 0.5 * xj / leff * (args - 1.0);
            argsd = 0.5 * xj / leff * (argd - 1.0);
            dgddvb = -gamma * (0.5 / leff * xd * dsrgdb / args + 0.5 / leff * xd * dbrgdb / argd);
        }
        gamasd = gamma * (1.0 - argss - argsd);
    }
    double von = vbin + gamasd * sarg;
    double vdsat = 0.0, xn = 0.0, argg = 0.0;
    const bool weak = m[kNfs] != 0.0 && cox != 0.0;
    if (weak) {
        const double cfs = kCharge * m[kNfs] * 1e4;
        const double cdonco = -(gamasd * dsrgdb + dgddvb * sarg) + factor;
        xn = 1.0 + cfs / cox * m[kMult] * m[kWidth] * leff + cdonco;
        von += vt * xn;
        argg = 1.0 / (vt * xn);
    } else if (vgs <= vbin) {
        c.von = von;
        return c;  // cut off
    }
    const double vgst = vgs - von;
    const double sarg3 = sarg * sarg * sarg, sbiarg = std::sqrt(m[kPb]);
    double body = barg * barg * barg - sarg3;
    // line400: the effective mobility.
    double ufact = 1.0, ueff = m[kUo] * 1e-4;
    if (cox > 0.0) {
        const double tmp = m[kUcrit] * 100 * kEpsSi / m[kOxCap];
        if (vgst > tmp) {
            ufact = std::exp(m[kUexp] * std::log(tmp / vgst));
            ueff = m[kUo] * 1e-4 * ufact;
        }
    }
    // line500: the saturation voltage, Grove-Frohman's.
    double vgsx = vgs, gammad = gamasd / eta;
    if (weak) vgsx = std::max(vgs, von);
    if (gammad > 0) {
        const double gammd2 = gammad * gammad, argv = (vgsx - vbin) / eta + phiMinVbs;
        if (argv > 0.0) {
            const double arg = std::sqrt(1.0 + 4.0 * argv / gammd2);
            vdsat = std::max((vgsx - vbin) / eta + gammd2 * (1.0 - arg) / 2.0, 0.0);
        }
    } else {
        vdsat = std::max((vgsx - vbin) / eta, 0.0);
    }
    if (vmax > 0) {
        // Baum's scattering-limited velocity: a quartic's smallest root.
        const double v1 = (vgsx - vbin) / eta + phiMinVbs, v2 = phiMinVbs, xv = vmax * leff / ueff;
        const double a1 = gammad / 0.75, b1 = -2.0 * (v1 + xv), c1 = -2.0 * gammad * xv;
        const double d1 = 2.0 * v1 * (v2 + xv) - v2 * v2 - 4.0 / 3.0 * gammad * sarg3;
        const double a = -b1, b = a1 * c1 - 4.0 * d1, cc = -d1 * (a1 * a1 - 4.0 * b1) - c1 * c1;
        const double r = -a * a / 3.0 + b, s = 2.0 * a * a * a / 27.0 - a * b / 3.0 + cc;
        const double r3 = r * r * r, s2 = s * s, p = s2 / 4.0 + r3 / 27.0, p0 = std::fabs(p), p2 = std::sqrt(p0);
        double y3;
        if (p < 0) {
            const double ro = std::exp(std::log(std::sqrt(s2 / 4.0 + p0)) / 3.0);
            const double fi = std::atan(-2.0 * p2 / s);
            y3 = 2.0 * ro * std::cos(fi / 3.0) - a / 3.0;
        } else {
            const double p3 = std::exp(std::log(std::fabs(-s / 2.0 + p2)) / 3.0);
            const double p4 = std::exp(std::log(std::fabs(-s / 2.0 - p2)) / 3.0);
            y3 = p3 + p4 - a / 3.0;
        }
        double x4[8] = {};
        int iknt = 0;
        const double a3 = std::sqrt(a1 * a1 / 4.0 - b1 + y3), b3 = std::sqrt(y3 * y3 / 4.0 - d1);
        for (int i = 0; i < 4; ++i) {
            const double a4 = a1 / 2.0 + sig1[i] * a3, b4 = y3 / 2.0 + sig2[i] * b3;
            const double delta4 = a4 * a4 / 4.0 - b4;
            if (delta4 < 0) continue;
            const double tmp = std::sqrt(delta4);
            x4[iknt++] = -a4 / 2.0 + tmp;
            x4[iknt++] = -a4 / 2.0 - tmp;
        }
        int jknt = 0;
        double xvalid = 0.0;
        for (int j = 0; j < iknt; ++j) {
            const double x = x4[j];
            if (x <= 0) continue;
            const double poly = x * x * x * x + a1 * x * x * x + b1 * x * x + c1 * x + d1;
            if (std::fabs(poly) > 1.0e-6) continue;
            ++jknt;
            if (jknt <= 1) xvalid = x;
            if (x > xvalid) continue;
            xvalid = x;
        }
        if (jknt > 0) vdsat = xvalid * xvalid - phiMinVbs;
    }
    // The effective channel length.
    double bsarg = 0.0, bodys = 0.0;
    if (vds != 0.0) {
        gammad = gamasd;
        bsarg = vbs - vdsat <= 0 ? std::sqrt(vdsat + phiMinVbs) : sphi / (1.0 + 0.5 * (vbs - vdsat) / phi);
        bodys = bsarg * bsarg * bsarg - sarg3;
        if (nsub != 0.0 && !(xlamda > 0.0)) {
            if (vmax <= 0) {
                const double argv = (vds - vdsat) / 4.0, sargv = std::sqrt(1.0 + argv * argv);
                xlamda = xd / (leff * vds) * std::sqrt(argv + sargv);
            } else {
                const double xdv = xd / std::sqrt(m[kNeff]), xlv = vmax * xdv / (2.0 * ueff);
                const double xls = std::sqrt(xlv * xlv + std::max(vds - vdsat, 0.0));
                xlamda = xdv / (leff * vds) * (xls - xlv);
            }
        }
    }
    // Channel shortening limited at punch-through.
    double xwb = xd * sbiarg;
    const double xld = leff - xwb;
    double clfact = 1.0 - xlamda * vds;
    const double xleff = leff * clfact, deltal = xlamda * vds * leff;
    if (nsub == 0.0) xwb = 0.25e-6;
    if (xleff < xwb) clfact = xwb / (1.0 + (deltal - xld) / xwb) / leff;
    const double beta1 = m[kBeta] * ufact / clfact;
    gammad = gamasd;
    c.von = von;
    c.vdsat = vdsat;
    if (vds <= 1.0e-10) return c;
    double cdrain = 0.0;
    if (!weak || vgs > von) {
        // line900
        if (vds <= vdsat) cdrain = beta1 * ((vgs - vbin - eta * vds / 2.0) * vds - gammad * body / 1.5);
        else cdrain = beta1 * ((vgs - vbin - eta * vdsat / 2.0) * vdsat - gammad * bodys / 1.5);
    } else if (vdsat > 0) {
        // Below von: the weak inversion's exponential.
        const double vdson = std::min(vdsat, vds);
        if (vds > vdsat) body = bodys;
        const double cdson = beta1 * ((von - vbin - eta * vdson * 0.5) * vdson - gammad * body / 1.5);
        cdrain = cdson * std::exp(argg * (vgs - von));
    }
    c.cdrain = cdrain;
    return c;
}

// Level 3, the semi-empirical short-channel model: MOS3load's channel in
// the normal mode, its labels kept as comments. Its own derivatives are
// worked out as ngspice works them (they steer which branch the current
// takes nowhere); Evaluate replaces them.
Channel Level3(const Model &m, double vgs, double vds, double vbs) {
    constexpr double coeff0 = 0.0631353, coeff1 = 0.8013292, coeff2 = -0.01110777;
    Channel c;
    const double leff = m[kLeff], weff = m[kWidth], phi = m[kPhi], vt = kVt;
    const double oneoverxl = 1.0 / leff;
    const double eta = m[kEta] * 8.15e-22 / (m[kOxCap] * leff * leff * leff);
    const double xd = m[kXd], alpha = xd * xd, xj = m[kXj], kappa = m[kKappa];
    const double narrow = m[kDelta] * 0.5 * M_PI * kEpsSi / m[kOxCap];
    double phibs, sqphbs, dsqdvb;
    if (vbs <= 0.0) {
        phibs = phi - vbs;
        sqphbs = std::sqrt(phibs);
        dsqdvb = -0.5 / sqphbs;
    } else {
        const double sqphis = std::sqrt(phi), sqphs3 = phi * sqphis;
        sqphbs = sqphis / (1.0 + vbs / (phi + phi));
        phibs = sqphbs * sqphbs;
        dsqdvb = -phibs / (sqphs3 + sqphs3);
    }
    // Short channel effect factor.
    double fshort = 1.0, dfsdvb = 0.0;
    if (xj != 0.0 && xd != 0.0) {
        const double wps = xd * sqphbs, oneoverxj = 1.0 / xj, xjonxl = xj * oneoverxl;
        const double dj = m[kLd] * oneoverxj;
        const double wponxj = wps * oneoverxj;
        const double wconxj = coeff0 + coeff1 * wponxj + coeff2 * wponxj * wponxj;
        const double arga = wconxj + dj, argc = wponxj / (1.0 + wponxj), argb = std::sqrt(1.0 - argc * argc);
        fshort = 1.0 - xjonxl * (arga * argb - dj);
        const double dwpdvb = xd * dsqdvb;
        const double dadvb = (coeff1 + coeff2 * (wponxj + wponxj)) * dwpdvb * oneoverxj;
        const double dbdvb = -argc * argc * (1.0 - argc) * dwpdvb / (argb * wps);
        dfsdvb = -xjonxl * (dadvb * argb + arga * dbdvb);
    }
    // Body effect.
    const double gammas = m[kGamma] * fshort, fbodys = 0.5 * gammas / (sqphbs + sqphbs);
    const double fbody = fbodys + narrow / weff, onfbdy = 1.0 / (1.0 + fbody);
    const double dfbdvb = -fbodys * dsqdvb / sqphbs + fbodys * dfsdvb / fshort;
    const double qbonco = gammas * sqphbs + narrow * phibs / weff;
    const double dqbdvb = gammas * dsqdvb + m[kGamma] * dfsdvb * sqphbs - narrow / weff;
    // Static feedback, threshold.
    const double vbix = m[kVbi] * m[kType] - eta * vds;
    const double vth = vbix + qbonco, dvtdvd = -eta, dvtdvb = dqbdvb;
    double von = vth, xn = 0, dxndvb = 0, dvodvd = 0, dvodvb = 0;
    if (m[kNfs] != 0.0) {
        const double csonco = kCharge * m[kNfs] * 1e4 * leff * weff * m[kMult] / m[kCox];
        const double cdonco = qbonco / (phibs + phibs);
        xn = 1.0 + csonco + cdonco;
        von = vth + vt * xn;
        dxndvb = dqbdvb / (phibs + phibs) - qbonco * dsqdvb / (phibs * sqphbs);
        dvodvd = dvtdvd;
        dvodvb = dvtdvb + vt * dxndvb;
    } else if (vgs <= von) {
        c.von = von;
        return c;  // cut off
    }
    c.von = von;
    const double vgsx = std::max(vgs, von);
    // Mobility modulation by the gate voltage.
    const double onfg = 1.0 + m[kTheta] * (vgsx - vth), fgate = 1.0 / onfg;
    const double us = m[kUo] * 1e-4 * fgate;
    const double dfgdvg = -m[kTheta] * fgate * fgate, dfgdvd = -dfgdvg * dvtdvd, dfgdvb = -dfgdvg * dvtdvb;
    // Saturation voltage.
    double vdsat = (vgsx - vth) * onfbdy, dvsdvg, dvsdvd, dvsdvb, onvdsc = 0;
    const double vmax = m[kVmax];
    if (vmax <= 0.0) {
        dvsdvg = onfbdy;
        dvsdvd = -dvsdvg * dvtdvd;
        dvsdvb = -dvsdvg * dvtdvb - vdsat * dfbdvb * onfbdy;
    } else {
        const double vdsc = leff * vmax / us;
        onvdsc = 1.0 / vdsc;
        const double arga = (vgsx - vth) * onfbdy, argb = std::sqrt(arga * arga + vdsc * vdsc);
        vdsat = arga + vdsc - argb;
        const double dvsdga = (1.0 - arga / argb) * onfbdy;
        dvsdvg = dvsdga - (1.0 - vdsc / argb) * vdsc * dfgdvg * onfg;
        dvsdvd = -dvsdvg * dvtdvd;
        dvsdvb = -dvsdvg * dvtdvb - arga * dvsdga * dfbdvb;
    }
    c.vdsat = vdsat;
    double beta = m[kBeta];
    // Current factors in the linear region.
    const double vdsx = std::min(vds, vdsat);
    if (vdsx == 0.0) {
        // line900
        beta *= fgate;
        c.gds = beta * (vgsx - vth);
        if (m[kNfs] != 0.0 && vgs < von) c.gds *= std::exp((vgs - von) / (vt * xn));
        return c;
    }
    const double cdo = vgsx - vth - 0.5 * (1.0 + fbody) * vdsx;
    const double dcodvb = -dvtdvb - 0.5 * dfbdvb * vdsx;
    const double cdnorm = cdo * vdsx;
    c.gm = vdsx;
    c.gds = vds > vdsat ? -dvtdvd * vdsx : vgsx - vth - (1.0 + fbody + dvtdvd) * vdsx;
    c.gmbs = dcodvb * vdsx;
    // Without velocity saturation.
    const double cd1 = beta * cdnorm;
    beta *= fgate;
    double cdrain = beta * cdnorm;
    c.gm = beta * c.gm + dfgdvg * cd1;
    c.gds = beta * c.gds + dfgdvd * cd1;
    c.gmbs = beta * c.gmbs + dfgdvb * cd1;
    // Velocity saturation.
    double fdrain = 0, dfddvg = 0, dfddvd = 0, dfddvb = 0;
    if (vmax > 0.0) {
        fdrain = 1.0 / (1.0 + vdsx * onvdsc);
        const double fd2 = fdrain * fdrain, arga = fd2 * vdsx * onvdsc * onfg;
        dfddvg = -dfgdvg * arga;
        dfddvd = vds > vdsat ? -dfgdvd * arga : -dfgdvd * arga - fd2 * onvdsc;
        dfddvb = -dfgdvb * arga;
        c.gm = fdrain * c.gm + dfddvg * cdrain;
        c.gds = fdrain * c.gds + dfddvd * cdrain;
        c.gmbs = fdrain * c.gmbs + dfddvb * cdrain;
        cdrain = fdrain * cdrain;
        beta *= fdrain;
    }
    // Channel length modulation.
    double gds0 = 0;
    bool modulated = true;
    double delxl = 0, dldvd = 0, ddldvg = 0, ddldvd = 0, ddldvb = 0;
    if (vds <= vdsat) {
        if (vmax > 0.0 || alpha == 0.0) {
            modulated = false;
        } else {
            double arga = vds / vdsat;
            delxl = std::sqrt(kappa * alpha * vdsat / 8);
            dldvd = 4 * delxl * arga * arga * arga / vdsat;
            arga *= arga;
            arga *= arga;
            delxl *= arga;
            ddldvd = -dldvd;
        }
    } else if (vmax <= 0.0) {
        // line510
        delxl = std::sqrt(kappa * alpha * (vds - vdsat + vdsat / 8));
        dldvd = 0.5 * delxl / (vds - vdsat + vdsat / 8);
        ddldvd = -dldvd;
    } else if (alpha == 0.0) {
        modulated = false;
    } else {
        const double cdsat = cdrain;
        const double gdsat = std::max(1.0e-12, cdsat * (1.0 - fdrain) * onvdsc);
        const double gdoncd = gdsat / cdsat, gdonfd = gdsat / (1.0 - fdrain), gdonfg = gdsat * onfg;
        const double dgdvg = gdoncd * c.gm - gdonfd * dfddvg + gdonfg * dfgdvg;
        const double dgdvd = gdoncd * c.gds - gdonfd * dfddvd + gdonfg * dfgdvd;
        const double dgdvb = gdoncd * c.gmbs - gdonfd * dfddvb + gdonfg * dfgdvb;
        const double emax = kappa * cdsat * oneoverxl / gdsat;
        const double emoncd = emax / cdsat, emongd = emax / gdsat;
        const double demdvg = emoncd * c.gm - emongd * dgdvg;
        const double demdvd = emoncd * c.gds - emongd * dgdvd;
        const double demdvb = emoncd * c.gmbs - emongd * dgdvb;
        const double arga = 0.5 * emax * alpha, argc = kappa * alpha;
        const double argb = std::sqrt(arga * arga + argc * (vds - vdsat));
        delxl = argb - arga;
        double dldem = 0;
        if (argb != 0.0) {
            dldvd = argc / (argb + argb);
            dldem = 0.5 * (arga / argb - 1.0) * alpha;
        }
        ddldvg = dldem * demdvg;
        ddldvd = dldem * demdvd - dldvd;
        ddldvb = dldem * demdvb;
    }
    if (modulated) {
        // line520: punch-through.
        if (delxl > 0.5 * leff) {
            delxl = leff - leff * leff / (4.0 * delxl);
            const double arga = 4.0 * (leff - delxl) * (leff - delxl) / (leff * leff);
            ddldvg *= arga;
            ddldvd *= arga;
            ddldvb *= arga;
            dldvd *= arga;
        }
        const double dlonxl = delxl * oneoverxl, xlfact = 1.0 / (1.0 - dlonxl);
        cdrain *= xlfact;
        const double diddl = cdrain / (leff - delxl);
        c.gm = c.gm * xlfact + diddl * ddldvg;
        c.gmbs = c.gmbs * xlfact + diddl * ddldvb;
        gds0 = diddl * ddldvd;
        c.gm += gds0 * dvsdvg;
        c.gmbs += gds0 * dvsdvb;
        c.gds = c.gds * xlfact + diddl * dldvd + gds0 * dvsdvd;
    }
    // line700: weak inversion.
    if (vgs < von) {
        const double onxn = 1.0 / xn, ondvt = onxn / vt;
        const double wfact = std::exp((vgs - von) * ondvt);
        cdrain *= wfact;
        const double gms = c.gm * wfact, gmw = cdrain * ondvt;
        c.gm = gmw;
        if (vds > vdsat) c.gm += gds0 * dvsdvg * wfact;
        c.gds = c.gds * wfact + (gms - gmw) * dvodvd;
        c.gmbs = c.gmbs * wfact + (gms - gmw) * dvodvb - gmw * (vgs - von) * onxn * dxndvb;
    }
    c.cdrain = cdrain;
    return c;
}

}  // namespace

WORLD_DEFINE_PART_OF(kBranches, Build, kOps)
