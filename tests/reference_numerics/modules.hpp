// SPDX-License-Identifier: GPL-3.0-or-later
// The reference modules, opened from the build's module folder as a host
// would open them.
#pragma once

#include "world.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace refnum {

class Module {
public:
    explicit Module(const std::string &file) {
        const std::string path = std::string(WORLD_MODULE_DIR) + "/" + file;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error("cannot open " + path + ": " + dlerror());
    }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module() { dlclose(handle_); }

    template <class F>
    F Get(const char *name) const {
        void *p = dlsym(handle_, name);
        if (p == nullptr) throw std::runtime_error(std::string("missing entry point ") + name);
        return reinterpret_cast<F>(p);
    }
    bool Has(const char *name) const { return dlsym(handle_, name) != nullptr; }
    uint64_t Handle() const { return reinterpret_cast<uint64_t>(handle_); }

private:
    void *handle_;
};

// The mathematics module's entry points.
struct Maths {
    Module module{WORLD_FILE_MATHS};
    TCycMat cycMat = module.Get<TCycMat>("CycMat");
    TMathLock mathLock = module.Get<TMathLock>("MathLock");
    TNewton newton = module.Get<TNewton>("Newton");
    TFuncCompo funcCompo = module.Get<TFuncCompo>("FuncCompo");
    TCalCirLin calCirLin = module.Get<TCalCirLin>("CalCirLin");
    TFloatToStrElc floatToStrElc = module.Get<TFloatToStrElc>("FloatToStrElc");
    TNewtonFinal newtonFinal = module.Get<TNewtonFinal>("NewtonFinal");  // optional; this module has it
    TFuncCompoPass funcCompoPass = module.Get<TFuncCompoPass>("FuncCompoPass");  // optional; this module has it
    TCycLists cycLists = module.Get<TCycLists>("CycLists");                       // optional; this module has it
};

// A part module's entry points.
struct Part {
    explicit Part(const char *file) : module(file) {}
    Module module;
    TRInCompo rInCompo = module.Get<TRInCompo>("RInCompo");
    TInitParCompo initParCompo = module.Get<TInitParCompo>("InitParCompo");
    TCalCompo calCompo = module.Get<TCalCompo>("CalCompo");
};

}  // namespace refnum
