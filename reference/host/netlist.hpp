// SPDX-License-Identifier: GPL-3.0-or-later
// The SPICE subset the reference host reads: R, C, L, V, I, D, E, F, G, H, K,
// S, W and X with .model, .subckt, .param, .func, .include and .lib; node 0 or gnd as
// ground; and two comment directives that SPICE itself skips: "*@scope"
// places an instrument, "*@param" sets a run parameter. docs/netlist.md tells
// the stages the text goes through.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class ElementKind { Resistor, Capacitor, Inductor, VSource, ISource, Diode, Ccvs, Cccs, Vcvs, Vccs, VSwitch, CSwitch, Bjt, Jfet, Mosfet, Behavioural };

// Transient form of an independent source.
struct SourceForm {
    enum Kind { Dc, Sin, Pulse, Pwl, Exp, Sffm, Am };
    Kind kind = Dc;
    double dc = 0.0;            // the DC value (also kept when a transient function follows)
    // SIN: VO VA FREQ [TD THETA PHASE]; PULSE: V1 V2 [TD TR TF PW PER];
    // PWL: T1 V1 T2 V2 ...; EXP: V1 V2 [TD1 TAU1 TD2 TAU2];
    // SFFM: VO VA FC [MDI FS PHASEC PHASES]; AM: VA VO MF [FC TD PHASEC PHASES].
    // Defaults that need .tran's TSTOP (SIN FREQ, SFFM FC and FS, AM MF) are
    // written in by the reader.
    std::vector<double> args;
    std::optional<double> repeat;  // PWL R=: the time the repetition starts from
    double delay = 0.0;            // PWL TD=
};

struct Element {
    ElementKind kind{};
    std::string name;                 // as written; hierarchical inside a subcircuit ("X1.R3")
    std::string key;                  // lower-cased name, unique in the netlist
    std::vector<std::string> nodes;   // lower-cased; ground is "0"; E, G, S: n+ n- nc+ nc-;
                                      // Q: C B E S (S is "0" when not written); J: D G S; M: D G S B
    double value = 0.0;               // R ohms (its model, temperature and M applied), C farads,
                                      // L henries, H ohms, F and E gain, G siemens
    std::optional<double> ic;         // C volts, L amperes
    SourceForm source;                // V, I
    std::string model;                // D, Q, J, S, W: lower-cased model name
    double area = 1.0;                // D: AREA times M, which scale IS and divide RS; Q, J: AREA times M
    std::string control;              // H, F, W: lower-cased name of the controlling V source
    bool on = false;                  // S, W: ON given, the switch starts closed
    double temperature = 27.0;        // Q: the device's temperature, degrees C
    std::vector<double> geometry;     // M: L W AD AS PD PS M (kMosInstanceParams), NaN where not given
    // B, and E, G, F, H with VALUE, POLY or TABLE and R with a value that
    // names the circuit: the compiled expression (reference/common/behave.hpp,
    // the code after the header), the controlling voltages' node pairs
    // following n+ n- in nodes, the V sources whose currents it names, and
    // whether it gives a current (else a voltage).
    struct Behaviour {
        std::vector<double> code;
        int stack = 1;
        bool current = false;
        std::vector<std::string> currents;
        std::string text;             // the expression as it reads after the reader's rewriting
    } behaviour;
    std::string file;                 // the file it is written in (an included one, perhaps)
    int line = 0;
};

// Kname L1 L2 k: two inductors of the netlist coupled with coefficient k
// (|k| <= 1), M = k sqrt(L1 L2).
struct Coupling {
    std::string name;                 // as written; hierarchical inside a subcircuit
    std::string first, second;        // lower-cased keys of the two inductors
    double k = 0.0;
    std::string file;
    int line = 0;
};

struct DiodeModel {
    std::string name;                 // lower-cased
    std::optional<double> is, n, rs;
    std::string file;
    int line = 0;
};

// A bipolar transistor's model: its numbers in the order of the part's
// array (world.h, WORLD_CELL_BJT_COUNT), every default written in, AREA
// not yet applied.
struct BjtModel {
    std::string name;                 // lower-cased
    bool pnp = false;
    std::vector<double> values;       // WORLD_BJT_PARAMS numbers, at TNOM
    double ptf = 0;                   // excess phase, degrees; the part's array has it after TEMP when not 0
    double tnom = 27.0;               // degrees C
    double xtb = 0, eg = 1.11, xti = 3;  // the temperature exponents and the energy gap
    std::string file;
    int line = 0;
};

// A JFET's model: its numbers in the order of the part's array (world.h,
// WORLD_CELL_JFET_COUNT), every default written in, AREA not yet applied.
struct JfetModel {
    std::string name;                 // lower-cased
    bool pchannel = false;
    std::vector<double> values;       // WORLD_JFET_PARAMS numbers
    std::string file;
    int line = 0;
};

