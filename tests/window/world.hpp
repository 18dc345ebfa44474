// SPDX-License-Identifier: GPL-3.0-or-later
// A small host world for the window's tests: the host's component array,
// module table and parameter vector, a host main window that records what it
// is sent, and a mathematics module with FloatToStrElc (this executable).
#pragma once

#include "plugin/state.hpp"
#include "records/dynarray.hpp"
#include "records/tvardll.hpp"
#include "window/mesure.hpp"

#include <kantelor/abi.h>

#include <QApplication>
#include <QCoreApplication>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kantelor::testing {

// Calls of the test's FloatToStrElc.
extern std::atomic<int> floatToStrCalls;

struct HostMessage {
    uint32_t msg;
    uintptr_t wparam;
    intptr_t lparam;
};

// Host main window: log lines through buffer, take and release, every message recorded.
struct FakeHost {
    WindowPort port{&FakeHost::Send};
    std::mutex mutex;
    std::vector<HostMessage> messages;
    std::vector<std::pair<std::u16string, intptr_t>> lines;  // text and kind of each KAN_HOST_LOG_TAKE
    char16_t buffer[KAN_HOST_LOG_UNITS] = {};

    static intptr_t Send(WindowPort* self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        auto* host = reinterpret_cast<FakeHost*>(self);
        std::lock_guard lock(host->mutex);
        host->messages.push_back({msg, wparam, lparam});
        if (msg == KAN_HOST_LOG_BUFFER) return reinterpret_cast<intptr_t>(host->buffer);
        if (msg == KAN_HOST_LOG_TAKE) host->lines.emplace_back(records::ReadBuffer(host->buffer, KAN_HOST_LOG_UNITS), lparam);
        return 0;
    }
    // Messages other than the log-line exchange.
    std::vector<HostMessage> Plain() {
        std::lock_guard lock(mutex);
        std::vector<HostMessage> out;
        for (const auto& m : messages)
            if (m.msg != KAN_HOST_LOG_TAKE && m.msg != KAN_HOST_LOG_BUFFER && m.msg != KAN_HOST_LOG_RELEASE) out.push_back(m);
        return out;
    }
    std::vector<std::u16string> Lines() {
        std::lock_guard lock(mutex);
        std::vector<std::u16string> out;
        for (const auto& l : lines) out.push_back(l.first);
        return out;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        messages.clear();
        lines.clear();
    }
};

inline void SetName(TabLibDll& e, std::u16string_view name) {
    records::WriteChars(e.Name, name);
}

// One instrument in a host circuit: component `index` of `count` is the instrument.
struct World {
    FakeHost host;
    records::DynArray<AComposant> components;
    records::DynArray<TabLibDll> modules;
    records::DynArray<double> parms;
    records::TPVDll record;

    explicit World(int count = 2, int index = 1) {
        components.resize(count);
        modules.resize(2);
        SetName(modules[0], u"torvanel.dll");
        modules[0].Handle = SelfHandle();
        SetName(modules[1], u"kantelor.dll");
        modules[1].Handle = SelfHandle();
        parms.resize(20);
        AComposant& c = components[index];
        records::WriteChars(c.RTypCompo, u"Ins");
        c.RangCompo = 3;
        c.RInterdit = 384 | 0x39;
        record = std::make_shared<records::TVarDll>();
        record->IPosDroit = static_cast<uint16_t>(index);
        record->INbrComposant = static_cast<uint16_t>(count - 1);
        record->PA = components.ref();
        record->PD = modules.ref();
        record->Parms = parms.ref();
        plugin::HwdleHote.store(&host.port);
        plugin::NumLgDll.store(9);
        WithMaths(true);
    }
    ~World() { plugin::HwdleHote.store(nullptr); }

    // This executable as a module: it exports FloatToStrElc.
    static uint64_t SelfHandle() {
        static void* self = dlopen(nullptr, RTLD_NOW);
        return reinterpret_cast<uint64_t>(self);
    }
    static void WithMaths(bool present) { plugin::HandleMath.store(present ? SelfHandle() : 0); }
    AComposant& Instrument() { return components[record->IPosDroit]; }
    std::u16string Cell(int n) { return records::ReadChars(Instrument().ADonne[n], KAN_CELL_LEN); }
    void SetCell(int n, std::u16string_view text) {
        records::WriteChars(Instrument().ADonne[n], KAN_CELL_LEN, text);
    }
};

// Deletes a window and lets its deferred deletion run.
inline void Dispose(window::TMesure*& w) {
    delete w;
    w = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace kantelor::testing

// The mathematics module's number text ("%g", so that tests can predict it),
// exported from the test executable and found through HandleMath.
extern "C" __attribute__((visibility("default"))) void FloatToStrElc(double value, char16_t* text,
                                                                      int32_t capacity);
