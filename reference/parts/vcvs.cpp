// SPDX-License-Identifier: GPL-3.0-or-later
// Voltage-controlled voltage source (SPICE E): v = GAIN v_ctrl. Its second
// branch senses v_ctrl between the control pins and carries no current.
#include "controlled.hpp"

WORLD_DEFINE_VOLTAGE_CONTROLLED(WORLD_ID_VCVS, 1, 0)
