// SPDX-License-Identifier: GPL-3.0-or-later
// Independent voltage source: v = V(t).
#include "part_kit.hpp"
#include "source_wave.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    init.id = WORLD_ID_VSOURCE;
    return world::BuildSource(c, init);
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    line.a = 1.0;
    // A zero r takes the current out of the row, so v is fixed whatever i flows; a false from
    // SourceTerms becomes this function's own result.
    line.r = 0.0;
    return world::SourceTerms(b, line);
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
WORLD_DEFINE_BATCH(kOps)
