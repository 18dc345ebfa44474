// SPDX-License-Identifier: GPL-3.0-or-later
// Circuit assembly, topology, solver set-up and a few screen steps on a
// component array drawn from the input, through the test-double modules:
// component modules that also misbehave on cue (bad terminal counts,
// offsets, owners, branch indexes, links) and the scriptable mathematics
// module. Every run that stops must end with the run-end report and a
// reason of its own (a fault's text, or a missing entry's "=nil" log line),
// and every point it draws must be a finite number: anything else, and
// anything that escapes a phase, is a finding.
#include "bytes.hpp"

#include "doubles.h"
#include "engine/calmesure.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"
#include "records/tvardll.hpp"

#include <dlfcn.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kantelor;
using fuzz::Bytes;

constexpr uint32_t kInsType = 0x1001, kRType = 0x1002, kXType = 0x1003, kUnserved = 0x7777;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t Load(const char *file) {
    const std::string path = std::string(KANTELOR_DOUBLES_DIR) + "/" + file;
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        std::fprintf(stderr, "fuzz_engine: cannot load %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
    return reinterpret_cast<uintptr_t>(h);
}

struct Doubles {
    uint64_t maths = Load("libmaths_double.so");
    uint64_t parts = Load("libparts_double.so");
    uint64_t noInitParCompo = Load("libparts_no_InitParCompo.so");
    TMathsConfigure configure = reinterpret_cast<TMathsConfigure>(
        dlsym(reinterpret_cast<void *>(static_cast<uintptr_t>(maths)), "maths_double_configure"));
    // The same module with the optional FuncCompoPass and CycLists.
    uint64_t pass = Load("libmaths_pass.so");
    TMathsConfigure configurePass = reinterpret_cast<TMathsConfigure>(
        dlsym(reinterpret_cast<void *>(static_cast<uintptr_t>(pass)), "maths_double_configure"));
};

Doubles &Modules() {
    static Doubles d;
    return d;
}

// The host's main window: log lines into one buffer, and whether a missing
// entry's line was among them since the last input.
struct Host : WindowPort {
    char16_t buffer[KAN_HOST_LOG_UNITS];
    bool missingEntryLogged = false;
    Host() { send = &Host::Send; }
    static intptr_t Send(WindowPort *self, uint32_t msg, uintptr_t, intptr_t) {
        auto *host = static_cast<Host *>(self);
        if (msg == KAN_HOST_LOG_BUFFER) {
            host->buffer[0] = 0;
            return reinterpret_cast<intptr_t>(host->buffer);
        }
        if (msg == KAN_HOST_LOG_RELEASE) {
            const std::u16string_view line(host->buffer, std::char_traits<char16_t>::length(host->buffer));
            if (line.find(u"=nil, error = ") != std::u16string_view::npos) host->missingEntryLogged = true;
        }
        return 0;
    }
};

Host &TheHost() {
    static Host host;
    return host;
}

// A finding: the input broke what every run promises.
[[noreturn]] void Finding(const char *what) {
    std::fprintf(stderr, "fuzz_engine: %s\n", what);
    std::abort();
}

// A window that handles the lamp as the real one does for Dt, checks each
// point it is handed and notes the run-end report.
class Link : public engine::WindowLink {
public:
    explicit Link(records::TPVDll record) : record_(std::move(record)) {}
    intptr_t send(uint32_t msg, uintptr_t wparam, intptr_t) override {
        records::TVarDll &v = *record_;
        if (msg == KAN_WM_LAMP) {
            const auto parms = records::ViewOf(v.Parms);
            if (v.BoolT && parms.size() > 1) v.XDt = parms[KAN_PARAM_DIV_SECONDS];
            if (v.Dt != v.XDt) v.Dt = v.XDt;
        }
        if (msg == KAN_WM_POINT) {
            const float point = std::bit_cast<float>(static_cast<uint32_t>(wparam));
            if (!std::isfinite(point)) Finding("a point that is not a finite number was drawn");
        }
        return 0;
    }
    bool onWindow(const std::function<void(engine::WindowControls &)> &fn) override {
        Controls c(ended_);
        fn(c);
        return true;
    }
    bool ended() const { return ended_; }

private:
    struct Controls : engine::WindowControls {
        explicit Controls(bool &ended) : ended_(ended) {}
        std::u16string caption() const override { return u"Ins1"; }
        bool allume() const override { return false; }
        void showRunEnded(const std::u16string &) override { ended_ = true; }
        bool &ended_;
    };
    records::TPVDll record_;
    bool ended_ = false;
};

void Text(char16_t *cell, size_t len, const char16_t *text) { records::WriteChars(cell, len, text); }

// One drawing read from the input.
struct Drawing {
    records::DynArray<AComposant> comps;
    records::DynArray<TabLibDll> table;
    records::DynArray<double> parms;

    void Module(uint64_t handle, uint32_t type) {
        const int64_t at = table.size();
        table.resize(at + 1);
        Text(table[at].Name, KAN_MODULE_NAME_LEN, u"parts.dll");
        table[at].Handle = handle;
        table[at].Composant = type;
    }
};

void Draw(Bytes &in, Drawing &d, records::TVarDll &v) {
    static const uint32_t kTypes[] = {kInsType, kRType, kRType, kXType, KAN_BASE_COMPO_ID, kUnserved};
    static const char16_t *const kKinds[] = {u"I", u"R", u"R", u"G", u"X", u"D", u"M", u"P", u"Z", u"RIN0",
                                             u"INITF", u"B", u"L", u"A", u"J", u"K"};
    static const char16_t *const kReferences[] = {u"", u"R1", u"R2", u"X1", u"Ins1", u"Gnd1", u"R", u"7", u"R65536"};
    static const char16_t *const kSmall[] = {u"0", u"1", u"2", u"3", u"4"};
    static const char16_t *const kArguments[] = {u"0",   u"1",     u"2",      u"3",      u"-1",      u"-2",
                                                 u"9",   u"60",    u"61",     u"200",    u"255",     u"65535",
                                                 u"70000", u"999999", u"1000000", u"-2147483647", u"2147483647"};
    static const uint16_t kPins[] = {2, 2, 2, 1, 0, 3, 4, 62};

    const int n = 1 + static_cast<int>(in.Below(24));
    d.comps.resize(n);
    for (int c = 0; c < n; ++c) {
        AComposant &comp = d.comps[c];
        comp.RComposant = in.Pick(kTypes);
        comp.RangCompo = static_cast<uint16_t>(in.Below(4));
        comp.RNbBorn = in.Pick(kPins);
        const char16_t *kind = in.Pick(kKinds);
        Text(comp.ADonne[0], KAN_CELL_LEN, kind);
        Text(comp.ADonne[1], KAN_CELL_LEN, in.Pick(kReferences));
        const bool counted = kind[0] == u'M' || kind[0] == u'P';
        Text(comp.ADonne[2], KAN_CELL_LEN, counted ? in.Pick(kSmall) : in.Pick(kArguments));
        const char16_t *typeText = comp.RComposant == kInsType      ? u"Ins"
                                   : comp.RComposant == kRType      ? u"R"
                                   : comp.RComposant == KAN_BASE_COMPO_ID ? u"Gnd"
                                                                    : u"X";
        Text(comp.RTypCompo, KAN_TYPE_TEXT_LEN, typeText);
    }
    // Wires, once every component has its identity.
    for (int c = 0; c < n; ++c) {
        AComposant &comp = d.comps[c];
        const int wired = comp.RNbBorn < 4 ? comp.RNbBorn : 4;
        for (int k = 0; k < wired; ++k) {
            const uint8_t how = in.Byte();
            if ((how & 3) == 0) continue;
            const AComposant &partner = d.comps[in.Below(static_cast<uint32_t>(n))];
            TBorne &pin = comp.RBorne[k];
            pin.LienCode = (how & 4) ? kRType : partner.RComposant;
            pin.LienRang = (how & 8) ? static_cast<uint16_t>(in.Below(4)) : partner.RangCompo;
            pin.LienBorne = (how & 16) ? 200 : static_cast<uint8_t>(in.Below(4));
        }
    }

    Modules();
    switch (in.Below(8)) {
        case 0:
            break;  // no module at all
        case 1:
            d.Module(Modules().noInitParCompo, kRType);
            [[fallthrough]];
        default:
            d.Module(Modules().parts, kInsType);
            d.Module(Modules().parts, kRType);
            d.Module(Modules().parts, kXType);
            d.Module(Modules().parts, KAN_BASE_COMPO_ID);
            break;
    }

    static const int64_t kLengths[] = {20, 20, 20, 21, 19, 10, 0};
    static const double kSeconds[] = {1.6, 1.6, 1e-3, 0, -1, kNaN, kInf, 1e-300, 1e300};
    static const double kIterations[] = {10, 1, 0, -1, 1e12, kNaN, 2147483648.0};
    static const double kSubSteps[] = {8, 1, 0, 2147483648.0, kNaN};
    const int64_t length = in.Pick(kLengths);
    if (length > 0) d.parms.resize(length);
    auto set = [&](int64_t i, double x) {
        if (i < d.parms.size()) d.parms[i] = x;
    };
    set(0, in.Bool() ? 0.5 : 0.0);
    set(1, in.Pick(kSeconds));
    set(3, in.Pick(kIterations));
    set(4, in.Pick(kSubSteps));
    set(5, 1e-6);
    set(9, in.Bool() ? 1.0 : 0.0);
    set(10, in.Bool() ? 1.0 : 0.0);
    set(19, in.Bool() ? 2.0 : 0.0);

    v.INbrComposant = static_cast<uint16_t>(n - 1 + (in.Below(8) == 0 ? 1 + in.Below(3) : 0));
    v.IPosDroit = static_cast<uint16_t>(in.Below(static_cast<uint32_t>(n) + 1));
    v.PA = d.comps.ref();
    v.PD = d.table.ref();
    v.Parms = in.Below(16) == 0 ? nullptr : d.parms.ref();
    v.BoolT = in.Below(4) != 0;
    v.XDt = v.BoolT ? 0.0 : in.Pick(kSeconds);
}

MathsScript Script(Bytes &in) {
    static const double kOffsets[] = {0, 0, 0, 1.0, kNaN, kInf, 1e12, 16777216.0};
    static const int16_t kCodes[] = {0, 0, 1, 2, 3, 5};
    MathsScript s{};
    s.quiet = in.Below(4) != 0;
    s.vmOffset = in.Pick(kOffsets);
    s.funcCompoOk = in.Pick(kCodes);
    s.funcCompoIq = in.Below(4) == 0 ? kNaN : 1.0;
    s.cycMatFails = in.Below(8) == 0;
    s.calCirLinResult = in.Below(8) == 0 ? 3 : 0;
    s.funcCompoFails = in.Below(16) == 0;
    s.funcCompoTextBranch = -1;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    plugin::HwdleHote.store(&TheHost());
    plugin::NumLgDll.store(9);
    plugin::HandleMath.store(Modules().maths);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    Drawing d;
    auto record = std::make_shared<records::TVarDll>();
    Draw(in, d, *record);
    MathsScript script = Script(in);
    static const double kEnds[] = {0.25, 0.05, 1e37};
    const double dft = in.Pick(kEnds);
    // Read last, so that the stored inputs keep their meaning: 0 past the end.
    const bool pass = in.Below(2) != 0;
    if (pass) script.passMost = static_cast<int32_t>(in.Below(4)) - 1;
    (pass ? Modules().configurePass : Modules().configure)(&script);
    plugin::HandleMath.store(pass ? Modules().pass : Modules().maths);
    auto link = std::make_shared<Link>(record);
    engine::CalMesure run(record, link, dft, nullptr);
    TheHost().missingEntryLogged = false;
    bool stopped = true;
    try {
        if (run.Assemble() && run.AnalyseTopology() && run.SetUpSolver()) {
            int step = 0;
            while (step < 4 && run.ScreenStep() == engine::Flow::Go) ++step;
            stopped = step < 4;
        }
        // A run that stopped has shown its end and said why.
        if (stopped && !link->ended()) Finding("a run stopped without its run-end report");
        // The journal line puts the window's caption before the reason.
        const std::u16string_view caption = u"Ins1:";
        std::u16string_view reason = run.s1;
        if (reason.starts_with(caption)) reason.remove_prefix(caption.size());
        if (stopped && reason.empty() && !TheHost().missingEntryLogged) Finding("a run stopped with no reason");
    } catch (const engine::RunFailure &f) {
        // A fault with its reason: what Execute reports.
        if (f.reason().empty()) Finding("a run failed with an empty reason");
        run.s1 = f.reason();
    }
    // KANTELOR_FUZZ_VERBOSE=1 tells how each input ended, to see what a corpus reaches.
    static const bool verbose = std::getenv("KANTELOR_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "%s\n", records::ToUtf8(run.s1).c_str());
    return 0;
}
