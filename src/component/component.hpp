// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument as a component: what the sixteen entry points do, as
// ordinary C++. entry_points.cpp wraps each in an extern "C" function that
// lets no exception out. These functions check every pointer and index they
// are given; a bad one leaves memory outside the arrays untouched.
#pragma once

#include <kantelor/abi.h>

#include <cstdint>
#include <string>

namespace kantelor::component {

inline constexpr uint16_t kTypOp = 4;
inline constexpr uint16_t kRInterditClosed = 384;   // 0x0180
inline constexpr uint16_t kRInterditOpenBits = 0x0039;
inline constexpr uint16_t kSymbolBox = 16;
inline constexpr uint16_t kProbeKind = 2;           // RNumCompo of the probe branch
inline constexpr double kProbeResistance = 1.0E15;  // RDonne[0] of the probe branch
inline constexpr int32_t kIdentityMax = 255;
inline constexpr int32_t kNameScratch = 5000;

// The five identity texts.
struct IdentityTexts {
    std::string name, author, version, web, module;
};
const IdentityTexts& Identity();

// A length-prefixed 8-bit text of at most max (capped at 255) characters;
// a null buffer or a negative max writes nothing.
void WritePrefixed(uint8_t* buffer, int32_t max, const std::string& text) noexcept;

void PElectro(uint64_t application, uint64_t hostWindow, uint16_t language, PTabd modules);
void WriteIdentity(uint8_t* name, int32_t nameMax, uint8_t* author, int32_t authorMax,
                   uint8_t* version, int32_t versionMax, uint8_t* web, int32_t webMax,
                   uint8_t* module, int32_t moduleMax) noexcept;
void InitFlag(AComposant* component) noexcept;
void PointCompo(AComposant* component) noexcept;
void GetCompo(char16_t* text, int32_t size, uint16_t language);
void DonneCompo(uint64_t* bitmap, AComposant* component, bool setPins);
void ImagCompo(uint64_t* bitmap) noexcept;
void SupImage(uint64_t* bitmap);
void MakeCompo(uint16_t index, PPTa components, uint16_t language);
bool ChangeCompo(uint64_t application, uint16_t index, uint16_t lastIndex, PPTa components,
                 PTabd modules, PPTp parameters, uint16_t language);
void CtlValCompo(uint16_t language);
void PrintCompo(char16_t* text, int32_t size, int32_t line, uint16_t language, uint64_t* value8,
                double* value, uint8_t* lastLine);
bool InitParCompo(uint16_t index, const uint16_t* branchIndex, PPTr branches, uint16_t* serial);

}  // namespace kantelor::component
