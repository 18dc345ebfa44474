// SPDX-License-Identifier: GPL-3.0-or-later
// Junction diode: i = IS (exp(vd / (N Vt)) - 1) + GMIN vd with vd = v - RS i,
// linearised at the previous iterate's junction voltage, limited as SPICE
// limits a pn junction (the limited value is kept in Vi[k] between
// iterations).
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBoltzmann = 1.380649e-23;
constexpr double kCharge = 1.602176634e-19;
constexpr double kNominalKelvin = 300.15;  // 27 degrees C, SPICE's TNOM
constexpr double kGmin = 1e-12;
// Error control, in thermal voltages: the junction voltage below vcrit minus
// this span does not count, and it moves at most this much in one sub-step.
constexpr double kFreeJunctionSpan = 10.0;
constexpr double kJunctionMove = 4.0;

bool Build(const AComposant &c, world::BranchInit &init) {
    const auto is = world::CellValue(c, WORLD_CELL_ARG0, 1e-14);
    const auto n = world::CellValue(c, WORLD_CELL_DIODE_N, 1.0);
    const auto rs = world::CellValue(c, WORLD_CELL_DIODE_RS, 0.0);
    if (!is || !n || !rs || !(*is > 0) || !(*n > 0) || *rs < 0) return false;
    init.id = WORLD_ID_DIODE;
    init.donne[0] = *is;
    init.donne[1] = *n;
    init.donne[2] = *rs;
    return true;
}

double Limit(double vnew, double vold, double nvt, double vcrit, bool &limited) {
    limited = false;
    if (vnew > vcrit && std::fabs(vnew - vold) > 2.0 * nvt) {
        limited = true;
        if (vold > 0) {
            const double arg = 1.0 + (vnew - vold) / nvt;
            return arg > 0 ? vold + nvt * std::log(arg) : vcrit;
        }
        return nvt * std::log(vnew / nvt);
    }
    return vnew;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    const double is = b.branch->RDonne[0];
    const double nvt = b.branch->RDonne[1] * kBoltzmann * kNominalKelvin / kCharge;
    const double rs = b.branch->RDonne[2];
    const double vcrit = nvt * std::log(nvt / (std::sqrt(2.0) * is));
    double vd = b.v - rs * b.cur;
    bool limited = false;
    if (b.work != nullptr) {
        vd = Limit(vd, *b.work, nvt, vcrit, limited);
        *b.work = vd;
    }
    const double e = std::exp(std::min(vd / nvt, 700.0));
    const double id = is * (e - 1.0) + kGmin * vd;
    const double gd = is * e / nvt + kGmin;
    line.a = gd;
    line.r = -(1.0 + gd * rs);
    line.d = gd * vd - id;
    line.kind = limited ? WORLD_LIN_LIMITED : WORLD_LIN_NONLINEAR;
    // The junction voltage may not jump across the knee within one
    // sub-step; below the knee the current is negligible and it moves freely.
    line.state = WORLD_STATE_OPERATING;
    line.stateV = 1.0;
    line.stateI = -rs;
    line.startD = vcrit - kFreeJunctionSpan * nvt;
    line.move = kJunctionMove * nvt;
    return true;
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
WORLD_DEFINE_BATCH(kOps)
