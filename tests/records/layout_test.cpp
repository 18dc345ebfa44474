// SPDX-License-Identifier: GPL-3.0-or-later
// Every shared record's size and field offsets, against the byte tables that
// hosts and modules built elsewhere rely on.
#include <kantelor/abi.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// One row of the offset table: the compiler's own offset beside the number that other binaries
// were built with. Keeping both as data lets a single loop check all records.
struct FieldCase {
    const char* field;
    std::size_t offset;
    std::size_t expected;
};

// Builds the label from the same tokens that offsetof receives, so a failure message such as
// "TBorne.LienRang" cannot name a different field from the one measured.
#define KAN_FIELD(type, field, off) FieldCase{#type "." #field, offsetof(type, field), off}

// The numbers are written by hand and must not be adjusted to make a changed record pass, because
// a host compiled against the old layout would then read the wrong bytes. Neighbouring rows can be
// checked against the sizes further down: AComposant.RBorne starts at 52 and takes 61 * 12 = 732
// bytes, so RBornS starts at 784. Some gaps are alignment: ADonne ends at 5666 + 640 = 6306, while
// ADonDll starts at 6312, the next multiple of 8.
constexpr FieldCase kFields[] = {
    KAN_FIELD(KanArrayHeader, unused, 0),
    KAN_FIELD(KanArrayHeader, refCount, 4),
    KAN_FIELD(KanArrayHeader, count, 8),

    KAN_FIELD(TBorne, BorneX, 0),
    KAN_FIELD(TBorne, BorneY, 2),
    KAN_FIELD(TBorne, LienCode, 4),
    KAN_FIELD(TBorne, LienRang, 8),
    KAN_FIELD(TBorne, LienBorne, 10),
    KAN_FIELD(TBorne, BorneFlag, 11),

    KAN_FIELD(AComposant, RComposant, 0),
    KAN_FIELD(AComposant, RNumCompo, 4),
    KAN_FIELD(AComposant, RTypCompo, 6),
    KAN_FIELD(AComposant, RX, 28),
    KAN_FIELD(AComposant, RY, 32),
    KAN_FIELD(AComposant, BX, 36),
    KAN_FIELD(AComposant, BY, 38),
    KAN_FIELD(AComposant, PageCompo, 40),
    KAN_FIELD(AComposant, Rien3, 42),
    KAN_FIELD(AComposant, RangCompo, 44),
    KAN_FIELD(AComposant, RotationA, 46),
    KAN_FIELD(AComposant, RInterdit, 48),
    KAN_FIELD(AComposant, RNbBorn, 50),
    KAN_FIELD(AComposant, RBorne, 52),
    KAN_FIELD(AComposant, RBornS, 784),
    KAN_FIELD(AComposant, Rien2, 5664),
    KAN_FIELD(AComposant, ADonne, 5666),
    KAN_FIELD(AComposant, ADonDll, 6312),
    KAN_FIELD(AComposant, RInvers, 6632),
    KAN_FIELD(AComposant, PosText, 6634),
    KAN_FIELD(AComposant, TempTag, 6635),
    KAN_FIELD(AComposant, RPtrCompo, 6640),
    KAN_FIELD(AComposant, TypeEnvCtrl, 6648),
    KAN_FIELD(AComposant, TypeRecCtrl, 6656),
    KAN_FIELD(AComposant, LgPtr, 6664),
    KAN_FIELD(AComposant, RLgPtr, 6666),
    KAN_FIELD(AComposant, RPtr, 6672),

    KAN_FIELD(RComposant, RComposant, 0),
    KAN_FIELD(RComposant, RNumCompo, 4),
    KAN_FIELD(RComposant, AffiCompo, 8),
    KAN_FIELD(RComposant, LienCompo, 12),
    KAN_FIELD(RComposant, RangCompo, 16),
    KAN_FIELD(RComposant, RNbBorn, 18),
    KAN_FIELD(RComposant, RBorne, 20),
    KAN_FIELD(RComposant, RABorn, 44),
    KAN_FIELD(RComposant, Sens, 48),
    KAN_FIELD(RComposant, Rien1, 49),
    KAN_FIELD(RComposant, Rien2, 52),
    KAN_FIELD(RComposant, Indice, 56),
    KAN_FIELD(RComposant, Rien3, 58),
    KAN_FIELD(RComposant, RDonne, 72),

    KAN_FIELD(TabLibDll, Name, 0),
    KAN_FIELD(TabLibDll, Handle, 40),
    KAN_FIELD(TabLibDll, Composant, 48),
    KAN_FIELD(TabLibDll, Operat, 52),
    KAN_FIELD(TabLibDll, RangCp, 54),
    KAN_FIELD(TabLibDll, Divers, 56),
    KAN_FIELD(TabLibDll, Activate, 57),
    KAN_FIELD(TabLibDll, NbrMaxCompo, 58),
    KAN_FIELD(TabLibDll, NbrCompo, 60),

    KAN_FIELD(TGest, Circuit, 0),
    KAN_FIELD(TGest, Sommet, 4),
    KAN_FIELD(TGest, ZeroPot, 126),

    KAN_FIELD(TBlockPar, Ni, 0),
    KAN_FIELD(TBlockPar, j, 4),
    KAN_FIELD(TBlockPar, l, 8),
    KAN_FIELD(TBlockPar, JNbrComposant, 12),
    KAN_FIELD(TBlockPar, iB, 16),
    KAN_FIELD(TBlockPar, T, 24),
    KAN_FIELD(TBlockPar, auto_, 32),
    KAN_FIELD(TBlockPar, Preci, 33),
    KAN_FIELD(TBlockPar, Err, 34),
    KAN_FIELD(TBlockPar, VPci, 40),
    KAN_FIELD(TBlockPar, Dxt, 48),
    KAN_FIELD(TBlockPar, VTa, 56),
    KAN_FIELD(TBlockPar, NumLg, 64),
    KAN_FIELD(TBlockPar, Pa, 72),
    KAN_FIELD(TBlockPar, PR, 80),
    KAN_FIELD(TBlockPar, A, 88),
    KAN_FIELD(TBlockPar, C, 96),
    KAN_FIELD(TBlockPar, Par, 104),
    KAN_FIELD(TBlockPar, Par2, 112),
    KAN_FIELD(TBlockPar, Vm, 120),
    KAN_FIELD(TBlockPar, Vj, 128),
    KAN_FIELD(TBlockPar, Am, 136),
    KAN_FIELD(TBlockPar, Aj, 144),
    KAN_FIELD(TBlockPar, PD, 152),
    KAN_FIELD(TBlockPar, Parms, 160),
    KAN_FIELD(TBlockPar, TAdr, 168),
    KAN_FIELD(TBlockPar, Gest, 176),
    KAN_FIELD(TBlockPar, Termine, 184),
};

