// SPDX-License-Identifier: GPL-3.0-or-later
// The sixteen entry points, called as a host calls them (no QApplication).
#include <kantelor/abi.h>

#include "fake_host.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kp = kantelor::plugin;
namespace kr = kantelor::records;
using kantelor::testing::FakeHost;
using kantelor::testing::HostMessage;

namespace {

// Calls the plugin's entry points directly and checks their results, the records and buffers they
// fill, and the messages that reach a FakeHost. The calls share three module-wide values,
// NumLgDll, HwdleHote and HandleMath, which the base fixture clears around each test. Most checks
// follow one scheme: fill the memory with a marker (0xA5, 0x5A, 0xEE or '#'), make the call, then
// compare both what should have changed and what should not.
const std::u16string kName = u"Small oscilloscope";
const std::u16string kLine0 = u"Components Brimadel: Small oscilloscope:";
const std::u16string kIdentityLine =
    u"Kantelor Qev V16.0 " + kr::Widen(KANTELOR_WEB_ADDRESS) + u" Vimblet";

// Module-wide state as a freshly loaded library has it, restored afterwards.
class EntryPoints : public ::testing::Test {
protected:
    // Clearing before as well as after means a test neither inherits values from other suites in
    // the same program nor leaves its own behind.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        kp::NumLgDll.store(0);
        kp::HwdleHote.store(nullptr);
        kp::HandleMath.store(0);
    }
};

// A component filled with a byte pattern, so that untouched fields show.
AComposant Patterned() {
    AComposant c;
    // The pattern is not zero, so a stray write of 0 shows as well. Two calls give the same
    // pattern, which lets a fresh Patterned() stand as the reference for an untouched record.
    std::memset(&c, 0xA5, sizeof c);
    return c;
}

// Expects a 16 by 16 box with one pin at the middle of the top edge, (8, 0), and one at the
// bottom, (8, 15). The copy in before must be taken ahead of the call under test. RInterdit and
// RBornS are not compared here, so a caller that cares about them checks them itself.
void ExpectPinLayout(const AComposant& c, const AComposant& before) {
    EXPECT_EQ(c.BX, 16);
    EXPECT_EQ(c.BY, 16);
    EXPECT_EQ(c.RNbBorn, 2);
    EXPECT_EQ(c.RBorne[0].BorneX, 8);
    EXPECT_EQ(c.RBorne[0].BorneY, 0);
    EXPECT_EQ(c.RBorne[0].BorneFlag, 0);
    EXPECT_EQ(c.RBorne[1].BorneX, 8);
    EXPECT_EQ(c.RBorne[1].BorneY, 15);
    EXPECT_EQ(c.RBorne[1].BorneFlag, 0);
    for (int p = 0; p < 2; ++p) {  // the link fields stay the host's
        EXPECT_EQ(c.RBorne[p].LienCode, before.RBorne[p].LienCode);
        EXPECT_EQ(c.RBorne[p].LienRang, before.RBorne[p].LienRang);
        EXPECT_EQ(c.RBorne[p].LienBorne, before.RBorne[p].LienBorne);
    }
    // The 59 pin slots behind the two in use must keep the host's bytes, and so must the ADonne
    // values.
    EXPECT_EQ(std::memcmp(&c.RBorne[2], &before.RBorne[2], sizeof(TBorne) * 59), 0);
    EXPECT_EQ(std::memcmp(c.ADonne, before.ADonne, sizeof c.ADonne), 0);
}

// ---------------------------------------------------------------------------
// PElectro's scan of the module table.

struct TableEntry {
    const char16_t* name;
    uint64_t handle;
};
// One module table and what the scan should make of it. The list in marked needs one value per
// table entry, since the test indexes it without a range check.
struct ScanCase {
    const char* label;
    std::vector<TableEntry> table;
    uint64_t handleMath;
    std::vector<bool> marked;  // Divers set to 0, per entry
};

