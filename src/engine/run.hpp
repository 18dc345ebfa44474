// SPDX-License-Identifier: GPL-3.0-or-later
// The run's side of the window boundary, and the run object the window drives.
// The engine sees its window only through these interfaces, so it runs under
// tests with a fake window and without Qt Widgets.
#pragma once

#include "records/tvardll.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kantelor::engine {

// The window's controls that a run may read or change. Every call is made on
// the window's thread, from inside WindowLink::onWindow.
class WindowControls {
public:
    virtual ~WindowControls() = default;
    virtual std::u16string caption() const = 0;   // the window's caption
    virtual bool allume() const = 0;              // time base off (the window's Allume)
    // The run-end look: AM up with caption 168 and black, Pause up, black and
    // disabled, panel 0 of the status bar := panel0, the default cursor.
    virtual void showRunEnded(const std::u16string& panel0) = 0;
};

// One run's connection to its window, made by the window for that run.
class WindowLink {
public:
    virtual ~WindowLink() = default;
    // Synchronous window message (KAN_WM_POINT, KAN_WM_LAMP) through the window's
    // handle, handled on the window's thread. Returns 0 at once, delivering
    // nothing, when the window is gone or this run has been stopped.
    virtual intptr_t send(uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
    // Runs fn on the window's thread and waits for it. Returns false, fn not
    // run, when the window is gone or this run has been stopped.
    virtual bool onWindow(const std::function<void(WindowControls&)>& fn) = 0;
};

// One run: a thread that starts at once and releases the object when its run
// procedure returns. The window keeps only a weak reference
// (TVarDll::PCalMesure), which expires when the run has returned.
class TCalMesure {
public:
    virtual ~TCalMesure() = default;

    // Creates the run for record and starts it. If the record's previous run
    // is still finishing, the new one does its work only once that one has
    // returned; the caller is not blocked. The caller stores the result in
    // record->PCalMesure. Null if no thread could be started.
    static std::shared_ptr<TCalMesure> Create(records::TPVDll record,
                                              std::shared_ptr<WindowLink> window);

    virtual void Terminate() noexcept = 0;  // stop request; a paused run is resumed to see it
    virtual void Suspend() noexcept = 0;    // pause at the next safe point
    virtual void Resume() noexcept = 0;
};

// Number of run objects alive in the process (for checks that every run is released).
int LiveRuns() noexcept;

}  // namespace kantelor::engine
