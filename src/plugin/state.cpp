// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/state.hpp"

namespace kantelor::plugin {

std::atomic<uint16_t> NumLgDll{0};
std::atomic<WindowPort*> HwdleHote{nullptr};
std::atomic<uint64_t> HandleMath{0};

std::mutex& SectionDll() {
    // Constant-initialised, so it exists before any entry point can run and
    // lives until the library is unloaded.
    static std::mutex section;
    return section;
}

}  // namespace kantelor::plugin
