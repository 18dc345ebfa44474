// SPDX-License-Identifier: GPL-3.0-or-later
// Newton, FuncCompo and CalCirLin: the circuit equations of one sub-step.
//
// Unknowns: the potentials of nodes 1..l and the currents of the branches
// that cannot be written as a conductance (voltage-like branches, controlled
// branches and the branches that control others). Equations: Kirchhoff's
// current law at nodes 1..l and the linearised equation of each kept branch,
//   a*v + r*i + c*i_ctrl + g*v_ctrl = d,  v = e(node of terminal 0) - e(node of terminal 1),
// that its CalCompo gives (WORLD_OP_LINEARISE). A branch with r != 0 and no
// current-control term is eliminated: i = (d - a*v - g*v_ctrl) / r; a
// controlling voltage is a difference of node potentials, so it needs no
// unknown of its own.
//
// Everything a run needs between calls lives in the block's vectors (Vm, Am,
// Vj, Par, Par2), so that runs may interleave and the engine can restore a
// screen step; only the error control keeps the states of the last accepted
// sub-steps, each with its time (control.hpp).
#include "entry.hpp"

#include "control.hpp"
#include "dynarr.hpp"
#include "part_kit.hpp"
#include "refusals.hpp"
#include "world.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Above this many unknowns the sparse LU pays off.
constexpr int kDenseLimit = 60;
constexpr double kDefaultRelTolerance = 1e-3;
// Room for the messages of one part in one call.
constexpr int32_t kScratchUnits = 1024;

// One cache line per branch.
struct Branch {
    TCalCompo calc;
    double a = 0, r = 0, c = 0, d = 0;
    double g = 0;      // coefficient of the voltage of branch vctrl
    int32_t i;         // index in PR
    int from, to;      // nodes of terminals 0 and 1
    int ctrl = -1;
    int vctrl = -1;
    int unknown = -1;  // index of its current among the unknowns, -1 = eliminated
    int16_t kind = WORLD_LIN_LINEAR;
    uint8_t plain = 0;  // WORLD_PLAIN_* of its part
    int termsFrom = 0, termCount = 0;  // its further current-control terms in Circuit::terms
};

// A further control term of a branch's equation (WORLD_TY_TERM_ROWS): a
// current's (ctrl, c), a voltage's (vctrl, g), or both.
struct Term {
    int ctrl;
    double c;
    int vctrl = -1;
    double g = 0;
};

struct Circuit {
    TBlockPar *blk;
    PPTr branches = nullptr;  // the block's PR and Gest when it was gathered
    const TGest *nodes = nullptr;
    int b = 0, l = 0;
    bool controlled = false;  // some branch has a control term (by current or by voltage)
    int failed = -1;          // solver index of the part that Linearise could not evaluate
    std::vector<Branch> br;   // by solver index
    std::vector<Term> terms;  // the branches' further current-control terms, branch by branch
    // The branches of each part module that has a batch entry, by solver
    // index, ascending; group[k] is branch k's, -1 for a per-instance call.
    struct Group {
        TCalCompo calc;
        TWorldCalCompoBatch batch;
        std::vector<int> ks;
        size_t next = 0;  // cursor of a pass
    };
    std::vector<Group> groups;
    std::vector<int16_t> group;
    // What the plan was made for: each branch's CalCompo and the lookups' round.
    std::vector<TCalCompo> plannedCalcs;
    const void *plannedEntries = nullptr;
    uint64_t plannedRound = 0;
};

// Groups the branches by part module, for the modules with a batch entry;
// kept while the branches' modules and the run's lookups stay.
void PlanBatches(Circuit &c, torvanel::BatchEntries &entries) {
    bool same = c.plannedEntries == &entries && c.plannedRound == entries.round &&
                c.plannedCalcs.size() == static_cast<size_t>(c.b) && c.group.size() == static_cast<size_t>(c.b);
    for (int k = 0; k < c.b && same; ++k)
        same = c.plannedCalcs[static_cast<size_t>(k)] == c.br[static_cast<size_t>(k)].calc;
    if (same) return;
    c.plannedCalcs.resize(static_cast<size_t>(c.b));
    for (int k = 0; k < c.b; ++k) c.plannedCalcs[static_cast<size_t>(k)] = c.br[static_cast<size_t>(k)].calc;
    c.plannedEntries = &entries;
    c.plannedRound = entries.round;
    for (Circuit::Group &g : c.groups) g.ks.clear();
    c.group.assign(static_cast<size_t>(c.b), -1);
    TCalCompo lastCalc = nullptr;
    int16_t last = -1;
    bool any = false;
    for (int k = 0; k < c.b; ++k) {
        const TCalCompo calc = c.br[static_cast<size_t>(k)].calc;
        if (calc != lastCalc) {
            lastCalc = calc;
            last = -1;
            for (size_t g = 0; g < c.groups.size(); ++g)
                if (c.groups[g].calc == calc) last = static_cast<int16_t>(g);
            if (last < 0 && c.groups.size() < 1000) {
                if (TWorldCalCompoBatch batch = entries.Of(calc)) {
                    c.groups.push_back({calc, batch, {}, 0});
                    last = static_cast<int16_t>(c.groups.size() - 1);
                }
            }
        }
        if (last >= 0) {
            c.groups[static_cast<size_t>(last)].ks.push_back(k);
            any = true;
        }
        c.group[static_cast<size_t>(k)] = last;
    }
    // Modules no branch of this circuit uses any more.
    c.groups.erase(
        std::remove_if(c.groups.begin(), c.groups.end(), [](const Circuit::Group &g) { return g.ks.empty(); }),
        c.groups.end());
    if (!any) return;
    // Indices moved by the erasure.
    for (size_t g = 0; g < c.groups.size(); ++g)
        for (int k : c.groups[g].ks) c.group[static_cast<size_t>(k)] = static_cast<int16_t>(g);
}

// Checks the block and maps the solver indices onto branches; false when any
// count or index does not fit.
bool Gather(TBlockPar *blk, Circuit &c, torvanel::BatchEntries &entries) {
    if (blk == nullptr || blk->PR == nullptr) return false;
    c.blk = blk;
    c.branches = blk->PR;
    c.nodes = blk->Gest;
    c.b = blk->j + 1;
    c.l = blk->l;
    if (c.b < 1 || c.l < 0) return false;
    const PTRc pr = *blk->PR;
    const int64_t branches = int64_t{blk->JNbrComposant} + 1;
    if (world::Count(pr) < branches || world::Count(blk->Gest) < branches) return false;
    for (TI v : {blk->Vm, blk->Vj, blk->Am, blk->Par})
        if (world::Count(v) < c.b) return false;
    if (world::Count(blk->TAdr) < c.b) return false;
    // Every slot below `active` is written before it is read.
    c.br.resize(static_cast<size_t>(c.b));
    int active = 0;
    for (int64_t i = 0; i < branches; ++i) {
        const TGest &g = blk->Gest[i];
        if (g.ZeroPot) continue;
        if (pr[i].Indice != active || active >= c.b) return false;
        Branch &x = c.br[static_cast<size_t>(active)];
        x.i = static_cast<int32_t>(i);
        x.from = g.Sommet[0];
        x.to = pr[i].RNbBorn >= 2 ? g.Sommet[1] : 0;
        x.calc = blk->TAdr[active];
        if (x.from > c.l || x.to > c.l || x.calc == nullptr) return false;
        ++active;
    }
    if (active != c.b) return false;
    PlanBatches(c, entries);
    return true;
}

using torvanel::StepFacts;
using torvanel::SubStep;

// The sub-step that starts at time 0 takes the initial conditions.
bool FirstSubStep(const SubStep &s) { return s.end - s.T < 0.5 * s.T; }

SubStep SubStepOf(const TBlockPar *blk) { return {blk->Dxt, blk->T, blk->iB}; }

// A matrix on the stack, handed to CalCompo as TY: row 0 wide enough for
// the cells of the error control, of a switch and of a nonlinear charge,
// then the rows of further current-control terms.
struct LineBuffer {
    world::FixedArray<double, WORLD_TY_CHARGE_WIDTH> row;
    world::FixedArray<double, WORLD_TY_TERM_VWIDTH> extra[WORLD_TY_TERM_ROWS];
    world::FixedArray<TI, 1 + WORLD_TY_TERM_ROWS> rows;
    TA ty;
    LineBuffer() : ty(rows.data()) {
        rows.items[0] = row.data();
        for (int m = 0; m < WORLD_TY_TERM_ROWS; ++m) rows.items[1 + m] = extra[m].data();
    }
};

// Reads the further terms of branch k's row into c.terms (their shares of
// the state into facts) and clears the rows for the next call; false when
// a term names no branch.
bool TakeTerms(Circuit &c, Branch &x, int k, LineBuffer &line, StepFacts &facts) {
    x.termsFrom = static_cast<int>(c.terms.size());
    x.termCount = 0;
    for (auto &extra : line.extra) {
        double *row = extra.items;
        if (row[WORLD_TY_C] == 0 && row[WORLD_TY_TERM_G] == 0) break;
        const double coefficient = row[WORLD_TY_C], ctrl = row[WORLD_TY_CTRL], share = row[WORLD_TY_STATE_I];
        const double g = row[WORLD_TY_TERM_G], vctrl = row[WORLD_TY_TERM_VCTRL];
        row[WORLD_TY_C] = 0;
        row[WORLD_TY_TERM_G] = 0;
        auto index = [&](double k) { return k >= 0 && k < c.b && k == std::floor(k); };
        if ((coefficient != 0 && !index(ctrl)) || (g != 0 && !index(vctrl)) || !std::isfinite(coefficient) ||
            !std::isfinite(share) || !std::isfinite(g))
            return false;
        c.terms.push_back({coefficient != 0 ? static_cast<int>(ctrl) : -1, coefficient,
                           g != 0 ? static_cast<int>(vctrl) : -1, g});
        ++x.termCount;
        if (share != 0 && coefficient != 0) facts.TakeShare(k, static_cast<int>(ctrl), share);
    }
    return true;
}

