// SPDX-License-Identifier: GPL-3.0-or-later
// The latest refusals of each circuit's run, kept for the host (refusal.h):
// recorded on the simulation thread, read by the host once the run has
// ended, so they live beside the per-thread error control, under a lock of
// their own.
#pragma once

#include "refusal.h"

namespace torvanel {

// Records a refused attempt of the run on `components`; `judged` when the
// error control refused it. An earlier judgement of another screen step
// (screenStart) is forgotten.
void RecordRefusal(PPTa components, const WorldRefusal &refusal, double screenStart, bool judged);
// The run on `components` starts: nothing refused yet.
void ForgetRefusals(PPTa components);

}  // namespace torvanel