class PElectroScan : public EntryPoints, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(PElectroScan, FindsTheMathsModuleAndMarksItsOwnEntry) {
    const ScanCase& c = GetParam();
    kr::DynArray<TabLibDll> table(static_cast<int64_t>(c.table.size()));
    for (std::size_t i = 0; i < c.table.size(); ++i) {
        kr::WriteChars(table[int64_t(i)].Name, c.table[i].name);
        table[int64_t(i)].Handle = c.table[i].handle;
        // Any value but 0 would do: the scan marks its own entry by writing 0, so 7 means the
        // entry was left alone.
        table[int64_t(i)].Divers = 7;
    }
    FakeHost host;
    // An empty case passes a null table pointer, not an empty array.
    PElectro(0x1234, host.handle(), 12, c.table.empty() ? nullptr : table.ref());
    EXPECT_EQ(kp::HandleMath.load(), c.handleMath);
    for (std::size_t i = 0; i < c.table.size(); ++i) {
        EXPECT_EQ(table[int64_t(i)].Divers, c.marked[i] ? 0 : 7) << "entry " << i;
    }
    EXPECT_EQ(kp::HwdleHote.load(), host.window());
    EXPECT_EQ(kp::NumLgDll.load(), 12);
    // PElectro only takes note of the host window; it sends nothing to it.
    EXPECT_TRUE(host.messages().empty());
}

// The scan runs from the front and ends at its own entry or at a handle of 0. With the plugin's
// entry first, the maths module behind it is not found and HandleMath stays 0. With handle 0 in
// the first entry, the plugin's entry behind it is not marked. The 17-character names begin with
// the right 12 characters, yet neither matches, so a comparison of the beginning alone would fail
// here.
INSTANTIATE_TEST_SUITE_P(
    Tables, PElectroScan,
    ::testing::Values(
        ScanCase{"MathsThenOwn", {{u"torvanel.dll", 11}, {u"kantelor.dll", 22}}, 11, {false, true}},
        ScanCase{"OwnStopsTheScan", {{u"kantelor.dll", 22}, {u"torvanel.dll", 11}}, 0, {true, false}},
        ScanCase{"FirstHandleZero", {{u"torvanel.dll", 0}, {u"kantelor.dll", 22}}, 0, {false, false}},
        ScanCase{"HandleZeroEndsTheTable",
                 {{u"torvanel.dll", 11}, {u"", 0}, {u"kantelor.dll", 22}}, 11, {false, false, false}},
        ScanCase{"CapitalsMatch", {{u"TORVANEL.DLL", 11}, {u"Kantelor.Dll", 22}}, 11, {false, true}},
        ScanCase{"SeventeenCharactersReadWhole",
                 {{u"torvanel.dll12345", 11}, {u"kantelor.dll     ", 22}}, 0, {false, false}},
        ScanCase{"OtherModulesOnly", {{u"resistor.dll", 5}, {u"diode.dll", 6}}, 0, {false, false}},
        ScanCase{"NoTable", {}, 0, {}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Texts into the host's buffers, at every buffer length.

TEST_F(EntryPoints, IdentityAtEveryMaximumLength) {
    // The order is that of the buffer arguments of Identity, so that texts[field] belongs to
    // bufs[field].
    const std::string texts[5] = {"Vimblet", "Qev", "V16.0", KANTELOR_WEB_ADDRESS, "Kantelor"};
    for (int field = 0; field < 5; ++field) {
        for (int32_t max = -1; max <= 300; ++max) {
            SCOPED_TRACE(testing::Message() << "field " << field << " max " << max);
            std::vector<uint8_t> bufs[5];
            // Room for the count byte, for 300 characters, which is the largest maximum tried, and
            // for one marker byte behind them.
            for (auto& b : bufs) b.assign(302, 0xEE);
            int32_t maxes[5] = {255, 255, 255, 255, 255};
            // Only one field has its maximum varied at a time; the other four keep 255.
            maxes[field] = max;
            Identity(bufs[0].data(), maxes[0], bufs[1].data(), maxes[1], bufs[2].data(), maxes[2],
                     bufs[3].data(), maxes[3], bufs[4].data(), maxes[4]);
            const std::vector<uint8_t>& b = bufs[field];
            if (max < 0) {
                EXPECT_EQ(b[0], 0xEE);  // no buffer to speak of: nothing written
                continue;
            }
            // The first byte holds the length, so 255 is a ceiling whatever the host allows. For
            // "Qev" with a maximum of 2 the buffer holds 2, 'Q', 'e', and the next byte is still
            // 0xEE.
            const std::size_t n = std::min<std::size_t>({texts[field].size(), std::size_t(max), 255});
            ASSERT_EQ(b[0], n);
            EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 1 + long(n)), texts[field].substr(0, n));
            EXPECT_EQ(b[n + 1], 0xEE);  // nothing past the text
        }
    }
}

TEST_F(EntryPoints, IdentityNameOfThreeAndNullBuffers) {
    uint8_t name[4] = {0, 0, 0, 0};
    // The maximum does not include the count byte: 3 characters need these 4 bytes, and no
    // terminator follows them. The four null buffers are passed over, whatever maximum comes with
    // them.
    Identity(name, 3, nullptr, 255, nullptr, 255, nullptr, 255, nullptr, 255);
    EXPECT_EQ(name[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), 3), "Vim");
}

