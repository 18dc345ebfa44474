// SPDX-License-Identifier: GPL-3.0-or-later
// Scriptable mathematics module. Build with OMIT_<EntryPoint> to leave an
// entry point out, with WITH_NewtonFinal, WITH_FuncCompoPass and
// WITH_CycLists to add the optional ones.
#include "doubles.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// Answers the engine's mathematics calls from a script that a test installs, and keeps a log of
// what the calls passed in. Configuring stores a copy of the script and empties the log. A
// scripted entry point then takes its own copy of the script, records its arguments and whether
// the lock was held, and only after that produces its scripted answer. The log and the script
// share one mutex, which is released before any test callback runs. In quiet mode Newton and
// FuncCompo skip all of this.
#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {

std::mutex logMutex;
MathsScript script{};
std::vector<MathsCall> calls;
pthread_mutex_t mathMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t robustMutex;
// Copy of script.quiet kept outside logMutex, so that a quiet Newton or FuncCompo returns without
// locking or copying the script.
std::atomic<bool> quiet{false};

// Returns a copy, so a call works from one consistent script even if a test configures another
// meanwhile, and callbacks run without logMutex held.
MathsScript Script() {
    std::lock_guard lock(logMutex);
    return script;
}

// Probes with trylock and gives the mutex back at once if it was free. Only EBUSY counts as held,
// whichever thread holds it.
bool LockHeld(pthread_mutex_t* m) {
    const int r = pthread_mutex_trylock(m);
    if (r == 0) {
        pthread_mutex_unlock(m);
        return false;
    }
    return r == EBUSY;
}

// Snapshot of the block on entry; a null block leaves the fields zero. lockHeld is first taken
// from mathMutex, and callers that pass a block overwrite it through HeldForCall.
MathsCall FromBlock(int32_t kind, const TBlockPar* b) {
    MathsCall c{};
    c.kind = kind;
    c.lockHeld = LockHeld(&mathMutex);
    if (b != nullptr) {
        c.Ni = b->Ni;
        c.j = b->j;
        c.l = b->l;
        c.iB = b->iB;
        c.JNbrComposant = b->JNbrComposant;
        c.NumLg = b->NumLg;
        c.T = b->T;
        c.Dxt = b->Dxt;
        c.VPci = b->VPci;
        c.VTa = b->VTa;
        c.auto_ = b->auto_;
        c.Err = b->Err;
        c.Preci = b->Preci;
        // Loaded atomically because another thread may store to the flag during the call. 0xFF
        // marks a null pointer, distinct from a stored 0 or 1.
        c.termine = b->Termine != nullptr ? __atomic_load_n(b->Termine, __ATOMIC_ACQUIRE) : 0xFF;
        c.vm = b->Vm;
        c.par = b->Par;
        c.par2 = b->Par2;
        c.gest = b->Gest;
        c.tadr = b->TAdr;
        c.termineAddr = b->Termine;
        // PR, A and C point to the array pointers, so one dereference records where the array
        // itself lies at this moment.
        c.pr = b->PR != nullptr ? *b->PR : nullptr;
        c.ta = b->A != nullptr ? *b->A : nullptr;
        c.tc = b->C != nullptr ? *b->C : nullptr;
    }
    return c;
}

void Log(const MathsCall& c) {
    std::lock_guard lock(logMutex);
    // Beyond 200000 records, calls are dropped silently and the reported count stays there.
    if (calls.size() < 200000) calls.push_back(c);
}

// Arrays passed in must carry their length as an int64_t in the 8 bytes before the first element.
// Null counts as length 0.
int64_t Count(const void* first) {
    if (first == nullptr) return 0;
    int64_t n;
    std::memcpy(&n, static_cast<const unsigned char*>(first) - 8, 8);
    return n;
}

// With slope 2, offset 1 and Dxt 0.5, Vm cells become 2.0 and Am cells -2.0.
void WriteSolution(const TBlockPar* b, const MathsScript& s) {
    const int64_t n = Count(b->Vm);
    // j is the last index, not a count: j = 3 writes cells 0 to 3, or fewer if the array is
    // shorter.
    for (int64_t k = 0; k <= b->j && k < n; ++k) {
        b->Vm[k] = s.vmSlope * b->Dxt + s.vmOffset;
        if (k < Count(b->Am)) b->Am[k] = -(s.vmSlope * b->Dxt + s.vmOffset);
    }
}

}  // namespace

DOUBLE_API void maths_double_configure(const MathsScript* s) {
    std::lock_guard lock(logMutex);
    script = s != nullptr ? *s : MathsScript{};
    calls.clear();
    quiet.store(script.quiet != 0);
    static bool robustMade = false;
    // An unrecoverable mutex can only be destroyed, so it is rebuilt on each configure. The flag
    // keeps the first call from destroying one that was never initialised.
    if (robustMade) pthread_mutex_destroy(&robustMutex);
    robustMade = true;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&robustMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (script.lockMode == MATHS_LOCK_OWNER_DEAD || script.lockMode == MATHS_LOCK_UNRECOVERABLE) {
        // The thread ends while owning the mutex; after the join, the next lock is sure to report
        // EOWNERDEAD.
        std::thread([] { pthread_mutex_lock(&robustMutex); }).join();
        if (script.lockMode == MATHS_LOCK_UNRECOVERABLE) {
            // Unlocking without pthread_mutex_consistent makes the mutex permanently
            // unrecoverable.
            if (pthread_mutex_lock(&robustMutex) == EOWNERDEAD) pthread_mutex_unlock(&robustMutex);
        }
    }
}

