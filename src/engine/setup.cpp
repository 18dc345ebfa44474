// SPDX-License-Identifier: GPL-3.0-or-later
// Solver set-up: incidence and loop matrices, solver vectors shared with the
// parameter block, CalCompo table, first point time and the maths lock.
#include "engine/calmesure.hpp"

#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"
#include "records/memory.hpp"

#include <unordered_map>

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

}  // namespace

bool CalMesure::SetUpSolver() {
    records::TVarDll& v = *PDDllT;
    const int64_t b = int64_t{LastIndex} + 1;
    const int64_t l = v.l;
    const int64_t last = v.JNbrComposant;

    // Incidence matrix and entry-point table: one row per active branch.
    // Matrices the process could not hold are refused before anything is
    // touched: touched later by a module, they would get the host killed.
    if (records::MatrixBytes(b, l + 1) > records::MemoryLeft()) return Fail(u"! Error SetLength TA");
    if (!Sized([&] {
            TA.resize(b, l + 1);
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
        TA.at(k, g.Sommet[0]) += -1.0;
        TA.at(k, g.Sommet[1]) += 1.0;
    }
    BlkPar.TAdr = TAdr.data();

    // Nothing to solve when every branch is short-circuited.
    if (k < 0) return Fail(plugin::Msg(KAN_MSG_ALL_SHORTED));

    // Loop matrix: one column per independent loop.
    BlkPar.A = TA.ref();
    // Both matrices must fit: a module may touch every page of either.
    const uint64_t ta = records::MatrixBytes(b, l + 1), tc = records::MatrixBytes(b, b - l);
    const uint64_t both = ta > UINT64_MAX - tc ? UINT64_MAX : ta + tc;
    if (both > records::MemoryLeft() || !Sized([&] { TC.resize(b, b - l); })) return Fail(u"! Error SetLength TC");
    BlkPar.C = TC.ref();

    // The loop matrix is the mathematics module's to fill; CycMat runs without the lock.
    const TCycMat cycMat = outside::FindCycMat();
    if (cycMat == nullptr) return MissingEntry("CycMat", KAN_LOG_ERROR_CYCMAT);
    bool cycFailed = true;
    try {
        cycFailed = cycMat(BlkPar.A, static_cast<int32_t>(b - 1), static_cast<int32_t>(l - 1), BlkPar.C,
                           static_cast<int32_t>(b - l - 1)) != 0;
    } catch (...) {
        cycFailed = true;  // an error raised inside the call is a failure of the call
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
    return true;
}

}  // namespace kantelor::engine
