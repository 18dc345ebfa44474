// SPDX-License-Identifier: GPL-3.0-or-later
#include "component/component.hpp"

#include "outside/host.hpp"
#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"
#include "records/tvardll.hpp"
#include "resources/resources.hpp"
#include "window/open.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#ifndef KANTELOR_VERSION
// Answers a host's calls to a component plugin: it takes the module table and language, reports
// identity texts and symbol, fills in component and branch records, opens the window and prints
// lines. The language and handles are shared state, mostly written under the SectionDll mutex.
// That mutex is not recursive, so a function holding it must not call another that locks it;
// PointCompo and ImagCompo take no lock and can be called under one. Host records are reached by
// index and checked for null before use.
#define KANTELOR_VERSION "16.0"
#endif
#ifndef KANTELOR_WEB_ADDRESS
#define KANTELOR_WEB_ADDRESS "https://kantelor.example.org"
#endif

namespace kantelor::component {

namespace {

constexpr char16_t kMathsModule[] = u"torvanel.dll";
constexpr char16_t kOwnModule[] = u"kantelor.dll";
constexpr char16_t kTypeText[] = u"Ins";
constexpr char16_t kPrintHeading[] = u"Components Brimadel: ";

using Lock = std::lock_guard<std::mutex>;
using plugin::HandleMath;
using plugin::HwdleHote;
using plugin::Msg;
using plugin::NumLgDll;
using plugin::SectionDll;

// The host keeps the bitmap pointer as a 64-bit integer; SupImage casts it back to release it.
uint64_t AsHandle(PlatformBitmap* bitmap) noexcept {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bitmap));
}

}  // namespace

const IdentityTexts& Identity() {
    // Built once, on the first call, so the returned reference stays valid. The version relies on
    // joining adjacent literals, \"V\" and \"16.0\" giving V16.0, so an override of the macro must
    // be a string literal too.
    static const IdentityTexts texts{"Vimblet", "Qev", "V" KANTELOR_VERSION, KANTELOR_WEB_ADDRESS, "Kantelor"};
    return texts;
}

// Writes a length byte followed by the characters, with no terminator, so the buffer needs one
// byte more than max. With max 4, \"Vimblet\" becomes the byte 4 and \"Vimb\"; with max 0 only a
// zero length is written.
void WritePrefixed(uint8_t* buffer, int32_t max, const std::string& text) noexcept {
    if (buffer == nullptr || max < 0) return;
    const std::size_t room = static_cast<std::size_t>(max < kIdentityMax ? max : kIdentityMax);
    const std::size_t n = text.size() < room ? text.size() : room;
    buffer[0] = static_cast<uint8_t>(n);
    std::memcpy(buffer + 1, text.data(), n);
}

void PElectro(uint64_t /*application: no owner relation on this platform*/, uint64_t hostWindow,
              uint16_t language, PTabd modules) {
    const Lock lock(SectionDll());
    const records::View<TabLibDll> table = records::ViewOf(modules);
    for (int64_t i = 0; i < table.size(); ++i) {
        TabLibDll& entry = table[i];
        // A zero handle ends the used part of the table; entries after it are not looked at.
        if (entry.Handle == 0) break;
        const std::u16string name = records::AsciiLower(records::ReadChars(entry.Name));
        // Names are lowercased before the comparison, so the constants must stay in lower case. If
        // no entry matches, HandleMath keeps its earlier value.
        if (name == kMathsModule) {
            HandleMath.store(entry.Handle);
        } else if (name == kOwnModule) {
            entry.Divers = 0;
            // The scan ends at this module's own entry, so the maths module is picked up only when
            // listed before it.
            break;
        }
    }
    HwdleHote.store(reinterpret_cast<WindowPort*>(static_cast<uintptr_t>(hostWindow)));
    NumLgDll.store(language);
}

