// What every reference component module shares: the InitParCompo stamp of
// one branch and the unpacking of CalCompo's arguments into a branch view.
#pragma once

#include "world.h"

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

// Stamps `init` into the branch at *branchIndex: serial + 1 into RangCompo,
// AffiCompo := index. False, with nothing written, when an argument is
// unusable, the branch index is outside the array or the serial would wrap.
bool StampBranch(uint16_t index, uint16_t *branchIndex, PPTr branches, uint16_t *serial,
                 const BranchInit &init);

// One branch as CalCompo sees it, for every operation.
struct BranchView {
    uint16_t op;
    const RComposant *branch;  // PR[i]
    PTRc branches;             // the whole PR, for controlling branches
    int32_t i;                 // index in PR
    int32_t k;                 // solver index
    double v;                  // branch voltage (iterate, or converged for ops 5 and 6)
    double cur;                // branch current
    double *work;              // Vi[k]: per-branch memory of the solver's iterations, may be null
    double *par;               // Par[k]
    double *par2;              // Par2[AffiCompo]
    double t;                  // end of the sub-step (Dxt)
    double T;                  // sub-step length
    int32_t iB;                // sub-steps per screen step
    bool first;                // the sub-step starts at time 0: initial conditions apply
};

// Row 0 of TY: a*v + r*i + c*i_ctrl = d.
struct Line {
    double a = 0, r = 0, c = 0, d = 0;
    int32_t ctrl = -1;                 // solver index of the controlling branch
    int16_t kind = WORLD_LIN_LINEAR;   // WORLD_LIN_*
};

struct PartOps {
    // WORLD_OP_LINEARISE; false = the branch cannot be evaluated.
    bool (*linearise)(const BranchView &, Line &);
    // WORLD_OP_ACCEPT: stores the state; returns the Ok for the engine
    // (null: nothing to store, Ok 4).
    int16_t (*accept)(const BranchView &);
};

// The whole CalCompo for a part described by ops. Returns True on success.
uint8_t RunCalCompo(const PartOps &ops, uint16_t Op, PTRc *R, int32_t i, TI *Ai, TI *Vi, double *iq,
                    TI *Vm, int32_t i1, TI *Par, TI *Par2, double Dxt, double T, uint8_t Def,
                    TA *TY, int16_t *Ok, int32_t iB);

// Solver index of the branch that controls branch `view.i` (its LienCompo
// offset resolved), or -1 when there is none that is active.
int32_t ControllingIndex(const BranchView &view);

}  // namespace world

// The three entry points of a part, defined from its BranchInit builder and
// its PartOps.
#define WORLD_DEFINE_PART(buildInit, partOps)                                                      \
    extern "C" KANTELOR_API int32_t RInCompo(uint64_t, AComposant *component, PTabd, PPTp) {       \
        return component != nullptr ? 1 : 0;                                                       \
    }                                                                                              \
    extern "C" KANTELOR_API uint8_t InitParCompo(uint64_t, uint16_t index, uint16_t *branchIndex,  \
                                                 PPTa components, PPTr branches, PTabd,            \
                                                 uint16_t *serial, PPTp, uint16_t, PTPa, uint8_t) { \
        try {                                                                                      \
            const AComposant *c = world::ComponentAt(components, index);                           \
            world::BranchInit init;                                                                \
            if (c == nullptr || !buildInit(*c, init)) return 0;                                    \
            return world::StampBranch(index, branchIndex, branches, serial, init) ? 1 : 0;         \
        } catch (...) {                                                                            \
            return 0;                                                                              \
        }                                                                                          \
    }                                                                                              \
    extern "C" KANTELOR_API uint8_t CalCompo(uint16_t Op, PTAc *, PTRc *R, uint16_t, TabDll *,     \
                                             int32_t i, TI *Ai, TI *Vi, double *iq, TI *Vm,        \
                                             int32_t i1, TI *Par, TI *Par2, double Dxt, double,    \
                                             double T, uint8_t Def, char16_t *, int32_t, TA *TY,   \
                                             int16_t *Ok, PTPa *, int32_t iB) {                    \
        try {                                                                                      \
            return world::RunCalCompo(partOps, Op, R, i, Ai, Vi, iq, Vm, i1, Par, Par2, Dxt, T,    \
                                      Def, TY, Ok, iB);                                            \
        } catch (...) {                                                                            \
            return 0;                                                                              \
        }                                                                                          \
    }