// What a '#'-filled buffer holds after full was written into its first size
// units: the longest prefix that fits and a terminator, or nothing at all.
void ExpectBoundedCopy(const std::vector<char16_t>& buf, int32_t size, const std::u16string& full) {
    if (size < 1) {
        EXPECT_EQ(buf[0], u'#');
        return;
    }
    // One unit of size goes to the terminator. With size 6, "Small oscilloscope" becomes "Small",
    // with 0 at index 5 and '#' at index 6. With size 1 only the terminator is written.
    const std::size_t n = std::min<std::size_t>(full.size(), std::size_t(size) - 1);
    EXPECT_EQ(std::u16string(buf.data(), n), full.substr(0, n));
    EXPECT_EQ(buf[n], 0);
    // The rest of the buffer is not padded, even where size would allow it. The check reads buf[n
    // + 1], so the caller's buffer needs at least two units more than the full text.
    EXPECT_EQ(buf[n + 1], u'#');
}

TEST_F(EntryPoints, GetCompoAtEveryBufferSize) {
    // The cast keeps the comparison signed. Against the unsigned size() the starting value -1
    // would count as huge and the loop would not run at all.
    for (int32_t size = -1; size <= int32_t(kName.size()) + 2; ++size) {
        SCOPED_TRACE(size);
        std::vector<char16_t> buf(kName.size() + 4, u'#');
        GetCompo(buf.data(), size, 9, 0);
        ExpectBoundedCopy(buf, size, kName);
    }
}

TEST_F(EntryPoints, GetCompoStoresTheLanguage) {
    char16_t buf[64];
    GetCompo(buf, 64, 12, 0);
    EXPECT_EQ(std::u16string(buf), u"Petit Oscilloscope");
    EXPECT_EQ(kp::NumLgDll.load(), 12);
    GetCompo(buf, 64, 1033, 0);
    EXPECT_EQ(std::u16string(buf), kName);
    // The corrected language is stored, not the 1033 that was passed in.
    EXPECT_EQ(kp::NumLgDll.load(), 9);
    // A null buffer gets no name, but the language is still taken over.
    GetCompo(nullptr, 64, 7, 0);
    EXPECT_EQ(kp::NumLgDll.load(), 7);
}

// The starting values differ from those PrintCompo writes, so an output that it leaves alone can
// be told from one that it sets.
struct PrintOut {
    std::u16string text;
    uint64_t value8 = 77;
    double value = 5.5;
    uint8_t last = 9;
    uint8_t result = 9;
};

PrintOut Print(int32_t line, int32_t size = 500, uint16_t language = 9) {
    PrintOut out;
    // One unit more than the size passed on, and two units when the size is 0 or negative, so that
    // data() still points at real memory.
    std::vector<char16_t> buf(size > 0 ? std::size_t(size) + 1 : 2, u'#');
    out.result = PrintCompo(0, buf.data(), size, line, language, 0, &out.value8, &out.value, &out.last);
    std::size_t n = 0;
    while (n < buf.size() && buf[n] != 0 && buf[n] != u'#') ++n;
    // The count stops at a terminator or at the first '#', so a buffer that was not written reads
    // as an empty text.
    out.text.assign(buf.data(), n);
    return out;
}

