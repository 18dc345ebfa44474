// SPDX-License-Identifier: GPL-3.0-or-later
// A few screen steps of a small circuit of the reference parts, drawn from
// the input (values, waveforms, time base, sub-step and iteration limits, the
// error control's tolerances, either solver path, from zero or from the DC
// operating point), through the reference
// mathematics module as the engine steps it. A circuit that cannot be
// built or stepped must say why (a non-empty reason); anything that
// crashes, trips a sanitizer or runs away is a finding. What the steps
// solve is not judged here: the engine refuses a solution that is not a
// finite number before it draws it, which fuzz_engine checks.
#include "bytes.hpp"

#include "bench_circuit.hpp"

#include <behave.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using kantelor::fuzz::Bytes;
using refnum::BenchCircuit;
using refnum::Cells;

const char16_t *const kValues[] = {u"1",   u"1k",  u"10n", u"1u",  u"2.2m", u"100", u"0",   u"-1",
                                   u"1e-30", u"1e30", u"5",  u"1meg", u"50u", u"0.5", u"1p",  u"",
                                   u"abc", u"-5", u"25u", u"1e-15"};
const char16_t *const kKinds[] = {u"DC", u"SIN", u"PULSE", u"", u"pulse", u"XYZ"};
// Coupling coefficients of coupled inductors, the refused ones among them.
const char16_t *const kCouplings[] = {u"0.5", u"1", u"-1", u"0", u"1.5", u"-0.99", u"", u"abc"};
const double kTimeBases[] = {5, 1e-3, 1e-2, 2e-5, 1e-6, 2e-8, 0.1};
const double kTolerances[] = {0, 1e-3, 1e-9, 1, 1e300, -1, std::numeric_limits<double>::quiet_NaN(), 7, 1e-30};
const uint32_t kParts[] = {WORLD_ID_RESISTOR, WORLD_ID_CAPACITOR, WORLD_ID_INDUCTOR,
                           WORLD_ID_VSOURCE,  WORLD_ID_ISOURCE,   WORLD_ID_DIODE, WORLD_ID_VSWITCH,
                           WORLD_ID_JFET, WORLD_ID_BEHAVIOURAL};
const char16_t *const kStates[] = {u"", u"ON", u"off", u"x"};
const char16_t *const kChannels[] = {u"NJF", u"PJF", u"pjf", u"NPN"};
// A JFET's model numbers (VTO BETA LAMBDA IS N RD RS CGS CGD PB FC B), each
// drawn from its usual values and some the part refuses.
const double kJfetNumbers[] = {-2, 1e-3, 0.02, 1e-14, 1, 10, 0, 5e-12, 0, 0.8, 0.5, 1, -1, 1e30, 0.95, 2.5};

std::vector<double> JfetNumbers(Bytes &in) {
    std::vector<double> v = {-2, 1e-3, 0.02, 1e-14, 1, 10, 10, 5e-12, 2e-12, 0.8, 0.5, 0.9};
    const int n = static_cast<int>(in.Below(4));
    for (int k = 0; k < n; ++k) v[in.Below(static_cast<uint32_t>(v.size()))] = in.Pick(kJfetNumbers);
    if (in.Below(16) == 0) v.pop_back();
    return v;
}

