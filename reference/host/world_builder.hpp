// SPDX-License-Identifier: GPL-3.0-or-later
// What a host hands the instrument: the module table, the component array
// and the parameter vector, built from a netlist in the shared layouts of
// kantelor/abi.h (dynamic arrays allocated with malloc, any module may grow
// or free them).
#pragma once

#include "netlist.hpp"

#include <dynarr.hpp>
#include <kantelor/abi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Type identifier of the mathematics module's table entry; no component
// carries it.
inline constexpr uint32_t kMathsModuleId = 0x4B41004Du;

// Default run parameters (entry: value), documented in the README:
// 0 start value of Par2 = 0, 1 seconds per division with the time base off
// = 1e-3, 3 Newton iterations per sub-step = 50, 4 sub-steps per screen step
// = 256, 5 convergence precision = 1e-6, 9 journal on = 1, 10 auto = 1,
// 16 start = 0 (from zero; 1 = from the DC operating point, which the reader
// sets for a .tran line without uic), 19 solver path = 0 (iterative; 2 =
// linear); the error control's tolerances
// with SPICE's defaults (world.h): 11 RELTOL = 1e-3, 12 ABSTOL = 1e-12,
// 13 VNTOL = 1e-6, 14 TRTOL = 7, 15 CHGTOL = 1e-14. All others 0.
inline constexpr int kParamCount = 20;
std::vector<double> DefaultParameters();

struct ModuleEntry {
    std::u16string name;   // logical name, at most 17 units
    uint64_t handle = 0;   // dlopen handle
    uint32_t id = 0;       // Composant
};

// One placed component as the host shows it.
struct ComponentInfo {
    std::string name;      // SPICE name, scope name or "Gnd"
    std::u16string typeText;
    uint32_t typeId = 0;
    uint16_t rank = 0;
    std::vector<std::string> nodes;
    std::string summary;   // value or source description
    int scope = -1;        // index in Netlist::scopes for an instrument
};

// Frees a dynamic array of Doubles in the shared layout.
struct FreeDoubles {
    void operator()(double *p) const { world::FreeArray(p); }
};

struct CircuitArrays {
    PTAc components = nullptr;            // dynamic array of AComposant
    std::vector<ComponentInfo> info;      // same order as components
    std::vector<uint16_t> scopeIndex;     // component index of each scope, netlist order
    uint16_t groundIndex = 0;
    // The PWL sources' points, which their components' RPtr name: they live
    // as long as these arrays, which must outlive the component array's use.
    std::vector<std::unique_ptr<double, FreeDoubles>> points;
};

TabDll BuildModuleTable(const std::vector<ModuleEntry> &modules);

// Components in netlist order, then the scopes, then one ground "Gnd"; every
// net wired as a ring of pin links (each pin names the next pin of its net,
// the last names the first). E and G have four pins (n+ n- nc+ nc-); a PWL
// source's points go to an array of `out.points` that its RPtr names.
// Errors as "file:line: message".
bool BuildComponents(const Netlist &net, CircuitArrays &out, std::vector<std::string> &errors);

// Defaults, then the netlist's *@param entries.
PTPa BuildParameters(const Netlist &net);

uint32_t TypeId(ElementKind kind);
std::u16string TypeText(ElementKind kind);

// The shortest decimal text of v that reads back as v and fits one ADonne
// cell (16 units); when none fits, the most precise that does and still
// reads back (through the parts' reader) as a finite number within 1e-8 of
// v; nullopt when there is none.
std::optional<std::string> CellNumber(double v);

// Rank of a name: its trailing decimal digits, when 1..65535.
std::optional<uint16_t> RankFromName(const std::string &name);

}  // namespace host
