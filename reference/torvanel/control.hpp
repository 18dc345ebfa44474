// SPDX-License-Identifier: GPL-3.0-or-later
// Error control of the transient: whether a converged sub-step is accurate
// enough, judged as SPICE judges its time points.
//
// The engine cuts every screen step into iB equal sub-steps and, when a
// sub-step is reported as not converged, takes the whole screen step again
// with twice as many, up to run parameter 4. Control uses that lever for
// accuracy: a sub-step is rejected when a reactive part's local truncation
// error is beyond tolerance, when a source's corner lies inside it while it
// is longer than the corner allows, or when a nonlinear part's operating
// point moves too far in it. The parts say what to judge through the extra
// cells of their linearisation row (world.h, WORLD_TY_STATE and after); the
// estimator is shared.
//
// The states of the last accepted sub-steps are kept here, per circuit and
// calling thread. The engine restores only Vm, Par and Par2 when it takes a
// screen step again, so every kept point carries its time, and what the
// thrown-away attempt recorded is dropped when the screen step starts over.
#pragma once

#include <kantelor/abi.h>

#include "refusal.h"
#include "world.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace torvanel {

// SPICE's tolerances, from the host's parameter vector (world.h, WORLD_PARAM_*).
struct Tolerances {
    double reltol = 1e-3;
    double abstol = 1e-12;
    double vntol = 1e-6;
    double trtol = 7.0;
    double chgtol = 1e-14;
    static Tolerances Of(const TBlockPar &blk);
};

// Run parameter 4 rounded up: the most sub-steps of one screen step; 1 when
// the vector does not hold it.
int32_t MaxSubSteps(const TBlockPar &blk);

// The sub-step (End() - T, End()], one of the iB equal parts of its screen step.
struct SubStep {
    double end, T;
    int32_t iB;
    double Start() const { return end - T; }
    bool operator==(const SubStep &) const = default;
};

// What one part said of itself in its linearisation.
struct PartFacts {
    int k;             // solver index
    int32_t state;     // WORLD_STATE_*
    int32_t order;     // 1 or 2
    double stateV, stateI, start, startD, move;
    double state0 = 0;    // a nonlinear charge's constant: state = stateV v + stateI i + state0
    bool damped = false;  // its trapezoidal sub-step was replaced by an L-stable one
    int sharesFrom = 0, shareCount = 0;  // other branches' currents in its state (StepFacts::shares)
};

// A share of another branch's current in a part's state: a coupled
// inductor's flux holds the mutual inductance times its partner's current.
struct StateShare {
    int k;         // solver index of the branch whose current it is
    double share;  // its coefficient
};

// A source's first corner after the sub-step's start.
struct Corner {
    double at, step;
    int k = -1;  // solver index of the source
};

// Where a switch flips: once the control, the voltage or the current of
// branch `branch`, ends the sub-step beyond `level` on `side`.
struct Crossing {
    int k;  // solver index of the switch
    int32_t by;
    int branch;
    double level;
    int side;
};

// Which judgement, on which part, asks for the shortest sub-step: why a
// sub-step was refused, or what bounds an accepted point's proposal.
struct Limit {
    int32_t kind = WORLD_REFUSAL_NONE;  // WORLD_REFUSAL_*
    int k = -1;                         // solver index of the part; -1 = none
    double asked = 0;                   // the longest sub-step it allows; 0 = not known
    bool early = false;                 // refused on the proposal of the point before
};

// Everything the parts said in one linearisation pass.
struct StepFacts {
    std::vector<PartFacts> parts;
    std::vector<Corner> corners;
    std::vector<Crossing> crossings;
    std::vector<StateShare> shares;
    bool charges = false, fluxes = false;  // some part keeps a charge, a flux
    bool controlled = false;               // some branch is controlled by another
    void Clear() {
        parts.clear();
        corners.clear();
        crossings.clear();
        shares.clear();
        charges = fluxes = controlled = false;
    }
    // Only a circuit with both kinds of store, or with a controlled source,
    // can have complex poles: a network of R and C, or of R and L, decays
    // without ringing.
    bool MayOscillate() const { return (charges && fluxes) || controlled; }
    // Reads the cells of one part's row; row has WORLD_TY_CHARGE_WIDTH
    // entries; b is the count of branches.
    void Take(int k, const double *row, int b);
    // Adds share * i[ctrl] to the state of part k, the latest taken.
    void TakeShare(int k, int ctrl, double share);
    // The state of part p at the end of the sub-step.
    double End(const PartFacts &p, const double *v, const double *i) const {
        double end = p.stateV * v[p.k] + p.stateI * i[p.k] + p.state0;
        for (int s = p.sharesFrom; s < p.sharesFrom + p.shareCount; ++s)
            end += shares[static_cast<size_t>(s)].share * i[shares[static_cast<size_t>(s)].k];
        return end;
    }
};

