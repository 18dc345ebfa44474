// SPDX-License-Identifier: GPL-3.0-or-later
#include "bjt_temperature.hpp"

#include <world.h>

#include <array>
#include <cmath>

namespace host {

namespace {

constexpr double kBoltzmann = 1.380649e-23;
constexpr double kCharge = 1.602176634e-19;
constexpr double kZeroCelsius = 273.15;
constexpr double kReference = 300.15;  // SPICE's REFTEMP

// Places in the values array. kTemp is counted from WORLD_BJT_PARAMS, so it stays the last one if
// the array grows.
enum Index {
    kIs = 0, kBf = 1, kBr = 2, kIse = 9, kNe = 10, kIsc = 11, kNc = 12, kCje = 13, kVje = 14, kMje = 15, kCjc = 16,
    kVjc = 17, kMjc = 18, kCjs = 19, kVjs = 20, kMjs = 21, kTemp = WORLD_BJT_PARAMS - 1
};

}  // namespace

// Works in place and takes what it reads as values at TNOM, so a second call on the same array
// would scale them twice.
void BjtAtTemperature(double *v, const BjtModel &model, double celsius) {
    const double t = celsius + kZeroCelsius, tnom = model.tnom + kZeroCelsius;
    // Stored ahead of the early return, so the temperature is set even when nothing else moves.
    v[kTemp] = t;
    if (t == tnom) return;  // nothing moves, bit for bit
    const double vt = kBoltzmann * t / kCharge;
    const double fact1 = tnom / kReference, fact2 = t / kReference;
    const double egfet = 1.16 - (7.02e-4 * t * t) / (t + 1108);
    // egfet is in electronvolts and kBoltzmann in joules per kelvin; the factor kCharge in pbfact
    // makes up for it. At 300.15 K both terms nearly cancel and pbfact is about 0.
    const double arg = -egfet / (2 * kBoltzmann * t) + 1.1150877 / (kBoltzmann * (kReference + kReference));
    const double pbfact = -2 * vt * (1.5 * std::log(fact2) + kCharge * arg);
    const double vtnom = kBoltzmann * tnom / kCharge;
    const double egfet1 = 1.16 - (7.02e-4 * tnom * tnom) / (tnom + 1108);
    const double arg1 = -egfet1 / (2 * kBoltzmann * tnom) + 1.1150877 / (kBoltzmann * (kReference + kReference));
    const double pbfact1 = -2 * vtnom * (1.5 * std::log(fact1) + kCharge * arg1);
    const double ratlog = std::log(t / tnom), ratio1 = t / tnom - 1;
    // With eg 1.11, xti 3, TNOM 27 and 127 degrees Celsius this is about 11.6, so IS grows some
    // 1.1e5 times.
    const double factlog = ratio1 * model.eg / vt + model.xti * ratlog;
    const double factor = std::exp(factlog), bfactor = std::exp(ratlog * model.xtb);
    v[kIs] *= factor;
    v[kBf] *= bfactor;
    v[kBr] *= bfactor;
    v[kIse] *= std::exp(factlog / v[kNe]) / bfactor;
    v[kIsc] *= std::exp(factlog / v[kNc]) / bfactor;
    // Each junction's potential and zero-bias capacitance (SPICE's tlevc 0),
    // the potential taken back to 300.15 K from TNOM, then on to T.
    for (const auto [cj, pb, mj] : {std::array{kCje, kVje, kMje}, std::array{kCjc, kVjc, kMjc}, std::array{kCjs, kVjs, kMjs}}) {
        // Undoes the step that pot makes below, with TNOM's fact1 and pbfact1 in place of T's.
        const double pbo = (v[pb] - pbfact1) / fact1;
        const double gmaold = (v[pb] - pbo) / pbo;
        // Dividing by TNOM's factor gives the capacitance at 300.15 K; T's factor then multiplies
        // it. A zero capacitance stays zero.
        double cap = v[cj] / (1 + v[mj] * (4e-4 * (tnom - kReference) - gmaold));
        const double pot = fact2 * pbo + pbfact;
        const double gmanew = (pot - pbo) / pbo;
        cap *= 1 + v[mj] * (4e-4 * (t - kReference) - gmanew);
        v[cj] = cap;
        v[pb] = pot;
    }
}

}  // namespace host