// What every CalCompo call of one sub-step passes on from the block, read
// once. The vectors a part may replace go by their fields' addresses.
struct PartCall {
    TBlockPar *blk;
    PPTa pa;
    PPTr pr;
    uint16_t numLg;
    PTabd pd;
    PPTp parms;
    double dxt, vta, t;
    int32_t iB;
    uint8_t first;

    explicit PartCall(TBlockPar *b) : PartCall(b, SubStepOf(b)) {}
    // The linear path's own sub-steps of the block's screen step.
    PartCall(TBlockPar *b, const SubStep &s)
        : blk(b), pa(b->Pa), pr(b->PR), numLg(b->NumLg), pd(b->PD), parms(b->Parms), dxt(s.end), vta(b->VTa),
          t(s.T), iB(s.iB), first(FirstSubStep(s) ? 1 : 0) {}

    // CalCompo `calc` of branch i (PR index), solver index k.
    uint8_t operator()(TCalCompo calc, int32_t i, int k, uint16_t op, double &iq, int16_t &ok, char16_t *text,
                       int32_t capacity, TA *ty) const {
        iq = 0;
        ok = 0;
        return calc(op, pa, pr, numLg, pd, i, &blk->Am, &blk->Vj, &iq, &blk->Vm, k, &blk->Par, &blk->Par2, dxt,
                    vta, t, first, text, capacity, ty, &ok, parms, iB);
    }
    // The batch entry of a module on `count` items; the protocol's result
    // (world.h), an impossible one read as a failure of the first item.
    int32_t operator()(TWorldCalCompoBatch batch, uint16_t op, WorldBatchItem *items, int32_t count,
                       bool &failed) const {
        uint8_t fail = 0;
        const int32_t n = batch(op, pa, pr, numLg, pd, &blk->Am, &blk->Vj, &blk->Vm, &blk->Par, &blk->Par2, dxt, vta,
                                t, first, parms, iB, items, count, &fail);
        failed = fail != 0;
        if (n < 0 || n > count || (failed && n == count)) {
            failed = true;
            return 0;
        }
        return n;
    }
};

// Branches a batch pass answers before it reads them: bounded, so that the
// rows stay in the cache.
constexpr int kBatchWindow = 128;

// What a batch pass over a window of branches holds.
struct BatchSpace {
    enum class Answer : uint8_t { PerInstance, Answered, Failed, NotDone };
    struct Slot {
        world::FixedArray<double, WORLD_TY_CHARGE_WIDTH> row;
        world::FixedArray<TI, 1 + WORLD_TY_TERM_ROWS> rows;
        TA ty = nullptr;
        Answer answer = Answer::PerInstance;
        int16_t ok = 0;
        bool terms = false;  // its term rows are saved in `terms`
        double work = 0, par = 0, par2 = 0;  // its entries of Vj, Par and Par2 before the pass
    };
    LineBuffer line;                   // the per-instance calls' TY; its term rows are every batch's
    std::unique_ptr<Slot[]> slots;     // by solver index less the window's first
    std::vector<WorldBatchItem> items;
    std::vector<double> terms;         // saved term rows, WORLD_TY_TERM_VWIDTH cells each
    std::vector<int> termsAt;          // slot -> first saved row in `terms` (in rows)

    BatchSpace() : slots(new Slot[kBatchWindow]), items(kBatchWindow), termsAt(kBatchWindow, 0) {
        for (int n = 0; n < kBatchWindow; ++n) {
            Slot &slot = slots[n];
            slot.rows.items[0] = slot.row.data();
            for (int m = 0; m < WORLD_TY_TERM_ROWS; ++m) slot.rows.items[1 + m] = line.extra[m].data();
            slot.ty = slot.rows.data();
        }
    }
    BatchSpace(const BatchSpace &) = delete;
    BatchSpace &operator=(const BatchSpace &) = delete;

    // The term rows just written for slot n move aside, clearing the shared ones.
    void SaveTerms(int n) {
        Slot &slot = slots[n];
        slot.terms = true;
        termsAt[static_cast<size_t>(n)] = static_cast<int>(terms.size() / WORLD_TY_TERM_VWIDTH);
        for (auto &extra : line.extra) {
            double *row = extra.items;
            const bool last = row[WORLD_TY_C] == 0 && row[WORLD_TY_TERM_G] == 0;
            terms.insert(terms.end(), row, row + WORLD_TY_TERM_VWIDTH);
            if (last) break;
            row[WORLD_TY_C] = 0;
            row[WORLD_TY_TERM_G] = 0;
        }
    }
    // Puts them back where the per-instance call would have left them.
    void RestoreTerms(int n) {
        const double *from = terms.data() + static_cast<size_t>(termsAt[static_cast<size_t>(n)]) * WORLD_TY_TERM_VWIDTH;
        for (auto &extra : line.extra) {
            std::copy(from, from + WORLD_TY_TERM_VWIDTH, extra.items);
            const bool last = from[WORLD_TY_C] == 0 && from[WORLD_TY_TERM_G] == 0;
            from += WORLD_TY_TERM_VWIDTH;
            if (last) break;
        }
    }
};

// The part's text of operations 1 and 5 is not kept: each call only needs
// the buffer to start empty.
void ScratchFor(std::u16string &scratch) {
    if (scratch.size() != static_cast<size_t>(kScratchUnits)) scratch.assign(kScratchUnits, u'\0');
}

// Reads branch k's row 0 (out, with the part's Ok) and its further terms,
// in line's term rows; false when the row does not hold.
[[gnu::always_inline]] inline bool TakeLine(Circuit &c, int k, const double *out, int16_t ok, LineBuffer &line,
                                            StepFacts &facts) {
    Branch &x = c.br[static_cast<size_t>(k)];
    x.a = out[WORLD_TY_A];
    x.r = out[WORLD_TY_R];
    x.c = out[WORLD_TY_C];
    x.d = out[WORLD_TY_D];
    x.g = out[WORLD_TY_G];
    const double plain = out[WORLD_TY_PLAIN];
    x.plain = plain >= 0 && plain <= WORLD_PLAIN_ACCEPT + WORLD_PLAIN_REPORT ? static_cast<uint8_t>(plain) : 0;
    x.kind = ok;
    x.ctrl = -1;
    x.vctrl = -1;
    if (x.c != 0) {
        const double ctrl = out[WORLD_TY_CTRL];
        if (!(ctrl >= 0 && ctrl < c.b) || ctrl != std::floor(ctrl)) return false;
        x.ctrl = static_cast<int>(ctrl);
        c.controlled = true;
    }
    if (x.g != 0) {
        const double ctrl = out[WORLD_TY_VCTRL];
        if (!(ctrl >= 0 && ctrl < c.b) || ctrl != std::floor(ctrl)) return false;
        x.vctrl = static_cast<int>(ctrl);
        c.controlled = true;
    }
    if (!std::isfinite(x.a) || !std::isfinite(x.r) || !std::isfinite(x.c) || !std::isfinite(x.d) ||
        !std::isfinite(x.g))
        return false;
    if (x.kind < WORLD_LIN_LINEAR || x.kind > WORLD_LIN_LIMITED) return false;
    if (out[WORLD_TY_STATE] != 0 || out[WORLD_TY_BREAK] != 0 || out[WORLD_TY_SWITCH] != 0) facts.Take(k, out, c.b);
    x.termCount = 0;
    if (line.extra[0].items[WORLD_TY_C] != 0 || line.extra[0].items[WORLD_TY_TERM_G] != 0) {
        if (!TakeTerms(c, x, k, line, facts)) return false;
        // The mutual terms of a charge or a flux couple stores, which
        // makes no ring of a network that has none.
        if (out[WORLD_TY_STATE] != WORLD_STATE_CHARGE && out[WORLD_TY_STATE] != WORLD_STATE_FLUX)
            c.controlled = true;
    }
    return true;
}

// A fresh row for a part's answer.
void ClearRow(double *row) {
    std::fill(row, row + WORLD_TY_CHARGE_WIDTH, 0.0);
    row[WORLD_TY_CTRL] = -1;
    row[WORLD_TY_VCTRL] = -1;
}

// Runs the batch entries of every group on its branches in [k0, k1) with
// operation op: their answers, their state before it (save) and whether
// each was answered, into the window's slots. Items a batch leaves to
// CalCompo stay PerInstance.
template <class Save>
void RunBatches(Circuit &c, BatchSpace &space, const PartCall &call, uint16_t op, int k0, int k1, Save save) {
    for (Circuit::Group &g : c.groups) {
        int count = 0;
        while (g.next < g.ks.size() && g.ks[g.next] < k1) {
            const int k = g.ks[g.next++];
            BatchSpace::Slot &slot = space.slots[k - k0];
            if (op == WORLD_OP_ACCEPT && (c.br[static_cast<size_t>(k)].plain & WORLD_PLAIN_ACCEPT) != 0) {
                slot.answer = BatchSpace::Answer::PerInstance;  // not called at all
                continue;
            }
            if (op == WORLD_OP_LINEARISE) ClearRow(slot.row.items);
            slot.answer = BatchSpace::Answer::NotDone;
            slot.terms = false;
            save(slot, k);
            WorldBatchItem &item = space.items[static_cast<size_t>(count++)];
            item.i = c.br[static_cast<size_t>(k)].i;
            item.i1 = k;
            item.TY = op == WORLD_OP_LINEARISE ? &slot.ty : nullptr;
        }
        for (int from = 0; from < count;) {
            bool failed = false;
            const int32_t n = call(g.batch, op, space.items.data() + from, count - from, failed);
            for (int m = from; m < from + n; ++m) {
                const WorldBatchItem &item = space.items[static_cast<size_t>(m)];
                BatchSpace::Slot &slot = space.slots[item.i1 - k0];
                slot.answer = BatchSpace::Answer::Answered;
                slot.ok = item.Ok;
            }
            if (op == WORLD_OP_LINEARISE && n > 0 &&
                (space.line.extra[0].items[WORLD_TY_C] != 0 || space.line.extra[0].items[WORLD_TY_TERM_G] != 0))
                space.SaveTerms(space.items[static_cast<size_t>(from + n - 1)].i1 - k0);
            if (failed) {
                space.slots[space.items[static_cast<size_t>(from + n)].i1 - k0].answer = BatchSpace::Answer::Failed;
                // A failed part's terms are none of anyone's.
                for (auto &extra : space.line.extra) extra.items[WORLD_TY_C] = extra.items[WORLD_TY_TERM_G] = 0;
                break;  // the rest stay NotDone: the pass stops at this one first
            }
            if (n == 0) {
                space.slots[space.items[static_cast<size_t>(from)].i1 - k0].answer = BatchSpace::Answer::PerInstance;
                ++from;
            } else {
                from += n;
            }
        }
    }
}

