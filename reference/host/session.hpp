// SPDX-License-Identifier: GPL-3.0-or-later
// One circuit loaded into the reference host: the netlist, the modules
// opened with dlopen, and the module table, component array and parameter
// vector handed to the instrument. A session lives until the process ends,
// since modules and their threads may still hold its arrays.
#pragma once

#include "host_port.hpp"
#include "netlist.hpp"
#include "refusal.h"
#include "world_builder.hpp"

#include <kantelor/abi.h>

#include <QThread>
#include <QWidget>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A netlist read for the interactive host: what it read and what came of it.
struct NetlistRead {
    std::string path;
    std::string text;                  // the file's text as read
    std::optional<Netlist> net;        // when it read and checked without errors
    std::vector<std::string> errors;   // "file:line: message" otherwise
    bool unchanged = false;            // the text was the one given as before: nothing parsed
};

// Reads the netlist at path through the reader's own file checks, before any
// byte is read (a regular file of bounded size, opened without waiting), then
// parses and checks it as ReadNetlistFile does. With before and the same
// text, it only says so. Once cancelled is set, no further included file is
// read. Never throws: what the reader throws (out of memory) is an error.
// [thread-safe]: it touches nothing but its arguments and the file system.
NetlistRead ReadNetlistForHost(const std::string &path, const std::string *before, const std::atomic<bool> *cancelled);

// ReadNetlistForHost on a thread of its own, with a stack for the reader's
// recursion whatever the platform's default; its result once finished().
class NetlistReadThread : public QThread {
public:
    static constexpr unsigned kStackBytes = 64u << 20;

    NetlistReadThread(std::string path, std::optional<std::string> before, unsigned long long generation);

    // Asks the read to stop early; its result is then of no use. [thread-safe]
    void Cancel() { cancelled_.store(true); }
    bool Cancelled() const { return cancelled_.load(); }
    unsigned long long Generation() const { return generation_; }
    // Only once finished (after wait() or in a slot of finished()), when the
    // reading thread no longer touches it.
    NetlistRead &Result() {
        // QThread's own hand-over is in a library the thread checker cannot see into.
        (void)done_.load(std::memory_order_acquire);
        return result_;
    }

protected:
    void run() override;

private:
    std::string path_;
    std::optional<std::string> before_;
    unsigned long long generation_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    NetlistRead result_;
};

class Session {
public:
    // moduleDir empty: $KANTELOR_MODULE_DIR, else the installed module folder
    // relative to the program, else ../lib beside it (a build folder).
    Session(Netlist net, uint16_t language, std::string moduleDir);

    // Loads the modules, builds the arrays, calls PElectro once and
    // MakeCompo for every scope. False with a message on failure.
    bool Start(HostPort &port, std::string &error);

    // Opens scope s (index in netlist().scopes) with ChangeCompo; the new
    // measurement window (top-level widget "TMesure"), or null.
    QWidget *OpenScope(size_t s, std::string &error);

    // Copies the cells in which the instrument keeps scope fromScope's dials
    // (time base, Div, sensitivity) in from to scope s of this session.
    void TakeSavedDials(size_t s, const Session &from, size_t fromScope);

    const Netlist &netlist() const { return net_; }
    const CircuitArrays &arrays() const { return arrays_; }
    PTPa parameters() const { return params_; }
    std::string identity() const { return identity_; }

    static std::string DefaultModuleDir();

    // What the mathematics module refused last in a run on this circuit
    // (refusal.h); false when it has nothing to say or lacks the entry point.
    bool LastRefusals(WorldRefusals &out) const;
    // The host's line on them (refusal_text.hpp), or "" when there are none.
    std::string RefusalLine() const;

private:
    Netlist net_;
    uint16_t language_;
    std::string moduleDir_;
    std::vector<ModuleEntry> modules_;
    CircuitArrays arrays_;
    TabDll table_ = nullptr;
    PTPa params_ = nullptr;
    std::string identity_;
    decltype(&::PElectro) pelectro_ = nullptr;
    decltype(&::MakeCompo) makeCompo_ = nullptr;
    decltype(&::ChangeCompo) changeCompo_ = nullptr;
    TLastRefusals lastRefusals_ = nullptr;  // the mathematics module's own, when it has one
};

}  // namespace host