// A MOSFET's model: LEVEL and the model's numbers in the order of the
// part's array after the instance's (world.h, WORLD_CELL_MOS_COUNT), NaN
// where the card does not give one.
struct MosModel {
    std::string name;                 // lower-cased
    bool pmos = false;
    std::vector<double> values;       // WORLD_MOS_PARAMS - kMosInstanceParams numbers
    std::optional<double> tnom;       // degrees C
    std::string file;
    int line = 0;
};
// L W AD AS PD PS M come first in the part's array.
inline constexpr int kMosInstanceParams = 7;

// SW (S) or CSW (W): threshold VT or IT, hysteresis VH or IH, RON, ROFF.
struct SwitchModel {
    std::string name;                 // lower-cased
    bool current = false;             // CSW
    double threshold = 0, hysteresis = 0, ron = 1, roff = 1e12;
    std::string file;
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
    std::string written[2];           // N+ N- as written
};

struct Netlist {
    std::string file;
    std::string title;
    std::vector<Element> elements;
    std::vector<Coupling> couplings;  // K lines, each naming two inductors of `elements`
    std::map<std::string, DiodeModel> models;
    std::map<std::string, BjtModel> bjtModels;
    std::map<std::string, JfetModel> jfetModels;
    std::map<std::string, SwitchModel> switchModels;
    std::map<std::string, MosModel> mosModels;
    std::vector<ScopeEntry> scopes;
    std::map<int, double> params;     // *@param INDEX=VALUE, in index order
    std::map<int, double> options;    // .options tolerances and .tran's start (uic or the operating point), by run-parameter index
    std::optional<double> tstop;      // .tran's TSTOP, seconds above 0
    std::vector<std::string> warnings; // "file:line: warning: ..."
    std::vector<std::string> files;    // every file read: the netlist itself first, then what it includes
};

// Largest run-parameter index a netlist may set.
inline constexpr int kMaxParamIndex = 255;

// Reads the file an .include or .lib names: its whole text, or false with
// the reason. The reader's own is ReadNetlistText.
using FileLoader = std::function<bool(const std::string &path, std::string &text, std::string &why)>;

// Reads text as the netlist of file `file`, from which included files are
// found. Every problem goes to errors as "file:line: message", naming the
// file it is in; the netlist is usable only when errors stay empty.
Netlist ParseNetlist(std::string_view text, const std::string &file, std::vector<std::string> &errors);
Netlist ParseNetlist(std::string_view text, const std::string &file, std::vector<std::string> &errors,
                     const FileLoader &load);

// Largest netlist file read (the netlist itself or a file it includes).
inline constexpr long long kMaxNetlistBytes = 64ll << 20;

// How a read of a netlist file ended.
enum class FileRead {
    Ok,
    Unreadable,  // it could not be opened or read: why is the system's reason
    Refused,     // not a regular file, or larger than kMaxNetlistBytes: why says which
};

// The one way the host reads a netlist file, the netlist itself, a file it
// includes and a reload alike. The file is judged before any byte of it is
// read, and nothing waits: a folder, a device, a FIFO or socket and a file
// of the kernel's pseudo file systems (/proc, /sys and the like, whose sizes
// say nothing of what they hold) are refused as not regular files, a file
// larger than kMaxNetlistBytes as too large. At most kMaxNetlistBytes + 1
// bytes are read whatever its size says, so that a file that grows meanwhile
// is refused too. text is empty unless Ok.
FileRead ReadNetlistText(const std::string &path, std::string &text, std::string &why);

// Reads the netlist at path (ReadNetlistText) and, when it reads without
// errors, checks it as a circuit (CheckCircuit). A file that ReadNetlistText
// does not read is one error "path:1: ..." at once.
Netlist ReadNetlistFile(const std::string &path, std::vector<std::string> &errors);

// A SPICE number: sign, digits, fraction, exponent (e or d), then an optional
// scale (a f p n u m k meg mil g t, any case) and unit letters, which are
// ignored. The scale letter may stand for the decimal point: 4k7 is 4.7k,
// 2m5 2.5m, 1r5 1.5 and r47 0.47 (r and l, milli, only in this notation).
std::optional<double> ParseSpiceNumber(std::string_view token);

// True for "HH:MM:SS:UUUUUU" (digits and colons at the mask's positions).
bool IsEndTimeText(std::string_view text);

// Seconds of an end-time text as the instrument's end-time field reads it.
double EndTimeSeconds(std::string_view text);

// The end-time field's text for an end time a user writes (--end, end=):
// "HH:MM:SS:UUUUUU" as it stands, or a SPICE time value in seconds ("10m",
// "2.5ms", "1e-3"), which must be a whole number of microseconds under 100
// hours. Empty otherwise, with the reason in why, which starts with name.
std::optional<std::string> EndTimeText(std::string_view text, std::string_view name, std::string &why);

// The end-time field's text for seconds, rounded to the microsecond; empty
// outside 0 to under 100 hours.
std::optional<std::string> EndTimeField(double seconds);

// An end-time text a user may give: minutes and seconds under 60. The field
// itself reads larger ones as they stand; the host takes each time one way.
inline bool IsEndTimeInRange(std::string_view text) {
    return IsEndTimeText(text) && text[3] < '6' && text[6] < '6';
}

}  // namespace host