// WORLD_OP_LINEARISE on every branch, in the order of their solver indices
// as far as anything can tell: a module with a batch entry answers all its
// branches of a window at once before the window's rows are read in order;
// should a branch fail, the batched branches after it get back their
// entries of Vj, as if never called. What the parts say for the error
// control goes to facts.
bool Linearise(Circuit &c, BatchSpace &space, std::u16string &scratch, const PartCall &call, StepFacts &facts) {
    LineBuffer &line = space.line;
    for (auto &extra : line.extra) std::fill(std::begin(extra.items), std::end(extra.items), 0.0);
    space.terms.clear();
    ScratchFor(scratch);
    facts.Clear();
    c.controlled = false;
    c.terms.clear();
    for (Circuit::Group &g : c.groups) g.next = 0;
    TBlockPar *blk = call.blk;
    for (int k0 = 0; k0 < c.b; k0 += kBatchWindow) {
        const int k1 = std::min(c.b, k0 + kBatchWindow);
        const int64_t works = world::Count(blk->Vj);
        if (!c.groups.empty())
            RunBatches(c, space, call, WORLD_OP_LINEARISE, k0, k1,
                       [&](BatchSpace::Slot &slot, int k) { slot.work = k < works ? blk->Vj[k] : 0.0; });
        for (int k = k0; k < k1; ++k) {
            c.failed = k;
            const bool batched = c.group[static_cast<size_t>(k)] >= 0;
            BatchSpace::Slot *slot = batched ? &space.slots[k - k0] : nullptr;
            bool taken;
            if (slot == nullptr || slot->answer == BatchSpace::Answer::PerInstance) {
                ClearRow(line.row.items);
                double iq;
                int16_t ok;
                scratch[0] = 0;
                const Branch &x = c.br[static_cast<size_t>(k)];
                taken = call(x.calc, x.i, k, WORLD_OP_LINEARISE, iq, ok, scratch.data(), kScratchUnits, &line.ty) &&
                        TakeLine(c, k, line.row.items, ok, line, facts);
            } else if (slot->answer == BatchSpace::Answer::Answered) {
                if (slot->terms) space.RestoreTerms(k - k0);
                taken = TakeLine(c, k, slot->row.items, slot->ok, line, facts);
            } else {
                taken = false;
            }
            if (!taken) {
                for (int j = k + 1; j < k1; ++j)
                    if (c.group[static_cast<size_t>(j)] >= 0 &&
                        space.slots[j - k0].answer != BatchSpace::Answer::PerInstance)
                        if (double *work = world::At(blk->Vj, j)) *work = space.slots[j - k0].work;
                return false;
            }
        }
    }
    c.failed = -1;
    facts.controlled = c.controlled;
    return true;
}

// Whether the further terms of x's row, if any, are exactly the shares of
// other currents in its state, one for one: the row can then be rebuilt
// from the state alone.
bool MutualTerms(const Circuit &c, const Branch &x, const StepFacts &facts, const torvanel::PartFacts &p) {
    if (x.termCount == 0) return true;
    if (p.shareCount != x.termCount) return false;
    for (int m = 0; m < x.termCount; ++m)
        if (c.terms[static_cast<size_t>(x.termsFrom + m)].ctrl != facts.shares[static_cast<size_t>(p.sharesFrom + m)].k)
            return false;
    return true;
}

// The trapezoidal rule keeps a mode far faster than the sub-step alive at
// almost its full size, turning it over at every sub-step. A charge or flux
// whose accepted points see-saw takes its next sub-step by backward Euler
// instead, which leaves about 1 / (w h) of such a mode, and nothing of it
// after a few sub-steps; the part's row is rebuilt from what it said of its
// state (state = stateV v + stateI i, and its value at the start):
// (state - start) / T is the current of a charge, the voltage of a flux.
// A row with a control term is left as it is; a coupled one's mutual terms
// become their shares of the state over T.
void DampRinging(Circuit &c, StepFacts &facts, const torvanel::Control &control, const SubStep &s) {
    const std::vector<uint8_t> *rings = control.Rings(s);
    if (rings == nullptr) return;
    for (torvanel::PartFacts &p : facts.parts) {
        const auto k = static_cast<size_t>(p.k);
        if ((p.state != WORLD_STATE_CHARGE && p.state != WORLD_STATE_FLUX) || p.order != 2) continue;
        if (k >= rings->size() || (*rings)[k] == 0) continue;
        Branch &x = c.br[k];
        if (x.c != 0 || x.g != 0 || !MutualTerms(c, x, facts, p)) continue;
        const bool charge = p.state == WORLD_STATE_CHARGE;
        x.a = p.stateV / s.T - (charge ? 0.0 : 1.0);
        x.r = p.stateI / s.T - (charge ? 1.0 : 0.0);
        x.d = (p.start - p.state0) / s.T;
        // A coupled store's further terms are its state's shares, as its own current's is.
        for (int m = 0; m < x.termCount; ++m)
            c.terms[static_cast<size_t>(x.termsFrom + m)].c =
                facts.shares[static_cast<size_t>(p.sharesFrom + m)].share / s.T;
        p.damped = true;
    }
}

struct Triplets {
    std::vector<Eigen::Triplet<double>> t;
    void add(int row, int col, double v) {
        if (v != 0) t.emplace_back(row, col, v);
    }
};

// The sparse LU of the calling thread, kept between calls so that a run's
// every step reuses its ordering, its factors and its memory. It holds no
// state of any run: the ordering is redone whenever the matrix's pattern
// differs from the one it was made for, and the factors are redone for every
// matrix that is built (Solve does not build one whose factors are held), so
// interleaved circuits on one thread stay correct.
struct SparseSolver {
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
    std::vector<int> outer, inner;
    bool valid = false;

    bool SamePattern(const Eigen::SparseMatrix<double> &m) const {
        if (!valid || outer.size() != static_cast<size_t>(m.outerSize() + 1) ||
            inner.size() != static_cast<size_t>(m.nonZeros()))
            return false;
        return std::equal(outer.begin(), outer.end(), m.outerIndexPtr()) &&
               std::equal(inner.begin(), inner.end(), m.innerIndexPtr());
    }
    void Remember(const Eigen::SparseMatrix<double> &m) {
        outer.assign(m.outerIndexPtr(), m.outerIndexPtr() + m.outerSize() + 1);
        inner.assign(m.innerIndexPtr(), m.innerIndexPtr() + m.nonZeros());
        valid = true;
    }
    void Forget() { valid = false; }
};

// What of a branch goes into the matrix: with l and the unknowns' count these
// decide every entry, so equal records mean an equal matrix.
struct MatrixTerms {
    int from, to, ctrl, vctrl;
    double a, r, c, g;
    bool operator==(const MatrixTerms &) const = default;
    static MatrixTerms Of(const Branch &x) { return {x.from, x.to, x.ctrl, x.vctrl, x.a, x.r, x.c, x.g}; }
};

// Buffers of the calling thread that every call refills from scratch; only
// their memory outlives a call.
struct Workspace {
    Circuit circuit;
    std::vector<char> controls;
    Triplets m;
    Eigen::VectorXd rhs, sol, residual, refine;
    Eigen::SparseMatrix<double> sparse;
    // The branch terms of the matrix in `sparse` whose sparse factors are
    // held, and its largest entry; factoredN -1: none held.
    std::vector<MatrixTerms> factoredTerms;
    int factoredN = -1, factoredL = -1;
    double factoredMax = 0;
    std::vector<double> v, i;
    std::u16string scratch;
    BatchSpace batch;
    SparseSolver solver;
    StepFacts facts;
    // A conductance from every node to the ground, for gmin stepping at the
    // operating point; 0 in every transient solve.
    double diagGmin = 0;
    // The linear path's state at the start of its screen step.
    std::vector<double> savedPar, savedPar2, savedWork;
};

// The thread's own copy, made (and at thread exit destroyed) by the C++
// runtime; the plain pointer to it is what each call reads, one TLS lookup
// where the object itself costs two (its guard and its address).
[[gnu::noinline]] Workspace &MakeThreadWorkspace() {
    thread_local Workspace w;
    return w;
}

thread_local Workspace *threadWorkspace = nullptr;

inline Workspace &ThreadWorkspace() {
    Workspace *w = threadWorkspace;
    if (w == nullptr) [[unlikely]]
        threadWorkspace = w = &MakeThreadWorkspace();
    return *w;
}

void RememberFactored(Workspace &w, const Circuit &c, int n) {
    w.factoredTerms.resize(c.br.size());
    for (size_t k = 0; k < c.br.size(); ++k) w.factoredTerms[k] = MatrixTerms::Of(c.br[k]);
    w.factoredN = n;
    w.factoredL = c.l;
}

