// SPDX-License-Identifier: GPL-3.0-or-later
// What S and W share: a resistance of RON or ROFF by the state, which
// follows the control with hysteresis as SPICE's switches do (on above
// threshold + hysteresis, off below threshold - hysteresis, kept between).
// The state changes only when a sub-step is accepted, from the control at
// its end, so that each sub-step is linear and Newton never sees it flip;
// the error control is told where the next flip lies, so that the sub-step
// holding it is short (WORLD_TY_SWITCH).
#pragma once

#include "part_kit.hpp"
#include "spice_value.hpp"

#include <optional>
#include <string>

namespace world {

// RDonne of the switch branch.
enum SwitchDonne { kSwitchLevel, kSwitchHyst, kSwitchRon, kSwitchRoff, kSwitchStart };

// Par[k] of the switch branch: no accepted sub-step yet (the initial state
// holds), or the state at the last accepted one. The engine starts Par at 0.
constexpr double kSwitchUnset = 0, kSwitchOff = 1, kSwitchOn = 2;

// Cell 0: empty or "OFF" is off, "ON" on, anything else refused.
inline std::optional<bool> InitialState(const AComposant &c) {
    std::u16string text;
    for (int k = 0; k < KAN_CELL_LEN && c.ADonne[WORLD_CELL_VALUE][k] != 0; ++k) {
        const char16_t ch = c.ADonne[WORLD_CELL_VALUE][k];
        if (ch == u' ') continue;
        text += (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - u'a' + u'A') : ch;
    }
    if (text.empty() || text == u"OFF") return false;
    if (text == u"ON") return true;
    return std::nullopt;
}

// The model's numbers into RDonne; false when a cell is refused, RON or
// ROFF is not positive or the hysteresis is negative.
inline bool BuildSwitch(const AComposant &c, uint32_t id, BranchInit &init) {
    const auto level = CellValue(c, WORLD_CELL_ARG0, 0.0);
    const auto hyst = CellValue(c, WORLD_CELL_SWITCH_HYST, 0.0);
    const auto ron = CellValue(c, WORLD_CELL_SWITCH_RON, 1.0);
    const auto roff = CellValue(c, WORLD_CELL_SWITCH_ROFF, 1e12);
    const auto on = InitialState(c);
    if (!level || !hyst || !ron || !roff || !on || !(*hyst >= 0) || !(*ron > 0) || !(*roff > 0)) return false;
    init.id = id;
    init.donne[kSwitchLevel] = *level;
    init.donne[kSwitchHyst] = *hyst;
    init.donne[kSwitchRon] = *ron;
    init.donne[kSwitchRoff] = *roff;
    init.donne[kSwitchStart] = *on ? 1.0 : 0.0;
    return true;
}

// The state the sub-step under way keeps: the last accepted one's, or the
// initial state at the run's start.
inline bool SwitchOn(const BranchView &b) {
    if (b.first || *b.par == kSwitchUnset) return b.branch->RDonne[kSwitchStart] != 0;
    return *b.par == kSwitchOn;
}

// v = R i with R by the state, and where the control flips it.
inline void SwitchLine(const BranchView &b, int32_t by, int32_t control, Line &line) {
    const double *d = b.branch->RDonne;
    const bool on = SwitchOn(b);
    line.a = 1.0;
    line.r = -(on ? d[kSwitchRon] : d[kSwitchRoff]);
    if (control < 0) return;  // a control that is always 0
    line.switchBy = by;
    line.switchBranch = control;
    line.switchLevel = on ? d[kSwitchLevel] - d[kSwitchHyst] : d[kSwitchLevel] + d[kSwitchHyst];
    line.switchSide = on ? -1 : 1;
}

// The state after the sub-step just accepted, whose control ended at x.
inline int16_t SwitchAccept(const BranchView &b, double x) {
    const double *d = b.branch->RDonne;
    bool on = SwitchOn(b);
    if (x > d[kSwitchLevel] + d[kSwitchHyst]) on = true;
    else if (x < d[kSwitchLevel] - d[kSwitchHyst]) on = false;
    *b.par = on ? kSwitchOn : kSwitchOff;
    return 4;
}

}  // namespace world
