// SPDX-License-Identifier: GPL-3.0-or-later
// Solver set-up: incidence and loop matrices, solver vectors shared with the
// parameter block, CalCompo table, first point time and the maths lock.
#include "engine/calmesure.hpp"

#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"
#include "records/memory.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kantelor::engine {

namespace {

// Sizes arrays; false when the memory or the size is not to be had.
template <class F>
bool Sized(F&& f) noexcept {
    try {
        f();
        return true;
    } catch (...) {
        return false;
    }
}

// Bytes of TC that a module's CycMat writes when its loops are those of a
// breadth-first spanning tree from the ground (as the reference module's
// are): each row's header page and a page for each of its entries, never
// more than the row. The rows' pointers are written whole. A graph that is
// not connected counts only what its tree reaches: CycMat refuses it anyway.
uint64_t LoopMatrixBytesTouched(const std::vector<std::pair<int, int>>& ends, int64_t nodes, int64_t loops) {
    const auto b = static_cast<int64_t>(ends.size());
    std::vector<std::vector<int>> touching(static_cast<size_t>(nodes));
    for (int k = 0; k < static_cast<int>(b); ++k) {
        const auto [from, to] = ends[static_cast<size_t>(k)];
        touching[static_cast<size_t>(from)].push_back(k);
        if (to != from) touching[static_cast<size_t>(to)].push_back(k);
    }
    std::vector<int> parent(static_cast<size_t>(nodes), -1), depth(static_cast<size_t>(nodes), -1);
    std::vector<char> inTree(static_cast<size_t>(b), 0);
    std::deque<int> queue{0};
    depth[0] = 0;
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        for (const int k : touching[static_cast<size_t>(n)]) {
            const auto [from, to] = ends[static_cast<size_t>(k)];
            const int other = from == n ? to : from;
            if (depth[static_cast<size_t>(other)] >= 0) continue;
            depth[static_cast<size_t>(other)] = depth[static_cast<size_t>(n)] + 1;
            parent[static_cast<size_t>(other)] = k;
            inTree[static_cast<size_t>(k)] = 1;
            queue.push_back(other);
        }
    }
    std::vector<int64_t> entries(static_cast<size_t>(b), 0);
    auto up = [&](int n) {
        const auto [from, to] = ends[static_cast<size_t>(parent[static_cast<size_t>(n)])];
        return from == n ? to : from;
    };
    for (int k = 0; k < static_cast<int>(b); ++k) {
        if (inTree[static_cast<size_t>(k)]) continue;
        int u = ends[static_cast<size_t>(k)].first, w = ends[static_cast<size_t>(k)].second;
        if (depth[static_cast<size_t>(u)] < 0 || depth[static_cast<size_t>(w)] < 0) continue;
        ++entries[static_cast<size_t>(k)];
        while (u != w) {
            int& deeper = depth[static_cast<size_t>(w)] >= depth[static_cast<size_t>(u)] ? w : u;
            ++entries[static_cast<size_t>(parent[static_cast<size_t>(deeper)])];
            deeper = up(deeper);
        }
    }
    constexpr uint64_t kPage = 4096;
    const uint64_t row = 16 + static_cast<uint64_t>(loops) * sizeof(double);
    uint64_t bytes = 16 + static_cast<uint64_t>(b) * sizeof(double*);
    for (const int64_t e : entries) bytes += std::min(row, (1 + static_cast<uint64_t>(e)) * kPage);
    return bytes;
}

}  // namespace

