// SPDX-License-Identifier: GPL-3.0-or-later
// Inductor, trapezoidal companion model. State: Par[k] = current and
// Par2[component] = voltage at the end of the last accepted sub-step. The
// sub-step that starts at time 0 starts from the initial current and is
// taken by backward Euler. Its flux L i is what the error control judges.
//
// A coupled inductor (SPICE K) is one of a ring: cell 1 names the next
// inductor of its group, which the engine resolves into LienCompo, and cells
// 3 to 10 the coupling coefficient with the inductor 1 to 8 steps along.
// Its flux is L i + sum M_j i_j with M_j = k_j sqrt(L L_j), each mutual
// term a further current-control term of its row.
#include "part_kit.hpp"
#include "spice_value.hpp"

#include <cmath>

namespace {

constexpr int kMostPartners = WORLD_COUPLED_MOST - 1;

bool Build(const AComposant &c, world::BranchInit &init) {
    const auto ic = world::CellValue(c, WORLD_CELL_ARG0, 0.0);
    if (!ic) return false;
    init.donne[1] = *ic;
    bool coupled = false;
    for (int q = 0; q < kMostPartners; ++q) {
        const auto k = world::CellValue(c, WORLD_CELL_COUPLING + q, 0.0);
        if (!k || !(std::fabs(*k) <= 1.0)) return false;
        init.donne[2 + q] = *k;
        coupled = coupled || *k != 0;
    }
    const bool ring = c.ADonne[WORLD_CELL_REF][0] != 0;
    // Coefficients without a ring to find the partners by are refused.
    if (coupled && !ring) return false;
    if (ring) init.lien = KAN_LIEN_BY_NAME;
    return world::BuildRequiredValue(c, WORLD_ID_INDUCTOR, init);
}

// The mutual terms of a coupled inductor and their share of the flux at the
// sub-step's start; false when the ring is broken or a partner is not active.
bool Mutual(const world::BranchView &b, world::Line &line, double scale, bool initial, double &mutual) {
    const double l = b.branch->RDonne[0];
    int64_t at = b.i;
    for (int q = 0; q <= kMostPartners; ++q) {
        const int32_t lien = world::At(b.branches, at)->LienCompo;
        if (lien == 0 || lien == KAN_LIEN_BY_NAME) return false;
        at += lien;
        const RComposant *p = world::At(b.branches, at);
        if (p == nullptr || p->RComposant != WORLD_ID_INDUCTOR) return false;
        if (at == b.i) return true;
        if (q == kMostPartners) return false;
        const double k = b.branch->RDonne[2 + q];
        if (k == 0) continue;
        if (p->Indice < 0 || line.termCount >= WORLD_TY_TERM_ROWS) return false;
        const double m = k * std::sqrt(l * p->RDonne[0]);
        double start = p->RDonne[1];
        if (!initial) {
            const double *par = b.parAll != nullptr ? world::At(b.parAll, p->Indice) : nullptr;
            if (par == nullptr) return false;
            start = *par;
        }
        mutual += m * start;
        line.terms[line.termCount++] = {scale * m, m, p->Indice};
    }
    return false;
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    if (!(b.T > 0) || !std::isfinite(b.T)) return false;
    const double l = b.branch->RDonne[0];
    line.a = 1.0;
    line.state = WORLD_STATE_FLUX;
    line.stateI = l;
    const bool initial = world::StartsFromInitialCondition(b);
    // v = (flux - flux at the start) / T, or its trapezoidal mean with the
    // voltage at the start: the row's currents carry -1/T or -2/T of their flux share.
    const double scale = (initial ? -1.0 : -2.0) / b.T;
    const double own = initial ? b.branch->RDonne[1] : *b.par;
    double mutual = 0;  // an uncoupled inductor's row is the same to the bit
    if (b.branch->LienCompo != 0 && !Mutual(b, line, scale, initial, mutual)) return false;
    line.r = initial ? -l / b.T : -2.0 * l / b.T;
    line.start = l * own + mutual;
    if (initial) {
        line.d = line.r * own + scale * mutual;
        line.order = 1;
    } else {
        line.d = line.r * own + scale * mutual - *b.par2;
        line.startD = *b.par2;
    }
    return true;
}

int16_t Accept(const world::BranchView &b) {
    world::MarkAccepted(b);
    *b.par = b.cur;
    *b.par2 = b.v;
    return 2;  // the engine's TP[k] := Ai[k], the current just stored
}

const world::PartOps kOps{Linearise, Accept};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
WORLD_DEFINE_BATCH(kOps)
