// SPDX-License-Identifier: GPL-3.0-or-later
// The mathematics module's entry points, looked up by name in HandleMath.
#pragma once

#include <kantelor/abi.h>

#include <cstdint>

namespace kantelor::outside {

// dlsym in a loaded module; null for an absent entry point or a 0 handle.
void* LookupEntry(uint64_t handle, const char* name) noexcept;

template <class F>
F LookupAs(uint64_t handle, const char* name) noexcept {
    return reinterpret_cast<F>(LookupEntry(handle, name));
}

// Entry points of the mathematics module (null when absent).
TCycMat FindCycMat() noexcept;
TMathLock FindMathLock() noexcept;
TNewton FindNewton() noexcept;
TFuncCompo FindFuncCompo() noexcept;
TCalCirLin FindCalCirLin() noexcept;
TFloatToStrElc FindFloatToStrElc() noexcept;
// The optional extensions (abi.h) in the mathematics module of that handle;
// null when the module does not offer it.
TNewtonFinal FindNewtonFinal(uint64_t module) noexcept;
TFuncCompoPass FindFuncCompoPass(uint64_t module) noexcept;
TCycLists FindCycLists(uint64_t module) noexcept;

// The fixed log line of an absent entry point: kModuleLineHead + name +
// "=nil, error = " + code (KAN_LOG_ERROR_*), line kind plain.
void LogMissingEntry(const char* name, int code);

}  // namespace kantelor::outside
