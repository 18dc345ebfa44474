// SPDX-License-Identifier: GPL-3.0-or-later
// Behavioural source (SPICE B, and the VALUE, POLY and TABLE forms of E, G,
// F and H, and a resistor whose value names the circuit): a voltage or a
// current given by an expression of node voltages, branch currents and time.
// The host compiles the expression into a postfix program (behave.hpp) at
// RPtr. One output branch on pins 0 and 1, then one sense branch a
// controlling voltage, on pins 2k and 2k + 1, which carries no current; the
// controlling currents are the V sources' branches the program names by
// their component index. The output's row names every control with the
// expression's derivative by it at the iterate, so Newton sees the exact
// Jacobian.
#include "behave.hpp"
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <cmath>
#include <vector>

namespace {

namespace bh = world::behave;

// The whole program is checked when the component is made; each later call
// reads its header, and the evaluation checks every operation it runs.
bool ProgramOf(const AComposant *c, bh::Program &p, bool whole) {
    if (c == nullptr || c->RPtr == 0) return false;
    const auto *cells = reinterpret_cast<const double *>(static_cast<uintptr_t>(c->RPtr));
    const auto count = world::CellValue(*c, WORLD_CELL_BEHAVE_COUNT, std::nullopt);
    if (!count || *count != static_cast<double>(world::HeldCount(cells))) return false;
    return whole ? bh::Read(cells, world::HeldCount(cells), p) : bh::ReadHeader(cells, world::HeldCount(cells), p);
}

// The solver index of the V source of component `index`: its one branch,
// found by the branches' owners, which rise with the branch index.
int32_t SourceIndex(const world::BranchView &b, int64_t index) {
    const int64_t n = world::Count(b.branches);
    int64_t lo = 0, hi = n - 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (b.branches[mid].AffiCompo < index) lo = mid + 1;
        else hi = mid;
    }
    auto fits = [&](int64_t k) {
        return k >= 0 && k < n && b.branches[k].AffiCompo == index && b.branches[k].RComposant == WORLD_ID_VSOURCE;
    };
    if (!fits(lo)) {
        // Owners out of order: look at every branch.
        lo = -1;
        for (int64_t k = 0; k < n && lo < 0; ++k)
            if (fits(k)) lo = k;
        if (lo < 0) return -2;
    }
    return b.branches[lo].Indice;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    if (b.branch->RNumCompo != 0) {
        // A sense branch: i = 0, an open circuit.
        line.a = 0.0;
        line.r = 1.0;
        return true;
    }
    bh::Program p;
    if (!ProgramOf(b.component, p, false)) return false;
    double x[bh::kMaxControls];
    int32_t index[bh::kMaxControls];
    for (int j = 0; j < p.voltages; ++j) {
        const RComposant *s = world::At(b.branches, int64_t{b.i} + 1 + j);
        if (s == nullptr || s->AffiCompo != b.branch->AffiCompo || s->RComposant != b.branch->RComposant ||
            s->RNumCompo != 1 + j)
            return false;
        index[j] = s->Indice;  // -1: both ends on one node, a voltage of 0
        x[j] = world::ReadAt(b.voltages, index[j]);
    }
    for (int j = 0; j < p.currents; ++j) {
        const int32_t k = SourceIndex(b, p.source(j));
        // A source that is not there, or not in the circuit, cannot control.
        if (k < 0) return false;
        index[p.voltages + j] = k;
        x[p.voltages + j] = world::ReadAt(b.currents, k);
    }
    bh::Dual small[64];
    std::vector<bh::Dual> large;
    bh::Dual *scratch = small;
    if (p.stack > 64) {
        large.resize(static_cast<size_t>(p.stack));
        scratch = large.data();
    }
    bh::Dual f;
    if (!bh::Evaluate(p, x, b.t, scratch, f)) return false;
    // v (or i) - sum of df/dx_j x_j = f - sum of df/dx_j x_j at the iterate.
    const bool voltage = p.output == bh::kOutputVoltage;
    line.a = voltage ? 1.0 : 0.0;
    line.r = voltage ? 0.0 : 1.0;
    double d = f.v;
    bool vTold = false, iTold = false;
    for (int j = 0; j < p.controls(); ++j) {
        const double slope = f.d[j];
        if (slope == 0 || index[j] < 0) continue;
        d -= slope * x[j];
        const bool isVoltage = j < p.voltages;
        if (isVoltage && !vTold) {
            line.g = -slope;
            line.vctrl = index[j];
            vTold = true;
        } else if (!isVoltage && !iTold) {
            line.c = -slope;
            line.ctrl = index[j];
            iTold = true;
        } else {
            if (line.termCount >= WORLD_TY_TERM_ROWS) return false;
            world::Line::Term &t = line.terms[line.termCount++];
            t = {0.0, 0.0, -1};
            if (isVoltage) {
                t.g = -slope;
                t.vctrl = index[j];
            } else {
                t.c = -slope;
                t.ctrl = index[j];
            }
        }
    }
    line.d = d;
    line.kind = p.controls() > 0 ? WORLD_LIN_NONLINEAR : WORLD_LIN_LINEAR;
    return true;
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

extern "C" KANTELOR_API int32_t RInCompo(uint64_t, AComposant *component, PTabd, PPTp) {
    try {
        bh::Program p;
        if (!ProgramOf(component, p, false)) return component != nullptr ? 1 : 0;
        return 1 + p.voltages;
    } catch (...) {
        return 0;
    }
}

extern "C" KANTELOR_API uint8_t InitParCompo(uint64_t, uint16_t index, uint16_t *branchIndex, PPTa components,
                                             PPTr branches, PTabd, uint16_t *serial, PPTp, uint16_t, PTPa,
                                             uint8_t) {
    try {
        const AComposant *c = world::ComponentAt(components, index);
        bh::Program p;
        if (c == nullptr || !ProgramOf(c, p, true)) return 0;
        if (c->RNbBorn != 2 + 2 * p.voltages) return 0;
        std::vector<world::BranchInit> init(static_cast<size_t>(1 + p.voltages));
        for (size_t k = 0; k < init.size(); ++k) {
            init[k].id = WORLD_ID_BEHAVIOURAL;
            init[k].numCompo = static_cast<uint16_t>(k);
            init[k].pins[0] = static_cast<int16_t>(2 * k);
            init[k].pins[1] = static_cast<int16_t>(2 * k + 1);
        }
        // The first controlling source named in cell 1 brings it into the
        // measured circuit with this one, as H's does.
        if (p.currents > 0) init[0].lien = KAN_LIEN_BY_NAME;
        return world::StampBranches(index, branchIndex, branches, serial, init.data(), static_cast<int>(init.size()))
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" KANTELOR_API uint8_t CalCompo(uint16_t Op, PTAc *A, PTRc *R, uint16_t, TabDll *, int32_t i, TI *Ai,
                                         TI *Vi, double *iq, TI *Vm, int32_t i1, TI *Par, TI *Par2, double Dxt,
                                         double, double T, uint8_t Def, char16_t *, int32_t, TA *TY, int16_t *Ok,
                                         PTPa *, int32_t iB) {
    try {
        return world::RunCalCompo(kOps, Op, A, R, i, Ai, Vi, iq, Vm, i1, Par, Par2, Dxt, T, Def, TY, Ok, iB);
    } catch (...) {
        return 0;
    }
}
