// SPDX-License-Identifier: GPL-3.0-or-later
// The run object behind TCalMesure: its fields, phases and services. Internal
// to the engine; tests and benchmarks drive the phases one by one.
#pragma once

#include "engine/reasons.hpp"
#include "engine/run.hpp"
#include "records/dynarray.hpp"

#include <kantelor/abi.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kantelor::engine {

// Set once when a run's Execute has returned; the next run of the same record waits for it.
class RunCompletion {
public:
    void Signal() noexcept;
    void Wait() noexcept;
    bool Done() noexcept;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// What a step of the run procedure tells its caller.
enum class Flow { Go, Return };

class CalMesure final : public TCalMesure {
public:
    // dft: the record's end time, read by the window's thread at power-on.
    CalMesure(records::TPVDll record, std::shared_ptr<WindowLink> window, double dft,
              std::shared_ptr<RunCompletion> previous);
    ~CalMesure() override;

    void Terminate() noexcept override;
    void Suspend() noexcept override;
    void Resume() noexcept override;

    bool Terminated() const noexcept { return __atomic_load_n(&terminated_, __ATOMIC_ACQUIRE) != 0; }
    const std::shared_ptr<RunCompletion>& Completion() const noexcept { return done_; }

    // The thread's body: waits for the record's previous run, runs Execute,
    // swallows whatever escapes, signals completion.
    void ThreadMain() noexcept;
    // The phases in order; an error that escapes one ends the run with a
    // reason and the report.
    void Execute();

    // Phases; false = the run procedure returns (the phase has reported as it must).
    bool Assemble();         // circuit assembly
    bool AnalyseTopology();  // measured circuit, nodes, active branches
    bool SetUpSolver();      // matrices, vectors, entry points, lock
    Flow ScreenStep();       // one point of the time stepping

    // Run services.
    void JournalLine();
    void EndOfRun();
    std::u16string TimeText(double t);

