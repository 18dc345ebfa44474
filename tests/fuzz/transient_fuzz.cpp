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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
                           WORLD_ID_VSOURCE,  WORLD_ID_ISOURCE,   WORLD_ID_DIODE, WORLD_ID_VSWITCH};
const char16_t *const kStates[] = {u"", u"ON", u"off", u"x"};

Cells CellsOf(Bytes &in, uint32_t part) {
    Cells cells;
    if (part == WORLD_ID_VSOURCE || part == WORLD_ID_ISOURCE) {
        cells.emplace_back(0, in.Pick(kKinds));
        const int n = static_cast<int>(in.Below(8));
        for (int k = 0; k < n; ++k) cells.emplace_back(2 + k, in.Pick(kValues));
    } else if (part == WORLD_ID_DIODE) {
        for (int k = 2; k <= 4; ++k)
            if (in.Bool()) cells.emplace_back(k, in.Pick(kValues));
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
        if (part != WORLD_ID_VSWITCH) return c.Add(part, std::move(cells), a, b);
        const int ca = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
        const int cb = static_cast<int>(in.Below(static_cast<uint32_t>(nodes + 1)));
        return c.Add(part, std::move(cells), a, b, ca, cb);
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