// A field inserted or widened in the middle of a record shifts those behind it, so the first
// failing row of a record points closest to the cause.
TEST(Layout, EveryFieldAtItsOffset) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every field
    // that moved.
    for (const FieldCase& f : kFields) EXPECT_EQ(f.offset, f.expected) << f.field;
}

// The same idea for whole records and for arrays inside them, where the label is typed by hand and
// must be kept in step with the sizeof beside it.
struct SizeCase {
    const char* record;
    std::size_t size;
    std::size_t expected;
};

// Offsets alone do not show where a record ends. The size is also the step between elements of an
// array, so a longer record would misplace every element after the first. TBlockPar shows the
// tail: its last listed field is at 184, and the record is filled up to 192, a multiple of 8. The
// inner arrays are checked too, since one could shrink into padding without moving the next field:
// TabLibDll.Name has 34 bytes from offset 0, yet Handle is at 40.
constexpr SizeCase kSizes[] = {
    {"KanArrayHeader", sizeof(KanArrayHeader), 16},
    {"TBorne", sizeof(TBorne), 12},
    {"AComposant", sizeof(AComposant), 6680},
    {"RComposant", sizeof(RComposant), 152},
    {"TabLibDll", sizeof(TabLibDll), 64},
    {"TGest", sizeof(TGest), 128},
    {"TBlockPar", sizeof(TBlockPar), 192},
    {"PlatformBitmap header", sizeof(PlatformBitmap), 8},
    // Fixed arrays inside the records.
    {"AComposant.RTypCompo", sizeof(AComposant::RTypCompo), 20},
    {"AComposant.RBorne", sizeof(AComposant::RBorne), 61 * 12},
    {"AComposant.ADonne", sizeof(AComposant::ADonne), 20 * 32},
    {"AComposant.ADonDll", sizeof(AComposant::ADonDll), 320},
    {"RComposant.RBorne", sizeof(RComposant::RBorne), 24},
    {"RComposant.RDonne", sizeof(RComposant::RDonne), 80},
    {"TabLibDll.Name", sizeof(TabLibDll::Name), 34},
    {"TGest.Sommet", sizeof(TGest::Sommet), 122},
    // Handles and array pointers take 8 bytes.
    {"pointer", sizeof(PTAc), 8},
    {"TCalCompo", sizeof(TCalCompo), 8},
};

// Complements the offset test: a field added at the end can leave all the listed offsets correct
// and still change the size.
TEST(Layout, EveryRecordHasItsSize) {
    // Compares bytes, not element counts, and carries on after a failure like the loop over
    // kFields.
    for (const SizeCase& s : kSizes) EXPECT_EQ(s.size, s.expected) << s.record;
}

}  // namespace
