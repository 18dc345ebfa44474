// SPDX-License-Identifier: GPL-3.0-or-later
// What the reference component modules share: the InitParCompo stamp of
// one branch, the unpacking of CalCompo's arguments into a branch view, and
// the rules several parts follow alike (cell 0's required value, the start
// from an initial condition).
#pragma once

#include "dynarr.hpp"
#include "world.h"

#include <cmath>
#include <cstdint>

namespace world {

// The branch a part contributes; InitParCompo stamps it.
struct BranchInit {
    uint32_t id = 0;           // RComposant: the module's identifier
    uint16_t numCompo = 0;     // RNumCompo
    int32_t lien = 0;          // LienCompo: 0 or KAN_LIEN_BY_NAME
    uint16_t terminals = 2;    // RNbBorn
    int16_t pins[2] = {0, 1};  // RABorn
    double donne[10] = {};     // RDonne
};

// The component InitParCompo is asked about, or null when the index or the
// array is not usable.
const AComposant *ComponentAt(PPTa components, uint16_t index);

// For the parts whose one required value is cell 0 (R, C, L, H, F): the
// module's identifier and that value into RDonne[0]; false when the cell is
// empty or refused.
bool BuildRequiredValue(const AComposant &c, uint32_t id, BranchInit &init);

// Stamps `init` into the branch at *branchIndex: serial + 1 into RangCompo,
// AffiCompo := index. False, with nothing written, when an argument is
// unusable, the branch index is outside the array or the serial would wrap.
bool StampBranch(uint16_t index, uint16_t *branchIndex, PPTr branches, uint16_t *serial,
                 const BranchInit &init);
// The same for `count` branches from *branchIndex on, which is left at the
// last of them; nothing is written unless all of them fit.
bool StampBranches(uint16_t index, uint16_t *branchIndex, PPTr branches, uint16_t *serial,
                   const BranchInit *init, int count);

// One branch as CalCompo sees it, for every operation.
struct BranchView {
    const RComposant *branch;  // PR[i]
    PTRc branches;             // the whole PR, for controlling branches
    const AComposant *component;  // the branch's component (the host's array), null when not at hand
    int32_t i;                 // index in PR
    double v;                  // branch voltage (iterate, or converged for ops 5 and 6)
    double cur;                // branch current
    double *work;              // Vi[k]: per-branch memory of the solver's iterations, may be null
    double *par;               // Par[k]
    double *par2;              // Par2[AffiCompo]
    TI parAll;                 // the whole Par, for the state of coupled or sibling branches; may be null
    double t;                  // end of the sub-step (Dxt)
    double T;                  // sub-step length
    int32_t iB;                // sub-steps per screen step
    bool first;                // the sub-step starts at time 0: initial conditions apply
    TI voltages;               // Vm, every branch's voltage by solver index (a switch's control)
    TI currents;               // Ai, every branch's current by solver index
    TI workAll;                // the whole Vi, for a part of several branches; may be null
};

// Row 0 of TY: a*v + r*i + c*i_ctrl = d, and what the error control needs
// to know of the part (the WORLD_TY_STATE cells and after).
struct Line {
    double a = 0, r = 0, c = 0, d = 0;
    int32_t ctrl = -1;                 // solver index of the controlling branch
    int16_t kind = WORLD_LIN_LINEAR;   // WORLD_LIN_*

    int32_t state = WORLD_STATE_NONE;  // WORLD_STATE_*
    int32_t order = 2;                 // 1 backward Euler, 2 trapezoidal
    double stateV = 0, stateI = 0;     // state at the end = stateV * v + stateI * i + state0
    double state0 = 0;                 // (a nonlinear charge's, linearised at the iterate)
    bool hasState0 = false;            // the state needs state0: told only in a row that holds it
    double start = 0, startD = 0;      // charge, flux: state and derivative at the start;
                                       // operating point: startD is its floor
    double move = 0;                   // operating point: largest move per sub-step
    double breakAt = 0;                // first breakpoint after the sub-step's start, 0 = none
    double breakStep = 0;              // longest sub-step that may hold it

    double g = 0;                      // coefficient of a controlling voltage: + g * v_ctrl
    int32_t vctrl = -1;                // solver index of the branch whose voltage controls

