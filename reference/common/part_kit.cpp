#include "part_kit.hpp"

#include "dynarr.hpp"
#include "spice_value.hpp"

namespace world {

const AComposant *ComponentAt(PPTa components, uint16_t index) {
    if (components == nullptr) return nullptr;
    return At(*components, index);
}

bool BuildRequiredValue(const AComposant &c, uint32_t id, BranchInit &init) {
    const auto value = CellValue(c, WORLD_CELL_VALUE, std::nullopt);
    if (!value) return false;
    init.id = id;
    init.donne[0] = *value;
    return true;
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

}  // namespace world
