// SPDX-License-Identifier: GPL-3.0-or-later
// Module-wide state, one copy per loaded library.
#pragma once

#include <kantelor/abi.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kantelor::plugin {

// Host's language number; read by the catalogue lookup, which may store 9.
extern std::atomic<uint16_t> NumLgDll;
// Host's main window, target of every message to the host; 0 until PElectro.
extern std::atomic<WindowPort*> HwdleHote;
// dlopen handle of the mathematics module; 0 until PElectro finds it.
extern std::atomic<uint64_t> HandleMath;

// Serialises the entry points that touch module-wide state. No path takes it twice.
std::mutex& SectionDll();

}  // namespace kantelor::plugin
