// SPDX-License-Identifier: GPL-3.0-or-later
// A bipolar transistor's model numbers at its device temperature, as
// ngspice's level-1 model moves them away from TNOM.
#pragma once

#include "netlist.hpp"

namespace host {

// values: the part's array (world.h), at TNOM, AREA not yet applied; moved
// to `celsius` and its last number set to that temperature in kelvin.
void BjtAtTemperature(double *values, const BjtModel &model, double celsius);

}  // namespace host