// Each text is independent: a null buffer or negative maximum skips that one and the others are
// still written.
void WriteIdentity(uint8_t* name, int32_t nameMax, uint8_t* author, int32_t authorMax,
                   uint8_t* version, int32_t versionMax, uint8_t* web, int32_t webMax,
                   uint8_t* module, int32_t moduleMax) noexcept {
    const IdentityTexts& id = Identity();
    WritePrefixed(name, nameMax, id.name);
    WritePrefixed(author, authorMax, id.author);
    WritePrefixed(version, versionMax, id.version);
    WritePrefixed(web, webMax, id.web);
    WritePrefixed(module, moduleMax, id.module);
}

void InitFlag(AComposant* component) noexcept {
    if (component != nullptr) component->RInterdit = kRInterditClosed;
}

// Places two pins on the same vertical line, at (8, 0) and (8, 15). RNbBorn must match the number
// of RBorne entries filled.
void PointCompo(AComposant* component) noexcept {
    if (component == nullptr) return;
    component->BX = kSymbolBox;
    component->BY = kSymbolBox;
    component->RNbBorn = 2;
    component->RBorne[0].BorneX = 8;
    component->RBorne[0].BorneY = 0;
    component->RBorne[0].BorneFlag = 0;
    component->RBorne[1].BorneX = 8;
    component->RBorne[1].BorneY = 15;
    component->RBorne[1].BorneFlag = 0;
}

void GetCompo(char16_t* text, int32_t size, uint16_t language) {
    const Lock lock(SectionDll());
    // Msg is given no language, so it is stored first, under the same lock as the lookup.
    NumLgDll.store(language);
    records::CopyToBuffer(text, size, Msg(KAN_MSG_COMPONENT_NAME));
}

void DonneCompo(uint64_t* bitmap, AComposant* component, bool setPins) {
    const Lock lock(SectionDll());
    ImagCompo(bitmap);
    // The parameter called component does not hide the namespace here, because a name before :: is
    // looked up only among namespaces and types.
    if (setPins) component::PointCompo(component);
}

void ImagCompo(uint64_t* bitmap) noexcept {
    // Whatever the slot held is overwritten, so an earlier handle has to go through SupImage
    // first.
    if (bitmap != nullptr) *bitmap = AsHandle(resources::LoadPlatformBitmap("IMAGE0"));
}

void SupImage(uint64_t* bitmap) {
    const Lock lock(SectionDll());
    if (bitmap == nullptr || *bitmap == 0) return;
    // Only a handle whose memory came from the malloc family may be passed in. Zeroing the slot
    // afterwards makes a second call do nothing.
    std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(*bitmap)));
    *bitmap = 0;
}

void MakeCompo(uint16_t index, PPTa components, uint16_t language) {
    const Lock lock(SectionDll());
    NumLgDll.store(language);
    AComposant* component = records::ViewOf(components).get(index);
    if (component == nullptr) return;
    component::PointCompo(component);
    records::WriteChars(component->RTypCompo, kTypeText);
    component->RInterdit = kRInterditClosed;
}

// Marks the component as open, tells the host and then opens the window, undoing the first two if
// that fails. The result is false on every path, so it doesn't tell whether a window opened.
bool ChangeCompo(uint64_t application, uint16_t index, uint16_t lastIndex, PPTa components,
                 PTabd modules, PPTp parameters, uint16_t language) {
    {
        // The lock covers only the language. Holding it through the calls below would deadlock if
        // the host called back on this thread into a function that locks.
        const Lock lock(SectionDll());
        NumLgDll.store(language);
    }
    AComposant* component = records::ViewOf(components).get(index);
    if (component == nullptr) return false;

    // The record keeps the array and the index rather than the component pointer, which goes stale
    // if the host moves its array.
    auto record = std::make_shared<records::TVarDll>();
    record->IPosDroit = index;
    record->INbrComposant = lastIndex;
    record->PA = components;
    record->PD = modules;
    record->Parms = parameters;

    // OR keeps the bits already set, whereas closing assigns the whole value.
    component->RInterdit = static_cast<uint16_t>(component->RInterdit | kRInterditOpenBits);
    // The application window is not adopted as owner: the relation has no
    // meaning on this platform.
    outside::SendHost(KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_OPENING);

    if (!window::OpenMesure(record, application)) {
        // No window: tell the host the instrument is closed again. The host
        // may have moved its array while the window was being made.
        if (AComposant* again = records::ViewOf(components).get(index)) {
            again->RInterdit = kRInterditClosed;
        }
        // Sent even when the component can no longer be found, so that the opening message is
        // always matched on this path.
        outside::SendHost(KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_CLOSED);
    }
    // The window, if there is one, holds its own reference to the record.
    return false;
}

