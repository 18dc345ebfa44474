// SPDX-License-Identifier: GPL-3.0-or-later
#include "control.hpp"

#include "dynarr.hpp"
#include "part_kit.hpp"
#include "world.h"

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <limits>

namespace torvanel {
namespace {

// SPICE accepts a time point whose proposed next step exceeds this share of it.
constexpr double kAcceptShare = 0.9;
// And lets the step grow at most this much from one point to the next.
constexpr double kMostGrowth = 2.0;
constexpr double kNoLimit = std::numeric_limits<double>::infinity();
// The first screen step of a run is cut into at least this many sub-steps.
constexpr int32_t kFirstSubSteps = 10;
// A sub-step in which a switch flips is at most this share of its screen
// step (a screen step is one column of the screen): the state changes at
// the sub-step's end, so the edge lands within it of where it happens.
constexpr int32_t kSwitchSubSteps = 16;

double Entry(const TBlockPar &blk, int index, double fallback) {
    if (blk.Parms == nullptr) return fallback;
    const PTPa v = *blk.Parms;
    if (index >= world::Count(v)) return fallback;
    const double x = v[index];
    return std::isfinite(x) && x > 0 ? x : fallback;
}

}  // namespace

Tolerances Tolerances::Of(const TBlockPar &blk) {
    const Tolerances d;
    Tolerances t;
    t.reltol = Entry(blk, WORLD_PARAM_RELTOL, d.reltol);
    t.abstol = Entry(blk, WORLD_PARAM_ABSTOL, d.abstol);
    t.vntol = Entry(blk, WORLD_PARAM_VNTOL, d.vntol);
    t.trtol = Entry(blk, WORLD_PARAM_TRTOL, d.trtol);
    t.chgtol = Entry(blk, WORLD_PARAM_CHGTOL, d.chgtol);
    return t;
}

int32_t MaxSubSteps(const TBlockPar &blk) {
    const double x = std::ceil(Entry(blk, KAN_PARAM_SUBSTEPS, 1.0));
    return x >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(x);
}

void StepFacts::Take(int k, const double *row, int b) {
    const double by = row[WORLD_TY_SWITCH], branch = row[WORLD_TY_SWITCH_BRANCH];
    const double level = row[WORLD_TY_SWITCH_LEVEL], side = row[WORLD_TY_SWITCH_SIDE];
    if ((by == WORLD_SWITCH_VOLTAGE || by == WORLD_SWITCH_CURRENT) && branch >= 0 && branch < b &&
        branch == std::floor(branch) && std::isfinite(level) && (side == 1 || side == -1))
        crossings.push_back({k, static_cast<int32_t>(by), static_cast<int>(branch), level, static_cast<int>(side)});
    const double state = row[WORLD_TY_STATE];
    if (state == WORLD_STATE_CHARGE) charges = true;
    if (state == WORLD_STATE_FLUX) fluxes = true;
    if (state == WORLD_STATE_CHARGE || state == WORLD_STATE_FLUX || state == WORLD_STATE_OPERATING) {
        PartFacts p{k,
                    static_cast<int32_t>(state),
                    row[WORLD_TY_ORDER] == 1 ? 1 : 2,
                    row[WORLD_TY_STATE_V],
                    row[WORLD_TY_STATE_I],
                    row[WORLD_TY_START],
                    row[WORLD_TY_START_D],
                    row[WORLD_TY_MOVE]};
        p.state0 = row[WORLD_TY_STATE_0];
        if (std::isfinite(p.stateV) && std::isfinite(p.stateI) && std::isfinite(p.start) &&
            std::isfinite(p.startD) && std::isfinite(p.move) && std::isfinite(p.state0))
            parts.push_back(p);
    }
    const double at = row[WORLD_TY_BREAK], step = row[WORLD_TY_BREAK_STEP];
    if (at > 0 && std::isfinite(at) && step > 0 && std::isfinite(step)) corners.push_back({at, step, k});
}

void StepFacts::TakeShare(int k, int ctrl, double share) {
    if (parts.empty() || parts.back().k != k) return;
    PartFacts &p = parts.back();
    if (p.shareCount == 0) p.sharesFrom = static_cast<int>(shares.size());
    shares.push_back({ctrl, share});
    ++p.shareCount;
}

double DriftStep(double h, double slope, double speed, double curvature, double third, double size,
                 const Tolerances &tol) {
    return std::sqrt(DriftSquared(h, slope, speed, curvature, third, size, tol));
}

double DriftSquared(double h, double slope, double speed, double curvature, double third, double size,
                    const Tolerances &tol) {
    // The trapezoidal rule's frequency error, (w h)^2 / 12 of w, adds up
    // over the sub-steps: a lightly damped oscillation drifts in phase
    // while every single sub-step passes the truncation test. It is held
    // within RELTOL, which asks w h <= sqrt(12 RELTOL), about 57 sub-steps
    // a period. An oscillation bends back against its slope (q''' = -w^2 q');
    // a state that grows or decays bends along it, and its error fades.
    // w^2 is |q'''| / |q'|, or (q''' / q'')^2 where q' vanishes at a turn of
    // a wave that is not a pure sine.
    if (slope * third >= 0) return kNoLimit;
    const double error = std::fabs(third) * h * h * h / 12.0;
    if (!(error > 1e-6 * tol.reltol * std::fmax(size, tol.chgtol))) return kNoLimit;  // rounding noise
    double w2 = speed > 0 ? std::fabs(third) / speed : kNoLimit;
    if (curvature > 0) w2 = std::fmin(w2, (third / curvature) * (third / curvature));
    if (!(w2 > 0) || !std::isfinite(w2)) return kNoLimit;
    // An oscillation smaller than RELTOL of the state cannot drift it out of
    // RELTOL either, however its phase runs: what the trapezoidal rule
    // leaves of a damped mode far faster than the screen step is not held
    // to sub-steps that follow it.
    const double amplitude = std::fmax(speed / std::sqrt(w2), curvature / w2);
    if (!(amplitude > 0.5 * tol.reltol * std::fmax(size, tol.chgtol))) return kNoLimit;
    return 12.0 * tol.reltol / w2;
}

double HiddenRiseSquared(const Spans &s, size_t k, double end, double start, const History::Point *const *before,
                         int nBefore, double floor, double move) {
    // The ends of a sub-step say nothing of what lies between them: a
    // junction driven by a source with no store beside it can rise into
    // conduction and fall back within it while both ends are below the
    // floor. The quadratic through the end, the start and the point before
    // rises above the chord by at most -f[t1,t0,ta] h^2 / 4; how far the
    // accepted points failed to foresee the end (the predictor's miss, as
    // SPICE's voltage truncation test measures it) is added as the bound's
    // own uncertainty, large while the sub-steps do not follow the signal.
    // Clamped at its floor, the operating point may rise inside the
    // sub-step by the move it may make between its ends.
    if (nBefore < 1 || k >= before[0]->state.size() || !(move > 0)) return kNoLimit;
    const double top = std::fmax(end, start);
    const double h = s.delta;
    const double first0 = (end - start) * s.inv[0], first1 = (start - before[0]->state[k]) * s.inv[1];
    const double second0 = (first0 - first1) * s.inv[3];
    double rise = std::fmax(0.0, -second0) * 0.25 * h * h;
    if (nBefore >= 2 && k < before[1]->state.size()) {
        const double first2 = (before[0]->state[k] - before[1]->state[k]) * s.inv[2];
        const double second1 = (first1 - first2) * s.inv[4];
        const double third = (second0 - second1) * s.inv[5];
        rise += std::fabs(third) * h / (s.inv[3] * s.inv[5]);
    } else {
        rise += std::fabs(second0) * h / s.inv[3];
    }
    if (!(rise > 0)) return kNoLimit;
    // The rise grows as h^2 to h^3: the step that keeps it within bounds.
    const double allowed = std::fmax(floor, top) + move - top;
    const double r = allowed / rise;
    const double scale = r < 1 ? r : std::cbrt(r) * std::cbrt(r);
    return h * h * scale;
}

bool Seesaws(const double *q, const Tolerances &tol) {
    const double d1 = q[0] - q[1], d2 = q[1] - q[2], d3 = q[2] - q[3];
    if (!(d1 * d2 < 0 && d2 * d3 < 0)) return false;
    double size = 0;
    for (int j = 0; j < 4; ++j) size = std::fmax(size, std::fabs(q[j]));
    const double noise = 0.01 * tol.reltol * std::fmax(size, tol.chgtol);
    return std::fmin(std::fabs(d1), std::fmin(std::fabs(d2), std::fabs(d3))) > noise;
}

Spans::Spans(const double *t, int points) {
    delta = t[0] - t[1];
    inv[0] = 1 / delta;
    inv[1] = 1 / (t[1] - t[2]);
    inv[3] = 1 / (t[0] - t[2]);
    if (points > 3) {
        inv[2] = 1 / (t[2] - t[3]);
        inv[4] = 1 / (t[1] - t[3]);
        inv[5] = 1 / (t[0] - t[3]);
    }
}

double TruncationSquared(const Spans &s, const double *q, int order, double d1, double d0, const Tolerances &tol,
                         bool oscillating, bool *drift) {
    const double volttol = tol.abstol + tol.reltol * std::fmax(std::fabs(d1), std::fabs(d0));
    const double size = std::fmax(std::fabs(q[0]), std::fabs(q[1]));
    const double chargetol = tol.reltol * std::fmax(size, tol.chgtol) * s.inv[0];
    const double within = std::fmax(volttol, chargetol);
    // Divided differences of the state over order + 2 points.
    const double first0 = (q[0] - q[1]) * s.inv[0], first1 = (q[1] - q[2]) * s.inv[1];
    const double second0 = (first0 - first1) * s.inv[3];
    if (order == 1) {
        const double del = tol.trtol * within / std::fmax(tol.abstol, 0.5 * std::fabs(second0));
        return del * del;
    }
    const double first2 = (q[2] - q[3]) * s.inv[2];
    const double second1 = (first1 - first2) * s.inv[4];
    const double third = (second0 - second1) * s.inv[5];
    const double del2 = tol.trtol * within / std::fmax(tol.abstol, std::fabs(third) / 12.0);
    if (!oscillating) return del2;
    const double phase = DriftSquared(s.delta, first0, std::fmax(std::fabs(d1), std::fabs(d0)),
                                      2.0 * std::fabs(second0), 6.0 * third, size, tol);
    if (drift != nullptr) *drift = phase < del2;
    return std::fmin(del2, phase);
}

double TruncationStep(const double *t, const double *q, int order, double d1, double d0, const Tolerances &tol,
                      bool oscillating) {
    return std::sqrt(TruncationSquared(Spans(t, order + 2), q, order, d1, d0, tol, oscillating));
}

int History::FreeSlot() const {
    for (int slot = 0; slot < 2 * kDepth; ++slot) {
        bool used = false;
        for (int j = 0; j < attempt_; ++j) used = used || attemptSlot_[j] == slot;
        for (int j = 0; j < committed_; ++j) used = used || committedSlot_[j] == slot;
        if (!used) return slot;
    }
    return 0;  // not reached: at most 2 * kDepth - 1 slots are held when a point is pushed
}

void History::Push(double t, double proposal, std::vector<double> &states, const Limit &by,
                   std::vector<uint8_t> *rings) {
    const int slot = attempt_ == kDepth ? attemptSlot_[kDepth - 1] : FreeSlot();
    Point &p = pool_[slot];
    p.t = t;
    p.proposal = proposal;
    p.by = by;
    p.state.swap(states);
    if (rings != nullptr)
        p.rings.swap(*rings);
    else
        p.rings.clear();
    for (int j = std::min(attempt_, kDepth - 1); j > 0; --j) attemptSlot_[j] = attemptSlot_[j - 1];
    attemptSlot_[0] = slot;
    attempt_ = std::min(attempt_ + 1, kDepth);
}

void History::Commit() {
    int merged[kDepth];
    int n = 0;
    for (int j = 0; j < attempt_ && n < kDepth; ++j) merged[n++] = attemptSlot_[j];
    for (int j = 0; j < committed_ && n < kDepth; ++j) merged[n++] = committedSlot_[j];
    for (int j = 0; j < n; ++j) committedSlot_[j] = merged[j];
    committed_ = n;
    attempt_ = 0;
}

void History::DropAfter(double t) {
    while (attempt_ > 0 && pool_[attemptSlot_[0]].t > t) {
        for (int j = 1; j < attempt_; ++j) attemptSlot_[j - 1] = attemptSlot_[j];
        --attempt_;
    }
    if (attempt_ > 0) return;
    while (committed_ > 0 && pool_[committedSlot_[0]].t > t) {
        for (int j = 1; j < committed_; ++j) committedSlot_[j - 1] = committedSlot_[j];
        --committed_;
    }
}

void Control::Reset() {
    op = OperatingPoint{};
    batches.Forget();
    history_.Clear();
    screenStart_ = -1;
    rejected_ = false;
}

void Control::Begin(const SubStep &s) {
    rejected_ = false;
    const double t0 = s.Start();
    const double margin = world::TimeMargin(s.T, s.end);
    if (t0 < 0.5 * s.T) {
        // The run starts: nothing before it counts, whatever a record of
        // the same arrays held (its modules may be others).
        history_.Clear();
        batches.Forget();
        screenStart_ = t0;
    } else if (s.iB <= 1) {
        history_.DropAfter(t0 + margin);
        history_.Commit();
        screenStart_ = t0;
    } else if (std::fabs(t0 - screenStart_) <= margin) {
        history_.Retake();
    } else {
        history_.DropAfter(t0 + margin);
    }
}

void Control::BeginScreenStep(const SubStep &first) {
    const double t0 = first.Start();
    if (t0 < 0.5 * first.T) {
        history_.Clear();
        batches.Forget();
    } else {
        history_.DropAfter(t0 + world::TimeMargin(first.T, first.end));
        history_.Commit();
    }
    screenStart_ = t0;
}

bool Control::TooLongAtOnce(const SubStep &s) const {
    const double t0 = s.Start();
    const double margin = world::TimeMargin(s.T, s.end);
    if (std::fabs(t0 - screenStart_) > margin || history_.Size() == 0) return false;
    const History::Point &newest = history_[0];
    if (std::fabs(newest.t - t0) > margin || !(newest.proposal > 0)) return false;
    if (!(s.T * kAcceptShare > newest.proposal)) return false;
    why_ = newest.by;
    why_.asked = newest.proposal;
    why_.early = true;
    return true;
}

bool Control::RefusesBeforeSolving(const StepFacts &facts, const SubStep &s) const {
    const double t0 = s.Start();
    // The run's first sub-step starts a capacitor or an inductor from its
    // initial state by backward Euler, with nothing before it to judge it
    // by: like SPICE's first time step, it is a tenth of the step or less.
    if (t0 < 0.5 * s.T && s.iB < kFirstSubSteps)
        for (const PartFacts &p : facts.parts)
            if (p.order == 1 && p.state != WORLD_STATE_OPERATING) {
                why_ = {WORLD_REFUSAL_START, p.k, s.T * s.iB / kFirstSubSteps, false};
                return true;
            }
    const double margin = world::TimeMargin(s.T, s.end);
    const bool attemptStart = std::fabs(t0 - screenStart_) <= margin;
    const double windowEnd = attemptStart ? t0 + s.T * s.iB : s.end;
    for (const Corner &c : facts.corners) {
        if (c.at >= windowEnd - margin || c.at <= t0 + margin) continue;
        // A corner on a sub-step boundary is met exactly.
        const double x = (c.at - t0) / s.T;
        if (std::fabs(x - std::nearbyint(x)) * s.T <= margin) continue;
        if (s.T > c.step * (1 + 1e-9)) {
            why_ = {WORLD_REFUSAL_CORNER, c.k, c.step, false};
            return true;
        }
    }
    return false;
}

bool Control::Judge(const StepFacts &facts, const SubStep &s, const double *v, const double *i,
                    const Tolerances &tol, bool judging) {
    const double t0 = s.Start();
    const double margin = world::TimeMargin(s.T, s.end);
    // The accepted points strictly before the sub-step, and the one at its start.
    const History::Point *before[2] = {nullptr, nullptr};
    const History::Point *atStart = nullptr;
    int nBefore = 0;
    for (int j = 0; j < history_.Size(); ++j) {
        const History::Point &p = history_[j];
        if (std::fabs(p.t - t0) <= margin) {
            if (atStart == nullptr && nBefore == 0) atStart = &p;
        } else if (p.t < t0 && nBefore < 2) {
            before[nBefore++] = &p;
        }
    }
    ends_.resize(static_cast<size_t>(b));
    rings_.clear();  // sized at the first part that see-saws
    // The divided differences' weights are the same for every part.
    double times[4] = {s.end, t0, 0, 0};
    for (int j = 0; j < nBefore; ++j) times[2 + j] = before[j]->t;
    const Spans spans(times, 2 + nBefore);
    const bool oscillating = facts.MayOscillate();
    const bool stores = facts.charges || facts.fluxes;
    double step2 = kNoLimit;  // the shortest step asked for, squared
    Limit by;                 // who asks for it
    bool moved = false;
    for (const PartFacts &p : facts.parts) {
        const size_t k = static_cast<size_t>(p.k);
        const double end = facts.End(p, v, i);
        ends_[k] = end;
        if (p.state == WORLD_STATE_OPERATING) {
            if (atStart == nullptr || k >= atStart->state.size()) continue;
            const double from = std::fmax(atStart->state[k], p.startD), to = std::fmax(end, p.startD);
            const double dx = std::fabs(to - from);
            const double asked = dx > 0 ? s.T * p.move / dx : kNoLimit;
            if (dx > p.move && !moved) {
                moved = true;
                why_ = {WORLD_REFUSAL_MOVE, p.k, asked, false};
            }
            if (asked * asked < step2) {
                step2 = asked * asked;
                by = {WORLD_REFUSAL_MOVE, p.k, 0, false};
            }
            // Without a charge or a flux nothing remembers the path between the points.
            if (stores) {
                const double rise2 =
                    HiddenRiseSquared(spans, k, end, atStart->state[k], before, nBefore, p.startD, p.move);
                if (rise2 < step2) {
                    step2 = rise2;
                    by = {WORLD_REFUSAL_MOVE, p.k, 0, false};
                }
            }
            continue;
        }
        double q[4] = {end, p.start, 0, 0};
        if (nBefore == 2 && k < before[0]->state.size() && k < before[1]->state.size()) {
            q[2] = before[0]->state[k];
            q[3] = before[1]->state[k];
            if (Seesaws(q, tol)) {
                rings_.resize(static_cast<size_t>(b), 0);
                rings_[k] = 1;
            }
        }
        // A damped sub-step is not the signal's: its points before ring.
        if (p.damped || nBefore < p.order) continue;  // not yet order + 2 points
        bool known = true;
        for (int j = 0; j < p.order && known; ++j) {
            known = k < before[j]->state.size();
            if (known) q[2 + j] = before[j]->state[k];
        }
        if (!known) continue;
        const double d1 = p.state == WORLD_STATE_CHARGE ? i[k] : v[k];
        bool drift = false;
        // A junction's charge (one with a constant) bends with its voltage's
        // exponential, not as an oscillation: its phase is not held.
        const bool held = oscillating && p.state0 == 0;
        const double part2 = TruncationSquared(spans, q, p.order, d1, p.startD, tol, held, &drift);
        if (part2 < step2) {
            step2 = part2;
            const int32_t kind = p.state == WORLD_STATE_CHARGE ? WORLD_REFUSAL_CHARGE : WORLD_REFUSAL_FLUX;
            by = {drift ? WORLD_REFUSAL_DRIFT : kind, p.k, 0, false};
        }
    }
    // A switch that flips in the sub-step flips at its end: a long one puts the edge late.
    const double switchStep = s.T * s.iB / kSwitchSubSteps;
    if (judging && !moved && s.T > switchStep * (1 + 1e-9))
        for (const Crossing &c : facts.crossings) {
            const double x = c.by == WORLD_SWITCH_VOLTAGE ? v[c.branch] : i[c.branch];
            if (c.side > 0 ? x > c.level : x < c.level) {
                why_ = {WORLD_REFUSAL_SWITCH, c.k, switchStep, false};
                return false;
            }
        }
    const double step = std::sqrt(step2);
    if (judging && !moved && !(step > kAcceptShare * s.T)) {
        why_ = by;
        why_.asked = step;
    }
    if (judging && (moved || !(step > kAcceptShare * s.T))) return false;
    // What bounds the next sub-step: the step's growth, or the part that asks for less.
    const bool growth = !(step <= kMostGrowth * s.T);
    history_.Push(s.end, std::fmin(kMostGrowth * s.T, step), ends_,
                  growth ? Limit{WORLD_REFUSAL_GROWTH, -1, 0, false} : by, &rings_);
    return true;
}

const std::vector<uint8_t> *Control::Rings(const SubStep &s) const {
    const double t0 = s.Start();
    const double margin = world::TimeMargin(s.T, s.end);
    for (int j = 0; j < history_.Size(); ++j) {
        const History::Point &p = history_[j];
        if (std::fabs(p.t - t0) <= margin) return p.rings.empty() ? nullptr : &p.rings;
    }
    return nullptr;
}

TWorldCalCompoBatch BatchEntries::Of(TCalCompo calc) {
    for (const Known &k : known)
        if (k.calc == calc) return k.batch;
    TWorldCalCompoBatch batch = nullptr;
    // The module that holds calc, by its file, which it keeps loaded; the
    // entry counts only where that module itself defines it.
    Dl_info where{};
    if (calc != nullptr && dladdr(reinterpret_cast<void *>(calc), &where) != 0 && where.dli_fname != nullptr &&
        where.dli_fname[0] != 0) {
        if (void *module = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            void *entry = dlsym(module, WORLD_ENTRY_BATCH);
            Dl_info own{};
            if (entry != nullptr && dladdr(entry, &own) != 0 && own.dli_fbase == where.dli_fbase)
                batch = reinterpret_cast<TWorldCalCompoBatch>(entry);
            dlclose(module);
        }
    }
    known.push_back({calc, batch});
    return batch;
}

Control &ControlOf(const TBlockPar &blk) {
    // A few circuits per thread: a thread that interleaves runs keeps each one's record.
    thread_local std::array<Control, 4> records;
    thread_local uint64_t uses = 0;
    const void *branches = blk.PR != nullptr ? static_cast<const void *>(*blk.PR) : nullptr;
    const int b = blk.j + 1;
    Control *oldest = &records[0];
    for (Control &c : records) {
        if (c.branches == branches && c.nodes == blk.Gest && c.b == b) {
            c.lastUse = ++uses;
            return c;
        }
        if (c.lastUse < oldest->lastUse) oldest = &c;
    }
    oldest->Reset();
    oldest->branches = branches;
    oldest->nodes = blk.Gest;
    oldest->b = b;
    oldest->lastUse = ++uses;
    return *oldest;
}

}  // namespace torvanel
