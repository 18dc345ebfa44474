// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/open.hpp"

#include "outside/host.hpp"
#include "window/application.hpp"
#include "window/mesure.hpp"

namespace kantelor::window {

bool OpenMesure(records::TPVDll record, uint64_t) noexcept {
    try {
        if (!record) return false;
        record->PMesure = nullptr;
        // Widgets live on the thread of a running QApplication; elsewhere no window is made.
        std::u16string why;
        if (!EnsureApplication(why)) {
            outside::HostLog0101(why);
            return false;
        }
        auto* window = new TMesure(record);
        record->PMesure = window;
        window->show();
        return true;
    } catch (...) {
        if (record) record->PMesure = nullptr;
        return false;
    }
}

}  // namespace kantelor::window