void CtlValCompo(uint16_t language) {
    const Lock lock(SectionDll());
    NumLgDll.store(language);
}

// The host asks for lines by number: 0 gives the heading with the component name, 1 the identity
// texts, and from 2 on lastLine is set to 1 while the text and values are left alone.
void PrintCompo(char16_t* text, int32_t size, int32_t line, uint16_t language, uint64_t* value8,
                double* value, uint8_t* lastLine) {
    NumLgDll.store(language);
    // GetCompo takes SectionDll itself; this function must not hold it here.
    std::vector<char16_t> scratch(kNameScratch, 0);
    GetCompo(scratch.data(), kNameScratch, language);
    const std::u16string name = records::ReadBuffer(scratch.data(), scratch.size());

    const std::array<std::u16string, 1> lines = {kPrintHeading + name + u":"};
    const auto count = static_cast<int32_t>(lines.size());

    // Both branches that produce text report the same values; each output pointer may be null.
    auto setOutputs = [&] {
        if (value8 != nullptr) *value8 = 0;
        if (value != nullptr) *value = -1.0;
        if (lastLine != nullptr) *lastLine = 0;
    };
    if (line >= 0 && line < count) {
        records::CopyToBuffer(text, size, lines[static_cast<std::size_t>(line)]);
        setOutputs();
    } else if (line == count) {
        // Each text as Identity gives it, cut to the same length.
        auto take = [](const std::string& text) {
            return records::Widen(std::string_view(text).substr(0, kIdentityMax));
        };
        const IdentityTexts& id = Identity();
        const std::u16string identity = take(id.module) + u" " + take(id.author) + u" " + take(id.version) +
                                        u" " + take(id.web) + u" " + take(id.name);
        records::CopyToBuffer(text, size, identity);
        setOutputs();
    } else {
        // Past the last line, and a negative line number, which has no line.
        if (lastLine != nullptr) *lastLine = 1;
    }
}

// Sets up one branch for the component numbered index; the branch itself is chosen by
// *branchIndex. Every check comes before the first write, so a false result leaves the counter and
// the branch unchanged.
bool InitParCompo(uint16_t index, const uint16_t* branchIndex, PPTr branches, uint16_t* serial) {
    const Lock lock(SectionDll());
    if (branchIndex == nullptr || serial == nullptr) return false;
    RComposant* branch = records::ViewOf(branches).get(*branchIndex);
    if (branch == nullptr) return false;
    // A Word counter that wrapped would give two branches of the run the same serial.
    if (*serial == UINT16_MAX) return false;
    *serial = static_cast<uint16_t>(*serial + 1);
    // Clearing must come before RDonne[0] is set below, or the resistance would be lost.
    for (double& d : branch->RDonne) d = 0;
    branch->RComposant = KAN_BASE_COMPO_ID;
    branch->RNumCompo = kProbeKind;
    branch->AffiCompo = index;
    branch->LienCompo = 0;
    branch->RangCompo = *serial;
    branch->RNbBorn = 2;
    // The branch's two ends refer to pins 0 and 1, the same count that PointCompo gives the
    // symbol.
    branch->RABorn[0] = 0;
    branch->RABorn[1] = 1;
    branch->RDonne[0] = kProbeResistance;
    return true;
}

}  // namespace kantelor::component
