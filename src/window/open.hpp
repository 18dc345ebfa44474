// SPDX-License-Identifier: GPL-3.0-or-later
// Opening an instrument window from ChangeCompo.
#pragma once

#include "records/tvardll.hpp"

#include <cstdint>

namespace kantelor::window {

// Creates the measurement window for record, stores it in record->PMesure and
// shows it, not modally. False, with no window made and record->PMesure null,
// when the calling thread runs no QApplication (nor could one be made for it,
// application.hpp; the reason goes to the host's log) or the window cannot
// be built.
bool OpenMesure(records::TPVDll record, uint64_t application) noexcept;

}  // namespace kantelor::window