    int32_t switchBy = WORLD_SWITCH_NONE;  // WORLD_SWITCH_*: what flips a switch
    int32_t switchBranch = -1;             // solver index of that branch
    double switchLevel = 0;                // the level it crosses
    int32_t switchSide = 0;                // +1 upwards, -1 downwards
    // Further current-control terms (WORLD_TY_TERM_ROWS): + c * i_ctrl in the
    // equation and stateI * i_ctrl in the state. Only the first termCount are set.
    // A term may name a voltage instead (or as well): + g * v_vctrl, in a
    // term row of WORLD_TY_TERM_VWIDTH.
    struct Term {
        double c, stateI;
        int32_t ctrl;
        double g = 0;
        int32_t vctrl = -1;
    };
    // Left unfilled, as most parts have none.
    struct Terms {
        Term items[WORLD_TY_TERM_ROWS];
        Terms() {}  // NOLINT: no zero fill
        Term &operator[](int m) { return items[m]; }
        const Term &operator[](int m) const { return items[m]; }
    };
    Terms terms{};
    int termCount = 0;
};

// Margin within which two times of one sub-step count as the same.
inline double TimeMargin(double T, double t) { return std::fmax(1e-9 * T, 1e-13 * std::fabs(t)); }

struct PartOps {
    // WORLD_OP_LINEARISE; false = the branch cannot be evaluated.
    bool (*linearise)(const BranchView &, Line &);
    // WORLD_OP_ACCEPT: stores the state; returns the Ok for the engine
    // (null: nothing to store, Ok 4).
    int16_t (*accept)(const BranchView &);
};

namespace detail {

inline double *Slot(TI *vector, int64_t index) {
    return vector == nullptr ? nullptr : At(*vector, index);
}

}  // namespace detail

namespace detail {

// WORLD_OP_LINEARISE of one branch into its TY; 0 = the branch cannot be
// evaluated. *terms tells whether rows 1 on were written.
inline uint8_t LineariseInto(const PartOps &ops, const BranchView &view, TA *TY, int16_t *Ok, double *iq,
                             bool *terms) {
    if (TY == nullptr) return 0;
    TI *row = At(*TY, 0);
    if (row == nullptr || Count(*row) < WORLD_TY_WIDTH) return 0;
    Line line;
    if (!ops.linearise(view, line)) return 0;
    if (!std::isfinite(line.a) || !std::isfinite(line.r) || !std::isfinite(line.c) || !std::isfinite(line.d) ||
        !std::isfinite(line.g) || !std::isfinite(line.state0))
        return 0;
    const bool full = Count(*row) >= WORLD_TY_FULL_WIDTH;
    // A control by voltage cannot be told in a narrower row.
    if (line.g != 0 && !full) return 0;
    // Nor further terms, which the state shares, without their rows.
    if (line.termCount > 0) {
        if (!full || line.termCount > WORLD_TY_TERM_ROWS || Count(*TY) < 1 + int64_t{line.termCount}) return 0;
        for (int m = 0; m < line.termCount; ++m) {
            const Line::Term &term = line.terms[m];
            TI extra = At(*TY, 1 + m) != nullptr ? *At(*TY, 1 + m) : nullptr;
            if (extra == nullptr || Count(extra) < WORLD_TY_TERM_WIDTH || (term.c == 0 && term.g == 0) ||
                !std::isfinite(term.c) || !std::isfinite(term.stateI) || !std::isfinite(term.g) ||
                (term.g != 0 && Count(extra) < WORLD_TY_TERM_VWIDTH))
                return 0;
        }
        for (int m = 0; m < line.termCount; ++m) {
            double *extra = *At(*TY, 1 + m);
            extra[WORLD_TY_C] = line.terms[m].c;
            extra[WORLD_TY_CTRL] = line.terms[m].ctrl;
            extra[WORLD_TY_STATE_I] = line.terms[m].stateI;
            if (line.terms[m].g != 0) {
                extra[WORLD_TY_TERM_G] = line.terms[m].g;
                extra[WORLD_TY_TERM_VCTRL] = line.terms[m].vctrl;
            }
        }
        *terms = true;
    }
    double *out = *row;
    out[WORLD_TY_A] = line.a;
    out[WORLD_TY_R] = line.r;
    out[WORLD_TY_C] = line.c;
    out[WORLD_TY_D] = line.d;
    out[WORLD_TY_CTRL] = line.ctrl;
    // A mathematics module without error control offers a narrower row.
    if (full) {
        // A state that needs its constant is told only where it can be.
        const bool told = !line.hasState0 || Count(*row) >= WORLD_TY_CHARGE_WIDTH;
        out[WORLD_TY_STATE] = told ? line.state : WORLD_STATE_NONE;
        if (line.hasState0 && told) out[WORLD_TY_STATE_0] = line.state0;
        out[WORLD_TY_ORDER] = line.order;
        out[WORLD_TY_STATE_V] = line.stateV;
        out[WORLD_TY_STATE_I] = line.stateI;
        out[WORLD_TY_START] = line.start;
        out[WORLD_TY_START_D] = line.startD;
        out[WORLD_TY_MOVE] = line.move;
        out[WORLD_TY_BREAK] = line.breakAt;
        out[WORLD_TY_BREAK_STEP] = line.breakStep;
        out[WORLD_TY_G] = line.g;
        out[WORLD_TY_VCTRL] = line.vctrl;
        // A part without an accept step stores nothing there; the
        // report of every part made with the kit is the plain one.
        out[WORLD_TY_PLAIN] = (ops.accept == nullptr ? WORLD_PLAIN_ACCEPT : 0) + WORLD_PLAIN_REPORT;
    }
    // A mathematics module that does not judge switching offers a narrower row.
    if (line.switchBy != WORLD_SWITCH_NONE && Count(*row) >= WORLD_TY_SWITCH_WIDTH) {
        out[WORLD_TY_SWITCH] = line.switchBy;
        out[WORLD_TY_SWITCH_BRANCH] = line.switchBranch;
        out[WORLD_TY_SWITCH_LEVEL] = line.switchLevel;
        out[WORLD_TY_SWITCH_SIDE] = line.switchSide;
    }
    *Ok = line.kind;
    *iq = 0.0;
    return 1;
}

}  // namespace detail

// The whole CalCompo for a part described by ops. Returns True on success.
// Inline, so that each part's own operations are called directly.
inline uint8_t RunCalCompo(const PartOps &ops, uint16_t Op, PTAc *A, PTRc *R, int32_t i, TI *Ai, TI *Vi,
                           double *iq, TI *Vm, int32_t i1, TI *Par, TI *Par2, double Dxt, double T,
                           uint8_t Def, TA *TY, int16_t *Ok, int32_t iB) {
    if (R == nullptr || Ok == nullptr || iq == nullptr) return 0;
    const RComposant *branch = At(*R, i);
    if (branch == nullptr) return 0;
    double *cur = detail::Slot(Ai, i1);
    // The report needs nothing but the current, and comes twice a sub-step.
    if (Op == WORLD_OP_REPORT) {
        if (cur == nullptr) return 0;
        *Ok = 4;
        *iq = *cur;
        return 1;
    }
    double *v = detail::Slot(Vm, i1);
    double *par = detail::Slot(Par, i1);
    double *par2 = detail::Slot(Par2, branch->AffiCompo);
    if (v == nullptr || cur == nullptr || par == nullptr || par2 == nullptr) return 0;
    const AComposant *component = A != nullptr ? At(*A, branch->AffiCompo) : nullptr;
    const BranchView view{branch, *R, component, i, *v, *cur, detail::Slot(Vi, i1), par, par2,
                          Par != nullptr ? *Par : nullptr, Dxt, T, iB, Def != 0, Vm != nullptr ? *Vm : nullptr,
                          Ai != nullptr ? *Ai : nullptr, Vi != nullptr ? *Vi : nullptr};

    switch (Op) {
    case WORLD_OP_LINEARISE: {
        bool terms = false;
        return detail::LineariseInto(ops, view, TY, Ok, iq, &terms);
    }
    case WORLD_OP_ACCEPT:
        *Ok = ops.accept != nullptr ? ops.accept(view) : 4;
        *iq = view.cur;
        return 1;
    default:
        return 0;
    }
}

// The batch entry (WORLD_ENTRY_BATCH) for a part described by ops: each
// item answered exactly as RunCalCompo answers it, the vectors' counts read
// once for the whole list (no part's operation resizes them).
inline int32_t RunCalCompoBatch(const PartOps &ops, uint16_t Op, PTAc *A, PTRc *R, TI *Ai, TI *Vi, TI *Vm,
                                TI *Par, TI *Par2, double Dxt, double T, uint8_t Def, int32_t iB,
                                WorldBatchItem *items, int32_t count, uint8_t *failed) {
    // Anything unusable about the call itself leaves item 0 to CalCompo,
    // which gives the per-instance answer.
    if (failed == nullptr) return 0;
    *failed = 0;
    if (items == nullptr || count <= 0 || R == nullptr || (Op != WORLD_OP_LINEARISE && Op != WORLD_OP_ACCEPT))
        return 0;
    const PTRc pr = *R;
    const int64_t nr = Count(pr);
    const PTAc pa = A != nullptr ? *A : nullptr;
    const TI ai = Ai != nullptr ? *Ai : nullptr, vi = Vi != nullptr ? *Vi : nullptr;
    const TI vm = Vm != nullptr ? *Vm : nullptr, par = Par != nullptr ? *Par : nullptr;
    const TI par2 = Par2 != nullptr ? *Par2 : nullptr;
    const int64_t nai = Count(ai), nvi = Count(vi), nvm = Count(vm), npar = Count(par), npar2 = Count(par2);
    auto slot = [](TI vector, int64_t n, int64_t k) { return k >= 0 && k < n ? vector + k : nullptr; };
    for (int32_t n = 0; n < count; ++n) {
        WorldBatchItem &item = items[n];
        item.iq = 0;
        item.Ok = 0;
        const int32_t i = item.i, i1 = item.i1;
        const RComposant *branch = i >= 0 && i < nr ? pr + i : nullptr;
        double *cur = slot(ai, nai, i1), *v = slot(vm, nvm, i1), *own = slot(par, npar, i1);
        double *own2 = branch != nullptr ? slot(par2, npar2, branch->AffiCompo) : nullptr;
        if (branch == nullptr || cur == nullptr || v == nullptr || own == nullptr || own2 == nullptr) {
            *failed = 1;
            return n;
        }
        const AComposant *component = pa != nullptr ? At(pa, branch->AffiCompo) : nullptr;
        const BranchView view{branch, pr, component, i, *v, *cur, Vi != nullptr ? slot(vi, nvi, i1) : nullptr,
                              own, own2, par, Dxt, T, iB, Def != 0, vm, ai, vi};
        bool terms = false;
        // An error raised inside fails the item, as CalCompo's wrapper fails the call.
        try {
            if (Op == WORLD_OP_ACCEPT) {
                item.Ok = ops.accept != nullptr ? ops.accept(view) : 4;
                item.iq = view.cur;
                continue;
            }
            if (!detail::LineariseInto(ops, view, item.TY, &item.Ok, &item.iq, &terms)) {
                *failed = 1;
                return n;
            }
        } catch (...) {
            *failed = 1;
            return n;
        }
        // Rows 1 on are every item's: the caller reads them before the next.
        if (terms) return n + 1;
    }
    return count;
}

// Solver index of the branch that controls branch `view.i` (its LienCompo
// offset resolved), or -1 when there is none that is active.
int32_t ControllingIndex(const BranchView &view);

// For the output branch of E and G: the sense branch that follows it in the
// same component, or null when there is none.
const RComposant *SenseBranch(const BranchView &view);

// A part of several branches keeps its numbers in their RDonne, ten a
// branch from its branch 0 on: p[0..count) from there; false when one of
// those branches is missing or another component's.
bool NumbersOf(const BranchView &view, double *p, int count);

// The solver index of the same component's branch number n, -1 when it has
// none (both its terminals on one node) or is not there.
int32_t SiblingIndex(const BranchView &view, uint16_t n);

// Entry k of a vector of the block (Par, Vi and the like), 0 where it has none.
inline double ReadAt(TI vector, int32_t k) {
    if (vector == nullptr || k < 0) return 0.0;
    const double *x = At(vector, k);
    return x != nullptr ? *x : 0.0;
}

// Where entry k of such a vector is written, null where it has none.
inline double *SlotAt(TI vector, int32_t k) { return vector == nullptr || k < 0 ? nullptr : At(vector, k); }

// For parts with a state (C, L): the sub-step that starts the run, and any
// sub-step before the first one accepted, starts from the initial condition.
// The engine starts Vi at 0 and never restores it, and Par2 starts at run
// parameter 0, which is no state at all; MarkAccepted sets Vi[k] once the
// part has stored a state.
inline bool StartsFromInitialCondition(const BranchView &view) {
    return view.first || (view.work != nullptr && *view.work == 0.0);
}

inline void MarkAccepted(const BranchView &view) {
    if (view.work != nullptr) *view.work = 1.0;
}

}  // namespace world

