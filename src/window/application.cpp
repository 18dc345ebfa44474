// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/application.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace kantelor::window {

namespace {

bool Set(const char* variable) {
    const char* v = std::getenv(variable);
    return v != nullptr && *v != 0;
}

bool Headless(const QString& platform) {
    return platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal"));
}

// QApplication keeps references to argc and argv for its whole life.
int gArgc = 0;
char gProgram[] = "kantelor";
char gPlatformOption[] = "-platform";
char gPlatforms[64] = "";
char* gArgv[] = {gProgram, gPlatformOption, gPlatforms, nullptr};

// The application the module made, kept where a leak checker sees it.
QApplication* gOwnApplication = nullptr;

bool MakeApplication(std::u16string& why) {
#if !QT_CONFIG(glib)
    why = u"no window: the host runs no QApplication and this Qt has no GLib event dispatcher to run one from "
          u"the host's main loop";
    return false;
#else
    if (Set("QT_NO_GLIB")) {
        why = u"no window: the host runs no QApplication and QT_NO_GLIB is set, so Qt cannot run one from the "
              u"host's GLib main loop";
        return false;
    }
    // Owned by this thread only while it dispatches the default context:
    // the host calls from inside its GLib main loop, which will keep
    // dispatching the sources Qt's dispatcher adds there.
    if (!g_main_context_is_owner(g_main_context_default())) {
        why = u"no window: the host runs no QApplication and ChangeCompo was not called from a GLib main loop "
              u"running on this thread (docs/hosting.md)";
        return false;
    }
    // A platform the host names is Qt's to judge, as in any Qt program.
    const bool platformGiven = Set("QT_QPA_PLATFORM");
    if (platformGiven) {
        gArgc = 1;
    } else {
        if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
            why = u"no window: the host runs no QApplication and there is no display (DISPLAY or WAYLAND_DISPLAY)";
            return false;
        }
        // Offscreen last, so that a display that cannot be reached is told
        // below instead of ending the process.
        std::strcpy(gPlatforms, Set("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen");
        gArgc = 3;
    }
    auto* app = new QApplication(gArgc, gArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const char* fault = nullptr;
    if (dispatcher == nullptr || !dispatcher->inherits("QEventDispatcherGlib")) {
        fault = "no window: Qt did not choose its GLib event dispatcher, which the host's main loop would drive";
    } else if (!platformGiven && Headless(QGuiApplication::platformName())) {
        fault = "no window: the display could not be reached";
    }
    if (fault != nullptr) {
        delete app;
        why = QString::fromLatin1(fault).toStdU16String();
        return false;
    }
    gOwnApplication = app;
    return true;
#endif
}

}  // namespace

bool EnsureApplication(std::u16string& why) noexcept {
    try {
        QCoreApplication* existing = QCoreApplication::instance();
        if (existing == nullptr) return MakeApplication(why);
        if (qobject_cast<QApplication*>(existing) == nullptr) {
            why = u"no window: the host's Qt application object is not a QApplication, which widgets need";
            return false;
        }
        if (existing->thread() != QThread::currentThread()) {
            why = u"no window: ChangeCompo was called on a thread other than the one running the host's "
                  u"QApplication";
            return false;
        }
        return true;
    } catch (...) {
        why = u"no window: the Qt application object could not be made";
        return false;
    }
}

}  // namespace kantelor::window
