// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_circuit.hpp"

#include "dynarr.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <cmath>
#include <map>
#include <mutex>

namespace refnum {
namespace {

// Runs a planned circuit step by step through the part modules and the mathematics module, which
// are opened on first use and shared by the process. Add, Points and ControlledBy only record a
// plan; Build turns it into the arrays the modules work on and ties them together in blk_, so the
// plan must be complete before Build, and Build must succeed before Step or RunTo. A step solves
// into tv_ and av_, then updates the results tx_ and ai_ and the memories tp_ and tp2_. Voltage
// and Current read those results through the solver index of a component's first branch.
const char *FileOf(uint32_t id) {
    switch (id) {
    case KAN_BASE_COMPO_ID: return WORLD_FILE_BASE;
    case WORLD_ID_RESISTOR: return WORLD_FILE_RESISTOR;
    case WORLD_ID_CAPACITOR: return WORLD_FILE_CAPACITOR;
    case WORLD_ID_INDUCTOR: return WORLD_FILE_INDUCTOR;
    case WORLD_ID_VSOURCE: return WORLD_FILE_VSOURCE;
    case WORLD_ID_ISOURCE: return WORLD_FILE_ISOURCE;
    case WORLD_ID_DIODE: return WORLD_FILE_DIODE;
    case WORLD_ID_CCVS: return WORLD_FILE_CCVS;
    case WORLD_ID_CCCS: return WORLD_FILE_CCCS;
    case WORLD_ID_VCVS: return WORLD_FILE_VCVS;
    case WORLD_ID_VCCS: return WORLD_FILE_VCCS;
    case WORLD_ID_BJT: return WORLD_FILE_BJT;
    case WORLD_ID_JFET: return WORLD_FILE_JFET;
    case WORLD_ID_VSWITCH: return WORLD_FILE_VSWITCH;
    case WORLD_ID_CSWITCH: return WORLD_FILE_CSWITCH;
    case WORLD_ID_MOSFET: return WORLD_FILE_MOSFET;
    case WORLD_ID_BEHAVIOURAL: return WORLD_FILE_BEHAVIOURAL;
    default: throw std::runtime_error("no module for this identifier");
    }
}

// Holds the mathematics module's mutex for a scope. EOWNERDEAD means that a previous owner died
// holding it: the lock is then ours, but it must be marked consistent before it is released, or
// the mutex becomes unusable for everyone. For other errors the constructor throws, so the
// destructor does not unlock what was never taken.
class Locked {
public:
    explicit Locked(void *m) : m_(static_cast<pthread_mutex_t *>(m)) {
        const int r = pthread_mutex_lock(m_);
        if (r == EOWNERDEAD) pthread_mutex_consistent(m_);
        else if (r != 0) throw std::runtime_error("lock");
    }
    ~Locked() { pthread_mutex_unlock(m_); }

private:
    pthread_mutex_t *m_;
};

// Copies values into the existing array instead of swapping pointers, because blk_ keeps the
// addresses of tv_, tp_ and tp2_ from Build on.
template <class T>
void Copy(T *to, const T *from, int64_t n) {
    for (int64_t k = 0; k < n; ++k) to[k] = from[k];
}

}  // namespace

Maths &SharedMaths() {
    static Maths maths;
    return maths;
}

// Opens the module for id on first request, with the guard held so that two threads cannot open it
// twice. The map owns the Part through a pointer and no entry is removed, so the reference stays
// valid as other parts are added. If opening throws, the entry stays null and the next call tries
// again.
Part &SharedPart(uint32_t id) {
    static std::mutex guard;
    static std::map<uint32_t, std::unique_ptr<Part>> parts;
    std::lock_guard<std::mutex> hold(guard);
    auto &p = parts[id];
    if (!p) p = std::make_unique<Part>(FileOf(id));
    return *p;
}

BenchCircuit::BenchCircuit() = default;

BenchCircuit::~BenchCircuit() {
    using world::FreeArray;
    // The rows go before ta_ and tc_, whose elements are the pointers to them.
    for (int64_t k = 0; k < world::Count(ta_); ++k) FreeArray(ta_[k]);
    for (int64_t k = 0; k < world::Count(tc_); ++k) FreeArray(tc_[k]);
    FreeArray(ta_);
    FreeArray(tc_);
    for (TI v : {tv_, tvj_, av_, avj_, tvs_, tx_, ai_, tp_, vtp_, tp2_, vtp2_, parms_}) FreeArray(v);
    FreeArray(comps_);
    // A component's RPtr holds its points as a plain integer, so these typed pointers are what the
    // arrays are freed by.
    for (TI p : pointArrays_) FreeArray(p);
    FreeArray(pr_);
    FreeArray(gest_);
    FreeArray(tadr_);
    FreeArray(modules_);
}

// The returned index is the position in planned_, and Build uses the same position in comps_,
// first_ and tp2_.
int BenchCircuit::Add(uint32_t id, Cells cells, int n0, int n1) {
    planned_.push_back({id, std::move(cells), {n0, n1}, {}});
    return static_cast<int>(planned_.size()) - 1;
}

int BenchCircuit::Add(uint32_t id, Cells cells, int n0, int n1, int n2, int n3) {
    planned_.push_back({id, std::move(cells), {n0, n1, n2, n3}, {}});
    return static_cast<int>(planned_.size()) - 1;
}

int BenchCircuit::Add(uint32_t id, Cells cells, int n0, int n1, int n2) {
    planned_.push_back({id, std::move(cells), {n0, n1, n2}, {}});
    return static_cast<int>(planned_.size()) - 1;
}

// Takes effect only before Build, which copies the points into an array of their own.
void BenchCircuit::Points(int comp, std::vector<double> points) {
    planned_[static_cast<size_t>(comp)].points = std::move(points);
}

int BenchCircuit::Probe(int n0, int n1) { return Add(WORLD_ID_INSTRUMENT, {}, n0, n1); }

// Gives -1 for a branch whose two ends sit on the same node; such a branch has no place in the
// solver's vectors, so callers must test for it before indexing.
int BenchCircuit::SolverIndex(int comp) const { return pr_[Branch(comp)].Indice; }

double BenchCircuit::Voltage(int comp) const {
    const int k = SolverIndex(comp);
    return k < 0 ? 0.0 : tx_[k];
}

double BenchCircuit::Current(int comp) const {
    const int k = SolverIndex(comp);
    return k < 0 ? 0.0 : ai_[k];
}

bool BenchCircuit::Build() {
    using world::NewArray;
    const int n = static_cast<int>(planned_.size());
    comps_ = NewArray<AComposant>(n);
    parms_ = NewArray<double>(20);
    parms_[0] = vta;
    parms_[3] = maxIter;
    parms_[4] = maxSub;
    parms_[5] = vpci;
    parms_[9] = 0;
    parms_[10] = 1;
    parms_[19] = linear ? 2 : 0;
    // Applied last so that params wins over the settings above; indices outside 0 to 19 are
    // dropped.
    for (const auto &[index, value] : params)
        if (index >= 0 && index < 20) parms_[index] = value;

    // The module table: one entry per part type in use.
    std::vector<uint32_t> ids;
    // A probe is listed under KAN_BASE_COMPO_ID, since FileOf has no file for WORLD_ID_INSTRUMENT.
    for (const Planned &s : planned_) {
        const uint32_t id = s.id == WORLD_ID_INSTRUMENT ? KAN_BASE_COMPO_ID : s.id;
        bool seen = false;
        for (uint32_t x : ids) seen = seen || x == id;
        if (!seen) ids.push_back(id);
    }
    modules_ = NewArray<TabLibDll>(static_cast<int64_t>(ids.size()));
    for (size_t m = 0; m < ids.size(); ++m) {
        modules_[m].Handle = SharedPart(ids[m]).module.Handle();
        modules_[m].Composant = ids[m];
    }

    // Each component's branches, as many as its RInCompo says.
    first_.assign(static_cast<size_t>(n), 0);
    pointArrays_.assign(static_cast<size_t>(n), nullptr);
    int branches = 0;
    for (int c = 0; c < n; ++c) {
        AComposant &a = comps_[c];
        const Planned &s = planned_[static_cast<size_t>(c)];
        a.RComposant = s.id;
        a.RangCompo = static_cast<uint16_t>(c + 1);
        a.RNbBorn = static_cast<uint16_t>(s.nodes.size());
        // Text beyond KAN_CELL_LEN units is cut, and no terminator is written here.
        for (const auto &[cell, text] : s.cells)
            for (size_t u = 0; u < text.size() && u < KAN_CELL_LEN; ++u) a.ADonne[cell][u] = text[u];
        if (!s.points.empty()) {
            TI p = NewArray<double>(static_cast<int64_t>(s.points.size()));
            for (size_t k = 0; k < s.points.size(); ++k) p[k] = s.points[k];
            pointArrays_[static_cast<size_t>(c)] = p;
            a.RPtr = reinterpret_cast<uint64_t>(p);
        }
        // A running sum: components of 1, 3 and 1 branches start at 0, 1 and 4, with 5 branches in
        // total. The cells and points are filled in before this, so rInCompo sees the finished
        // component.
        first_[static_cast<size_t>(c)] = branches;
        const int32_t count = s.id == WORLD_ID_INSTRUMENT ? 1 : SharedPart(s.id).rInCompo(0, &a, &modules_, &parms_);
        if (count < 1) return Fail("RInCompo");
        branches += count;
    }
    pr_ = NewArray<RComposant>(branches);
    gest_ = NewArray<TGest>(branches);
    uint16_t serial = 0;
    for (int c = 0; c < n; ++c) {
        const Planned &s = planned_[static_cast<size_t>(c)];
        const int first = Branch(c);
        // Passed in as the component's first branch and expected back as its last. With the starts
        // 0, 1 and 4 above, component 1 goes in with 1 and must leave 3. Any other value means
        // that rInCompo and initParCompo disagree on the branch count, and later branches would
        // land in the wrong places.
        uint16_t index = static_cast<uint16_t>(first);
        if (s.id == WORLD_ID_INSTRUMENT) {
            // What the instrument's own InitParCompo writes.
            RComposant &r = pr_[first];
            r.RComposant = KAN_BASE_COMPO_ID;
            r.RNumCompo = WORLD_BASE_PROBE;
            r.AffiCompo = c;
            r.RangCompo = ++serial;
            r.RNbBorn = 2;
            r.RABorn[0] = 0;
            r.RABorn[1] = 1;
            r.RDonne[0] = 1e15;
            continue;
        }
        Part &p = SharedPart(s.id);
        if (!p.initParCompo(0, static_cast<uint16_t>(c), &index, &comps_, &pr_, &modules_, &serial, &parms_, 9,
                            nullptr, 0))
            return Fail("InitParCompo of component " + std::to_string(c));
        const int last = c + 1 < n ? Branch(c + 1) - 1 : branches - 1;
        if (index != last) return Fail("branch index not left at the component's last branch");
    }
    // The marker KAN_LIEN_BY_NAME is looked for in branches the modules have filled, so this
    // follows the loop above. It is replaced by a relative offset: a dependent branch 5 controlled
    // by branch 2 gets -3.
    for (auto [comp, ctrl] : controllers_) {
        RComposant &r = pr_[Branch(comp)];
        if (r.LienCompo != KAN_LIEN_BY_NAME) return Fail("not a dependent branch");
        r.LienCompo = Branch(ctrl) - Branch(comp);
    }

    // Node records and solver indices, as the topology analysis leaves them:
    // each terminal on the node of the pin it sits on.
    l_ = 0;
    b_ = 0;
    int planned = 0;
    for (const Planned &s : planned_)
        for (int node : s.nodes) planned = std::max(planned, node);
    // Keyed by component and pin, so branches of one part that share an internal pin meet at one
    // node, while the same pin of another part gets its own. With 3 as the highest planned node,
    // the first internal pin becomes node 4 and the next new one 5.
    std::map<std::pair<int, int>, int> internal;  // (component, pin) -> node
    for (int k = 0; k < branches; ++k) {
        TGest &g = gest_[k];
        const RComposant &r = pr_[k];
        const std::vector<int> &nodes = planned_[static_cast<size_t>(r.AffiCompo)].nodes;
        // A pin that is neither internal nor among the component's planned nodes falls to node 0.
        auto nodeOf = [&](int16_t pin) {
            if (pin >= WORLD_PIN_INTERNAL) {
                auto [it, fresh] = internal.try_emplace({r.AffiCompo, pin}, planned + 1 + static_cast<int>(internal.size()));
                return it->second;
            }
            return pin >= 0 && static_cast<size_t>(pin) < nodes.size() ? nodes[static_cast<size_t>(pin)] : 0;
        };
        g.Circuit = 1;
        g.Sommet[0] = static_cast<uint16_t>(nodeOf(r.RABorn[0]));
        g.Sommet[1] = r.RNbBorn >= 2 ? static_cast<uint16_t>(nodeOf(r.RABorn[1])) : 0;
        // A branch with both ends on one node is left out of the solve. b_ advances only for the
        // others, so solver indices stay dense while positions in pr_ and gest_ keep the gaps.
        g.ZeroPot = g.Sommet[0] == g.Sommet[1];
        pr_[k].Indice = g.ZeroPot ? -1 : static_cast<int16_t>(b_++);
        l_ = std::max({l_, int{g.Sommet[0]}, int{g.Sommet[1]}});
    }
    if (b_ == 0) return Fail("no active branch");

    // Rows are active branches. ta_ has a column per node including ground; tc_ has b_ - l_
    // columns, one per independent loop, so 5 branches over 3 nodes besides ground give 2.
    ta_ = NewArray<TI>(b_);
    tc_ = NewArray<TI>(b_);
    tadr_ = NewArray<TCalCompo>(b_);
    for (int k = 0; k < b_; ++k) {
        ta_[k] = NewArray<double>(l_ + 1);
        tc_[k] = NewArray<double>(b_ - l_);
    }
    for (int c = 0; c < branches; ++c) {
        const int k = pr_[c].Indice;
        if (k < 0) continue;
        ta_[k][gest_[c].Sommet[0]] += -1;
        ta_[k][gest_[c].Sommet[1]] += 1;
        const auto own = calcOf.find(pr_[c].RComposant);
        tadr_[k] = own != calcOf.end() ? own->second : SharedPart(pr_[c].RComposant).calCompo;
    }
    Maths &m = SharedMaths();
    // Non-zero means failure here, the reverse of initParCompo.
    if (m.cycMat(&ta_, b_ - 1, l_ - 1, &tc_, b_ - l_ - 1)) return Fail("CycMat");
    for (TI *v : {&tv_, &tvj_, &av_, &avj_, &tvs_, &tx_, &ai_, &tp_, &vtp_}) *v = NewArray<double>(b_);
    // These two run by component, not by branch, which is why Step copies them by their own count.
    tp2_ = NewArray<double>(n);
    vtp2_ = NewArray<double>(n);
    for (int c = 0; c < n; ++c) tp2_[c] = vtp2_[c] = vta;

    // Some fields take the address of a member and others the array itself, so neither this object
    // nor its arrays may move after this. j and JNbrComposant are last indices, not counts.
    blk_ = TBlockPar{};
    blk_.j = b_ - 1;
    blk_.l = l_;
    blk_.JNbrComposant = static_cast<uint16_t>(branches - 1);
    blk_.VTa = vta;
    blk_.NumLg = 9;
    blk_.Pa = &comps_;
    blk_.PR = &pr_;
    blk_.A = &ta_;
    blk_.C = &tc_;
    blk_.Par = tp_;
    blk_.Par2 = tp2_;
    blk_.Vm = tv_;
    blk_.Vj = tvj_;
    blk_.Am = av_;
    blk_.Aj = avj_;
    blk_.PD = &modules_;
    blk_.Parms = &parms_;
    blk_.TAdr = tadr_;
    blk_.Gest = gest_;
    blk_.Termine = &stop_;
    dxt_ = dxt2_ = dt / 16;
    lock_ = m.mathLock();
    return lock_ != nullptr || Fail("MathLock");
}

// Copies the current sub-step's size and time into the block, so it must be called again after
// these change. On the linear path Err starts at 1, and Step clears it when the solve succeeds.
void BenchCircuit::Fill(int iteration, bool linearPath) {
    if (!linearPath) blk_.Ni = iteration;
    blk_.iB = iB_;
    blk_.T = t_;
    blk_.auto_ = linearPath ? 0 : 1;
    blk_.Err = linearPath ? 1 : 0;
    blk_.VPci = vpci;
    blk_.Dxt = dxt_;
}

bool BenchCircuit::Step() {
    Maths &m = SharedMaths();
    if (lamp) dt = lamp(step_, dt);
    iB_ = 1;
    t_ = dt / 16;
    if (linear) {
        Fill(0, true);
        int32_t r;
        {
            Locked hold(lock_);
            r = m.calCirLin(&blk_, -1, 0.0);
        }
        if (r == 0) blk_.Err = 0;
        // A linear solve that leaves Err set shows as a point of zeros, and the step still returns
        // true.
        if (blk_.Err)
            for (int k = 0; k < b_; ++k) tv_[k] = av_[k] = 0;
        for (int k = 0; k < b_; ++k) {
            tx_[k] = tv_[k];
            ai_[k] = av_[k];
        }
    } else {
        int done = 0;
        for (;;) {
            bool converged = false;
            for (int it = 1; it <= maxIter && !converged; ++it) {
                // The mutex is taken anew for each iteration, so it is free between them.
                Fill(it, false);
                Locked hold(lock_);
                converged = m.newton(&blk_) == 0;
                ++newtonCalls_;
            }
            if (converged && failSubStep && failSubStep(step_, iB_, done)) converged = false;
            if (!converged) {
                // Starts the whole screen step again with half the sub-step. At the first point,
                // dt / 16 with iB_ = 2 gives t_ = dt / 32 and dxt_ = dt / 32, the end of the first
                // sub-step. With maxSub at 64, 64 sub-steps are still tried and 128 fails.
                iB_ *= 2;
                ++doublings_;
                if (iB_ > maxSub) return Fail("Number of points reached");
                done = 0;
                t_ = dt / (16.0 * iB_);
                dxt_ = dxt2_ - t_ * (iB_ - 1);
                // Returns to the end of the last finished screen step. av_, ai_ and tx_ are not
                // restored and keep the abandoned attempt's values.
                Copy(tv_, tvs_, b_);
                Copy(tp_, vtp_, b_);
                Copy(tp2_, vtp2_, world::Count(tp2_));
                continue;
            }
            // Operation 5 finishes for all active branches before operation 6 starts on the first.
            for (uint16_t op : {uint16_t{5}, uint16_t{6}}) {
                // The whole pass's answers, when it is asked for in one call;
                // each taken below as a per-branch call's.
                std::vector<KanPassAnswer> answers;
                std::u16string passText;
                size_t next = 0, at = 0;
                for (int c = 0; c <= blk_.JNbrComposant; ++c) {
                    if (gest_[c].ZeroPot) continue;
                    const int k = pr_[c].Indice;
                    // A copy, so scalars changed during the call do not reach the next branch; the
                    // arrays it points to are still shared.
                    TBlockPar copy = blk_;
                    ano_[0] = 0;
                    double iq = 0;
                    int16_t ok = 0;
                    uint8_t err;
                    // A call may answer fewer branches than remain. If it gives 3 answers for 5
                    // active branches, the fourth finds next at 3 and asks again from its own
                    // position. An empty answer would never advance, hence the failure below.
                    if (wholePass && next >= answers.size()) {
                        // The next call, from this branch on.
                        answers.assign(static_cast<size_t>(b_), KanPassAnswer{});
                        passText.assign(static_cast<size_t>(passUnits), u'\0');
                        Locked hold(lock_);
                        const int32_t n = m.funcCompoPass(&copy, op, c, k, &ai_, answers.data(), b_, passText.data(),
                                                          passUnits, 5000);
                        if (n <= 0) return Fail("no answer for branch " + std::to_string(c));
                        answers.resize(static_cast<size_t>(n));
                        next = at = 0;
                    }
                    if (wholePass) {
                        // One answer is used up per branch that is not ZeroPot, so answers must
                        // come in that order.
                        const KanPassAnswer &a = answers[next++];
                        err = a.failed;
                        iq = a.iq;
                        ok = a.ok;
                        if (a.textUnits > 0) messages_ += std::u16string(passText.c_str() + at);
                        at += static_cast<size_t>(a.textUnits);
                    } else {
                        Locked hold(lock_);
                        err = m.funcCompo(&copy, op, c, &ai_, &iq, k, 1, ano_.data(), 5000, &ok);
                    }
                    if (!wholePass) messages_ += ano_.c_str();
                    if (err) return Fail("CalCompo error" + std::to_string(op));
                    if (op == 5) tx_[k] = tv_[k];
                    // In case 1 the solved unknown was the branch's current, so tv_ goes to ai_
                    // and iq supplies the voltage, replacing what operation 5 just put in tx_.
                    // Cases 2 and 3 store the current or the voltage as the branch's memory for
                    // the next sub-step.
                    switch (ok) {
                    case 1: ai_[k] = tv_[k]; tx_[k] = iq; break;
                    case 2: tp_[k] = ai_[k]; break;
                    case 3: tp_[k] = tv_[k]; break;
                    case 4: break;
                    default: return Fail("Return Ok error:" + std::to_string(ok));
                    }
                }
            }
            ++done;
            dxt_ += t_;
            if (done != iB_) continue;
            // Saved only once all iB_ sub-steps have passed, so a later doubling never returns to
            // the middle of a screen step.
            Copy(tvs_, tv_, b_);
            Copy(vtp_, tp_, b_);
            Copy(vtp2_, tp2_, world::Count(tp2_));
            break;
        }
    }
    // dxt2_ is the time of the point just finished; it then moves on to the end of the next screen
    // step.
    lastPoint_ = dxt2_;
    dxt2_ += dt / 16;
    dxt_ = dxt2_;
    ++step_;
    return true;
}

// The margin absorbs the rounding of summed dt / 16 steps, which could otherwise cost one step too
// many. With dt = 1e-3, reaching 1e-3 takes 16 steps; a t of 0 takes none.
bool BenchCircuit::RunTo(double t) {
    while (lastPoint_ < t * (1 - 1e-9))
        if (!Step()) return false;
    return true;
}

}  // namespace refnum