// Longest sub-step within tolerance for a reactive part, from its state
// (charge or flux) at points t[0] > t[1] > ... (the sub-step's end, its
// start, then earlier accepted points): order + 2 points are read. d1 and d0
// are the state's derivative at the end and at the start. In a circuit that
// may oscillate, the trapezoidal rule's phase drift is bounded too.
double TruncationStep(const double *t, const double *q, int order, double d1, double d0, const Tolerances &tol,
                      bool oscillating);

// The divided differences' weights of the points t[0] > t[1] > ... (3 or 4
// of them), shared by every part judged at them.
struct Spans {
    Spans(const double *t, int points);
    double delta;          // t[0] - t[1], the sub-step
    double inv[6] = {};    // 1 / spans: 0-1, 1-2, 2-3, 0-2, 1-3, 0-3
};
// TruncationStep squared, with the weights given.
// drift, when given, tells whether the phase drift bound is the shorter.
double TruncationSquared(const Spans &s, const double *q, int order, double d1, double d0, const Tolerances &tol,
                         bool oscillating, bool *drift = nullptr);

// Longest trapezoidal sub-step, beside the truncation test, that keeps an
// oscillation's phase, from estimates over a sub-step of h: the state's
// slope and third derivative (signed), its largest slope magnitude, its
// curvature's magnitude and its size.
double DriftStep(double h, double slope, double speed, double curvature, double third, double size,
                 const Tolerances &tol);
double DriftSquared(double h, double slope, double speed, double curvature, double third, double size,
                    const Tolerances &tol);

// The accepted end points of the latest sub-steps, newest first: the
// points of the attempt under way over those of the screen steps before,
// so that a screen step taken again forgets its thrown-away attempt without
// copying any state.
class History {
public:
    static constexpr int kDepth = 3;
    struct Point {
        double t = 0;
        double proposal = 0;        // longest next sub-step this point allows; 0 = no opinion
        Limit by;                    // what bounds the proposal
        std::vector<double> state;   // by solver index
        std::vector<uint8_t> rings;  // by solver index: its state see-saws up to here; empty: none does
    };

    int Size() const { return std::min(attempt_ + committed_, kDepth); }
    const Point &operator[](int j) const {  // the j-th newest, j < Size()
        return pool_[j < attempt_ ? attemptSlot_[j] : committedSlot_[j - attempt_]];
    }
    // Adds the newest point; `states` (and `rings`, when given) take the
    // storage of a dropped point.
    void Push(double t, double proposal, std::vector<double> &states, const Limit &by = {},
              std::vector<uint8_t> *rings = nullptr);
    void Commit();             // the points pushed so far stay when the screen step is taken again
    void Retake() { attempt_ = 0; }  // forgets the points pushed since the last Commit
    void Clear() { attempt_ = committed_ = 0; }
    void DropAfter(double t);  // forgets the points later than t

private:
    int FreeSlot() const;
    Point pool_[2 * kDepth];
    int attemptSlot_[kDepth] = {}, committedSlot_[kDepth] = {};
    int attempt_ = 0, committed_ = 0;
};

// For a nonlinear part's operating point at the end and the start of a
// sub-step of spans s, with nBefore accepted points before: the longest
// sub-step, squared, at which the polynomial through these points, clamped
// at the floor, cannot rise between the ends by more than `move` above the
// higher of them.
double HiddenRiseSquared(const Spans &s, size_t k, double end, double start, const History::Point *const *before,
                         int nBefore, double floor, double move);