// Returns the number logged, not copied: with 5 calls and max 2, two are written and 5 is
// returned.
DOUBLE_API int32_t maths_double_calls(MathsCall* out, int32_t max) {
    std::lock_guard lock(logMutex);
    const int32_t n = static_cast<int32_t>(calls.size());
    for (int32_t i = 0; i < n && i < max; ++i) out[i] = calls[static_cast<size_t>(i)];
    return n;
}

#ifndef OMIT_CycMat
DOUBLE_API uint8_t CycMat(TA* A, int32_t lastBranch, int32_t lastNode, TA* C, int32_t lastLoop) {
    MathsCall c{};
    c.kind = MATHS_CYCMAT;
    c.lockHeld = LockHeld(&mathMutex);
    c.a1 = lastBranch;
    c.a2 = lastNode;
    c.a3 = lastLoop;
    c.ta = A != nullptr ? *A : nullptr;
    c.tc = C != nullptr ? *C : nullptr;
    Log(c);
    return Script().cycMatFails;
}
#endif

#ifndef OMIT_MathLock
DOUBLE_API void* MathLock(void) {
    const MathsScript s = Script();
    MathsCall c{};
    c.kind = MATHS_MATHLOCK;
    Log(c);
    switch (s.lockMode) {
        case MATHS_LOCK_NULL:
            return nullptr;
        case MATHS_LOCK_OWNER_DEAD:
        case MATHS_LOCK_UNRECOVERABLE:
            return &robustMutex;
        default:
            return &mathMutex;
    }
}
#endif

// Probes the mutex MathLock handed out. In unrecoverable mode no wait can succeed, so that mutex
// cannot be held and mathMutex is probed instead.
static bool HeldForCall(const MathsScript& s) {
    if (s.lockMode == MATHS_LOCK_OWNER_DEAD) return LockHeld(&robustMutex);
    return LockHeld(&mathMutex);
}

#ifndef OMIT_Newton
DOUBLE_API uint8_t Newton(TBlockPar* block) {
    if (quiet.load(std::memory_order_relaxed)) return 0;
    const MathsScript s = Script();
    MathsCall c = FromBlock(MATHS_NEWTON, block);
    c.lockHeld = HeldForCall(s);
    c.vm0 = Count(block->Vm) > 0 ? block->Vm[0] : 0.0;
    // Logged before the callback and the solution, so the record shows the block as the engine
    // passed it.
    Log(c);
    if (s.onNewton != nullptr) s.onNewton(block, s.user);
    // With newtonConvergeAt 3, Ni 2 returns 1 (not converged) and Ni 3 returns 0, unless a
    // condition below forces failure.
    bool converged = block->Ni >= s.newtonConvergeAt;
    if (block->iB < s.newtonMinIB) converged = false;
    // The window is half open: from 1.0 until 2.0 fails at Dxt 1.0 but not at 2.0. A zeroed script
    // has an empty window.
    if (block->Dxt >= s.newtonFailFrom && block->Dxt < s.newtonFailUntil &&
        (s.newtonFailMaxIB == 0 || block->iB <= s.newtonFailMaxIB)) {
        converged = false;
    }
    // Written even when the answer is "not converged".
    WriteSolution(block, s);
    return converged ? 0 : 1;
}
#endif

#ifdef WITH_NewtonFinal
DOUBLE_API uint8_t NewtonFinal(const TBlockPar* block) {
    const MathsScript s = Script();
    MathsCall c = FromBlock(MATHS_NEWTONFINAL, block);
    c.lockHeld = HeldForCall(s);
    Log(c);
    return s.newtonFinal;
}
#endif

