// SPDX-License-Identifier: GPL-3.0-or-later
// A host that is not a Qt program: no QApplication until the module makes
// one. Each case runs in a child process of its own (a death test), since
// the application the module makes lasts as long as the process.
#include <kantelor/abi.h>

#include "fake_host.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kp = kantelor::plugin;
namespace kr = kantelor::records;
using kantelor::testing::FakeHost;
using kantelor::testing::HostMessage;

namespace {

constexpr uint16_t kOpenBits = 0x0039;

// One instrument, a host window and the run's arrays, as a C host has them.
struct Host {
    Host() {
        comps.resize(1);
        MakeCompo(0, 0, comps.ref(), 0, 0, 0, 9);
        modules.resize(1);
        kr::WriteChars(modules[0].Name, u"kantelor.dll");
        modules[0].Handle = 1;
        parameters.resize(20);
        parameters[1] = 1e-3;
        kp::HwdleHote.store(fake.window());
    }
    void Open() { ChangeCompo(0, 0, 0, comps.ref(), modules.ref(), parameters.ref(), 9); }
    // The text of the "no window" line, empty when none came.
    std::string Refusal() const {
        for (const HostMessage& m : fake.messages())
            if (m.msg == KAN_HOST_LOG_TAKE && m.text.find(u"0101;Kantelor.dll;no window: ") == 0)
                return QString::fromStdU16String(m.text).toStdString();
        return "";
    }
    bool Told(intptr_t lparam) const {
        for (const HostMessage& m : fake.messages())
            if (m.msg == KAN_HOST_WINDOW && m.lparam == lparam) return true;
        return false;
    }
    FakeHost fake;
    kr::DynArray<AComposant> comps;
    kr::DynArray<TabLibDll> modules;
    kr::DynArray<double> parameters;
};

// Runs body from inside a GLib main loop on this thread, as a GTK host's
// callbacks run, then lets the loop go on for a moment.
template <typename Body>
void InGLibLoop(Body body) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Call {
        Body* body;
        GMainLoop* loop;
    } call{&body, loop};
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        (*c->body)();
        g_timeout_add(200, [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, c->loop);
        return G_SOURCE_REMOVE;
    }, &call, nullptr);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// Exits 0 when cond holds, else prints why and exits 1.
[[noreturn]] void ExitWith(bool cond, const std::string& why) {
    if (!cond) std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(cond ? 0 : 1);
}

QWidget* ShownWindow() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("TMesure")) return w;
    return nullptr;
}

[[noreturn]] void AGLibLoopGetsAWindowDrivenByIt() {
    Host host;
    QWidget* shown = nullptr;
    InGLibLoop([&] {
        host.Open();
        shown = ShownWindow();
        // Closed through Qt's posted events, which only the loop dispatches.
        if (shown) QMetaObject::invokeMethod(shown, [shown] { shown->close(); }, Qt::QueuedConnection);
    });
    const bool closed = host.Told(KAN_HOST_WINDOW_CLOSED);
    ExitWith(shown != nullptr && host.Refusal().empty() && closed && QCoreApplication::instance() != nullptr,
             "window " + std::to_string(shown != nullptr) + ", closed " + std::to_string(closed) + ", refusal '" +
                 host.Refusal() + "'");
}

[[noreturn]] void TheOpenWindowKeepsTheHostToldItIsOpen() {
    Host host;
    InGLibLoop([&] { host.Open(); });
    ExitWith(host.Told(KAN_HOST_WINDOW_OPENING) && !host.Told(KAN_HOST_WINDOW_CLOSED) &&
                 (host.comps[0].RInterdit & kOpenBits) == kOpenBits,
             "the host was not left told that the instrument is open");
}

[[noreturn]] void AHostCoreApplicationIsNotReplaced() {
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};
    QCoreApplication core(argc, argv);
    Host host;
    InGLibLoop([&] { host.Open(); });
    ExitWith(host.Refusal().find("not a QApplication") != std::string::npos && QCoreApplication::instance() == &core,
             "log line '" + host.Refusal() + "'");
}

// Where no window can be shown: the reason in the log, the host told the
// instrument is closed again, no application left behind.
struct Refused {
    const char* name;
    const char* environment;  // NAME=VALUE set before the call, or null
    const char* unset;        // a variable unset before the call, or null
    bool inLoop;
    const char* reason;       // part of the log line
};

[[noreturn]] void SaysWhyInTheLog(const Refused& c) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (c.environment != nullptr) putenv(const_cast<char*>(c.environment));
    if (c.unset != nullptr) unsetenv(c.unset);
    Host host;
    if (c.inLoop) {
        InGLibLoop([&] { host.Open(); });
    } else {
        host.Open();
    }
    const std::string line = host.Refusal();
    ExitWith(line.find(c.reason) != std::string::npos && host.Told(KAN_HOST_WINDOW_CLOSED) &&
                 host.comps[0].RInterdit == 384 && QCoreApplication::instance() == nullptr,
             "log line '" + line + "'");
}

TEST(WithoutHostApplication, AGLibLoopGetsAWindowDrivenByIt) {
    EXPECT_EXIT(AGLibLoopGetsAWindowDrivenByIt(), ::testing::ExitedWithCode(0), "");
}

TEST(WithoutHostApplication, TheOpenWindowKeepsTheHostToldItIsOpen) {
    EXPECT_EXIT(TheOpenWindowKeepsTheHostToldItIsOpen(), ::testing::ExitedWithCode(0), "");
}

TEST(WithoutHostApplication, AHostCoreApplicationIsNotReplaced) {
    EXPECT_EXIT(AHostCoreApplicationIsNotReplaced(), ::testing::ExitedWithCode(0), "");
}

class WithoutHostApplicationRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(WithoutHostApplicationRefused, SaysWhyInTheLog) {
    EXPECT_EXIT(SaysWhyInTheLog(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutHostApplicationRefused,
    ::testing::Values(Refused{"OutsideAGLibLoop", nullptr, nullptr, false, "not called from a GLib main loop"},
                      Refused{"QtWithoutGLib", "QT_NO_GLIB=1", nullptr, true, "QT_NO_GLIB is set"},
                      Refused{"NoDisplay", nullptr, "QT_QPA_PLATFORM", true, "there is no display"},
                      Refused{"DisplayOutOfReach", "DISPLAY=:9999", "QT_QPA_PLATFORM", true,
                              "the display could not be reached"}),
    [](const ::testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

}  // namespace