// Whether a charge or flux at the points q[0] (newest) to q[3] see-saws:
// each of its three steps against the one before, every one beyond a
// hundredth of what RELTOL allows of its size. A signal that the sub-steps
// follow turns at most once in three of them; this is the trapezoidal
// rule's ringing on a mode far faster than the sub-step.
bool Seesaws(const double *q, const Tolerances &tol);

// The DC operating point a run starts from (WORLD_PARAM_OPERATING_POINT),
// solved at the run's first sub-step and kept for the retakes of the first
// screen step, which the engine starts again from a zero Vm.
struct OperatingPoint {
    enum class Status { None, Solved, Failed };
    Status status = Status::None;
    std::vector<double> v, i;  // branch voltages and currents, by solver index
    std::vector<double> state;  // a charge's or a flux's value there, by solver index
    double gminAt = 0;          // failed: the gmin at which gmin stepping gave up
    double sourceAt = 0;        // failed: the share of the sources source stepping reached
    bool singular = false;      // failed: the last solve found the equations singular
    int part = -1;              // failed: the solver index of a part that could not be evaluated
};

// The error control of one circuit on one thread.
// The batch entries (WORLD_ENTRY_BATCH) of the part modules a run calls,
// each module's looked up once a run.
struct BatchEntries {
    struct Known {
        TCalCompo calc;
        TWorldCalCompoBatch batch;  // null: the module has none
    };
    std::vector<Known> known;
    uint64_t round = 0;  // counts the Forget calls: a plan made from older lookups is stale
    // The batch entry of the module that holds calc; null when it has none.
    TWorldCalCompoBatch Of(TCalCompo calc);
    void Forget() {
        known.clear();
        ++round;
    }
};

class Control {
public:
    OperatingPoint op;
    BatchEntries batches;

    // Which circuit the record belongs to.
    const void *branches = nullptr;
    const void *nodes = nullptr;
    int b = -1;
    uint64_t lastUse = 0;

    void Reset();

    // The first iteration of sub-step s: resets at the start of the run,
    // commits the history at a new screen step's first attempt, restores it
    // at a retried one.
    void Begin(const SubStep &s);
    // An attempt's first sub-step that the newest accepted point already
    // says is too long; judged before anything is solved.
    bool TooLongAtOnce(const SubStep &s) const;
    // Known too long before it is solved: a source's corner inside the
    // sub-step (at an attempt's first sub-step: anywhere in the attempt's
    // screen step, off its sub-step boundaries) that asks for shorter
    // sub-steps, or the run's first sub-step longer than a tenth of its
    // screen step while a part starts from its initial state.
    bool RefusesBeforeSolving(const StepFacts &facts, const SubStep &s) const;
    // Judges the converged solution (branch voltages v and currents i by
    // solver index) and, when it is accepted or `judging` is false, records
    // it. False = rejected.
    bool Judge(const StepFacts &facts, const SubStep &s, const double *v, const double *i, const Tolerances &tol,
               bool judging);

    // Which states see-saw up to the start of sub-step s, by solver index,
    // as its accepted point there says; null when none does.
    const std::vector<uint8_t> *Rings(const SubStep &s) const;

    // The remaining iterations of a rejected sub-step return at once.
    void MarkRejected(const SubStep &s) {
        rejected_ = true;
        rejectedStep_ = s;
    }
    bool Rejected(const SubStep &s) const { return rejected_ && rejectedStep_ == s; }
    // Why the latest refusal of TooLongAtOnce, RefusesBeforeSolving or Judge was made.
    const Limit &Why() const { return why_; }
    double ScreenStart() const { return screenStart_; }

    // The linear path takes its own screen steps again.
    void BeginScreenStep(const SubStep &first);
    void RetakeScreenStep() { history_.Retake(); }

private:
    History history_;
    double screenStart_ = -1;  // start of the screen step under way; -1 = none yet
    bool rejected_ = false;
    SubStep rejectedStep_{};
    std::vector<double> ends_;    // scratch: states at the end of the sub-step
    std::vector<uint8_t> rings_;  // scratch: which of them see-saw
    // Written by the judgements that refuse, the const ones too: it is no
    // state of the error control, only its word on the refusal just made.
    mutable Limit why_;
};

// The record of the circuit of blk on the calling thread; a new or unknown
// circuit gets a fresh one.
Control &ControlOf(const TBlockPar &blk);

}  // namespace torvanel