// A behavioural source's program of one controlling voltage: mostly code
// that keeps the stack sound, drawn operation by operation, sometimes any
// numbers at all, which the part must refuse.
std::vector<double> ProgramOf(Bytes &in) {
    namespace bh = world::behave;
    std::vector<double> cells = {bh::kBehaveVersion, static_cast<double>(in.Below(2)), 1, 0, 8};
    if (in.Below(8) == 0) {
        const int n = static_cast<int>(in.Below(12));
        for (int k = 0; k < n; ++k) cells.push_back(in.Below(4) == 0 ? in.Double() : in.Below(bh::kOpEnd + 2));
        return cells;
    }
    static const double kConstants[] = {0, 1, -1, 0.5, 2, 1e-3, 1e3, 1e300, -1e-300, 3.14159};
    int depth = 0;
    const int ops = 1 + static_cast<int>(in.Below(12));
    for (int k = 0; k < ops || depth != 1; ++k) {
        if (k > 40) break;
        const uint32_t pick = in.Below(8);
        if (depth < 2 && (pick < 3 || depth == 0) && depth < 7) {
            if (in.Bool()) cells.insert(cells.end(), {bh::kVolt, 0});
            else if (in.Below(3) == 0) cells.push_back(bh::kTime);
            else cells.insert(cells.end(), {bh::kConst, in.Pick(kConstants)});
            ++depth;
        } else if (pick < 5 || depth < 2) {
            if (in.Bool()) cells.insert(cells.end(), {bh::kFunc, static_cast<double>(in.Below(bh::fFuncEnd))});
            else cells.push_back(in.Bool() ? bh::kNeg : bh::kNot);
        } else if (pick < 7 || depth < 3) {
            if (in.Bool()) {
                cells.insert(cells.end(), {bh::kFunc2, static_cast<double>(in.Below(bh::fFunc2End))});
            } else {
                const int op = bh::kAdd + static_cast<int>(in.Below(bh::kMax - bh::kAdd + 1));
                cells.push_back(op == bh::kSelect ? bh::kMul : op);
            }
            --depth;
        } else {
            cells.push_back(in.Bool() ? bh::kSelect : bh::kLimit);
            depth -= 2;
        }
    }
    if (in.Below(8) == 0) cells.insert(cells.end(), {bh::kTable, 2, -1, -1, 1, 1});
    return cells;
}

