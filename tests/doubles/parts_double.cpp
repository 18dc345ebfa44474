// SPDX-License-Identifier: GPL-3.0-or-later
// Component modules for tests: the kind of each component is the text of its
// ADonne cell 0 (see doubles.h). Build with OMIT_<EntryPoint> to leave an
// entry point out.
#include "doubles.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Builds circuit branches on request, choosing their shape, or their fault, from the text in a
// component's cell 0. RInCompo announces how many branches a component has and InitParCompo fills
// them in; both use BranchCount, so the two agree. InitParCompo also records the length of the
// branch array it was given, under a mutex, for tests to read back after a reset.
#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {

std::mutex lengthsMutex;
std::vector<int64_t> lengths;

[[maybe_unused]] std::u16string Cell(const AComposant* c, int cell) {
    std::u16string s;
    // The length bound also ends a cell that is full and has no terminator.
    for (int i = 0; i < KAN_CELL_LEN && c->ADonne[cell][i] != 0; ++i) s += c->ADonne[cell][i];
    return s;
}

// The length lies in the 8 bytes before the first element; null counts as 0.
[[maybe_unused]] int64_t Count(const void* first) {
    if (first == nullptr) return 0;
    int64_t n;
    std::memcpy(&n, static_cast<const unsigned char*>(first) - 8, 8);
    return n;
}

// Cell 2 as a signed decimal number (0 when empty).
[[maybe_unused]] int64_t Argument(const AComposant* c) {
    const std::u16string text = Cell(c, 2);
    int64_t n = 0;
    const bool negative = !text.empty() && text[0] == u'-';
    // "-12" starts at index 1, builds 1 then 12, and returns -12. Characters are not checked, so
    // the cell must hold digits only.
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) n = n * 10 + (text[i] - u'0');
    return negative ? -n : n;
}

// INITF still reports one branch, so the engine gets past RInCompo and meets the failure in
// InitParCompo.
[[maybe_unused]] int32_t BranchCount(const AComposant* c) {
    const std::u16string kind = Cell(c, 0);
    if (kind == u"RIN0") return 0;
    if (kind == u"M" || kind == u"P") return static_cast<int32_t>(Argument(c));
    return 1;
}

}  // namespace

DOUBLE_API void parts_double_reset(void) {
    std::lock_guard lock(lengthsMutex);
    lengths.clear();
}

DOUBLE_API int32_t parts_double_lengths(int64_t* out, int32_t max) {
    std::lock_guard lock(lengthsMutex);
    const int32_t n = static_cast<int32_t>(lengths.size());
    for (int32_t i = 0; i < n && i < max; ++i) out[i] = lengths[static_cast<size_t>(i)];
    return n;
}

#ifndef OMIT_RInCompo
DOUBLE_API int32_t RInCompo(uint64_t, AComposant* component, PTabd, PPTp) { return BranchCount(component); }
#endif

#ifndef OMIT_InitParCompo
// On entry *branchIndex is the first slot to fill, on success the last one filled: starting at 2
// with three branches fills 2 to 4 and leaves 4. Returns 1 for success and 0 for failure, where
// the index stays unchanged.
DOUBLE_API uint8_t InitParCompo(uint64_t, uint16_t index, uint16_t* branchIndex, PPTa components, PPTr branches,
                                PTabd, uint16_t* serial, PPTp, uint16_t, PTPa, uint8_t) {
    const AComposant* c = *components + index;
    const std::u16string kind = Cell(c, 0);
    {
        std::lock_guard lock(lengthsMutex);
        // Recorded before any failure return, so INITF calls are counted too.
        lengths.push_back(Count(*branches));
    }
    if (kind == u"INITF") return 0;
    const int32_t n = BranchCount(c);
    for (int32_t t = 0; t < n; ++t) {
        const int64_t at = int64_t{*branchIndex} + t;
        if (at >= Count(*branches)) return 0;  // the engine did not make room
        RComposant& b = (*branches)[at];
        std::memset(b.RDonne, 0, sizeof b.RDonne);
        b.RComposant = c->RComposant;
        // These defaults describe a plain "R" branch; the kinds below change only what differs.
        b.RNumCompo = 1;
        b.AffiCompo = index;
        b.LienCompo = 0;
        // *serial holds the last number given out, so a value of 4 on entry makes this branch 5.
        b.RangCompo = ++*serial;
        b.RNbBorn = 2;
        b.RABorn[0] = 0;
        b.RABorn[1] = 1;
        if (kind == u"I") {
            b.RComposant = KAN_BASE_COMPO_ID;
            b.RNumCompo = 2;
            b.RDonne[0] = 1.0e15;
        } else if (kind == u"G") {
            b.RComposant = KAN_BASE_COMPO_ID;
            b.RNumCompo = 0;
            b.RNbBorn = 1;
            b.RABorn[1] = 0;
        } else if (kind == u"X") {
            b.RNbBorn = 1;
            b.RABorn[1] = 0;
        } else if (kind == u"D") {
            b.LienCompo = KAN_LIEN_BY_NAME;
        } else if (kind == u"P") {
            // Branch t = 2 gets pins 4 and 5.
            b.RABorn[0] = static_cast<int16_t>(2 * t);
            b.RABorn[1] = static_cast<int16_t>(2 * t + 1);
        } else if (kind == u"Z") {
            b.RComposant = 0x0BADBAD0u;
        } else if (kind == u"B") {
            b.RNbBorn = static_cast<uint16_t>(Argument(c));
        } else if (kind == u"L") {
            b.LienCompo = static_cast<int32_t>(Argument(c));
        } else if (kind == u"A") {
            b.LienCompo = KAN_LIEN_BY_NAME;
            b.AffiCompo = static_cast<int32_t>(Argument(c));
        } else if (kind == u"K") {
            // Type and serial are the branch's own, which makes the link point back at itself.
            b.RBorne[1].LienCode = b.RComposant;
            b.RBorne[1].LienRang = b.RangCompo;
            b.RBorne[1].LienBorne = static_cast<uint8_t>(Argument(c));
        }
    }
    *branchIndex = kind == u"J" ? static_cast<uint16_t>(Argument(c)) : static_cast<uint16_t>(*branchIndex + n - 1);
    return 1;
}
#endif

DOUBLE_API uint8_t CalCompo(uint16_t, PTAc*, PTRc*, uint16_t, TabDll*, int32_t, TI*, TI*, double*, TI*, int32_t, TI*,
                            TI*, double, double, double, uint8_t, char16_t*, int32_t, TA*, int16_t*, PTPa*, int32_t) {
    return 1;
}