// The three entry points of a part of `count` branches, defined from its
// builder, which fills one BranchInit per branch from the component's cells,
// and its PartOps.
#define WORLD_DEFINE_PART_OF(count, buildInits, partOps)                                           \
    extern "C" KANTELOR_API int32_t RInCompo(uint64_t, AComposant *component, PTabd, PPTp) {       \
        return component != nullptr ? (count) : 0;                                                 \
    }                                                                                              \
    extern "C" KANTELOR_API uint8_t InitParCompo(uint64_t, uint16_t index, uint16_t *branchIndex,  \
                                                 PPTa components, PPTr branches, PTabd,            \
                                                 uint16_t *serial, PPTp, uint16_t, PTPa, uint8_t) { \
        try {                                                                                      \
            const AComposant *c = world::ComponentAt(components, index);                           \
            world::BranchInit init[count];                                                         \
            if (c == nullptr || !buildInits(*c, init)) return 0;                                   \
            return world::StampBranches(index, branchIndex, branches, serial, init, count) ? 1 : 0; \
        } catch (...) {                                                                            \
            return 0;                                                                              \
        }                                                                                          \
    }                                                                                              \
    extern "C" KANTELOR_API uint8_t CalCompo(uint16_t Op, PTAc *A, PTRc *R, uint16_t, TabDll *,    \
                                             int32_t i, TI *Ai, TI *Vi, double *iq, TI *Vm,        \
                                             int32_t i1, TI *Par, TI *Par2, double Dxt, double,    \
                                             double T, uint8_t Def, char16_t *, int32_t, TA *TY,   \
                                             int16_t *Ok, PTPa *, int32_t iB) {                    \
        try {                                                                                      \
            return world::RunCalCompo(partOps, Op, A, R, i, Ai, Vi, iq, Vm, i1, Par, Par2, Dxt, T, \
                                      Def, TY, Ok, iB);                                            \
        } catch (...) {                                                                            \
            return 0;                                                                              \
        }                                                                                          \
    }

