// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/maths.hpp"

#include "outside/host.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <dlfcn.h>

#include <string>

namespace kantelor::outside {

void* LookupEntry(uint64_t handle, const char* name) noexcept {
    if (handle == 0 || name == nullptr) return nullptr;
    void* entry = dlsym(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), name);
    // A failed lookup leaves its message in memory of the calling thread,
    // which a run's thread may not live to free: reading it, then asking
    // again, lets it go at once.
    if (entry == nullptr) {
        dlerror();
        dlerror();
    }
    return entry;
}

namespace {
uint64_t Maths() noexcept { return plugin::HandleMath.load(); }
}  // namespace

TCycMat FindCycMat() noexcept { return LookupAs<TCycMat>(Maths(), "CycMat"); }
TMathLock FindMathLock() noexcept { return LookupAs<TMathLock>(Maths(), "MathLock"); }
TNewton FindNewton() noexcept { return LookupAs<TNewton>(Maths(), "Newton"); }
TFuncCompo FindFuncCompo() noexcept { return LookupAs<TFuncCompo>(Maths(), "FuncCompo"); }
TCalCirLin FindCalCirLin() noexcept { return LookupAs<TCalCirLin>(Maths(), "CalCirLin"); }
TFloatToStrElc FindFloatToStrElc() noexcept {
    return LookupAs<TFloatToStrElc>(Maths(), "FloatToStrElc");
}

TNewtonFinal FindNewtonFinal(uint64_t module) noexcept { return LookupAs<TNewtonFinal>(module, "NewtonFinal"); }
TFuncCompoPass FindFuncCompoPass(uint64_t module) noexcept {
    return LookupAs<TFuncCompoPass>(module, "FuncCompoPass");
}
TCycLists FindCycLists(uint64_t module) noexcept { return LookupAs<TCycLists>(module, "CycLists"); }

void LogMissingEntry(const char* name, int code) {
    std::u16string text = records::Widen(name);
    text += u"=nil, error = ";
    text += records::Decimal(code);
    HostLog0101(text, kLogPlain);
}

}  // namespace kantelor::outside