    // ---- fields of the run, in the order of the thread class ----
    records::TPVDll PDDllT;                 // the instance record, shared with the window
    std::shared_ptr<WindowLink> Hwdle;      // the window: the two messages and the controls
    TBlockPar BlkPar{};                     // parameter block lent to the mathematics module
    int32_t H = 0, M = 0, S = 0, Ms = 0, Mi = 0;  // parts worked out by the last TimeText
    double T1 = 0;
    std::u16string s1;                      // reason text: what the next JournalLine (and EndOfRun) writes
    std::vector<char16_t> Ano;              // evaluation text buffer lent to FuncCompo (5000 units)
    pthread_mutex_t* hMutex = nullptr;      // the mathematics module's lock
    TNewtonFinal NewtonFinal = nullptr;     // the module's optional NewtonFinal, null without it
    uint64_t NewtonFinalOf = 0;             // the module it was found in
    TFuncCompoPass FuncCompoPass = nullptr; // the module's optional FuncCompoPass (same module), null without it
    int16_t Ok = 0;                         // code of the latest branch evaluation
    double iq = 0;                          // value of the latest branch evaluation
    uint16_t TypOp = 0;                     // operation of the evaluation pass under way
    int32_t MaxPt = 0;                      // most sub-steps in one screen step
    int32_t i5 = 0;                         // sub-steps accepted in the current screen step
    bool PtInter = false;                   // journal switch of the run
    bool Err = false;                       // result flag of the latest call reporting by flag
    records::Matrix TA;                     // incidence matrix, b x (l + 1)
    records::Matrix TC;                     // branch-loop matrix, b x (b - l)
    // For a module that takes index lists instead (CycLists): no TA, no TC.
    records::DynArray<int32_t> Ends;        // nodes of terminals 0 and 1 of each active branch (2 b entries)
    records::DynArray<int32_t> LoopStart;   // first entry of each loop in LoopBranch (b - l + 1 entries)
    records::DynArray<int32_t> LoopBranch;  // each loop's branches: k for +1, -k - 1 for -1
    std::vector<KanPassAnswer> PassAnswers; // answers of a FuncCompoPass call
    std::vector<char16_t> PassText;         // messages of a FuncCompoPass call
    // Solver vectors, by solver index k (b entries) unless said otherwise.
    // "Module" is the mathematics module, through the block or FuncCompo.
    records::DynArray<double> Ai;    // branch current, A; the thread (linear path, Ok 1), FuncCompo may too
    records::DynArray<double> TX;    // branch voltage, V: what the probe reads; the thread (linear path, E5, Ok 1)
    records::DynArray<double> TV;    // BlkPar.Vm, the solver's unknown (V, or A where Ok 1 says so); the module,
                                     // restored from TVs by the thread
    records::DynArray<double> TVs;   // TV at the end of the last accepted screen step; the thread
    records::DynArray<double> TVj;   // BlkPar.Vj, the module's per-branch memory, unit its own; the module
    records::DynArray<double> AV;    // BlkPar.Am, branch current, A; the module
    records::DynArray<double> AVj;   // BlkPar.Aj, the module's work vector, unit its own; the module
    records::DynArray<double> TP;    // BlkPar.Par, each branch's state (its part's unit); the module and the
                                     // thread (Ok 2, 3), restored from VTp
    records::DynArray<double> TP2;   // BlkPar.Par2, by host component (n entries), state in its part's unit,
                                     // starts at run parameter KAN_PARAM_VTA; the module, restored from VTp2
    records::DynArray<double> VTp;   // TP at the end of the last accepted screen step; the thread
    records::DynArray<double> VTp2;  // TP2 at the end of the last accepted screen step (n entries); the thread
    records::DynArray<int32_t> AiRi;        // first branch of each host component
    records::DynArray<RComposant> PR;       // the run's branches
    records::DynArray<TGest> Gest;          // node record of each branch (BlkPar.Gest)
    records::DynArray<TCalCompo> TAdr;      // CalCompo of each active branch (BlkPar.TAdr)
    int32_t LastIndex = -1;                 // last solver index given out by the topology analysis

private:
    void WriteJournalLine();                // JournalLine without its pause point
    void EndAfterError(const std::u16string& why) noexcept;  // s1 := why, EndOfRun, unless reported
    bool Fail(std::u16string reason);       // s1 := reason, EndOfRun; false
    bool MissingEntry(const char* name, int code);  // log line, then a report without reason
    void PauseGate() noexcept;              // waits here while paused, until resumed or stopped
    // Runs fn on the window's thread; an exception thrown there is rethrown here.
    bool OnWindow(const std::function<void(WindowControls&)>& fn);
    double Parm(int64_t i) const;           // run parameter i (KAN_PARAM_*, checked)
    // Steps of Assemble, in order.
    bool TakeRunSettings(records::View<AComposant> comps, int32_t last);
    bool CollectBranches(records::View<AComposant> comps, records::View<TabLibDll> modules, int32_t last);
    bool ResolveDependents(records::View<AComposant> comps, int32_t last);
    bool LinkTerminals(records::View<AComposant> comps, int32_t last);
    void FillBlock(bool linear, int32_t iteration);
    Flow CheckTimeStep();                   // ends the run when the screen step moves no time on
    Flow LinearPath();
    Flow NewtonPath();
    Flow EvaluationPass(uint16_t op, TFuncCompo funcCompo);
    void JournalMessages(std::u16string text);  // each ";"-ended message in turn as s1, JournalLine
    Flow Measure();
    std::u16string ComponentName(int64_t c) const;

    bool reported_ = false;                 // the window shows this run's end
    uint8_t terminated_ = 0;                // stop request; BlkPar.Termine points here; atomic access only
    double dft_;                            // end time snapshot
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
    bool paused_ = false;
    std::shared_ptr<RunCompletion> previous_;
    std::shared_ptr<RunCompletion> done_;
};

// Rounds a run parameter up to an Integer, clamped to the Integer's range;
// NaN gives 0.
int32_t RoundUp(double v) noexcept;

// The module table's entry for each type identifier: the first entry that
// serves it, entries with handle 0 included.
std::unordered_map<uint32_t, int64_t> FirstModuleOf(records::View<TabLibDll> modules);

// Key of a (type identifier, rank or serial) pair, as links name their partner.
inline uint64_t PairKey(uint32_t type, uint16_t rank) noexcept { return (uint64_t{type} << 16) | rank; }

// Topology helpers shared with the benchmarks.
inline bool IsGround(const RComposant& r) noexcept {
    return r.RComposant == KAN_BASE_COMPO_ID && r.RNumCompo == 0;
}

// Reasons chosen for circuits that the 16-bit node and index fields cannot hold.
inline constexpr char16_t kTooManyNodes[] = u"Too many nodes";
inline constexpr char16_t kTooManyActive[] = u"Too many active branches";
inline constexpr char16_t kTooManyBranches[] = u"Too many branches";

}  // namespace kantelor::engine