// The ratio test takes a pivot far below the largest for zero, but a chain
// of gain stages makes such pivots honestly: each stage's transconductance
// over its load's conductance multiplies into the last pivot, and nothing
// cancels. A pivot is zero only where the subtractions that made it
// cancelled to rounding: |u_kk| within a few n eps of the sum of the terms'
// magnitudes, |(PAQ)_kk| + sum over j < k of |l_kj| |u_jk| (the bound of
// the LU's backward error), as the sparse LU beyond kDenseLimit fails only
// on a pivot that is zero. Only the pivots the ratio test refused are judged.
bool PivotCancelled(const Eigen::FullPivLU<Eigen::MatrixXd> &lu, const Eigen::MatrixXd &matrix) {
    const Eigen::MatrixXd &f = lu.matrixLU();
    const Eigen::Index n = f.rows();
    if (lu.nonzeroPivots() < n) return true;
    const Eigen::MatrixXd permuted = lu.permutationP() * matrix * lu.permutationQ();
    const double refused = lu.threshold() * std::fabs(lu.maxPivot());
    const double rounding = 64.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon();
    for (Eigen::Index k = 0; k < n; ++k) {
        const double pivot = std::fabs(f(k, k));
        if (pivot > refused) continue;
        double terms = std::fabs(permuted(k, k));
        for (Eigen::Index j = 0; j < k; ++j) terms += std::fabs(f(k, j)) * std::fabs(f(j, k));
        if (!(pivot > rounding * terms)) return true;
    }
    return false;
}

// Solves with the sparse LU's factors, and one step of iterative
// refinement. Partial pivoting loses digits where rows differ by many
// decades (a 1 uOhm resistor, a gain of 1e6, a node at tens of kilovolts in
// a macromodel's gain chain): the solution then wanders by a part in 1e8
// between Newton's iterates, and a capacitor on such a node turns that into
// amperes at C/T, which never settle. The residual's correction restores
// the digits.
constexpr int kRefinements = 1;  // one brings the macromodel above within SPICE's tolerances

bool SolveSparse(Workspace &w, const Eigen::SparseMatrix<double> &sparse) {
    w.sol = w.solver.lu.solve(w.rhs);
    if (w.solver.lu.info() != Eigen::Success) return false;
    for (int step = 0; step < kRefinements; ++step) {
        w.refine.noalias() = sparse * w.sol;
        w.refine = w.rhs - w.refine;
        w.sol += w.solver.lu.solve(w.refine);
        if (w.solver.lu.info() != Eigen::Success) return false;
    }
    return true;
}

// Solves sparse * sol = rhs for the matrix just built in w.sparse.
bool Factorise(Workspace &w, int n) {
    Eigen::SparseMatrix<double> &sparse = w.sparse;
    if (n <= kDenseLimit) {
        const Eigen::MatrixXd dense(sparse);
        Eigen::FullPivLU<Eigen::MatrixXd> lu(dense);
        lu.setThreshold(1e-20);
        if (lu.isInvertible()) {
            w.sol = lu.solve(w.rhs);
            return true;
        }
        // Node rows carry conductances, branch rows coefficients near 1: a
        // large C/T or 1/R puts the pivots so far apart that the ratio test
        // takes a sound circuit for a singular one. Judged again on rows
        // scaled to their largest entry, where only a true dependency fails.
        const Eigen::VectorXd rows = dense.rowwise().lpNorm<Eigen::Infinity>();
        if (!(rows.array() > 0).all()) return false;
        const Eigen::VectorXd inverse = rows.cwiseInverse();
        const Eigen::MatrixXd scaled = inverse.asDiagonal() * dense;
        lu.compute(scaled);
        if (!lu.isInvertible()) {
            if (PivotCancelled(lu, scaled)) return false;
            lu.setThreshold(0.0);  // every pivot is a true one: solve with all of them
        }
        w.sol = lu.solve(inverse.asDiagonal() * w.rhs);
        return true;
    }
    SparseSolver &solver = w.solver;
    sparse.makeCompressed();
    if (!solver.SamePattern(sparse)) {
        solver.lu.analyzePattern(sparse);
        solver.Remember(sparse);
    }
    solver.lu.factorize(sparse);
    if (solver.lu.info() != Eigen::Success) {
        solver.Forget();
        return false;
    }
    return SolveSparse(w, sparse);
}

// Solves the linearised equations; fills v and i of every branch.
bool Solve(Workspace &w, Circuit &c, std::vector<double> &v, std::vector<double> &i) {
    std::vector<char> &controls = w.controls;
    const bool controlling = c.controlled || !c.terms.empty();
    if (controlling) {
        controls.assign(static_cast<size_t>(c.b), 0);
        for (const Branch &x : c.br)
            if (x.ctrl >= 0) controls[static_cast<size_t>(x.ctrl)] = 1;
        for (const Term &term : c.terms)
            if (term.ctrl >= 0) controls[static_cast<size_t>(term.ctrl)] = 1;
    }
    // Numbers the unknowns and, in the same pass, compares each branch's
    // terms with those of the matrix whose factors are held.
    // The held factors are never those of a circuit with further terms (see RememberFactored).
    bool factored = w.factoredN >= 0 && w.factoredL == c.l && w.factoredTerms.size() == c.br.size() && c.terms.empty();
    int n = c.l;
    for (int k = 0; k < c.b; ++k) {
        Branch &x = c.br[static_cast<size_t>(k)];
        const bool eliminated =
            x.r != 0 && x.c == 0 && x.termCount == 0 && !(controlling && controls[static_cast<size_t>(k)]);
        x.unknown = eliminated ? -1 : n++;
        factored = factored && MatrixTerms::Of(x) == w.factoredTerms[static_cast<size_t>(k)];
    }
    factored = factored && n > kDenseLimit && n == w.factoredN && w.diagGmin == 0;
    if (n == 0) {
        // No node but the ground: every voltage, a controlling one too, is 0.
        v.assign(static_cast<size_t>(c.b), 0.0);
        i.assign(static_cast<size_t>(c.b), 0.0);
        for (int k = 0; k < c.b; ++k) {
            const Branch &x = c.br[static_cast<size_t>(k)];
            i[static_cast<size_t>(k)] = x.d / x.r;
        }
        return true;
    }

    // Node n lives in unknown n - 1; the ground has none. The right-hand
    // side is summed in the same order whether or not the matrix is built.
    Eigen::VectorXd &rhs = w.rhs;
    rhs.setZero(n);
    Eigen::VectorXd &sol = w.sol;
    const Eigen::SparseMatrix<double> &sparse = w.sparse;
    if (factored) {
        // The very matrix whose factors are held (a linear circuit at a
        // fixed step): only the right-hand side is new.
        for (const Branch &x : c.br) {
            if (x.unknown >= 0) {
                rhs[x.unknown] += x.d;
                continue;
            }
            // As below with s = +1 and -1: the same roundings.
            const double current = x.d / x.r;
            if (x.from > 0) rhs[x.from - 1] -= current;
            if (x.to > 0) rhs[x.to - 1] += current;
        }
        if (!SolveSparse(w, sparse)) return false;
    } else {
        Triplets &m = w.m;
        m.t.clear();
        auto voltageTerms = [&](int row, const Branch &x, double scale) {
            if (x.from > 0) m.add(row, x.from - 1, scale);
            if (x.to > 0) m.add(row, x.to - 1, -scale);
        };
        for (const Branch &x : c.br) {
            const Branch *sensed = x.vctrl >= 0 ? &c.br[static_cast<size_t>(x.vctrl)] : nullptr;
            // The current leaves node `from` and enters node `to`.
            for (int side = 0; side < 2; ++side) {
                const int node = side == 0 ? x.from : x.to;
                if (node == 0) continue;
                const double s = side == 0 ? 1.0 : -1.0;
                if (x.unknown >= 0) {
                    m.add(node - 1, x.unknown, s);
                } else {
                    voltageTerms(node - 1, x, -s * x.a / x.r);
                    if (sensed != nullptr) voltageTerms(node - 1, *sensed, -s * x.g / x.r);
                    rhs[node - 1] -= s * x.d / x.r;
                }
            }
            if (x.unknown >= 0) {
                voltageTerms(x.unknown, x, x.a);
                m.add(x.unknown, x.unknown, x.r);
                if (x.ctrl >= 0) m.add(x.unknown, c.br[static_cast<size_t>(x.ctrl)].unknown, x.c);
                for (int t = x.termsFrom; t < x.termsFrom + x.termCount; ++t) {
                    const Term &term = c.terms[static_cast<size_t>(t)];
                    if (term.ctrl >= 0) m.add(x.unknown, c.br[static_cast<size_t>(term.ctrl)].unknown, term.c);
                    if (term.vctrl >= 0) voltageTerms(x.unknown, c.br[static_cast<size_t>(term.vctrl)], term.g);
                }
                if (sensed != nullptr) voltageTerms(x.unknown, *sensed, x.g);
                rhs[x.unknown] += x.d;
            }
        }
        if (w.diagGmin != 0)
            for (int node = 0; node < c.l; ++node) m.add(node, node, w.diagGmin);
        w.factoredN = -1;
        w.sparse.resize(n, n);
        w.sparse.setFromTriplets(m.t.begin(), m.t.end());
        if (!Factorise(w, n)) return false;
        w.factoredMax = sparse.coeffs().cwiseAbs().maxCoeff();
        if (n > kDenseLimit && w.diagGmin == 0 && c.terms.empty()) RememberFactored(w, c, n);
    }
    if (!sol.allFinite()) return false;
    // A numerically singular matrix that slipped through shows in the residual.
    w.residual.noalias() = sparse * sol;
    w.residual -= rhs;
    const double residual = w.residual.lpNorm<Eigen::Infinity>();
    const double scale = w.factoredMax * sol.lpNorm<Eigen::Infinity>() + rhs.lpNorm<Eigen::Infinity>();
    if (!(residual <= 1e-6 * scale)) return false;

    // Every entry is written below.
    v.resize(static_cast<size_t>(c.b));
    i.resize(static_cast<size_t>(c.b));
    auto voltage = [&](const Branch &x) {
        const double e0 = x.from > 0 ? sol[x.from - 1] : 0.0;
        const double e1 = x.to > 0 ? sol[x.to - 1] : 0.0;
        return e0 - e1;
    };
    for (int k = 0; k < c.b; ++k) {
        const Branch &x = c.br[static_cast<size_t>(k)];
        const double vk = voltage(x);
        v[static_cast<size_t>(k)] = vk;
        if (x.unknown >= 0) {
            i[static_cast<size_t>(k)] = sol[x.unknown];
        } else {
            const double sensed = x.vctrl >= 0 ? x.g * voltage(c.br[static_cast<size_t>(x.vctrl)]) : 0.0;
            i[static_cast<size_t>(k)] = (x.d - x.a * vk - sensed) / x.r;
        }
    }
    return true;
}