TEST_F(EntryPoints, PrintCompoLines) {
    for (const auto& [line, full] : {std::pair{0, kLine0}, std::pair{1, kIdentityLine}}) {
        SCOPED_TRACE(line);
        const PrintOut l = Print(line);
        EXPECT_EQ(l.text, full);
        EXPECT_EQ(l.value8, 0u);
        EXPECT_EQ(l.value, -1.0);
        EXPECT_EQ(l.last, 0);
        EXPECT_EQ(l.result, 0);
    }

    // Past the two lines, and for a negative one, only the last flag is set. The result is 0 here
    // as it is for a real line, so a host can tell the end only by that flag.
    for (int32_t line : {2, 3, 1000, -1}) {
        SCOPED_TRACE(line);
        const PrintOut past = Print(line);
        EXPECT_EQ(past.text, u"");  // buffer untouched
        EXPECT_EQ(past.value8, 77u);
        EXPECT_EQ(past.value, 5.5);
        EXPECT_EQ(past.last, 1);
        EXPECT_EQ(past.result, 0);
    }
}

TEST_F(EntryPoints, PrintCompoInTheHostsLanguage) {
    EXPECT_EQ(Print(0, 500, 12).text, u"Components Brimadel: Petit Oscilloscope:");
    EXPECT_EQ(kp::NumLgDll.load(), 12);
}

TEST_F(EntryPoints, PrintCompoAtEveryBufferSize) {
    for (const auto& [line, full] : {std::pair{0, kLine0}, std::pair{1, kIdentityLine}}) {
        for (int32_t size = -1; size <= int32_t(full.size()) + 2; ++size) {
            SCOPED_TRACE(testing::Message() << "line " << line << " size " << size);
            // Two units more than the largest size tried, which leaves marker units behind the
            // longest copy.
            std::vector<char16_t> buf(full.size() + 4, u'#');
            uint64_t v8 = 1;
            double v = 1;
            uint8_t last = 1;
            PrintCompo(0, buf.data(), size, line, 9, 0, &v8, &v, &last);
            // A buffer too small for any text does not count as the end: even at size -1 the line
            // is reported as present.
            EXPECT_EQ(last, 0);
            ExpectBoundedCopy(buf, size, full);
        }
    }
}

