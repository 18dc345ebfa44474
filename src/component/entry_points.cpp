// SPDX-License-Identifier: GPL-3.0-or-later
// The sixteen exported entry points. Each is a thin wrapper that calls the
// ordinary C++ of component.cpp and lets no exception or error out; on any
// failure it returns its fixed result. What each does, the thread it may be
// called on and the lock it takes are noted at its declaration in abi.h.
#include <kantelor/abi.h>

#include "component/component.hpp"
#include "records/guarded.hpp"

namespace kp = kantelor::component;

namespace {

constexpr uint8_t kTrue = 1;
constexpr uint8_t kFalse = 0;

// Nothing is reported to the host: an entry point has no error result.
using kantelor::records::Guarded;

}  // namespace

extern "C" {

KANTELOR_API void PElectro(uint64_t application, uint64_t hostWindow, uint16_t language,
                           PTabd modules) {
    Guarded([&] { kp::PElectro(application, hostWindow, language, modules); });
}

KANTELOR_API uint16_t GetTypOp(void) { return kp::kTypOp; }

KANTELOR_API void Identity(uint8_t* name, int32_t nameMax, uint8_t* author, int32_t authorMax,
                           uint8_t* version, int32_t versionMax, uint8_t* web, int32_t webMax,
                           uint8_t* module, int32_t moduleMax) {
    Guarded([&] {
        kp::WriteIdentity(name, nameMax, author, authorMax, version, versionMax, web, webMax,
                          module, moduleMax);
    });
}

KANTELOR_API void InitFlag(AComposant* component) {
    Guarded([&] { kp::InitFlag(component); });
}

KANTELOR_API void PointCompo(AComposant* component) {
    Guarded([&] { kp::PointCompo(component); });
}

KANTELOR_API void GetCompo(char16_t* text, int32_t size, uint16_t language, uint16_t /*ignored*/) {
    Guarded([&] { kp::GetCompo(text, size, language); });
}

KANTELOR_API void DonneCompo(uint64_t* bitmap, AComposant* component, uint8_t setPins) {
    Guarded([&] { kp::DonneCompo(bitmap, component, setPins != 0); });
}

KANTELOR_API void ImagCompo(uint32_t /*ignored*/, uint64_t* bitmap, uint16_t /*ignored*/) {
    Guarded([&] { kp::ImagCompo(bitmap); });
}

KANTELOR_API void SupImage(uint64_t* bitmap) {
    Guarded([&] { kp::SupImage(bitmap); });
}

KANTELOR_API uint8_t MakeCompo(uint64_t /*ignored*/, uint16_t index, PPTa components,
                               uint64_t /*ignored*/, uint64_t /*ignored*/, uint64_t /*ignored*/,
                               uint16_t language) {
    Guarded([&] { kp::MakeCompo(index, components, language); });
    return kTrue;
}

KANTELOR_API uint8_t ChangeCompo(uint64_t application, uint16_t index, uint16_t lastIndex,
                                 PPTa components, PTabd modules, PPTp parameters,
                                 uint16_t language) {
    Guarded([&] {
        kp::ChangeCompo(application, index, lastIndex, components, modules, parameters, language);
    });
    return kFalse;
}

KANTELOR_API void CtlValCompo(uint64_t /*ignored*/, uint32_t /*ignored*/, uint32_t /*ignored*/,
                              uint16_t language) {
    Guarded([&] { kp::CtlValCompo(language); });
}

KANTELOR_API uint8_t PrintCompo(uint64_t /*ignored*/, char16_t* text, int32_t size, int32_t line,
                                uint16_t language, uint64_t /*ignored*/, uint64_t* value8,
                                double* value, uint8_t* lastLine) {
    Guarded([&] { kp::PrintCompo(text, size, line, language, value8, value, lastLine); });
    return kFalse;
}

KANTELOR_API int32_t RInCompo(uint64_t /*application*/, AComposant* /*component*/,
                              PTabd /*modules*/, PPTp /*parameters*/) {
    return 1;
}

KANTELOR_API uint8_t InitParCompo(uint64_t /*application*/, uint16_t index, uint16_t* branchIndex,
                                  PPTa /*components*/, PPTr branches, PTabd /*modules*/,
                                  uint16_t* serial, PPTp /*parameters*/, uint16_t /*language*/,
                                  PTPa /*vector*/, uint8_t /*flag*/) {
    return Guarded(kFalse, [&] {
        return kp::InitParCompo(index, branchIndex, branches, serial) ? kTrue : kFalse;
    });
}

KANTELOR_API uint8_t CalCompo(uint16_t /*Op*/, PTAc* /*A*/, PTRc* /*R*/, uint16_t /*NumLg*/,
                              TabDll* /*TBDll*/, int32_t /*i*/, TI* /*Ai*/, TI* /*Vi*/,
                              double* /*iq*/, TI* /*Vm*/, int32_t /*i1*/, TI* /*Par*/,
                              TI* /*Par2*/, double /*Dxt*/, double /*Ta*/, double /*T*/,
                              uint8_t /*Def*/, char16_t* /*Ano*/, int32_t /*N*/, TA* /*TY*/,
                              int16_t* /*Ok*/, PTPa* /*Parm*/, int32_t /*iB*/) {
    return kTrue;
}

}  // extern "C"