bool Close(double now, double before, double rel, double abs) {
    return std::fabs(now - before) <= rel * std::max(std::fabs(now), std::fabs(before)) + abs;
}

// The stop flag is set by another thread while a call runs.
bool StopRequested(const TBlockPar *blk) {
    return blk->Termine != nullptr && __atomic_load_n(blk->Termine, __ATOMIC_ACQUIRE) != 0;
}

// WORLD_OP_ACCEPT on every branch, in the order of their solver indices as
// far as anything can tell (as Linearise batches them); false when a part
// fails, the batched branches after it given back their entries of Vj, Par
// and Par2. A part that said its accept is the plain one stores nothing and
// says nothing, and is not called.
bool AcceptAll(Circuit &c, BatchSpace &space, std::u16string &scratch, const PartCall &call) {
    ScratchFor(scratch);
    for (Circuit::Group &g : c.groups) g.next = 0;
    TBlockPar *blk = call.blk;
    const PTRc pr = *blk->PR;
    auto par2Of = [&](int k) { return world::At(blk->Par2, pr[c.br[static_cast<size_t>(k)].i].AffiCompo); };
    for (int k0 = 0; k0 < c.b; k0 += kBatchWindow) {
        const int k1 = std::min(c.b, k0 + kBatchWindow);
        if (!c.groups.empty())
            RunBatches(c, space, call, WORLD_OP_ACCEPT, k0, k1, [&](BatchSpace::Slot &slot, int k) {
                const double *work = world::At(blk->Vj, k), *par = world::At(blk->Par, k), *par2 = par2Of(k);
                slot.work = work != nullptr ? *work : 0.0;
                slot.par = par != nullptr ? *par : 0.0;
                slot.par2 = par2 != nullptr ? *par2 : 0.0;
            });
        for (int k = k0; k < k1; ++k) {
            const Branch &x = c.br[static_cast<size_t>(k)];
            const bool batched = c.group[static_cast<size_t>(k)] >= 0;
            const BatchSpace::Answer answer = batched ? space.slots[k - k0].answer : BatchSpace::Answer::PerInstance;
            bool done = answer == BatchSpace::Answer::Answered;
            if (answer == BatchSpace::Answer::PerInstance) {
                if ((x.plain & WORLD_PLAIN_ACCEPT) != 0) continue;
                double iq;
                int16_t ok;
                scratch[0] = 0;
                done = call(x.calc, x.i, k, WORLD_OP_ACCEPT, iq, ok, scratch.data(), kScratchUnits, nullptr) != 0;
            }
            if (!done) {
                for (int j = k + 1; j < k1; ++j) {
                    const BatchSpace::Slot &slot = space.slots[j - k0];
                    if (c.group[static_cast<size_t>(j)] < 0 || slot.answer == BatchSpace::Answer::PerInstance)
                        continue;
                    if (double *work = world::At(blk->Vj, j)) *work = slot.work;
                    if (double *par = world::At(blk->Par, j)) *par = slot.par;
                    if (double *par2 = par2Of(j)) *par2 = slot.par2;
                }
                return false;
            }
        }
    }
    return true;
}

// Copies each non-empty ";"-ended part of the 0-terminated text `from` to
// `to`, with its ";", while whole parts fit in `room` units; returns the
// units written. `to` may be `from` itself: no unit is written before it
// has been read.
int32_t WholeParts(const char16_t *from, char16_t *to, int32_t room) {
    int32_t out = 0;
    for (const char16_t *p = from;;) {
        const char16_t *start = p;
        while (*p != 0 && *p != u';') ++p;
        const bool last = *p == 0;
        const auto length = static_cast<int32_t>(p - start);
        if (length > 0) {
            if (int64_t{out} + length + 1 > room) break;
            std::memmove(to + out, start, static_cast<size_t>(length) * sizeof(char16_t));
            out += length;
            to[out++] = u';';
        }
        if (last) break;
        ++p;
    }
    return out;
}

// Appends the part's messages in `from` (at most kScratchUnits units) to the
// caller's text.
void AppendMessages(char16_t *from, char16_t *to, int32_t capacity) {
    if (to == nullptr || capacity <= 0) return;
    int32_t used = 0;
    while (used < capacity - 1 && to[used] != 0) ++used;
    to[used] = 0;
    from[kScratchUnits - 1] = 0;
    if (from[0] == 0) return;
    used += WholeParts(from, to + used, capacity - 1 - used);
    to[used] = 0;
}

// The component of the branch of solver index k, -1 when there is none.
int32_t ComponentOf(const TBlockPar &blk, int k) {
    if (k < 0 || blk.PR == nullptr) return -1;
    const PTRc pr = *blk.PR;
    const int64_t branches =
        std::min<int64_t>({int64_t{blk.JNbrComposant} + 1, world::Count(pr), world::Count(blk.Gest)});
    for (int64_t i = 0; i < branches; ++i)
        if (!blk.Gest[i].ZeroPot && pr[i].Indice == k) return pr[i].AffiCompo;
    return -1;
}

// Run parameter 3 rounded up, as the engine counts its iterations; 0 when
// the vector does not hold it.
int64_t Iterations(const TBlockPar &blk) {
    if (blk.Parms == nullptr || world::Count(*blk.Parms) <= KAN_PARAM_ITERATIONS) return 0;
    const double x = std::ceil((*blk.Parms)[KAN_PARAM_ITERATIONS]);
    return std::isfinite(x) ? static_cast<int64_t>(std::clamp(x, 0.0, 2147483647.0)) : 0;
}

// The host's word on a refused attempt (refusal.h); the error control's
// judgements come with their own reason.
void Report(const TBlockPar &blk, const SubStep &s, const torvanel::Control &control, const torvanel::Limit &why,
            bool judged, int32_t limit = 0) {
    WorldRefusal r{};
    r.kind = why.kind;
    r.component = ComponentOf(blk, why.k);
    r.iB = s.iB;
    r.early = why.early ? 1 : 0;
    // The run's first sub-step starts at 0, whatever the subtraction leaves.
    r.start = std::fabs(s.Start()) <= world::TimeMargin(s.T, s.end) ? 0.0 : s.Start();
    r.step = s.T;
    r.asked = why.asked;
    r.limit = limit;
    torvanel::RecordRefusal(blk.Pa, r, control.ScreenStart(), judged);
}

// The branch whose iteration moved furthest beyond its tolerance, a limited
// one first: the part that kept Newton from converging.
struct Unsettled {
    int k = -1;
    double most = 0;
    bool limited = false;
    void Take(int branch, int16_t kind, double v, double vBefore, double i, double iBefore, double rel,
              const torvanel::Tolerances &tol) {
        if (limited) return;
        const double dv = std::fabs(v - vBefore) / (rel * std::fmax(std::fabs(v), std::fabs(vBefore)) + tol.vntol);
        const double di = std::fabs(i - iBefore) / (rel * std::fmax(std::fabs(i), std::fabs(iBefore)) + tol.abstol);
        limited = kind == WORLD_LIN_LIMITED;
        if (limited || std::fmax(dv, di) > most) {
            most = std::fmax(dv, di);
            k = branch;
        }
    }
};

// The latest "not converged" of Newton on this thread that the error control
// gave, which no further iteration of its sub-step can change (NewtonFinal).
struct FinalAnswer {
    const TBlockPar *block = nullptr;
    SubStep step{};
};
thread_local FinalAnswer finalAnswer;

uint8_t Final(const TBlockPar *blk, const SubStep &step) {
    finalAnswer = {blk, step};
    return 1;
}

uint8_t Reject(torvanel::Control &control, const TBlockPar *blk, const SubStep &step) {
    control.MarkRejected(step);
    Report(*blk, step, control, control.Why(), true);
    return Final(blk, step);
}

// ---- The DC operating point (WORLD_PARAM_OPERATING_POINT) ----
//
// SPICE starts a transient without `uic` from the DC solution at t = 0. The
// instrument starts every run from a zero state, so the run's first sub-step
// solves it here, with the parts' own rows: a branch that says its state is
// a charge is opened (i = 0), one whose state is a flux is shorted (v = 0),
// every other row is the part's at t = 0. What the transient needs of it is
// each charge's and flux's value there, which the first sub-step's backward
// Euler row starts from instead of the initial condition (StartFromOperatingPoint).

constexpr int kPlainIterations = 100;  // SPICE's ITL1
constexpr int kStepIterations = 50;    // ngspice's iterations per gmin or source step
constexpr double kGminFirst = 1e-2;    // ngspice's first diagonal gmin
constexpr double kGminLast = 1e-12;    // the gmin the diode carries anyway
constexpr double kGminFactor = 10;
constexpr double kSourceFirstRaise = 1e-3;
// Steps that converge slowly shrink the next one without end; past this
// many the stepping gives up, so that a run never hangs at its start.
constexpr int kMostSteps = 1000;

bool OperatingPointAsked(const TBlockPar &blk) {
    return blk.Parms != nullptr && world::Count(*blk.Parms) > WORLD_PARAM_OPERATING_POINT &&
           (*blk.Parms)[WORLD_PARAM_OPERATING_POINT] == 1.0;
}

// Newton on the DC equations of one circuit, from the iterate in the block's
// Vm and Am (and the parts' iteration memory in Vj).
class DcNewton {
public:
    enum class Result { Converged, NotConverged, Singular, Failed };

