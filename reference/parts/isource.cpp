// SPDX-License-Identifier: GPL-3.0-or-later
// Independent current source: i = I(t), flowing from pin 0 through the source to pin 1.
#include "part_kit.hpp"
#include "source_wave.hpp"

namespace {

bool Build(const AComposant &c, world::BranchInit &init) {
    init.id = WORLD_ID_ISOURCE;
    return world::BuildSource(c, init);
}

bool Linearise(const world::BranchView &b, world::Line &line) {
    line.a = 0.0;
    line.r = 1.0;
    return world::SourceTerms(b, line);
}

const world::PartOps kOps{Linearise, nullptr};

}  // namespace

WORLD_DEFINE_PART(Build, kOps)
WORLD_DEFINE_BATCH(kOps)
