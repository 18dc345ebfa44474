// The SPICE subset the reference host reads: R, C, L, V, I, D (with .model),
// H and F, node 0 or gnd as ground, and two comment directives that SPICE
// itself skips: "*@scope" places an instrument, "*@param" sets a run parameter.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class ElementKind { Resistor, Capacitor, Inductor, VSource, ISource, Diode, Ccvs, Cccs };

// Transient form of an independent source.
struct SourceForm {
    enum Kind { Dc, Sin, Pulse };
    Kind kind = Dc;
    double dc = 0.0;            // the DC value (also kept when a SIN/PULSE follows)
    std::vector<double> args;   // SIN: VO VA [FREQ TD THETA PHASE]; PULSE: V1 V2 [TD TR TF PW PER]
};

struct Element {
    ElementKind kind{};
    std::string name;                 // as written
    std::string key;                  // lower-cased name, unique in the netlist
    std::vector<std::string> nodes;   // lower-cased; ground is "0"
    double value = 0.0;               // R ohms, C farads, L henries, H ohms, F gain
    std::optional<double> ic;         // C volts, L amperes
    SourceForm source;                // V, I
    std::string model;                // D: lower-cased model name
    std::string control;              // H, F: lower-cased name of the controlling V source
    int line = 0;
};

struct DiodeModel {
    std::string name;                 // lower-cased
    std::optional<double> is, n, rs;
    int line = 0;
};

struct ScopeEntry {
    std::string name;                 // as written
    std::string key;                  // lower-cased
    std::string nodes[2];             // N+ N-, lower-cased
    std::optional<int> timebase;      // time-base dial position 0..26
    std::optional<int> sensitivity;   // sensitivity dial position 0..14
    std::optional<int> position;      // position dial 0..10
    bool div = false;
    bool logScale = false;
    std::optional<std::string> end;   // "HH:MM:SS:UUUUUU"
    int line = 0;
};

struct Netlist {
    std::string file;
    std::string title;
    std::vector<Element> elements;
    std::map<std::string, DiodeModel> models;
    std::vector<ScopeEntry> scopes;
    std::map<int, double> params;     // *@param INDEX=VALUE, in index order
    std::map<int, double> options;    // .options tolerances, by their run-parameter index
    std::vector<std::string> warnings; // "file:line: warning: ..."
};

// Largest run-parameter index a netlist may set.
inline constexpr int kMaxParamIndex = 255;

// Reads text as the netlist of file `file`. Every problem goes to errors as
// "file:line: message"; the netlist is usable only when errors stay empty.
Netlist ParseNetlist(std::string_view text, const std::string &file, std::vector<std::string> &errors);

// Largest netlist file read.
inline constexpr long long kMaxNetlistBytes = 64ll << 20;

// Reads the netlist at path and, when it reads without errors, checks it as
// a circuit (CheckCircuit). Only a regular file of at most kMaxNetlistBytes
// is read; anything else (a folder, a device, a FIFO) is one error at once,
// without waiting for it. An unreadable file is one error too.
Netlist ReadNetlistFile(const std::string &path, std::vector<std::string> &errors);

// A SPICE number: sign, digits, fraction, exponent, then an optional scale
// (f p n u m k meg mil g t, any case) and unit letters, which are ignored.
std::optional<double> ParseSpiceNumber(std::string_view token);

// True for "HH:MM:SS:UUUUUU" (digits and colons at the mask's positions).
bool IsEndTimeText(std::string_view text);

// Seconds of an end-time text as the instrument's end-time field reads it.
double EndTimeSeconds(std::string_view text);

}  // namespace host
