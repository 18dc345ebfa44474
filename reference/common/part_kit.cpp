#include "part_kit.hpp"

#include "dynarr.hpp"

#include <cmath>

namespace world {

const AComposant *ComponentAt(PPTa components, uint16_t index) {
    if (components == nullptr) return nullptr;
    return At(*components, index);
}

bool StampBranch(uint16_t index, uint16_t *branchIndex, PPTr branches, uint16_t *serial,
                 const BranchInit &init) {
    if (branchIndex == nullptr || branches == nullptr || serial == nullptr) return false;
    RComposant *b = At(*branches, *branchIndex);
    if (b == nullptr || *serial == UINT16_MAX) return false;
    *serial = static_cast<uint16_t>(*serial + 1);
    b->RComposant = init.id;
    b->RNumCompo = init.numCompo;
    b->AffiCompo = index;
    b->LienCompo = init.lien;
    b->RangCompo = *serial;
    b->RNbBorn = init.terminals;
    b->RABorn[0] = init.pins[0];
    b->RABorn[1] = init.pins[1];
    for (int n = 0; n < 10; ++n) b->RDonne[n] = init.donne[n];
    return true;
}

int32_t ControllingIndex(const BranchView &view) {
    const int64_t target = static_cast<int64_t>(view.i) + view.branch->LienCompo;
    if (view.branch->LienCompo == 0 || view.branch->LienCompo == KAN_LIEN_BY_NAME) return -1;
    const RComposant *c = At(view.branches, target);
    if (c == nullptr || c->Indice < 0) return -1;
    return c->Indice;
}

namespace {

double *Slot(TI *vector, int64_t index) {
    return vector == nullptr ? nullptr : At(*vector, index);
}

}  // namespace

uint8_t RunCalCompo(const PartOps &ops, uint16_t Op, PTRc *R, int32_t i, TI *Ai, TI *Vi, double *iq,
                    TI *Vm, int32_t i1, TI *Par, TI *Par2, double Dxt, double T, uint8_t Def,
                    TA *TY, int16_t *Ok, int32_t iB) {
    if (R == nullptr || Ok == nullptr || iq == nullptr) return 0;
    const RComposant *branch = At(*R, i);
    if (branch == nullptr) return 0;
    double *v = Slot(Vm, i1);
    double *cur = Slot(Ai, i1);
    double *par = Slot(Par, i1);
    double *par2 = Slot(Par2, branch->AffiCompo);
    if (v == nullptr || cur == nullptr || par == nullptr || par2 == nullptr) return 0;
    const BranchView view{Op, branch, *R, i, i1, *v, *cur, Slot(Vi, i1), par, par2, Dxt, T, iB, Def != 0};

    switch (Op) {
    case WORLD_OP_LINEARISE: {
        if (TY == nullptr) return 0;
        TI *row = At(*TY, 0);
        if (row == nullptr || Count(*row) < WORLD_TY_WIDTH) return 0;
        Line line;
        if (!ops.linearise(view, line)) return 0;
        if (!std::isfinite(line.a) || !std::isfinite(line.r) || !std::isfinite(line.c) ||
            !std::isfinite(line.d))
            return 0;
        double *out = *row;
        out[WORLD_TY_A] = line.a;
        out[WORLD_TY_R] = line.r;
        out[WORLD_TY_C] = line.c;
        out[WORLD_TY_D] = line.d;
        out[WORLD_TY_CTRL] = line.ctrl;
        *Ok = line.kind;
        *iq = 0.0;
        return 1;
    }
    case WORLD_OP_ACCEPT:
        *Ok = ops.accept != nullptr ? ops.accept(view) : 4;
        *iq = view.cur;
        return 1;
    case WORLD_OP_REPORT:
        *Ok = 4;
        *iq = view.cur;
        return 1;
    default:
        return 0;
    }
}

}  // namespace world
