// SPDX-License-Identifier: GPL-3.0-or-later
// Time stepping and measurement: one point per screen step, solved by the
// linear path or by Newton iterations with sub-step doubling.
#include "engine/calmesure.hpp"

#include "engine/reasons.hpp"
#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <vector>

namespace kantelor::engine {

namespace {

constexpr int32_t kAnoUnits = 5000;  // evaluation text buffer: 10000 bytes
constexpr int32_t kPassUnits = 16 * kAnoUnits;  // messages of one FuncCompoPass call: 16 branches' room at least

// The mathematics module's lock, held around the calls made while it lives
// and let go whenever a message is to be sent.
class MathLockHold {
public:
    explicit MathLockHold(pthread_mutex_t* m) noexcept : lock_(m) { Take(); }
    ~MathLockHold() { Release(); }
    MathLockHold(const MathLockHold&) = delete;
    MathLockHold& operator=(const MathLockHold&) = delete;
    bool Held() const noexcept { return held_; }
    // A wait that ends without the lock leaves it not held; a dead owner's
    // lock is held all the same.
    void Take() noexcept {
        if (held_ || lock_ == nullptr) return;  // no lock to wait for: the wait ends without it
        const int r = pthread_mutex_lock(lock_);
        if (r == EOWNERDEAD) pthread_mutex_consistent(lock_);
        held_ = r == 0 || r == EOWNERDEAD;
    }
    void Release() noexcept {
        if (held_) pthread_mutex_unlock(lock_);
        held_ = false;
    }

private:
    pthread_mutex_t* lock_;
    bool held_ = false;
};

}  // namespace

void CalMesure::FillBlock(bool linear, int32_t iteration) {
    const records::TVarDll& v = *PDDllT;
    if (!linear) BlkPar.Ni = iteration;
    BlkPar.j = LastIndex;
    BlkPar.l = v.l;
    BlkPar.JNbrComposant = v.JNbrComposant;
    BlkPar.iB = v.iB;
    BlkPar.T = v.T;
    BlkPar.auto_ = linear ? 0 : (v.auto_ ? 1 : 0);
    BlkPar.Err = linear ? 1 : 0;
    BlkPar.VPci = Parm(KAN_PARAM_PRECISION);
    BlkPar.Dxt = v.Dxt;
    BlkPar.VTa = v.VTa;
    BlkPar.NumLg = plugin::NumLgDll.load();
    BlkPar.Pa = v.PA;
    BlkPar.PD = v.PD;
    BlkPar.Parms = v.Parms;
    BlkPar.PR = PR.ref();
    BlkPar.Termine = &terminated_;
}

Flow CalMesure::ScreenStep() {
    records::TVarDll& v = *PDDllT;
    PauseGate();
    if (Terminated()) return Flow::Return;
    // Dt is the window's while it handles the lamp message; read it after.
    Hwdle->send(KAN_WM_LAMP, 0, 0);
    v.VTa = Parm(KAN_PARAM_VTA);
    v.Ni = RoundUp(Parm(KAN_PARAM_ITERATIONS));
    PtInter = Parm(KAN_PARAM_JOURNAL) == KAN_PARAM_JOURNAL_ON;
    v.ActivJournal = PtInter;
    v.iB = 1;
    v.T = v.Dt / 16;
    if (CheckTimeStep() == Flow::Return) return Flow::Return;
    const Flow solved = Parm(KAN_PARAM_SOLVER) == KAN_PARAM_SOLVER_LINEAR ? LinearPath() : NewtonPath();
    if (solved == Flow::Return) return Flow::Return;
    return Measure();
}

// A screen step that is no positive finite time, or that no longer moves the
// simulated time on, would run for ever without reaching the end time.
Flow CalMesure::CheckTimeStep() {
    const records::TVarDll& v = *PDDllT;
    const double step = v.T;
    const bool positive = std::isfinite(step) && step > 0;
    if (positive && v.Dxt2 + step > v.Dxt2) return Flow::Go;
    bool timeBaseOff = true;
    OnWindow([&](WindowControls&) { timeBaseOff = v.BoolT; });
    Fail(reason::TimeStep(v.Dt, timeBaseOff, positive));
    return Flow::Return;
}

Flow CalMesure::LinearPath() {
    FillBlock(true, 0);
    int32_t result = 0;
    {
        MathLockHold lock(hMutex);
        // Without the lock the previous step is measured again.
        if (!lock.Held()) return Flow::Go;
        const TCalCirLin calCirLin = outside::FindCalCirLin();
        if (calCirLin == nullptr) {
            lock.Release();
            MissingEntry("CalCirLin", KAN_LOG_ERROR_CALCIRLIN);
            return Flow::Return;
        }
        result = calCirLin(&BlkPar, -1, 0.0);
    }
    // A step the module could not solve has no voltage to show: 0 V would
    // pass for a measurement.
    if (result != 0) {
        Fail(reason::LinearSolutionFailed(result));
        return Flow::Return;
    }
    BlkPar.Err = 0;
    const int64_t b = int64_t{LastIndex} + 1;
    for (int64_t k = 0; k < b; ++k) {
        TX[k] = TV[k];
        Ai[k] = AV[k];
    }
    return Flow::Go;
}

Flow CalMesure::NewtonPath() {
    records::TVarDll& v = *PDDllT;
    const int64_t b = int64_t{LastIndex} + 1;
    const int64_t components = int64_t{v.INbrComposant} + 1;
    i5 = 0;
    for (;;) {
        // A new attempt at the screen step, cut into iB sub-steps; the limits
        // are read afresh for each attempt.
        MaxPt = RoundUp(Parm(KAN_PARAM_SUBSTEPS));
        v.auto_ = Parm(KAN_PARAM_AUTO) != 0.0;
        // Newton iterations of one sub-step, until it converges. The counter
        // is wider than Ni, which may be the largest Integer.
        for (int64_t it = 1; it <= v.Ni; ++it) {
            FillBlock(false, static_cast<int32_t>(it));
            bool converged = false, final = false;
            {
                MathLockHold lock(hMutex);
                if (lock.Held()) {
                    const TNewton newton = outside::FindNewton();
                    if (newton == nullptr) {
                        lock.Release();
                        MissingEntry("Newton", KAN_LOG_ERROR_NEWTON);
                        return Flow::Return;
                    }
                    if (newton(&BlkPar) != 0) BlkPar.Err = 1;
                    converged = BlkPar.Err == 0;
                    // A module that says its "not converged" is final spares
                    // the iterations that could only say it again; asked only
                    // while it is still the module the run started with.
                    final = !converged && NewtonFinal != nullptr && plugin::HandleMath.load() == NewtonFinalOf &&
                            NewtonFinal(&BlkPar) != 0;
                }
            }
            if (converged || final) break;
            if (Terminated()) {
                EndOfRun();
                return Flow::Return;
            }
        }
        // No convergence: the whole screen step again from its saved state,
        // with twice as many sub-steps, as long as MaxPt allows.
        if (BlkPar.Err) {
            if (Terminated()) {
                EndOfRun();
                return Flow::Return;
            }
            const int64_t more = 2 * int64_t{v.iB};
            if (more > MaxPt) {
                Fail(plugin::Msg(KAN_MSG_POINTS_REACHED));
                return Flow::Return;
            }
            v.iB = static_cast<int32_t>(more);
            i5 = 0;
            v.T = v.Dt / (16.0 * v.iB);
            v.Dxt = v.Dxt2 - v.T * (v.iB - 1);
            for (int64_t k = 0; k < b; ++k) {
                TV[k] = TVs[k];
                TP[k] = VTp[k];
            }
            for (int64_t c = 0; c < components; ++c) TP2[c] = VTp2[c];
            continue;
        }
        // The sub-step converged: evaluate every active branch, journalling
        // only on the last sub-step of the screen step.
        v.ActivJournal = (i5 + 1 == v.iB) ? PtInter : false;
        const TFuncCompo funcCompo = outside::FindFuncCompo();
        if (funcCompo == nullptr) {
            MissingEntry("FuncCompo", KAN_LOG_ERROR_FUNCCOMPO);
            return Flow::Return;
        }
        if (EvaluationPass(5, funcCompo) == Flow::Return) return Flow::Return;
        if (EvaluationPass(6, funcCompo) == Flow::Return) return Flow::Return;
        v.ActivJournal = PtInter;
        ++i5;
        v.Dxt = v.Dxt + v.T;
        if (i5 != v.iB) continue;
        // Every sub-step converged: the screen step is accepted and its state
        // saved for the next one.
        for (int64_t k = 0; k < b; ++k) {
            TVs[k] = TV[k];
            VTp[k] = TP[k];
        }
        for (int64_t c = 0; c < components; ++c) VTp2[c] = TP2[c];
        return Flow::Go;
    }
}

Flow CalMesure::EvaluationPass(uint16_t op, TFuncCompo funcCompo) {
    const records::TVarDll& v = *PDDllT;
    const int64_t last = v.JNbrComposant;
    // One buffer serves the whole run: only the units the previous text used
    // are cleared, which reads the same as a fresh empty buffer.
    if (Ano.size() != static_cast<size_t>(kAnoUnits)) Ano.assign(kAnoUnits, u'\0');
    int32_t k = -1;
    // The arrays the pass reads and writes by index, checked once for it: the
    // module is lent none of them in a way that lets it replace them (Ai it
    // may replace, and Ai is read through its checked access).
    const int64_t b = int64_t{LastIndex} + 1;
    if (Gest.size() <= last) throw records::IndexError(last, Gest.size());
    for (const auto* vector : {&TX, &TV, &TP})
        if (vector->size() < b) throw records::IndexError(b - 1, vector->size());
    const TGest* const gest = Gest.data();
    double *const tx = TX.data(), *const tv = TV.data(), *const tp = TP.data();
    // The whole pass in one call where the module offers it (and is still
    // the one it came from); its answers are taken exactly as FuncCompo's.
    const bool whole = FuncCompoPass != nullptr && plugin::HandleMath.load() == NewtonFinalOf;
    if (whole && PassAnswers.size() != static_cast<size_t>(b)) PassAnswers.assign(static_cast<size_t>(b), {});
    if (whole && PassText.size() != static_cast<size_t>(kPassUnits)) PassText.assign(kPassUnits, u'\0');
    // The lock is held around every call of the pass and taken once for
    // all of them: it is let go only where a message goes out (a journal
    // line, the run-end report), which it must never be held over, and
    // taken again for the next call.
    MathLockHold lock(hMutex);
    // What the latest evaluation said (Err, iq, Ok, the messages in text)
    // does to branch i of solver index k.
    auto take = [&](int64_t i, const char16_t* text, size_t units) -> Flow {
        // The module's messages, each ended by ";", go to the journal one by
        // one; the last one is journalled also without its ";".
        if (units > 0 && text[0] != u'\0') {
            std::u16string said = records::ReadBuffer(text, units);
            lock.Release();
            JournalMessages(std::move(said));
        }
        if (Err) {
            lock.Release();
            Fail(plugin::Msg(KAN_MSG_CALCOMPO_ERROR) + records::Decimal(TypOp) + u"-" + records::Decimal(PR[i].RComposant));
            return Flow::Return;
        }
        // The first pass takes the solver's unknown as the branch voltage;
        // the code says what the evaluation returned instead.
        if (op == 5) tx[k] = tv[k];
        switch (Ok) {
            case 1:
                Ai[k] = tv[k];
                tx[k] = iq;
                break;
            case 2:
                tp[k] = Ai[k];
                break;
            case 3:
                tp[k] = tv[k];
                break;
            case 4:
                break;
            default:
                lock.Release();
                Fail(plugin::Msg(KAN_MSG_OK_ERROR) + records::Decimal(Ok));
                return Flow::Return;
        }
        return Flow::Go;
    };
    for (int64_t i = 0; i <= last; ++i) {
        if (gest[i].ZeroPot) continue;
        if (++k >= b) throw records::IndexError(k, b);
        TypOp = op;
        // Without the lock, Err, iq and Ok keep what the previous evaluation left.
        lock.Take();
        int32_t answers = 0;
        if (whole && lock.Held()) {
            TBlockPar copy = BlkPar;
            answers = FuncCompoPass(&copy, TypOp, static_cast<int32_t>(i), k, Ai.ref(), PassAnswers.data(),
                                    static_cast<int32_t>(b), PassText.data(), kPassUnits, kAnoUnits);
            if (answers < 0 || answers > b) answers = 0;
        }
        if (answers > 0) {
            // The texts' units, checked before any is read; the buffer is
            // left clear for the next call whatever happens.
            size_t used = 0;
            for (int32_t m = 0; m < answers; ++m) {
                const int32_t units = PassAnswers[static_cast<size_t>(m)].textUnits;
                if (units < 0 || units > kAnoUnits || used + static_cast<size_t>(units) > PassText.size())
                    throw records::IndexError(units, kAnoUnits);
                used += static_cast<size_t>(units);
            }
            struct Clear {
                std::vector<char16_t>& text;
                size_t units;
                ~Clear() { std::fill_n(text.begin(), units, u'\0'); }
            } clear{PassText, used};
            // Ai as the call left it (the module may have replaced it), read
            // as its checked access reads it; a slow answer reads it afresh.
            double* ai = Ai.data();
            int64_t aiCount = Ai.size();
            const KanPassAnswer* const given = PassAnswers.data();
            size_t at = 0;
            for (int32_t m = 0; m < answers; ++m) {
                if (m > 0) {
                    // The next active branch: the module answered for it.
                    do {
                        if (++i > last) throw records::IndexError(i, last + 1);
                    } while (gest[i].ZeroPot);
                    if (++k >= b) throw records::IndexError(k, b);
                }
                const KanPassAnswer& answer = given[m];
                const int16_t ok = answer.ok;
                if (answer.textUnits == 0 && answer.failed == 0 && ok >= 1 && ok <= 4) {
                    // Nothing said and nothing wrong, as most branches answer:
                    // what take does then; Err, iq and Ok are set after the loop.
                    if (op == 5) tx[k] = tv[k];
                    if (ok != 4) {
                        if (k >= aiCount) throw records::IndexError(k, aiCount);
                        if (ok == 1) {
                            ai[k] = tv[k];
                            tx[k] = answer.iq;
                        } else {
                            tp[k] = ok == 2 ? ai[k] : tv[k];
                        }
                    }
                    if (m + 1 == answers) {
                        Err = false;
                        iq = answer.iq;
                        Ok = ok;
                    }
                    continue;
                }
                Err = answer.failed != 0;
                iq = answer.iq;
                Ok = ok;
                const auto units = static_cast<size_t>(answer.textUnits);
                if (take(i, PassText.data() + at, units) == Flow::Return) return Flow::Return;
                at += units;
                ai = Ai.data();
                aiCount = Ai.size();
            }
            continue;
        }
        if (lock.Held()) {
            TBlockPar copy = BlkPar;
            Err = funcCompo(&copy, TypOp, static_cast<int32_t>(i), Ai.ref(), &iq, k, 1, Ano.data(), kAnoUnits,
                            &Ok) != 0;
        }
        // Nothing said leaves the buffer clear.
        size_t units = 0;
        std::u16string said;
        if (Ano[0] != u'\0') {
            said = records::ReadBuffer(Ano.data(), kAnoUnits);
            std::fill_n(Ano.begin(), std::min(said.size() + 1, Ano.size()), u'\0');
            said.push_back(u'\0');
            units = said.size();
        }
        if (take(i, said.data(), units) == Flow::Return) return Flow::Return;
    }
    return Flow::Go;
}

// Each message becomes the reason as it is journalled, so that the last one
// is still the reason should the run end without a new one.
void CalMesure::JournalMessages(std::u16string text) {
    while (!text.empty()) {
        const size_t pos = text.find(u';');
        const size_t end = pos == std::u16string::npos ? text.size() : pos;
        s1 = text.substr(0, end);
        text.erase(0, pos == std::u16string::npos ? text.size() : pos + 1);
        JournalLine();
    }
}

Flow CalMesure::Measure() {
    records::TVarDll& v = *PDDllT;
    // What cannot be shown ends the run instead of being drawn: a solution
    // that is not a finite number anywhere, or a probe value that the readout
    // and a Single cannot show.
    const int64_t last = v.JNbrComposant;
    for (int64_t i = 0; i <= last; ++i) {
        const RComposant& r = PR[i];
        if (r.Indice < 0) continue;
        if (!std::isfinite(TX[r.Indice]) || !std::isfinite(Ai[r.Indice])) {
            Fail(reason::SolutionNotFinite(ComponentName(r.AffiCompo)));
            return Flow::Return;
        }
    }
    // The probe reads 0 when a terminal of its branch is not wired.
    const RComposant& own = PR[v.JCompo];
    const int k = (own.RBorne[0].LienCode != 0 && own.RBorne[1].LienCode != 0) ? own.Indice : -1;
    const double value = k < 0 ? 0.0 : TX[k];
    if (std::fabs(value) > kLargestShownVolts) {
        Fail(reason::ValueBeyondReadout(value));
        return Flow::Return;
    }
    v.setR1(static_cast<float>(value));
    PauseGate();
    if (Terminated()) return Flow::Return;
    Hwdle->send(KAN_WM_POINT, static_cast<uintptr_t>(v.ri), 0);
    // The point has been handled; its time may move on.
    v.Dxt2 = v.Dxt2 + v.Dt / 16;
    v.Dxt = v.Dxt2;
    if (v.Dxt2 > dft_) {
        Fail(plugin::Msg(KAN_MSG_TIME_REACHED));
        return Flow::Return;
    }
    return Flow::Go;
}

// The host's name of a component: its type text and rank, as in "V1".
std::u16string CalMesure::ComponentName(int64_t c) const {
    const AComposant* comp = records::ViewOf(PDDllT->PA).get(c);
    if (comp == nullptr) return u"component " + records::Decimal(c);
    return records::ReadChars(comp->RTypCompo) + records::Decimal(comp->RangCompo);
}

}  // namespace kantelor::engine
