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

#include <QWidget>

#include <string>
#include <vector>

namespace host {

class Session {
public:
    // moduleDir empty: $KANTELOR_MODULE_DIR, else ../lib beside the program.
    Session(Netlist net, uint16_t language, std::string moduleDir);

    // Loads the modules, builds the arrays, calls PElectro once and
    // MakeCompo for every scope. False with a message on failure.
    bool Start(HostPort &port, std::string &error);

    // Opens scope s (index in netlist().scopes) with ChangeCompo; the new
    // measurement window (top-level widget "TMesure"), or null.
    QWidget *OpenScope(size_t s, std::string &error);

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
