// SPDX-License-Identifier: GPL-3.0-or-later
// Voltage-controlled current source (SPICE G): i = GM v_ctrl, flowing from
// n+ through the source to n-. Its second branch senses v_ctrl between the
// control pins and carries no current.
#include "controlled.hpp"

WORLD_DEFINE_VOLTAGE_CONTROLLED(WORLD_ID_VCCS, 0, 1)