TEST_F(EntryPoints, PrintCompoWithNullOutputs) {
    char16_t buf[100];
    EXPECT_EQ(PrintCompo(0, buf, 100, 0, 9, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(buf), kLine0);
    // A null text buffer is accepted both for an existing line and, below, for one past the end.
    EXPECT_EQ(PrintCompo(0, nullptr, 100, 1, 9, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(PrintCompo(0, nullptr, 100, 5, 9, 0, nullptr, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// The component record.

TEST_F(EntryPoints, FixedResults) {
    EXPECT_EQ(GetTypOp(), 4);
    EXPECT_EQ(RInCompo(0, nullptr, nullptr, nullptr), 1);
    // CalCompo gets null for every pointer and still reports 1.
    EXPECT_EQ(CalCompo(5, nullptr, nullptr, 9, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                       nullptr, nullptr, 0, 0, 0, 1, nullptr, 0, nullptr, nullptr, nullptr, 1),
              1);
}

TEST_F(EntryPoints, InitFlagAndPointCompo) {
    AComposant c = Patterned();
    const AComposant before = c;
    InitFlag(&c);
    EXPECT_EQ(c.RInterdit, 384);
    PointCompo(&c);
    // The copy is older than InitFlag as well, which does no harm because RInterdit is not part of
    // the comparison.
    ExpectPinLayout(c, before);
    InitFlag(nullptr);
    PointCompo(nullptr);
}

TEST_F(EntryPoints, MakeCompoInitialisesThePlacedInstrument) {
    // The instrument goes into the middle of three records, so a write one place too far on either
    // side shows at the end of the test.
    kr::DynArray<AComposant> comps(3);
    for (int64_t i = 0; i < 3; ++i) comps[i] = Patterned();
    const AComposant before = comps[1];
    EXPECT_EQ(MakeCompo(0, 1, comps.ref(), 0, 0, 0, 12), 1);
    const AComposant& c = comps[1];
    EXPECT_EQ(kr::ReadChars(c.RTypCompo), u"Ins");
    // The units behind "Ins" must be cleared too, otherwise the old pattern would still stand in
    // the type name.
    for (int i = 3; i < 10; ++i) EXPECT_EQ(c.RTypCompo[i], 0) << i;
    EXPECT_EQ(c.RInterdit, 384);
    ExpectPinLayout(c, before);
    EXPECT_EQ(std::memcmp(c.RBornS, before.RBornS, sizeof c.RBornS), 0);
    EXPECT_EQ(kp::NumLgDll.load(), 12);
    const AComposant untouched = Patterned();
    EXPECT_EQ(std::memcmp(&comps[0], &untouched, sizeof untouched), 0);
    EXPECT_EQ(std::memcmp(&comps[2], &untouched, sizeof untouched), 0);
}

TEST_F(EntryPoints, MakeCompoOutsideTheArrayTouchesNothing) {
    kr::DynArray<AComposant> comps(2);
    for (int64_t i = 0; i < 2; ++i) comps[i] = Patterned();
    // Index 2 equals the count and is the first one outside. The result is still 1, so it does not
    // tell the host that nothing was filled in.
    EXPECT_EQ(MakeCompo(0, 2, comps.ref(), 0, 0, 0, 9), 1);
    EXPECT_EQ(MakeCompo(0, 65535, comps.ref(), 0, 0, 0, 9), 1);
    const AComposant untouched = Patterned();
    for (int64_t i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&comps[i], &untouched, sizeof untouched), 0);
    // Two kinds of missing array: a valid pointer to an empty reference, then no pointer at all.
    PTAc empty = nullptr;
    EXPECT_EQ(MakeCompo(0, 0, &empty, 0, 0, 0, 9), 1);
    EXPECT_EQ(MakeCompo(0, 0, nullptr, 0, 0, 0, 9), 1);
}

// ---------------------------------------------------------------------------
// Bitmaps.

TEST_F(EntryPoints, DonneCompoGivesThePalettePictureAndOptionallyThePins) {
    AComposant c = Patterned();
    const AComposant before = c;
    uint64_t bitmap = 0;
    DonneCompo(&bitmap, &c, 0);
    ASSERT_NE(bitmap, 0u);
    // The host receives the bitmap as a 64-bit integer, which has to be turned back into a pointer
    // before its fields can be read.
    auto* b = reinterpret_cast<PlatformBitmap*>(static_cast<uintptr_t>(bitmap));
    EXPECT_EQ(b->width, 16u);
    EXPECT_EQ(b->height, 16u);
    EXPECT_EQ(KanBitmapPixels(b)[0], 0xFFFF0000u);  // the red mark, top left
    // With 0 as the last argument the record is left alone; the call with 1 further down fills in
    // the pins.
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
    // Each picture handed out is given back here. SupImage also sets the handle to 0, so the next
    // check for a non-zero value proves that a new picture was made.
    SupImage(&bitmap);
    EXPECT_EQ(bitmap, 0u);

    DonneCompo(&bitmap, &c, 1);
    ASSERT_NE(bitmap, 0u);
    ExpectPinLayout(c, before);
    SupImage(&bitmap);

    DonneCompo(nullptr, nullptr, 1);
    // With no record there are no pins to set, but the picture is still delivered.
    DonneCompo(&bitmap, nullptr, 1);
    EXPECT_NE(bitmap, 0u);
    SupImage(&bitmap);
}

TEST_F(EntryPoints, ImagCompoAndSupImage) {
    uint64_t bitmap = 0;
    ImagCompo(0, &bitmap, 0);
    ASSERT_NE(bitmap, 0u);
    EXPECT_EQ(reinterpret_cast<PlatformBitmap*>(static_cast<uintptr_t>(bitmap))->width, 16u);
    SupImage(&bitmap);
    EXPECT_EQ(bitmap, 0u);
    SupImage(&bitmap);  // 0 is no bitmap
    EXPECT_EQ(bitmap, 0u);
    SupImage(nullptr);
    ImagCompo(0, nullptr, 0);
}

// ---------------------------------------------------------------------------
// The probe branch.

class ProbeBranch : public EntryPoints {
protected:
    void SetUp() override {
        // This override hides the base SetUp, so it has to be called here for the module-wide
        // values to be cleared. TearDown is inherited as it is.
        EntryPoints::SetUp();
        branches.resize(3);
        for (int64_t i = 0; i < 3; ++i) {
            std::memset(&branches[i], 0x5A, sizeof(RComposant));
        }
    }
    // Calls InitParCompo on a copy of the branch index and checks that the copy comes back
    // unchanged. A null serial pointer is passed on as it is.
    uint8_t Init(uint16_t component, uint16_t branch, uint16_t* serial) {
        uint16_t index = branch;
        const uint8_t r = InitParCompo(0, component, &index, nullptr, branches.ref(), nullptr, serial,
                                       nullptr, 9, nullptr, 1);
        EXPECT_EQ(index, branch);  // the caller advances it
        return r;
    }
    kr::DynArray<RComposant> branches;
};

TEST_F(ProbeBranch, FillsTheBranch) {
    uint16_t serial = 40;
    // All three branches start with the same bytes, so this copy also serves as the reference for
    // branch 0 at the end.
    const RComposant before = branches[1];
    ASSERT_EQ(Init(6, 1, &serial), 1);
    // The counter holds the last serial given: it goes from 40 to 41 and the branch receives 41,
    // not 40.
    EXPECT_EQ(serial, 41);
    const RComposant& b = branches[1];
    EXPECT_EQ(b.RComposant, 0x2E808424u);
    EXPECT_EQ(b.RNumCompo, 2);
    EXPECT_EQ(b.AffiCompo, 6);
    EXPECT_EQ(b.LienCompo, 0);
    EXPECT_EQ(b.RangCompo, 41);
    EXPECT_EQ(b.RNbBorn, 2);
    EXPECT_EQ(b.RABorn[0], 0);
    EXPECT_EQ(b.RABorn[1], 1);
    EXPECT_EQ(b.RDonne[0], 1.0E15);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(b.RDonne[i], 0.0) << i;
    // The terminals' links and the solver's fields are not the branch's to set.
    EXPECT_EQ(std::memcmp(b.RBorne, before.RBorne, sizeof b.RBorne), 0);
    EXPECT_EQ(b.Indice, before.Indice);
    const RComposant& other = branches[0];
    EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0);
}

TEST_F(ProbeBranch, TwoCallsOnOneCounterGiveConsecutiveSerials) {
    uint16_t serial = 7;
    ASSERT_EQ(Init(0, 0, &serial), 1);
    // Branch 1 is left out, yet the serials are 8 and 9: they follow the counter and not the
    // branch index.
    ASSERT_EQ(Init(0, 2, &serial), 1);
    EXPECT_EQ(branches[0].RangCompo, 8);
    EXPECT_EQ(branches[2].RangCompo, 9);
    EXPECT_EQ(serial, 9);
}

TEST_F(ProbeBranch, RefusesRatherThanReuseASerial) {
    // Room for exactly one more serial. The first call takes 65535; another step would wrap the
    // 16-bit counter to 0, so the second call returns 0 and changes neither the counter nor the
    // branch.
    uint16_t serial = 65534;
    ASSERT_EQ(Init(0, 0, &serial), 1);
    EXPECT_EQ(branches[0].RangCompo, 65535);
    const RComposant before = branches[1];
    EXPECT_EQ(Init(0, 1, &serial), 0);
    EXPECT_EQ(serial, 65535);
    EXPECT_EQ(std::memcmp(&branches[1], &before, sizeof before), 0);
}

TEST_F(ProbeBranch, BadArgumentsFailAndTouchNothing) {
    uint16_t serial = 3;
    uint16_t index = 3;  // == count
    EXPECT_EQ(InitParCompo(0, 0, &index, nullptr, branches.ref(), nullptr, &serial, nullptr, 9,
                           nullptr, 1), 0);
    EXPECT_EQ(InitParCompo(0, 0, nullptr, nullptr, branches.ref(), nullptr, &serial, nullptr, 9,
                           nullptr, 1), 0);
    // Back to a valid index, so that the refusals below come from the missing pointer alone.
    index = 0;
    EXPECT_EQ(InitParCompo(0, 0, &index, nullptr, branches.ref(), nullptr, nullptr, nullptr, 9,
                           nullptr, 1), 0);
    EXPECT_EQ(InitParCompo(0, 0, &index, nullptr, nullptr, nullptr, &serial, nullptr, 9, nullptr, 1), 0);
    PTRc empty = nullptr;
    EXPECT_EQ(InitParCompo(0, 0, &index, nullptr, &empty, nullptr, &serial, nullptr, 9, nullptr, 1), 0);
    // Five refused calls have used up no serial.
    EXPECT_EQ(serial, 3);
    RComposant untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&branches[i], &untouched, sizeof untouched), 0);
}

// ---------------------------------------------------------------------------
// Opening without a user interface.

class OpenWithoutUi : public EntryPoints {
protected:
    void SetUp() override {
        EntryPoints::SetUp();
        comps.resize(2);
        comps[0] = Patterned();
        comps[1] = Patterned();
        // The value ChangeCompo has to leave behind. The pattern would not do, since the tests
        // compare with 384.
        comps[1].RInterdit = 384;
        modules.resize(1);
        parameters.resize(20);
        // Messages reach the FakeHost only through this window. TearDown clears it before the host
        // member is destroyed, so no stale window is left stored.
        kp::HwdleHote.store(host.window());
    }
    FakeHost host;
    kr::DynArray<AComposant> comps;
    kr::DynArray<TabLibDll> modules;
    kr::DynArray<double> parameters;
};

TEST_F(OpenWithoutUi, ChangeCompoUndoesWhatItToldTheHost) {
    EXPECT_EQ(ChangeCompo(0, 1, 1, comps.ref(), modules.ref(), parameters.ref(), 12), 0);
    EXPECT_EQ(comps[1].RInterdit, 384);
    EXPECT_EQ(kp::NumLgDll.load(), 12);
    const std::vector<HostMessage> messages = host.messages();
    // Stops the test here if the list is too short, because front() and back() need an element to
    // read.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), (HostMessage{KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_OPENING, {}}));
    EXPECT_EQ(messages.back(), (HostMessage{KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_CLOSED, {}}));
    // Between them, the log line that says why there is no window.
    const auto told = std::count_if(messages.begin(), messages.end(), [](const HostMessage& m) {
        // Only the beginning of the line is compared; the reason given after "no window: " is left
        // open.
        return m.msg == KAN_HOST_LOG_TAKE && m.text.find(u"0101;Kantelor.dll;no window: ") == 0;
    });
    EXPECT_EQ(told, 1);
    // The opening and closing notices and the log line make three; the other two are only counted
    // here.
    EXPECT_EQ(messages.size(), 5u);
}

TEST_F(OpenWithoutUi, ChangeCompoOutsideTheArrayDoesNothing) {
    const AComposant untouched = Patterned();
    // Index 2 is one past the last record. The call gives up before it tells the host anything,
    // yet the language 7 is stored.
    EXPECT_EQ(ChangeCompo(0, 2, 1, comps.ref(), modules.ref(), parameters.ref(), 7), 0);
    EXPECT_EQ(ChangeCompo(0, 0, 0, nullptr, nullptr, nullptr, 7), 0);
    EXPECT_EQ(std::memcmp(&comps[0], &untouched, sizeof untouched), 0);
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(kp::NumLgDll.load(), 7);
}

TEST_F(OpenWithoutUi, ChangeCompoWithNoHostWindowSendsNothing) {
    kp::HwdleHote.store(nullptr);
    EXPECT_EQ(ChangeCompo(0, 1, 1, comps.ref(), modules.ref(), parameters.ref(), 9), 0);
    // The record ends up at 384 even when there is no host window to notify.
    EXPECT_EQ(comps[1].RInterdit, 384);
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(EntryPoints, CtlValCompoStoresTheLanguage) {
    CtlValCompo(0, 0, 0, 25);
    EXPECT_EQ(kp::NumLgDll.load(), 25);
}

}  // namespace
