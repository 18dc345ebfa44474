// SPDX-License-Identifier: GPL-3.0-or-later
// Stage 4 of the netlist reader: the flat circuit into the Netlist. Models
// (.model D and R), the run's settings (.options tolerances, .tran's TSTOP for
// the defaults that need it), the elements with their values worked out (a
// resistor from its model and temperature, a diode's AREA), the instrument's
// directives, and the checks of the whole circuit.
#pragma once

#include "netlist.hpp"
#include "netlist_flatten.hpp"

namespace host::reader {

Netlist Build(Flat flat, const std::string &file, Diagnostics &diag);

}  // namespace host::reader