#ifndef OMIT_FuncCompo
DOUBLE_API uint8_t FuncCompo(TBlockPar* block, uint16_t op, int32_t branch, TI* Ai, double* iq, int32_t index,
                             uint8_t flag, char16_t* messages, int32_t capacity, int16_t* ok) {
    if (quiet.load(std::memory_order_relaxed)) {
        *ok = 4;
        *iq = 0;
        return 0;
    }
    const MathsScript s = Script();
    MathsCall c = FromBlock(MATHS_FUNCCOMPO, block);
    c.lockHeld = HeldForCall(s);
    c.op = op;
    c.branch = branch;
    c.index = index;
    c.flag = flag;
    c.capacity = capacity;
    c.ai = Ai != nullptr ? *Ai : nullptr;
    Log(c);
    if (s.onFuncCompo != nullptr) s.onFuncCompo(block, s.user);
    if (s.funcCompoText[0] != 0 && (s.funcCompoTextBranch < 0 || s.funcCompoTextBranch == branch)) {
        int32_t n = 0;
        // Leaves room for the terminator: capacity 4 with text "abcdef" gives "abc" and a zero.
        while (n + 1 < capacity && s.funcCompoText[n] != 0) {
            messages[n] = s.funcCompoText[n];
            ++n;
        }
        messages[n] = 0;
    }
    *iq = s.funcCompoIq;
    *ok = s.funcCompoOk == 0 ? 4 : s.funcCompoOk;
    // The branch's own code wins over funcCompoOk, which wins over the default 4.
    if (branch >= 0 && branch < 8 && s.funcCompoOkOf[branch] != 0) *ok = s.funcCompoOkOf[branch];
    return (s.funcCompoFails && (s.funcCompoFailOp == 0 || s.funcCompoFailOp == op)) ? 1 : 0;
}
#endif

#ifndef OMIT_CalCirLin
DOUBLE_API int32_t CalCirLin(TBlockPar* block, int32_t mode, double value) {
    const MathsScript s = Script();
    MathsCall c = FromBlock(MATHS_CALCIRLIN, block);
    c.lockHeld = HeldForCall(s);
    c.a1 = mode;
    c.value = value;
    Log(c);
    WriteSolution(block, s);
    return s.calCirLinResult;
}
#endif

DOUBLE_API void FloatToStrElc(double value, char16_t* text, int32_t capacity) {
    (void)value;
    if (capacity > 0) text[0] = 0;
}

#if defined(WITH_FuncCompoPass) && !defined(OMIT_FuncCompo)
// FuncCompo on each active branch in turn, as the optional entry point asks.
DOUBLE_API int32_t FuncCompoPass(TBlockPar* block, uint16_t op, int32_t branch, int32_t index, TI* Ai,
                                 KanPassAnswer* answers, int32_t answerCount, char16_t* text, int32_t textCapacity,
                                 int32_t branchCapacity) {
    const MathsScript s = Script();
    MathsCall c = FromBlock(MATHS_FUNCCOMPOPASS, block);
    c.lockHeld = HeldForCall(s);
    c.op = op;
    c.branch = branch;
    c.index = index;
    c.capacity = textCapacity;
    // With answerCount 3, passMost -1 gives 0, 0 gives 3, and 5 gives 3.
    const int32_t most = s.passMost < 0 ? 0 : (s.passMost == 0 ? answerCount : std::min(s.passMost, answerCount));
    int32_t n = 0, k = index, used = 0;
    // i walks the branches while k advances only for answered ones. From branch 1 and index 0,
    // with branch 2 at ZeroPot, branches 1 and 3 get k 0 and 1.
    for (int32_t i = branch; i <= block->JNbrComposant && n < most; ++i) {
        if (block->Gest[i].ZeroPot) continue;
        // Stops before a branch that might not have a full branchCapacity of text space left.
        if (textCapacity - used < branchCapacity) break;
        char16_t* at = text + used;
        KanPassAnswer& a = answers[n++];
        a = KanPassAnswer{};
        a.failed = FuncCompo(block, op, i, Ai, &a.iq, k, 1, at, branchCapacity, &a.ok);
        // FuncCompo leaves the buffer untouched when it has no text, so the caller must pass it
        // zeroed.
        if (at[0] != 0) {
            // Counts the terminator too: "ab" gives 3 units, and the next text starts right after
            // it.
            int32_t units = 1;
            while (units < branchCapacity && at[units - 1] != 0) ++units;
            a.textUnits = units;
            used += units;
        }
        // The failing answer is already counted in n, so it is the last one returned.
        if (a.failed || a.ok < 1 || a.ok > 4) break;
        // Codes 2 and 3 update Par[k] before the next branch is evaluated; 1 and 4 leave it alone.
        if (a.ok == 2) block->Par[k] = (*Ai)[k];
        if (a.ok == 3) block->Par[k] = block->Vm[k];
        ++k;
    }
    c.answers = n;
    // Logged last, so this record follows those of the FuncCompo calls made above.
    Log(c);
    return n;
}
#endif

#ifdef WITH_CycLists
DOUBLE_API uint8_t CycLists(const int32_t* ends, int32_t lastBranch, int32_t lastNode, int32_t lastLoop,
                            int32_t** loopStart, int32_t** loopBranch) {
    MathsCall c{};
    c.kind = MATHS_CYCLISTS;
    c.lockHeld = LockHeld(&mathMutex);
    c.a1 = lastBranch;
    c.a2 = lastNode;
    c.a3 = lastLoop;
    for (int64_t e = 0; e < 8 && e < Count(ends); ++e) c.ends[e] = ends[e];
    c.ta = *loopStart;
    c.tc = *loopBranch;
    Log(c);
    // Shares its failure switch with CycMat.
    return Script().cycMatFails;
}
#endif