    DcNewton(Workspace &w, TBlockPar *blk, const SubStep &firstStep)
        : w_(w), c_(w.circuit), blk_(blk), call_(blk, SubStep{0.0, firstStep.T, firstStep.iB}),
          tol_(torvanel::Tolerances::Of(*blk)),
          rel_(std::isfinite(blk->VPci) && blk->VPci > 0 ? blk->VPci : kDefaultRelTolerance) {}
    ~DcNewton() { w_.diagGmin = 0; }
    DcNewton(const DcNewton &) = delete;
    DcNewton &operator=(const DcNewton &) = delete;

    // At most `most` iterations with a conductance gmin from every node to
    // the ground and the sources scaled by `share`; iterations() tells how
    // many the last call took.
    Result Run(double gmin, double share, int most) {
        w_.diagGmin = gmin;
        iterations_ = 0;
        for (int it = 1; it <= most; ++it) {
            iterations_ = it;
            if (StopRequested(blk_)) return Result::Failed;
            if (!Linearise(c_, w_.batch, w_.scratch, call_, w_.facts)) {
                failedPart_ = c_.failed;
                return Result::Failed;
            }
            OpenAndShort();
            bool linear = true, converged = true;
            for (Branch &x : c_.br) {
                if (x.kind != WORLD_LIN_LINEAR) linear = false;
                if (x.kind == WORLD_LIN_LIMITED) converged = false;
                // A linear row's right-hand side is its independent source.
                else if (x.kind == WORLD_LIN_LINEAR) x.d *= share;
            }
            if (!Solve(w_, c_, w_.v, w_.i)) return Result::Singular;
            for (int k = 0; k < c_.b; ++k) {
                const double v = w_.v[static_cast<size_t>(k)], i = w_.i[static_cast<size_t>(k)];
                if (!Close(v, blk_->Vm[k], rel_, tol_.vntol) || !Close(i, blk_->Am[k], rel_, tol_.abstol))
                    converged = false;
                blk_->Vm[k] = v;
                blk_->Am[k] = i;
            }
            if (linear || converged) return Result::Converged;
        }
        return Result::NotConverged;
    }
    int iterations() const { return iterations_; }
    // The solver index of a part that could not be evaluated; -1: none.
    int failedPart() const { return failedPart_; }

    // The iterate, to go back to after a failed step.
    void Save() {
        Save(savedV_, blk_->Vm);
        Save(savedI_, blk_->Am);
        Save(savedWork_, blk_->Vj);
    }
    void Restore() {
        std::copy(savedV_.begin(), savedV_.end(), blk_->Vm);
        std::copy(savedI_.begin(), savedI_.end(), blk_->Am);
        std::copy(savedWork_.begin(), savedWork_.end(), blk_->Vj);
    }
    void Zero() {
        std::fill(blk_->Vm, blk_->Vm + c_.b, 0.0);
        std::fill(blk_->Am, blk_->Am + c_.b, 0.0);
        std::fill(blk_->Vj, blk_->Vj + c_.b, 0.0);
    }

    // The solution the iterate holds, and each store's value there.
    void Keep(torvanel::OperatingPoint &op) const {
        op.v.assign(blk_->Vm, blk_->Vm + c_.b);
        op.i.assign(blk_->Am, blk_->Am + c_.b);
        op.state.assign(static_cast<size_t>(c_.b), 0.0);
        for (const torvanel::PartFacts &p : w_.facts.parts)
            if (p.state == WORLD_STATE_CHARGE || p.state == WORLD_STATE_FLUX)
                op.state[static_cast<size_t>(p.k)] =
                    p.stateV * op.v[static_cast<size_t>(p.k)] + p.stateI * op.i[static_cast<size_t>(p.k)] + p.state0;
    }

private:
    void Save(std::vector<double> &to, const double *from) const { to.assign(from, from + c_.b); }

    // At DC a charge does not move (no current) and a flux does not either (no voltage).
    void OpenAndShort() {
        for (const torvanel::PartFacts &p : w_.facts.parts) {
            if (p.state != WORLD_STATE_CHARGE && p.state != WORLD_STATE_FLUX) continue;
            Branch &x = c_.br[static_cast<size_t>(p.k)];
            const bool charge = p.state == WORLD_STATE_CHARGE;
            x.a = charge ? 0.0 : 1.0;
            x.r = charge ? 1.0 : 0.0;
            x.c = x.g = x.d = 0;
            x.ctrl = x.vctrl = -1;
            x.kind = WORLD_LIN_LINEAR;
        }
    }

    Workspace &w_;
    Circuit &c_;
    TBlockPar *blk_;
    PartCall call_;
    torvanel::Tolerances tol_;
    double rel_;
    int iterations_ = 0;
    int failedPart_ = -1;
    std::vector<double> savedV_, savedI_, savedWork_;
};

// ngspice's dynamic gmin stepping at a share of the sources, from the
// iterate: a conductance from every node to the ground, 1e-3 S first (a
// tenth of 1e-2 S), cut by an adaptive factor at each converged step; after
// a failed one the factor's fourth root, from the last converged gmin (or
// 1e-2 S); then the plain equations. False with the gmin at which it gave up.
bool GminStepping(DcNewton &dc, double share, double &failedAt, bool &singular) {
    double factor = kGminFactor, good = kGminFirst, gmin = kGminFirst / kGminFactor;
    dc.Save();
    for (int steps = 1;; ++steps) {
        if (steps > kMostSteps) {
            failedAt = gmin;
            singular = false;
            return false;
        }
        const DcNewton::Result r = dc.Run(gmin, share, kStepIterations);
        if (r == DcNewton::Result::Failed) {
            failedAt = gmin;
            singular = false;
            return false;
        }
        if (r == DcNewton::Result::Converged) {
            if (gmin <= kGminLast) break;
            good = gmin;
            dc.Save();
            if (dc.iterations() <= kStepIterations / 4) factor = std::fmin(factor * std::sqrt(factor), kGminFactor);
            else if (dc.iterations() > 3 * kStepIterations / 4) factor = std::sqrt(factor);
            gmin = gmin < factor * kGminLast ? kGminLast : gmin / factor;
            if (gmin < kGminLast) gmin = kGminLast;
        } else {
            if (factor < 1.00005) {
                failedAt = gmin;
                singular = r == DcNewton::Result::Singular;
                return false;
            }
            factor = std::sqrt(std::sqrt(factor));
            gmin = good / factor;
            dc.Restore();
        }
    }
    const DcNewton::Result r = dc.Run(0.0, share, kStepIterations);
    if (r == DcNewton::Result::Converged) return true;
    failedAt = 0;
    singular = r == DcNewton::Result::Singular;
    return false;
}

// ngspice's source stepping (gillespie_src): the sources from 0 to their
// full value, in steps that grow while Newton converges quickly and shrink
// when it does not; the first point, all sources at 0, by gmin stepping
// if need be. False with the share reached.
bool SourceStepping(DcNewton &dc, double &reached, bool &singular) {
    reached = 0;
    dc.Zero();
    DcNewton::Result r = dc.Run(0.0, 0.0, kStepIterations);
    if (r == DcNewton::Result::Failed) return false;
    if (r != DcNewton::Result::Converged) {
        double gmin = 0;
        dc.Zero();
        if (!GminStepping(dc, 0.0, gmin, singular)) return false;
    }
    double raise = kSourceFirstRaise;
    dc.Save();
    for (int steps = 1; reached < 1; ++steps) {
        if (steps > kMostSteps) return false;
        const double share = std::fmin(1.0, reached + raise);
        r = dc.Run(0.0, share, kStepIterations);
        if (r == DcNewton::Result::Failed) return false;
        if (r == DcNewton::Result::Converged) {
            reached = share;
            dc.Save();
            if (dc.iterations() <= kStepIterations / 4) raise *= 1.5;
            else if (dc.iterations() > 3 * kStepIterations / 4) raise *= 0.5;
        } else {
            singular = r == DcNewton::Result::Singular;
            if (share - reached < 1e-8) return false;
            raise /= 10;
            dc.Restore();
        }
    }
    return true;
}

// Plain Newton from zero, then gmin stepping, then source stepping, as
// SPICE tries them; the block's Vm, Am and Vj are left at the solution.
void SolveOperatingPoint(Workspace &w, TBlockPar *blk, const SubStep &step, torvanel::OperatingPoint &op) {
    op = torvanel::OperatingPoint{};
    DcNewton dc(w, blk, step);
    dc.Zero();
    DcNewton::Result r = dc.Run(0.0, 1.0, kPlainIterations);
    bool found = r == DcNewton::Result::Converged;
    if (!found && r != DcNewton::Result::Failed) {
        dc.Zero();
        found = GminStepping(dc, 1.0, op.gminAt, op.singular);
        if (!found && !StopRequested(blk)) found = SourceStepping(dc, op.sourceAt, op.singular);
    }
    if (!found) {
        op.status = torvanel::OperatingPoint::Status::Failed;
        op.part = dc.failedPart();
        return;
    }
    dc.Keep(op);
    op.status = torvanel::OperatingPoint::Status::Solved;
}

// A charge or a flux that starts from its initial condition (its backward
// Euler sub-step, order 1) starts from its value at the operating point
// instead: its row, as the damping rebuilds it, with that start.
void StartFromOperatingPoint(Circuit &c, StepFacts &facts, const torvanel::OperatingPoint &op, const SubStep &s) {
    if (op.status != torvanel::OperatingPoint::Status::Solved) return;
    for (torvanel::PartFacts &p : facts.parts) {
        const auto k = static_cast<size_t>(p.k);
        if ((p.state != WORLD_STATE_CHARGE && p.state != WORLD_STATE_FLUX) || p.order != 1) continue;
        if (k >= op.state.size()) continue;
        Branch &x = c.br[k];
        const bool charge = p.state == WORLD_STATE_CHARGE;
        if (x.c != 0 || x.g != 0) {
            // A row with a control term (a transistor's B-E charge names its
            // B-C voltage) keeps the part's own coefficients; only where it
            // starts moves, from the part's start to the operating point's.
            x.d += (charge ? 1.0 : -1.0) * (op.state[k] - p.start) / s.T;
            p.start = op.state[k];
            p.startD = 0;
            continue;
        }
        p.start = op.state[k];
        p.startD = 0;
        x.a = p.stateV / s.T - (charge ? 0.0 : 1.0);
        x.r = p.stateI / s.T - (charge ? 1.0 : 0.0);
        x.d = (p.start - p.state0) / s.T;
    }
}