bool CalMesure::SetUpSolver() {
    records::TVarDll& v = *PDDllT;
    const int64_t b = int64_t{LastIndex} + 1;
    const int64_t l = v.l;
    const int64_t last = v.JNbrComposant;

    // A module that takes the circuit's connectivity as index lists reads
    // neither matrix: neither is made for it.
    const uint64_t maths = plugin::HandleMath.load();
    const TCycLists cycLists = outside::FindCycLists(maths);
    const bool dense = cycLists == nullptr;

    // Incidence matrix and entry-point table: one row per active branch.
    // Matrices the process could not hold are refused before anything is
    // touched: touched later by a module, they would get the host killed.
    // What counts is what will be written, the header's page and the
    // entries' of each row, and against the address-space limit the whole.
    std::vector<std::pair<int, int>> ends;
    uint64_t taTouched = 16 + static_cast<uint64_t>(b > 0 ? b : 0) * sizeof(double*);
    if (dense) {
        for (int64_t i = 0; i <= last; ++i) {
            const TGest& g = Gest[i];
            if (g.ZeroPot) continue;
            const int64_t written[2] = {g.Sommet[0], g.Sommet[1]};
            taTouched += records::RowBytesTouched(l + 1, written, 2);
        }
        if (taTouched > records::MemoryLeft() || records::MatrixBytes(b, l + 1) > records::AddressSpaceLeft())
            return Fail(u"! Error SetLength TA");
    }
    if (!Sized([&] {
            if (dense) TA.resize(b, l + 1);
            else Ends.resize(2 * b);
            TAdr.resize(b);
        })) {
        return Fail(u"! Error SetLength TA");
    }

    // Each active branch's CalCompo, and its row: -1 at the node of
    // terminal 0, +1 at the node of terminal 1.
    const records::View<TabLibDll> modules = records::ViewOf(v.PD);
    const std::unordered_map<uint32_t, int64_t> moduleOf = FirstModuleOf(modules);
    int64_t k = -1;
    for (int64_t i = 0; i <= last; ++i) {
        const TGest& g = Gest[i];
        if (g.ZeroPot) continue;
        ++k;
        const auto found = moduleOf.find(PR[i].RComposant);
        // Reported like an unknown component type in assembly, so the window
        // does not stay on with nothing running.
        if (found == moduleOf.end()) return Fail(u"TabDll error");
        TAdr[k] = outside::LookupAs<TCalCompo>(modules[found->second].Handle, "CalCompo");
        if (dense) {
            TA.at(k, g.Sommet[0]) += -1.0;
            TA.at(k, g.Sommet[1]) += 1.0;
            ends.emplace_back(g.Sommet[0], g.Sommet[1]);
        } else {
            // The same nodes the matrix's columns would take, or none.
            for (const int64_t n : {int64_t{g.Sommet[0]}, int64_t{g.Sommet[1]}})
                if (n > l) throw records::IndexError(n, l + 1);
            Ends[2 * k] = g.Sommet[0];
            Ends[2 * k + 1] = g.Sommet[1];
        }
    }
    BlkPar.TAdr = TAdr.data();

    // Nothing to solve when every branch is short-circuited.
    if (k < 0) return Fail(plugin::Msg(KAN_MSG_ALL_SHORTED));

    bool cycFailed = true;
    if (dense) {
        // Loop matrix: one column per independent loop.
        BlkPar.A = TA.ref();
        // Both matrices must fit: what the module will write of TC beside TA.
        const uint64_t ta = records::MatrixBytes(b, l + 1), tc = records::MatrixBytes(b, b - l);
        const uint64_t both = ta > UINT64_MAX - tc ? UINT64_MAX : ta + tc;
        const uint64_t loopsTouched = LoopMatrixBytesTouched(ends, l + 1, std::max<int64_t>(b - l, 0));
        const uint64_t touched = taTouched > UINT64_MAX - loopsTouched ? UINT64_MAX : taTouched + loopsTouched;
        if (touched > records::MemoryLeft() || both > records::AddressSpaceLeft() ||
            !Sized([&] { TC.resize(b, b - l); }))
            return Fail(u"! Error SetLength TC");
        BlkPar.C = TC.ref();

        // The loop matrix is the mathematics module's to fill; CycMat runs without the lock.
        const TCycMat cycMat = outside::FindCycMat();
        if (cycMat == nullptr) return MissingEntry("CycMat", KAN_LOG_ERROR_CYCMAT);
        try {
            cycFailed = cycMat(BlkPar.A, static_cast<int32_t>(b - 1), static_cast<int32_t>(l - 1), BlkPar.C,
                               static_cast<int32_t>(b - l - 1)) != 0;
        } catch (...) {
            cycFailed = true;  // an error raised inside the call is a failure of the call
        }
    } else {
        // The same loops as index lists, from the same point and without the lock.
        BlkPar.A = nullptr;
        BlkPar.C = nullptr;
        if (!Sized([&] {
                // No loop count below zero, as no matrix of fewer than no columns.
                if (b - l < 0) throw records::IndexError(b - l, 0);
                LoopStart.resize(b - l + 1);
                LoopBranch.reset();
            })) {
            return Fail(u"! Error SetLength TC");
        }
        try {
            cycFailed = cycLists(Ends.data(), static_cast<int32_t>(b - 1), static_cast<int32_t>(l - 1),
                                 static_cast<int32_t>(b - l - 1), LoopStart.ref(), LoopBranch.ref()) != 0;
        } catch (...) {
            cycFailed = true;
        }
    }
    if (cycFailed) return Fail(plugin::Msg(KAN_MSG_CYCLOMATIC_ERROR));

    // Branch vectors, shared with the block. Fresh arrays are zero-filled.
    if (!Sized([&] {
            for (auto* a : {&TV, &TVj, &AV, &AVj, &TVs, &TX, &Ai}) a->resize(b);
        })) {
        return Fail(u"! Error SetLength TV at Ai");
    }
    for (auto* a : {&TV, &TVj, &AV, &AVj, &TVs, &TX, &Ai}) {
        for (int64_t x = 0; x < b; ++x) (*a)[x] = 0;
    }
    BlkPar.Vm = TV.data();
    BlkPar.Vj = TVj.data();
    BlkPar.Am = AV.data();
    BlkPar.Aj = AVj.data();

    // One value per host component, starting at run parameter KAN_PARAM_VTA.
    const int64_t components = int64_t{v.INbrComposant} + 1;
    if (!Sized([&] {
            TP2.resize(components);
            VTp2.resize(components);
        })) {
        return Fail(u"! Error SetLength TP2 à VTp2");
    }
    for (int64_t x = 0; x < components; ++x) TP2[x] = VTp2[x] = v.VTa;

    // One state value per active branch.
    if (!Sized([&] {
            TP.resize(b);
            VTp.resize(b);
        })) {
        return Fail(u"! Error SetLength TP à VTp");
    }
    BlkPar.Par = TP.data();
    BlkPar.Par2 = TP2.data();

    // The first point lies one screen step in. Dt was set on the window's
    // thread before the run began.
    v.Dxt = v.Dt / 16;
    v.Dxt2 = v.Dxt;

    // The lock that every later call of the mathematics module is made
    // under. The handle is the module's; it is never closed here.
    const TMathLock mathLock = outside::FindMathLock();
    if (mathLock == nullptr) return MissingEntry("MathLock", KAN_LOG_ERROR_MATHLOCK);
    hMutex = static_cast<pthread_mutex_t*>(mathLock());
    // Optional: without it, every iteration of run parameter KAN_PARAM_ITERATIONS is made.
    NewtonFinalOf = plugin::HandleMath.load();
    NewtonFinal = outside::FindNewtonFinal(NewtonFinalOf);
    // Optional: without it, FuncCompo is called for each branch.
    FuncCompoPass = outside::FindFuncCompoPass(NewtonFinalOf);
    return true;
}

}  // namespace kantelor::engine
