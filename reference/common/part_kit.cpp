// SPDX-License-Identifier: GPL-3.0-or-later
#include "part_kit.hpp"

#include "dynarr.hpp"
#include "spice_value.hpp"

namespace world {

const AComposant *ComponentAt(PPTa components, uint16_t index) {
    if (components == nullptr) return nullptr;
    return At(*components, index);
}

// The cell is read before init is touched, so a refused value leaves init as the caller passed it.
bool BuildRequiredValue(const AComposant &c, uint32_t id, BranchInit &init) {
    const auto value = CellValue(c, WORLD_CELL_VALUE, std::nullopt);
    if (!value) return false;
    init.id = id;
    init.donne[0] = *value;
    return true;
}

bool StampBranch(uint16_t index, uint16_t *branchIndex, PPTr branches, uint16_t *serial,
                 const BranchInit &init) {
    return StampBranches(index, branchIndex, branches, serial, &init, 1);
}

bool StampBranches(uint16_t index, uint16_t *branchIndex, PPTr branches, uint16_t *serial,
                   const BranchInit *init, int count) {
    if (branchIndex == nullptr || branches == nullptr || serial == nullptr || init == nullptr || count < 1)
        return false;
    // Summed in 64 bits, so neither the index nor the serial can wrap before it is compared.
    // Checking the last branch covers them all, since the first index is unsigned. With count 2, a
    // serial of 65533 is accepted and ends at 65535, while 65534 is refused.
    const int64_t last = int64_t{*branchIndex} + count - 1;
    if (last > UINT16_MAX || At(*branches, last) == nullptr || int64_t{*serial} + count > UINT16_MAX) return false;
    // Every branch gets its identifier and serial before any link is made, because the last pass
    // links forward to branches later in the list.
    for (int k = 0; k < count; ++k) {
        RComposant *b = At(*branches, int64_t{*branchIndex} + k);
        *serial = static_cast<uint16_t>(*serial + 1);
        b->RComposant = init[k].id;
        b->RNumCompo = init[k].numCompo;
        b->AffiCompo = index;
        b->LienCompo = init[k].lien;
        b->RangCompo = *serial;
        b->RNbBorn = init[k].terminals;
        b->RABorn[0] = init[k].pins[0];
        b->RABorn[1] = init[k].pins[1];
        for (int n = 0; n < 10; ++n) b->RDonne[n] = init[k].donne[n];
    }
    // The engine wires each pin to the first branch terminal on it; a later
    // terminal on the same pin is linked here to that one, which makes it
    // the same node.
    for (int k = 0; k < count; ++k) {
        RComposant *b = At(*branches, int64_t{*branchIndex} + k);
        for (int t = 0; t < init[k].terminals && t < 2; ++t) {
            bool linked = false;
            // Terminals are searched in order of branch, then terminal, stopping short of terminal
            // t of branch k itself. Each repeat therefore links to the first terminal on the pin,
            // not to the one just before it.
            for (int j = 0; j <= k && !linked; ++j)
                for (int u = 0; u < init[j].terminals && u < 2 && (j < k || u < t); ++u) {
                    if (init[j].pins[u] != init[k].pins[t]) continue;
                    const RComposant *first = At(*branches, int64_t{*branchIndex} + j);
                    b->RBorne[t].LienCode = first->RComposant;
                    b->RBorne[t].LienRang = first->RangCompo;
                    b->RBorne[t].LienBorne = static_cast<uint8_t>(u);
                    linked = true;
                    break;
                }
        }
    }
    // The host wires no internal pin, so the first terminal on one is
    // linked to the next terminal on it: every terminal of a run needs a link.
    for (int k = 0; k < count; ++k) {
        RComposant *b = At(*branches, int64_t{*branchIndex} + k);
        for (int t = 0; t < init[k].terminals && t < 2; ++t) {
            const int16_t pin = init[k].pins[t];
            if (pin < WORLD_PIN_INTERNAL) continue;
            bool first = true;
            for (int j = 0; j <= k && first; ++j)
                for (int u = 0; u < init[j].terminals && u < 2 && (j < k || u < t); ++u)
                    if (init[j].pins[u] == pin) first = false;
            // A terminal that is not the first on its pin already got its link in the pass above,
            // so the forward search is skipped for it.
            bool linked = !first;
            for (int j = k; j < count && !linked; ++j)
                for (int u = j == k ? t + 1 : 0; u < init[j].terminals && u < 2; ++u) {
                    if (init[j].pins[u] != pin) continue;
                    const RComposant *next = At(*branches, int64_t{*branchIndex} + j);
                    b->RBorne[t].LienCode = next->RComposant;
                    b->RBorne[t].LienRang = next->RangCompo;
                    b->RBorne[t].LienBorne = static_cast<uint8_t>(u);
                    linked = true;
                    break;
                }
        }
    }
    *branchIndex = static_cast<uint16_t>(last);
    return true;
}

const RComposant *SenseBranch(const BranchView &view) {
    const RComposant *s = At(view.branches, int64_t{view.i} + 1);
    if (s == nullptr || s->AffiCompo != view.branch->AffiCompo || s->RComposant != view.branch->RComposant ||
        s->RNumCompo != WORLD_CONTROL_SENSE)
        return nullptr;
    return s;
}

namespace {

// Branch n of view's component, null when it is not there.
const RComposant *OwnBranch(const BranchView &view, int64_t n) {
    // Relies on a component's branches lying side by side in the order of RNumCompo: from i = 7
    // with RNumCompo 2, branch 0 is at 5. An index that strays outside the array or into another
    // component gives null.
    const RComposant *r = At(view.branches, int64_t{view.i} - view.branch->RNumCompo + n);
    if (r == nullptr || r->AffiCompo != view.branch->AffiCompo || r->RComposant != view.branch->RComposant)
        return nullptr;
    return r;
}

}  // namespace

// A count of 13 takes ten numbers from branch 0 and three from branch 1. On false, p may already
// be partly filled.
bool NumbersOf(const BranchView &view, double *p, int count) {
    for (int k = 0; k < count; k += 10) {
        const RComposant *r = OwnBranch(view, k / 10);
        if (r == nullptr) return false;
        for (int n = 0; n < 10 && k + n < count; ++n) p[k + n] = r->RDonne[n];
    }
    return true;
}

int32_t SiblingIndex(const BranchView &view, uint16_t n) {
    const RComposant *r = OwnBranch(view, n);
    return r != nullptr && r->RNumCompo == n ? r->Indice : -1;
}

int32_t ControllingIndex(const BranchView &view) {
    // LienCompo is an offset from this branch, not an index: i = 4 with LienCompo -3 names branch
    // 1.
    const int64_t target = static_cast<int64_t>(view.i) + view.branch->LienCompo;
    if (view.branch->LienCompo == 0 || view.branch->LienCompo == KAN_LIEN_BY_NAME) return -1;
    const RComposant *c = At(view.branches, target);
    if (c == nullptr || c->Indice < 0) return -1;
    return c->Indice;
}

}  // namespace world