// At the run's first sub-step: solves the operating point when the run is
// new (its first attempt), or sets the iterate to it again for a retake of
// the first screen step, which the engine starts from a zero Vm. False when
// there is none to start from.
bool PrepareOperatingPoint(Workspace &w, TBlockPar *blk, const SubStep &step, torvanel::OperatingPoint &op) {
    if (step.iB <= 1 || op.status == torvanel::OperatingPoint::Status::None) {
        SolveOperatingPoint(w, blk, step, op);
    } else if (op.status == torvanel::OperatingPoint::Status::Solved && op.v.size() == w.circuit.br.size()) {
        std::copy(op.v.begin(), op.v.end(), blk->Vm);
        std::copy(op.i.begin(), op.i.end(), blk->Am);
    }
    return op.status == torvanel::OperatingPoint::Status::Solved;
}

// Why the run cannot start: both steps, gmin stepping's as the judged one.
void ReportOperatingPoint(const TBlockPar &blk, const SubStep &s, const torvanel::Control &control,
                          const torvanel::OperatingPoint &op) {
    if (op.part >= 0) {
        Report(blk, s, control, {WORLD_REFUSAL_PART, op.part, 0, false}, false);
        return;
    }
    const int32_t singular = op.singular ? 1 : 0;
    Report(blk, s, control, {WORLD_REFUSAL_GMIN_STEPPING, -1, op.gminAt, false}, true, singular);
    Report(blk, s, control, {WORLD_REFUSAL_SOURCE_STEPPING, -1, op.sourceAt, false}, false, singular);
}

uint8_t NewtonStep(TBlockPar *blk) {
    if (blk == nullptr || StopRequested(blk)) return 1;
    Workspace &w = ThreadWorkspace();
    torvanel::Control &control = torvanel::ControlOf(*blk);
    const SubStep step = SubStepOf(blk);
    // Judged once a sub-step; the rest of its iterations need no solving.
    if (blk->Ni > 1 && control.Rejected(step)) return Final(blk, step);
    // One more doubling must stay within run parameter 4 for a rejection to help.
    const bool judging = int64_t{step.iB} * 2 <= torvanel::MaxSubSteps(*blk);
    if (blk->Ni <= 1) {
        // The run starts: what an earlier run on the same components was refused is no word on this one.
        if (FirstSubStep(step) && step.iB <= 1) torvanel::ForgetRefusals(blk->Pa);
        control.Begin(step);
        if (judging && control.TooLongAtOnce(step)) return Reject(control, blk, step);
    }
    // A failure that no iteration mends is told once, at the attempt's last iteration.
    const int64_t iterations = Iterations(*blk);
    const bool lastIteration = blk->Ni >= iterations;
    Circuit &c = w.circuit;
    if (!Gather(blk, c, control.batches)) {
        if (lastIteration) Report(*blk, step, control, {WORLD_REFUSAL_PART, -1, 0, false}, false);
        return 1;
    }
    const bool fromOperatingPoint = FirstSubStep(step) && OperatingPointAsked(*blk);
    if (fromOperatingPoint && blk->Ni <= 1 && !PrepareOperatingPoint(w, blk, step, control.op)) {
        ReportOperatingPoint(*blk, step, control, control.op);
        control.MarkRejected(step);
        return Final(blk, step);
    }
    if (!Linearise(c, w.batch, w.scratch, PartCall(blk), w.facts)) {
        if (lastIteration) Report(*blk, step, control, {WORLD_REFUSAL_PART, c.failed, 0, false}, false);
        return 1;
    }
    if (fromOperatingPoint) StartFromOperatingPoint(c, w.facts, control.op, step);
    DampRinging(c, w.facts, control, step);
    if (blk->Ni <= 1 && judging && control.RefusesBeforeSolving(w.facts, step)) return Reject(control, blk, step);
    std::vector<double> &v = w.v, &i = w.i;
    if (!Solve(w, c, v, i)) {
        if (lastIteration) Report(*blk, step, control, {WORLD_REFUSAL_SINGULAR, -1, 0, false}, false);
        return 1;
    }
    const torvanel::Tolerances tol = torvanel::Tolerances::Of(*blk);
    const double rel = std::isfinite(blk->VPci) && blk->VPci > 0 ? blk->VPci : kDefaultRelTolerance;
    bool linear = true, converged = true;
    Unsettled unsettled;
    for (int k = 0; k < c.b; ++k) {
        const Branch &x = c.br[static_cast<size_t>(k)];
        if (x.kind != WORLD_LIN_LINEAR) linear = false;
        if (x.kind == WORLD_LIN_LIMITED) converged = false;
        // A linear row that gives its current from voltages alone has settled
        // once they have: SPICE tests no resistor's or capacitor's current.
        const bool follows = x.kind == WORLD_LIN_LINEAR && x.r != 0 && x.c == 0 && x.termCount == 0;
        if (!Close(v[static_cast<size_t>(k)], blk->Vm[k], rel, tol.vntol) ||
            (!follows && !Close(i[static_cast<size_t>(k)], blk->Am[k], rel, tol.abstol)))
            converged = false;
        if (lastIteration)
            unsettled.Take(k, x.kind, v[static_cast<size_t>(k)], blk->Vm[k], i[static_cast<size_t>(k)], blk->Am[k],
                           rel, tol);
        blk->Vm[k] = v[static_cast<size_t>(k)];
        blk->Am[k] = i[static_cast<size_t>(k)];
    }
    // The solution of linear equations is exact at once.
    if (!linear && !converged) {
        if (lastIteration)
            Report(*blk, step, control, {WORLD_REFUSAL_NEWTON, unsettled.k, 0, false}, false,
                   static_cast<int32_t>(iterations));
        return 1;
    }
    if (!control.Judge(w.facts, step, v.data(), i.data(), tol, judging)) return Reject(control, blk, step);
    return 0;
}

// The part writes into a scratch of its own, whose messages are appended
// after; kept out of Evaluate so that the usual call carries no such buffer.
[[gnu::noinline]] uint8_t CallPartAside(TBlockPar *blk, TCalCompo calc, int32_t i, int k, uint16_t op,
                                        double &iq, int16_t &ok, char16_t *messages, int32_t capacity) {
    char16_t scratch[kScratchUnits];
    scratch[0] = 0;
    if (!PartCall(blk)(calc, i, k, op, iq, ok, scratch, kScratchUnits, nullptr)) return 0;
    AppendMessages(scratch, messages, capacity);
    return 1;
}

uint8_t Evaluate(TBlockPar *blk, uint16_t op, int32_t branch, TI *Ai, double *iq, int32_t index,
                 char16_t *messages, int32_t capacity, int16_t *ok) {
    if (blk == nullptr || iq == nullptr || ok == nullptr || blk->PR == nullptr) return 1;
    if (op != WORLD_OP_ACCEPT && op != WORLD_OP_REPORT) return 1;
    // Both indices first, so that every count below is compared with
    // numbers known to be >= 0 (b >= 1): a corrupt negative count fails.
    const int64_t b = int64_t{blk->j} + 1;
    if (index < 0 || index >= b || branch < 0 || branch > blk->JNbrComposant) return 1;
    const PTRc pr = *blk->PR;
    if (branch >= world::HeldCount(pr) || branch >= world::HeldCount(blk->Gest) ||
        b > world::HeldCount(blk->TAdr) || b > world::HeldCount(blk->Vm) || b > world::HeldCount(blk->Am))
        return 1;
    if (pr[branch].Indice != index || blk->Gest[branch].ZeroPot) return 1;
    const TCalCompo calc = blk->TAdr[index];
    if (calc == nullptr) return 1;
    // The engine's own current vector follows the solution, so that Ok 2
    // (TP[k] := Ai[k]) stores the current.
    if (Ai != nullptr && index < world::HeldCount(*Ai)) (*Ai)[index] = blk->Am[index];
    // A part that said this operation of its is the plain one is answered
    // here: what its module would answer, without the call.
    const Circuit &gathered = ThreadWorkspace().circuit;
    if (gathered.branches == blk->PR && gathered.nodes == blk->Gest && index < gathered.b) {
        const Branch &x = gathered.br[static_cast<size_t>(index)];
        const uint8_t plain = op == WORLD_OP_ACCEPT ? WORLD_PLAIN_ACCEPT : WORLD_PLAIN_REPORT;
        if ((x.plain & plain) != 0 && x.calc == calc && x.i == branch) {
            *iq = blk->Am[index];
            *ok = 4;
            return 0;
        }
    }
    double value;
    int16_t code;
    int32_t used = 0;
    if (messages != nullptr)
        while (used < capacity - 1 && messages[used] != 0) ++used;
    if (messages == nullptr || capacity - int64_t{used} < kScratchUnits) {
        if (!CallPartAside(blk, calc, branch, index, op, value, code, messages, capacity)) return 1;
    } else {
        // A whole scratch's room is left: the part writes where its messages
        // are to stay, and they are put into whole parts in place.
        char16_t *at = messages + used;
        const bool done = PartCall(blk)(calc, branch, index, op, value, code, at, kScratchUnits, nullptr) != 0;
        at[kScratchUnits - 1] = 0;
        if (!done || at[0] != 0) {
            // A failed part's text is dropped; what a part leaves behind its
            // messages is cleared, so the text reads as if appended.
            const int32_t kept = done ? WholeParts(at, at, capacity - 1 - used) : 0;
            std::fill(at + kept, at + kScratchUnits, u'\0');
        }
        if (!done) return 1;
    }
    *iq = value;
    *ok = code;
    return 0;
}

