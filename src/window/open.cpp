#include "window/open.hpp"

#include "window/mesure.hpp"

#include <QApplication>
#include <QThread>

namespace kantelor::window {

bool OpenMesure(records::TPVDll record, uint64_t) noexcept {
    try {
        if (!record) return false;
        record->PMesure = nullptr;
        // Widgets live on the thread of a running QApplication; elsewhere no window is made.
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr || app->thread() != QThread::currentThread()) return false;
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
