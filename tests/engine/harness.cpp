// SPDX-License-Identifier: GPL-3.0-or-later
#include "harness.hpp"

#include "engine/calmesure.hpp"

#include <dlfcn.h>

#include <cstring>

#include <stdexcept>
#include <thread>

namespace kantelor::test {

// Builds the surroundings an engine test runs in: shared-library doubles, a host port that hands
// out log buffers and keeps the lines, a link that stands in for the instrument's window, and a
// builder for drawings. A test fills a drawing with Add, Wire and Module, Record copies it into
// the run's record, and RunToEnd starts a run on that record and a link. What host and link
// gathered is then read back as copies, taken under the mutex that also guards the writing.
uint64_t LoadDouble(const char* file) {
    const std::string path = std::string(KANTELOR_DOUBLES_DIR) + "/" + file;
    // RTLD_LOCAL keeps one double's symbols out of the others' lookup, so both maths doubles can
    // export maths_double_configure.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    return reinterpret_cast<uintptr_t>(h);
}

void* DoubleSymbol(uint64_t handle, const char* name) {
    // An unknown name gives null here, whereas LoadDouble throws for a library it cannot load.
    return dlsym(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), name);
}

std::string Utf8(const std::u16string& s) { return records::ToUtf8(s); }

// ---------------------------------------------------------------------------

FakeHost::FakeHost() { send = &FakeHost::Send; }
FakeHost::~FakeHost() = default;

intptr_t FakeHost::Send(WindowPort* self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    auto* host = static_cast<FakeHost*>(self);
    switch (msg) {
        case KAN_HOST_LOG_BUFFER: {
            if (wparam != KAN_HOST_LOG_UNITS) return 0;
            // The trailing parentheses zero the buffer, so a text shorter than it is followed by
            // zeros.
            auto* buffer = new char16_t[KAN_HOST_LOG_UNITS]();
            return reinterpret_cast<intptr_t>(buffer);
        }
        // Copies the text but leaves the buffer allocated; only the release message deletes it, so
        // a line must be taken before its buffer is released.
        case KAN_HOST_LOG_TAKE: {
            auto* buffer = reinterpret_cast<const char16_t*>(wparam);
            std::lock_guard lock(host->mutex_);
            host->lines_.push_back({records::ReadBuffer(buffer, KAN_HOST_LOG_UNITS), lparam});
            return 0;
        }
        case KAN_HOST_LOG_RELEASE:
            delete[] reinterpret_cast<char16_t*>(wparam);
            return 0;
        case KAN_HOST_RUN_STATE: {
            std::lock_guard lock(host->mutex_);
            host->runState_.push_back(wparam);
            return 0;
        }
        default:
            return 0;
    }
}

std::vector<HostLine> FakeHost::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<uintptr_t> FakeHost::RunState() const {
    std::lock_guard lock(mutex_);
    return runState_;
}

void FakeHost::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    runState_.clear();
}

// ---------------------------------------------------------------------------

class FakeLink::Controls : public engine::WindowControls {
public:
    // Lives only during one onWindow call, with the link's mutex held, which is why showRunEnded
    // appends to ended_ without locking.
    explicit Controls(FakeLink& link) : link_(link) {}
    std::u16string caption() const override { return link_.caption; }
    bool allume() const override { return link_.allume; }
    void showRunEnded(const std::u16string& panel0) override { link_.ended_.push_back(panel0); }

private:
    FakeLink& link_;
};

intptr_t FakeLink::send(uint32_t msg, uintptr_t wparam, intptr_t) {
    std::lock_guard lock(mutex_);
    if (stopped_) return 0;
    records::TVarDll& v = *record_;
    if (msg == KAN_WM_LAMP) {
        // The setting is read again at each lamp message, so a test that changes it from onPoint
        // affects the steps that follow. With BoolT false, XDt stays as the test set it.
        if (v.BoolT) v.XDt = records::ViewOf(v.Parms)[KAN_PARAM_DIV_SECONDS];
        if (v.Dt != v.XDt) v.Dt = v.XDt;
    } else if (msg == KAN_WM_POINT) {
        // wparam carries the bits of a single-precision value, not a rounded number; tests turn it
        // back with bit_cast.
        v.ri = static_cast<uint32_t>(wparam);
    }
    sent_.push_back({msg, wparam, v.Dxt2, v.Dt});
    // The point is already stored, so the first one calls back with 0. The callback runs on the
    // sender's thread before send returns, so a setting it changes is in place before the run goes
    // on.
    if (msg == KAN_WM_POINT && onPoint) onPoint(Points() - 1);  // the mutex is recursive
    return 0;
}

// After Stop the function is not called and the result is false. Otherwise it runs under the
// mutex, so a Stop from another thread waits for it to finish.
bool FakeLink::onWindow(const std::function<void(engine::WindowControls&)>& fn) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    Controls controls(*this);
    fn(controls);
    return true;
}

void FakeLink::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

std::vector<SentMessage> FakeLink::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::u16string> FakeLink::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

int FakeLink::Points() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& s : sent_) n += s.msg == KAN_WM_POINT;
    return n;
}