// The three entry points of a part of one branch, defined from its
// BranchInit builder and its PartOps.
#define WORLD_DEFINE_PART(buildInit, partOps)                                                      \
    namespace {                                                                                    \
    bool BuildOneBranch(const AComposant &c, world::BranchInit *init) { return buildInit(c, *init); } \
    }                                                                                              \
    WORLD_DEFINE_PART_OF(1, BuildOneBranch, partOps)

// The batch entry of a part described by partOps (WORLD_ENTRY_BATCH).
#define WORLD_DEFINE_BATCH(partOps)                                                                \
    extern "C" KANTELOR_API int32_t CalCompoBatch(uint16_t Op, PTAc *A, PTRc *R, uint16_t, TabDll *, \
                                                  TI *Ai, TI *Vi, TI *Vm, TI *Par, TI *Par2,         \
                                                  double Dxt, double, double T, uint8_t Def, PTPa *, \
                                                  int32_t iB, WorldBatchItem *items, int32_t count,  \
                                                  uint8_t *failed) {                                 \
        try {                                                                                      \
            return world::RunCalCompoBatch(partOps, Op, A, R, Ai, Vi, Vm, Par, Par2, Dxt, T, Def, iB, \
                                           items, count, failed);                                  \
        } catch (...) {                                                                            \
            return 0;                                                                              \
        }                                                                                          \
    }
