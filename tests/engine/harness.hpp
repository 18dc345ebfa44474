// SPDX-License-Identifier: GPL-3.0-or-later
// Test world for the engine: a fake host, a fake window link, the test
// doubles loaded with dlopen and a small drawing builder.
#pragma once

#include "doubles.h"
#include "engine/run.hpp"
#include "records/dynarray.hpp"
#include "records/tvardll.hpp"

#include <kantelor/abi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kantelor::test {

inline constexpr uint32_t kInsType = 0x1001;  // the instrument component (parts double, kind "I")
inline constexpr uint32_t kRType = 0x1002;    // two-terminal parts
inline constexpr uint32_t kXType = 0x1003;    // one-terminal parts

// dlopen of a double in the build's module folder; the handle stays open.
uint64_t LoadDouble(const char* file);
void* DoubleSymbol(uint64_t handle, const char* name);

// The host's main window: log lines (buffer, take, release with a fresh buffer per
// line) and run-state messages, from any thread.
struct HostLine {
    std::u16string text;
    intptr_t kind;
};
class FakeHost : public WindowPort {
public:
    FakeHost();
    ~FakeHost();
    std::vector<HostLine> Lines() const;
    std::vector<uintptr_t> RunState() const;  // wparams of KAN_HOST_RUN_STATE
    void Clear();

private:
    static intptr_t Send(WindowPort* self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
    mutable std::mutex mutex_;
    std::vector<HostLine> lines_;
    std::vector<uintptr_t> runState_;
};

// One send to the window as the run made it.
struct SentMessage {
    uint32_t msg;
    uintptr_t wparam;
    double dxt2;  // record's Dxt2 while the message was handled
    double dt;    // record's Dt after the message was handled
};

// A window for one run: handles both messages as the real window does for
// Dt (lamp: BoolT -> XDt := Parms[KAN_PARAM_DIV_SECONDS]; Dt := XDt), records them, and plays the
// controls. Everything runs on the calling thread under one lock, which
// stands in for the window's thread.
class FakeLink : public engine::WindowLink {
public:
    explicit FakeLink(records::TPVDll record) : record_(std::move(record)) {}
    intptr_t send(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
    bool onWindow(const std::function<void(engine::WindowControls&)>& fn) override;

    void Stop();  // the window's side of power-off: later sends return at once
    std::vector<SentMessage> Sent() const;
    std::vector<std::u16string> Ended() const;  // panel texts of showRunEnded
    int Points() const;

    std::u16string caption = u"Ins1";
    bool allume = false;
    // Called on the "window" after a point (index from 0) has been handled.
    std::function<void(int point)> onPoint;

private:
    class Controls;
    records::TPVDll record_;
    mutable std::recursive_mutex mutex_;
    bool stopped_ = false;
    std::vector<SentMessage> sent_;
    std::vector<std::u16string> ended_;
};

// A drawing: components, module table and parameter vector for one record.
class Drawing {
public:
    Drawing();
    // Adds a component; kind is the parts double's kind (cell 0). Returns its index.
    int Add(uint32_t type, uint16_t rank, const char16_t* kind, uint16_t pins = 2, const char16_t* cell1 = u"",
            const char16_t* cell2 = u"");
    // Wire from pin pa of a to pin pb of b, recorded on a's pin (and on b's when both).
    void Wire(int a, int pa, int b, int pb, bool both = true);
    // Adds a module-table entry.
    void Module(uint64_t handle, uint32_t type, const char16_t* name = u"parts.dll");
    // The standard table: the parts double for the instrument, R, X and ground types.
    void StandardModules(uint64_t parts);
    // Copies the components into the host's array and points the record at
    // it; the first call also sets the time base off and no end time.
    records::TPVDll Record(int instrument = 0);

    std::vector<AComposant> comps;          // copied into the host's array by Record()
    records::DynArray<AComposant> hostArray;
    records::DynArray<TabLibDll> table;
    records::DynArray<double> parms;
    records::TPVDll record;

private:
    bool made_ = false;
};

// The three-branch circuit: instrument, a resistor, a ground, wired
// 0/0-1/0 both ways, 1/1-2/0 both ways, 0/1-2/0 on the instrument's side.
void ThreeBranch(Drawing& d);

struct RunOutcome {
    bool finished = false;  // the run object was released within the time limit
};

// Creates a run, waits for it to end (its object released).
RunOutcome RunToEnd(const records::TPVDll& record, const std::shared_ptr<FakeLink>& link,
                    std::chrono::seconds limit = std::chrono::seconds(30));
bool WaitReleased(const std::weak_ptr<engine::TCalMesure>& run, std::chrono::seconds limit);

std::string Utf8(const std::u16string& s);

}  // namespace kantelor::test