// ---------------------------------------------------------------------------

Drawing::Drawing() : record(std::make_shared<records::TVarDll>()) {
    // The engine ends a run whose vector has 19 entries with a reason, so 20 is the least that
    // works.
    parms.resize(20);
    parms[KAN_PARAM_DIV_SECONDS] = 1.6;   // seconds per division with the time base off
    parms[KAN_PARAM_ITERATIONS] = 10;    // iterations
    parms[KAN_PARAM_SUBSTEPS] = 8;     // sub-steps
    parms[KAN_PARAM_PRECISION] = 1e-6;  // precision
    parms[KAN_PARAM_JOURNAL] = 1.0;   // journal on
    parms[KAN_PARAM_AUTO] = 1;    // auto
}

int Drawing::Add(uint32_t type, uint16_t rank, const char16_t* kind, uint16_t pins, const char16_t* cell1,
                 const char16_t* cell2) {
    const size_t at = comps.size();
    comps.emplace_back();
    // Taken after emplace_back, which may move the elements; the reference must not outlive the
    // next Add.
    AComposant& c = comps[at];
    std::memset(&c, 0, sizeof c);
    c.RComposant = type;
    c.RangCompo = rank;
    c.RNbBorn = pins;
    records::WriteChars(c.ADonne[0], kind);
    records::WriteChars(c.ADonne[1], cell1);
    records::WriteChars(c.ADonne[2], cell2);
    const char16_t* text = type == kInsType ? u"Ins" : type == kRType ? u"R" : type == KAN_BASE_COMPO_ID ? u"Gnd" : u"X";
    records::WriteChars(c.RTypCompo, text);
    return static_cast<int>(at);
}

// Takes the indexes Add returned but stores type, rank and terminal, overwriting any link already
// on that terminal. With both false, b's terminal keeps its link.
void Drawing::Wire(int a, int pa, int b, int pb, bool both) {
    AComposant& ca = comps[a];
    AComposant& cb = comps[b];
    ca.RBorne[pa].LienCode = cb.RComposant;
    ca.RBorne[pa].LienRang = cb.RangCompo;
    ca.RBorne[pa].LienBorne = static_cast<uint8_t>(pb);
    if (both) {
        cb.RBorne[pb].LienCode = ca.RComposant;
        cb.RBorne[pb].LienRang = ca.RangCompo;
        cb.RBorne[pb].LienBorne = static_cast<uint8_t>(pa);
    }
}

void Drawing::Module(uint64_t handle, uint32_t type, const char16_t* name) {
    const int64_t at = table.size();
    table.resize(at + 1);
    records::WriteChars(table[at].Name, name);
    table[at].Handle = handle;
    table[at].Composant = type;
}

void Drawing::StandardModules(uint64_t parts) {
    Module(parts, kInsType, u"kantelor.dll");
    Module(parts, kRType);
    Module(parts, kXType);
    Module(parts, KAN_BASE_COMPO_ID, u"base.dll");
}

records::TPVDll Drawing::Record(int instrument) {
    records::TVarDll& v = *record;
    // The record sees this copy, so later Add or Wire calls reach it only through another Record.
    hostArray.resize(static_cast<int64_t>(comps.size()));
    if (!comps.empty()) std::memcpy(hostArray.data(), comps.data(), comps.size() * sizeof(AComposant));
    // The last index, not the count: three components give 2.
    v.INbrComposant = static_cast<uint16_t>(comps.size() - 1);
    v.IPosDroit = static_cast<uint16_t>(instrument);
    v.PA = hostArray.ref();
    v.PD = table.ref();
    v.Parms = parms.ref();
    // Defaults are set on the first call only, so a test may switch BoolT off afterwards and
    // record again. A Dft of 0.25 set beforehand is kept, while 0 becomes 1.0e37.
    if (!made_) {
        v.BoolT = true;
        if (v.Dft == 0) v.Dft = 1.0e37;
        made_ = true;
    }
    return record;
}

void ThreeBranch(Drawing& d) {
    const int ins = d.Add(kInsType, 1, u"I");
    const int r = d.Add(kRType, 1, u"R");
    const int g = d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    d.Wire(ins, 0, r, 0, true);
    d.Wire(r, 1, g, 0, true);
    // One-sided because the ground's single terminal already links back to terminal 1 of the R
    // component, and a two-sided wire would replace that link.
    d.Wire(ins, 1, g, 0, false);
}

// Polls every millisecond until no owner of the run is left; false means something still held it
// when the limit passed.
bool WaitReleased(const std::weak_ptr<engine::TCalMesure>& run, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!run.expired()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

RunOutcome RunToEnd(const records::TPVDll& record, const std::shared_ptr<FakeLink>& link, std::chrono::seconds limit) {
    // Only a weak reference is kept, since an owning one here would keep the run alive and the
    // wait would time out. A run that ends with an error reason also counts as finished.
    std::weak_ptr<engine::TCalMesure> run = engine::TCalMesure::Create(record, link);
    record->PCalMesure = run;
    RunOutcome out;
    out.finished = WaitReleased(run, limit);
    return out;
}

}  // namespace kantelor::test