// FuncCompoPass: Evaluate on each active branch from `branch` on, each into
// its own empty region of the pass's text, storing in Par between two
// branches what the engine stores for the first one's Ok. The counts are
// checked once for the pass; a branch whose part said its operation is the
// plain one is answered as Evaluate answers it, and every other branch goes
// through Evaluate itself.
int32_t EvaluatePass(TBlockPar *blk, uint16_t op, int32_t branch, int32_t index, TI *Ai, KanPassAnswer *answers,
                     int32_t answerCount, char16_t *text, int32_t textCapacity, int32_t branchCapacity) {
    if (blk == nullptr || answers == nullptr || text == nullptr || branchCapacity <= 0 || branch < 0 || index < 0 ||
        blk->PR == nullptr || blk->Gest == nullptr)
        return 0;
    if (op != WORLD_OP_ACCEPT && op != WORLD_OP_REPORT) return 0;
    const PTRc pr = *blk->PR;
    const int64_t b = int64_t{blk->j} + 1;
    const int64_t branches =
        std::min<int64_t>({int64_t{blk->JNbrComposant} + 1, world::Count(pr), world::Count(blk->Gest)});
    const int64_t par = world::Count(blk->Par), vm = world::Count(blk->Vm);
    // The plain answers need the vectors Evaluate checks and the circuit the
    // thread gathered for this block.
    const Circuit &gathered = ThreadWorkspace().circuit;
    const bool plainAtHand = b >= 1 && b <= world::HeldCount(blk->TAdr) && b <= vm &&
                             b <= world::HeldCount(blk->Am) && gathered.branches == blk->PR &&
                             gathered.nodes == blk->Gest && b <= gathered.b;
    const uint8_t plain = op == WORLD_OP_ACCEPT ? WORLD_PLAIN_ACCEPT : WORLD_PLAIN_REPORT;
    TI ai = Ai != nullptr ? *Ai : nullptr;
    int64_t aiCount = world::Count(ai);
    // A branch's part writes its messages straight into its region where
    // the region holds a whole scratch, as Evaluate lets it.
    const bool direct = branchCapacity >= kScratchUnits;
    const PartCall call(blk);
    int32_t n = 0, k = index;
    int64_t used = 0;
    for (int64_t i = branch; i < branches && n < answerCount; ++i) {
        if (blk->Gest[i].ZeroPot) continue;
        if (int64_t{textCapacity} - used < branchCapacity) break;
        KanPassAnswer &answer = answers[n++];
        answer.textUnits = 0;
        answer.pad11 = 0;
        if (plainAtHand && k < b && pr[i].Indice == k) {
            const Branch &x = gathered.br[static_cast<size_t>(k)];
            const TCalCompo calc = blk->TAdr[k];
            if ((x.plain & plain) != 0 && calc != nullptr && x.calc == calc && x.i == i) {
                if (k < aiCount) ai[k] = blk->Am[k];
                answer.iq = blk->Am[k];
                answer.ok = 4;
                answer.failed = 0;
                ++k;
                continue;
            }
        }
        char16_t *at = text + used;
        double iq = 0;
        int16_t ok = 0;
        // As FuncCompo's wrapper: an error raised inside is a failure of the branch.
        try {
            if (plainAtHand && direct && at[0] == 0 && k < b && pr[i].Indice == k && blk->TAdr[k] != nullptr) {
                // What Evaluate does with a branch it does not answer itself,
                // into an empty buffer with a whole scratch's room, the
                // counts it checks having been checked for the pass.
                if (k < aiCount) ai[k] = blk->Am[k];
                double value;
                int16_t code;
                const bool done =
                    call(blk->TAdr[k], static_cast<int32_t>(i), k, op, value, code, at, kScratchUnits, nullptr) != 0;
                at[kScratchUnits - 1] = 0;
                if (!done || at[0] != 0) {
                    const int32_t kept = done ? WholeParts(at, at, branchCapacity - 1) : 0;
                    std::fill(at + kept, at + kScratchUnits, u'\0');
                }
                answer.failed = done ? 0 : 1;
                if (done) {
                    iq = value;
                    ok = code;
                }
            } else {
                answer.failed = Evaluate(blk, op, static_cast<int32_t>(i), Ai, &iq, k, at, branchCapacity, &ok);
            }
        } catch (...) {
            answer.failed = 1;
        }
        answer.iq = iq;
        answer.ok = ok;
        if (at[0] != 0) {
            int32_t units = 1;
            while (units < branchCapacity && at[units - 1] != 0) ++units;
            answer.textUnits = units;
            used += units;
        }
        if (answer.failed != 0 || ok < 1 || ok > 4) break;
        ai = Ai != nullptr ? *Ai : nullptr;
        aiCount = world::Count(ai);
        if (ok == 2 && k < aiCount && k < par) blk->Par[k] = ai[k];
        if (ok == 3 && k < par && k < vm) blk->Par[k] = blk->Vm[k];
        ++k;
    }
    return n;
}

// Copies the first n entries of a vector of the block (n within its count).
void Save(std::vector<double> &to, const double *from, int64_t n) { to.assign(from, from + n); }
void Restore(double *to, const std::vector<double> &from) { std::copy(from.begin(), from.end(), to); }

// The linear path solves a whole screen step (the block's T and iB) in one
// call: it cuts it into as many equal sub-steps as the error control asks,
// doubling their number as the Newton path does, and stores each accepted
// sub-step's state itself.
int32_t LinearStep(TBlockPar *blk) {
    if (blk == nullptr) return 3;
    Workspace &w = ThreadWorkspace();
    Circuit &c = w.circuit;
    torvanel::Control &control = torvanel::ControlOf(*blk);
    if (!Gather(blk, c, control.batches)) return 3;
    const torvanel::Tolerances tol = torvanel::Tolerances::Of(*blk);
    const int64_t most = torvanel::MaxSubSteps(*blk);
    const SubStep screen = SubStepOf(blk);
    const double length = screen.T * screen.iB, end = screen.end;
    // What a retaken screen step starts from again.
    const int64_t components = world::Count(blk->Par2);
    Save(w.savedPar, blk->Par, c.b);
    Save(w.savedPar2, blk->Par2, components);
    Save(w.savedWork, blk->Vj, c.b);
    std::vector<double> &v = w.v, &i = w.i;
    int64_t n = std::max<int64_t>(screen.iB, 1);
    const SubStep firstStep{end - length + length / static_cast<double>(n), length / static_cast<double>(n),
                            static_cast<int32_t>(n)};
    control.BeginScreenStep(firstStep);
    // The run's first screen step: this path has no retake by the engine.
    const bool fromOperatingPoint = FirstSubStep(firstStep) && OperatingPointAsked(*blk);
    if (fromOperatingPoint) {
        SolveOperatingPoint(w, blk, firstStep, control.op);
        if (control.op.status != torvanel::OperatingPoint::Status::Solved) {
            ReportOperatingPoint(*blk, firstStep, control, control.op);
            return 2;
        }
    }
    for (;;) {
        const double T = length / static_cast<double>(n);
        const bool judging = 2 * n <= most;
        bool accepted = true;
        for (int64_t m = 1; m <= n && accepted; ++m) {
            // The last sub-step ends exactly at the screen step's end.
            const SubStep s{m == n ? end : end - length + static_cast<double>(m) * T, T, static_cast<int32_t>(n)};
            const PartCall call(blk, s);
            if (m == 1 && judging && control.TooLongAtOnce(s)) {
                accepted = false;
                break;
            }
            if (!Linearise(c, w.batch, w.scratch, call, w.facts)) return 4;
            for (const Branch &x : c.br)
                if (x.kind != WORLD_LIN_LINEAR) return 1;
            if (fromOperatingPoint) StartFromOperatingPoint(c, w.facts, control.op, s);
            DampRinging(c, w.facts, control, s);
            if (judging && control.RefusesBeforeSolving(w.facts, s)) {
                accepted = false;
                break;
            }
            if (!Solve(w, c, v, i)) return 2;
            if (!control.Judge(w.facts, s, v.data(), i.data(), tol, judging)) {
                accepted = false;
                break;
            }
            for (int k = 0; k < c.b; ++k) {
                blk->Vm[k] = v[static_cast<size_t>(k)];
                blk->Am[k] = i[static_cast<size_t>(k)];
            }
            // No FuncCompo pass follows on this path: the sub-step's state is stored here.
            if (!AcceptAll(c, w.batch, w.scratch, call)) return 4;
        }
        if (accepted) return 0;
        Restore(blk->Par, w.savedPar);
        Restore(blk->Par2, w.savedPar2);
        Restore(blk->Vj, w.savedWork);
        control.RetakeScreenStep();
        n *= 2;
    }
}

}  // namespace

extern "C" KANTELOR_API uint8_t Newton(TBlockPar *block) {
    finalAnswer = {};
    try {
        return NewtonStep(block);
    } catch (...) {
        return 1;
    }
}

extern "C" KANTELOR_API uint8_t NewtonFinal(const TBlockPar *block) {
    return block != nullptr && finalAnswer.block == block && finalAnswer.step == SubStepOf(block) ? 1 : 0;
}

extern "C" KANTELOR_API uint8_t FuncCompo(TBlockPar *block, uint16_t op, int32_t branch, TI *Ai,
                                          double *iq, int32_t index, uint8_t, char16_t *messages,
                                          int32_t capacity, int16_t *ok) {
    try {
        return Evaluate(block, op, branch, Ai, iq, index, messages, capacity, ok);
    } catch (...) {
        return 1;
    }
}

extern "C" KANTELOR_API int32_t FuncCompoPass(TBlockPar *block, uint16_t op, int32_t branch, int32_t index, TI *Ai,
                                              KanPassAnswer *answers, int32_t answerCount, char16_t *text,
                                              int32_t textCapacity, int32_t branchCapacity) {
    try {
        return EvaluatePass(block, op, branch, index, Ai, answers, answerCount, text, textCapacity, branchCapacity);
    } catch (...) {
        return 0;
    }
}

extern "C" KANTELOR_API int32_t CalCirLin(TBlockPar *block, int32_t, double) {
    try {
        return LinearStep(block);
    } catch (...) {
        return 3;
    }
}
