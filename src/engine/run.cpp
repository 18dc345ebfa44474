// SPDX-License-Identifier: GPL-3.0-or-later
// The run object's life: creation, the thread, stop and pause, and the
// services every phase shares (journal line, run-end report).
#include "engine/calmesure.hpp"

#include "engine/reasons.hpp"
#include "engine/status.hpp"
#include "outside/host.hpp"
#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "records/dynarray.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

namespace kantelor::engine {

namespace {
std::atomic<int> liveRuns{0};
}  // namespace

int LiveRuns() noexcept { return liveRuns.load(); }

void RunCompletion::Signal() noexcept {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
}

void RunCompletion::Wait() noexcept {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
}

bool RunCompletion::Done() noexcept {
    std::lock_guard lock(mutex_);
    return done_;
}

CalMesure::CalMesure(records::TPVDll record, std::shared_ptr<WindowLink> window, double dft,
                     std::shared_ptr<RunCompletion> previous)
    : PDDllT(std::move(record)),
      Hwdle(std::move(window)),
      dft_(dft),
      previous_(std::move(previous)),
      done_(std::make_shared<RunCompletion>()) {
    liveRuns.fetch_add(1);
}

CalMesure::~CalMesure() { liveRuns.fetch_sub(1); }

// [window thread] Reads the previous run and the end time now, while the
// caller still holds them still; never waits.
std::shared_ptr<TCalMesure> TCalMesure::Create(records::TPVDll record,
                                               std::shared_ptr<WindowLink> window) {
    if (!record || !window) return nullptr;
    std::shared_ptr<RunCompletion> previous;
    if (auto old = record->PCalMesure.lock()) {
        if (auto* run = dynamic_cast<CalMesure*>(old.get())) previous = run->Completion();
    }
    std::shared_ptr<CalMesure> run;
    try {
        run = std::make_shared<CalMesure>(record, std::move(window), record->Dft, std::move(previous));
        // The thread holds the only lasting strong reference: the object goes
        // away as soon as Execute has returned and the caller dropped its copy.
        std::thread([self = run]() mutable {
            self->ThreadMain();
            self.reset();
        }).detach();
    } catch (...) {
        return nullptr;
    }
    return run;
}

void CalMesure::ThreadMain() noexcept {
    try {
        if (previous_) previous_->Wait();
        previous_.reset();
        Execute();
    } catch (...) {
        // Execute reports what escapes its phases; nothing is left to tell here.
    }
    done_->Signal();
}

void CalMesure::Execute() {
    // Whatever escapes a phase still ends the run with its report, so that
    // the window does not stay switched on with nothing running.
    try {
        if (!Assemble()) return;
        if (!AnalyseTopology()) return;
        if (!SetUpSolver()) return;
        while (ScreenStep() == Flow::Go) {
        }
    } catch (const RunFailure& f) {
        EndAfterError(f.reason());
    } catch (const records::IndexError&) {
        EndAfterError(reason::Internal("index out of range"));
    } catch (const records::OverflowError&) {
        EndAfterError(reason::Internal("integer overflow"));
    } catch (const std::bad_alloc&) {
        EndAfterError(reason::Internal("out of memory"));
    } catch (...) {
        EndAfterError(reason::Internal("unexpected failure"));
    }
}

void CalMesure::EndAfterError(const std::u16string& why) noexcept {
    // A report the window already shows is not made twice.
    if (reported_) return;
    try {
        s1 = why;
        EndOfRun();
    } catch (...) {
        // The report itself failed (no memory, the window's handler threw): the run still ends.
    }
}

void CalMesure::Terminate() noexcept {
    __atomic_store_n(&terminated_, 1, __ATOMIC_RELEASE);
    Resume();
}

void CalMesure::Suspend() noexcept {
    std::lock_guard lock(gateMutex_);
    if (!Terminated()) paused_ = true;
}

void CalMesure::Resume() noexcept {
    {
        std::lock_guard lock(gateMutex_);
        paused_ = false;
    }
    gateCv_.notify_all();
}

// Safe points only: the thread holds neither the mathematics lock nor
// SectionDll here and is not inside a send.
void CalMesure::PauseGate() noexcept {
    std::unique_lock lock(gateMutex_);
    gateCv_.wait(lock, [this] { return !paused_ || Terminated(); });
}

bool CalMesure::OnWindow(const std::function<void(WindowControls&)>& fn) {
    std::exception_ptr error;
    const bool ran = Hwdle->onWindow([&](WindowControls& w) {
        try {
            fn(w);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return ran;
}

double CalMesure::Parm(int64_t i) const {
    return records::ViewOf(PDDllT->Parms)[i];
}

int32_t RoundUp(double v) noexcept {
    // NaN names no count at all: no iteration, no sub-step.
    if (std::isnan(v)) return 0;
    const double c = std::ceil(v);
    if (c >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (c <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(c);
}

std::unordered_map<uint32_t, int64_t> FirstModuleOf(records::View<TabLibDll> modules) {
    std::unordered_map<uint32_t, int64_t> first;
    for (int64_t e = modules.size() - 1; e >= 0; --e) first[modules[e].Composant] = e;
    return first;
}

std::u16string CalMesure::TimeText(double t) {
    const TimeParts p = SplitTime(t);
    H = p.H;
    M = p.M;
    S = p.S;
    Ms = p.Ms;
    Mi = p.Mi;
    T1 = t - 3600.0 * H - 60.0 * M - S;
    return engine::TimeText(t);
}

void CalMesure::JournalLine() {
    if (s1.empty()) return;
    PauseGate();
    WriteJournalLine();
}

void CalMesure::WriteJournalLine() {
    if (s1.empty()) return;
    std::u16string caption, clock;
    // A stopped run's window no longer answers; its journal ends there. The
    // clock is read there too: the time-zone state is the window thread's.
    if (!OnWindow([&](WindowControls& w) {
            caption = w.caption();
            clock = TimeOfDayText();
        })) {
        return;
    }
    s1 = caption + u":" + s1;
    if (!PDDllT->ActivJournal) return;
    std::u16string line = outside::kJournalLineHead;
    line += TimeText(PDDllT->Dxt);
    line += u"*";
    line += s1;
    line += u" ";
    line += clock;
    outside::HostLog(line, outside::kLogPlain);
}

void CalMesure::EndOfRun() {
    std::u16string panel0;
    bool allume = false;
    // The only pause point of the report: once the window shows the run as
    // ended, nobody can resume it any more.
    PauseGate();
    // Window changes are carried onto the window's thread. A run that has
    // been stopped (or lost its window) is no longer the window's run: its
    // report is dropped whole, so that it cannot disturb the next run.
    if (!OnWindow([&](WindowControls& w) {
            panel0 = StampText(KAN_MSG_END);
            w.showRunEnded(panel0);
            allume = w.allume();
        })) {
        return;
    }
    reported_ = true;
    PDDllT->ActivJournal = PtInter;
    WriteJournalLine();
    if (allume) outside::SendHost(KAN_HOST_RUN_STATE, 0, 0);
    if (PDDllT->ActivJournal) outside::HostLog0101(panel0, outside::kLogRunStartEnd);
}

bool CalMesure::Fail(std::u16string reason) {
    s1 = std::move(reason);
    EndOfRun();
    return false;
}

// The fixed log line stays; the run-end report is made as well (without a
// reason), so that the window does not stay switched on with nothing running.
bool CalMesure::MissingEntry(const char* name, int code) {
    outside::LogMissingEntry(name, code);
    s1.clear();
    EndOfRun();
    return false;
}

}  // namespace kantelor::engine