Cells CellsOf(Bytes &in, uint32_t part) {
    Cells cells;
    if (part == WORLD_ID_VSOURCE || part == WORLD_ID_ISOURCE) {
        cells.emplace_back(0, in.Pick(kKinds));
        const int n = static_cast<int>(in.Below(8));
        for (int k = 0; k < n; ++k) cells.emplace_back(2 + k, in.Pick(kValues));
    } else if (part == WORLD_ID_DIODE) {
        for (int k = 2; k <= 4; ++k)
            if (in.Bool()) cells.emplace_back(k, in.Pick(kValues));
    } else if (part == WORLD_ID_JFET) {
        cells.emplace_back(0, in.Pick(kChannels));
        cells.emplace_back(WORLD_CELL_JFET_COUNT, in.Below(8) != 0 ? u"12" : in.Pick(kValues));
    } else if (part == WORLD_ID_BEHAVIOURAL) {
        // Cell 2, the program's count, is written with the program.
    } else if (part == WORLD_ID_VSWITCH) {
        cells.emplace_back(0, in.Pick(kStates));
        for (int k = 2; k <= 5; ++k)
            if (in.Bool()) cells.emplace_back(k, in.Pick(kValues));
    } else {
        cells.emplace_back(0, in.Pick(kValues));
        if (in.Below(4) == 0) cells.emplace_back(2, in.Pick(kValues));  // IC
        // A coupled inductor: a ring name and coefficients with the next ones.
        if (part == WORLD_ID_INDUCTOR && in.Bool()) {
            if (in.Below(8) != 0) cells.emplace_back(1, u"L");
            const int n = static_cast<int>(in.Below(4));
            for (int k = 0; k < n; ++k) cells.emplace_back(WORLD_CELL_COUPLING + k, in.Pick(kCouplings));
        }
    }
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    BenchCircuit c;
    const int nodes = 1 + static_cast<int>(in.Below(4));
    std::vector<int> ring;  // the coupled inductors, in order
    c.dt = in.Pick(kTimeBases);
    c.maxSub = 1 << in.Below(9);
    c.maxIter = 1 + static_cast<int>(in.Below(50));
    c.linear = in.Below(4) == 0;
    for (int entry = WORLD_PARAM_RELTOL; entry <= WORLD_PARAM_CHGTOL; ++entry)
        if (in.Bool()) c.params[entry] = in.Pick(kTolerances);
    // From the DC operating point, as a .tran line without uic asks.
    if (in.Bool()) c.params[WORLD_PARAM_OPERATING_POINT] = 1;
    // Every node joined to the one before it, so that each is in use.
    // A switch senses the voltage between two nodes of the circuit.
    auto add = [&](uint32_t part, Cells cells, int a, int b) {
        if (part == WORLD_ID_JFET) {
            // The gate on a node of the circuit; the numbers at RPtr.
            const int g = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
            const int j = c.Add(part, std::move(cells), a, g, b);
            c.Points(j, JfetNumbers(in));
            return j;
        }
        if (part != WORLD_ID_VSWITCH && part != WORLD_ID_BEHAVIOURAL) return c.Add(part, std::move(cells), a, b);
        const int ca = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
        const int cb = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
        std::vector<double> program;
        if (part == WORLD_ID_BEHAVIOURAL) {
            program = ProgramOf(in);
            // Its count, as the host writes it, or now and then another.
            const size_t count = in.Below(16) == 0 ? program.size() + 1 : program.size();
            const std::string text = std::to_string(count);
            cells.emplace_back(WORLD_CELL_BEHAVE_COUNT, std::u16string(text.begin(), text.end()));
        }
        const int comp = c.Add(part, std::move(cells), a, b, ca, cb);
        if (!program.empty()) c.Points(comp, std::move(program));
        return comp;
    };
    for (int n = 1; n <= nodes; ++n) {
        const uint32_t part = in.Pick(kParts);
        Cells cells = CellsOf(in, part);
        const bool coupled = part == WORLD_ID_INDUCTOR &&
                             std::any_of(cells.begin(), cells.end(), [](const auto &x) { return x.first == WORLD_CELL_REF; });
        const int comp = add(part, std::move(cells), n, n - 1);
        if (coupled) ring.push_back(comp);
    }
    // The engine's resolution of each ring name into the next inductor; an
    // inductor left out of it keeps its unresolved name.
    const size_t links = ring.size() < 2 ? 0 : in.Below(4) != 0 ? ring.size() : ring.size() - 1;
    for (size_t k = 0; k < links; ++k) c.ControlledBy(ring[k], ring[(k + 1) % ring.size()]);
    const int extra = static_cast<int>(in.Below(4));
    for (int k = 0; k < extra; ++k) {
        const uint32_t part = in.Pick(kParts);
        const int a = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
        int b = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
        if (b == a) b = (a + 1) % (nodes + 1);
        add(part, CellsOf(in, part), a, b);
    }
    // A MOSFET on any four nodes, its numbers a level-1 model's with some
    // drawn over them (NaN: not given).
    if (in.Below(3) == 0) {
        static const double kMos[] = {2e-6, 10e-6, 20e-12, 20e-12, 24e-6, 24e-6, 1, 1, 0.7, 110e-6, 0.4, 0.65,
                                      0.04, 1e-14, 0, 0.8, 0.3e-3, 0.5, 0.5e-9, 0.33, 0.5, 0, 0, 0.3e-9, 0.3e-9, 0,
                                      20e-9, 1e16, 0, 1, 0, 600, 0, 0, 1e4, 0, 0, 1, 0, 0, 0, 0.2};
        static const double kDrawn[] = {0, -1, 1e-30, 1e30, std::numeric_limits<double>::quiet_NaN(), 0.5, 1, 2, 3,
                                        1e-6, 5, -5};
        static_assert(std::size(kMos) == WORLD_MOS_PARAMS);
        std::vector<double> numbers(std::begin(kMos), std::end(kMos));
        const int n = static_cast<int>(in.Below(6));
        for (int k = 0; k < n; ++k) numbers[in.Below(WORLD_MOS_PARAMS)] = in.Pick(kDrawn);
        int pins[4];
        for (int &p : pins) p = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
        const int m = c.Add(WORLD_ID_MOSFET, {{0, in.Bool() ? u"NMOS" : u"PMOS"}, {2, u"42"}}, pins[0], pins[1],
                            pins[2], pins[3]);
        c.Points(m, numbers);
    }
    c.Probe(static_cast<int>(in.Below(static_cast<uint32_t>(nodes))) + 1, 0);
    bool going = c.Build();  // false: a part refused its cells
    const int steps = 1 + static_cast<int>(in.Below(24));
    for (int n = 0; going && n < steps; ++n) going = c.Step();
    if (!going && c.why.empty()) {
        std::fprintf(stderr, "fuzz_transient: a run stopped with no reason\n");
        std::abort();
    }
    return 0;
}
