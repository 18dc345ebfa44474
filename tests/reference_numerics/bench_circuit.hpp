// SPDX-License-Identifier: GPL-3.0-or-later
// A circuit run through the module API the way the instrument's engine runs
// it, without the instrument: the test builds the branch array, node records,
// incidence and loop matrices and vectors itself, then steps screen steps
// with Newton and the two FuncCompo passes (or CalCirLin), restoring the
// saved state when a screen step is taken again with twice the sub-steps.
#pragma once

#include "modules.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace refnum {

using Cells = std::vector<std::pair<int, std::u16string>>;

class BenchCircuit {
public:
    BenchCircuit();
    ~BenchCircuit();
    BenchCircuit(const BenchCircuit &) = delete;
    BenchCircuit &operator=(const BenchCircuit &) = delete;

    // A part of type id between nodes n0 (its pin 0) and n1 (pin 1); nodes
    // are 0 (ground) to l, every one of them used. Returns the component index.
    int Add(uint32_t id, Cells cells, int n0, int n1 = 0);
    // A part of four pins (E, G): output n0, n1, control n2, n3.
    int Add(uint32_t id, Cells cells, int n0, int n1, int n2, int n3);
    // A part of three pins (J): n0, n1, n2. A part's internal pins (from
    // WORLD_PIN_INTERNAL on) get nodes of their own after the planned ones.
    int Add(uint32_t id, Cells cells, int n0, int n1, int n2);
    // A PWL source's points (t1 v1 t2 v2 ...), handed over at its RPtr.
    void Points(int comp, std::vector<double> points);
    // The instrument's probe branch across n0, n1.
    int Probe(int n0, int n1 = 0);
    // Dependent component `comp` controlled by the first branch of `controller`.
    void ControlledBy(int comp, int controller) { controllers_.push_back({comp, controller}); }

    // Run settings (the parameter vector's entries 0, 3, 4, 5, 19).
    double dt = 1e-3;  // seconds per division; a screen step is dt / 16
    int maxIter = 50;
    int maxSub = 64;
    double vpci = 1e-6;
    bool linear = false;
    double vta = 27.0;
    // The window's answer to the lamp message: a new dt before the step (step, dt).
    std::function<double(int, double)> lamp;
    // Forces a converged sub-step to count as not converged (step, iB, sub-step).
    std::function<bool(int, int, int)> failSubStep;
    // CalCompo handed to the mathematics module for a part type instead of its module's.
    std::map<uint32_t, TCalCompo> calcOf;
    // Both evaluation passes of a sub-step by FuncCompoPass, in calls of
    // passUnits units of text, instead of FuncCompo per branch.
    bool wholePass = false;
    int32_t passUnits = 80000;
    // Further entries of the parameter vector (index, value), over the ones above.
    std::map<int, double> params;

    // Assembles everything; false with the reason in `why`.
    bool Build();
    // One screen step; false with the reason in `why`.
    bool Step();
    // Steps until the time of the last point reaches t (within a hair).
    bool RunTo(double t);

    double Voltage(int comp) const;  // TX of the component's (first) branch
    double Current(int comp) const;  // Ai of the component's (first) branch
    int Branch(int comp) const { return first_[static_cast<size_t>(comp)]; }  // its first branch in PR
    double Time() const { return lastPoint_; }
    int Doublings() const { return doublings_; }
    int NewtonCalls() const { return newtonCalls_; }
    const std::u16string &Messages() const { return messages_; }
    TBlockPar &Block() { return blk_; }
    // The engine's current vector (Ai), which FuncCompo updates.
    TI &Currents() { return ai_; }
    TA LoopMatrix() const { return tc_; }
    TA Incidence() const { return ta_; }
    int SolverIndex(int comp) const;

    std::string why;

private:
    struct Planned {
        uint32_t id;
        Cells cells;
        std::vector<int> nodes;  // by pin
        std::vector<double> points;
    };
    void Fill(int iteration, bool linearPath);
    bool Fail(std::string reason) {
        why = std::move(reason);
        return false;
    }

    std::vector<Planned> planned_;
    std::vector<int> first_;       // first branch of each component
    std::vector<TI> pointArrays_;  // the PWL points, by component
    std::vector<std::pair<int, int>> controllers_;
    PTAc comps_ = nullptr;
    PTRc pr_ = nullptr;
    TGest *gest_ = nullptr;
    TA ta_ = nullptr, tc_ = nullptr;
    TI tv_ = nullptr, tvj_ = nullptr, av_ = nullptr, avj_ = nullptr, tvs_ = nullptr, tx_ = nullptr,
       ai_ = nullptr, tp_ = nullptr, vtp_ = nullptr, tp2_ = nullptr, vtp2_ = nullptr;
    TCalCompo *tadr_ = nullptr;
    TabDll modules_ = nullptr;
    PTPa parms_ = nullptr;
    uint8_t stop_ = 0;
    TBlockPar blk_{};
    void *lock_ = nullptr;
    int b_ = 0, l_ = 0, step_ = 0, doublings_ = 0, newtonCalls_ = 0;
    double dxt_ = 0, dxt2_ = 0, t_ = 0, lastPoint_ = 0;
    int iB_ = 1;
    std::u16string messages_;
    std::u16string ano_ = std::u16string(5000, u'\0');  // FuncCompo's message buffer
};

// The part modules and the mathematics module, opened once per process.
Maths &SharedMaths();
Part &SharedPart(uint32_t id);

}  // namespace refnum
