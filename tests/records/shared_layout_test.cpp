// SPDX-License-Identifier: GPL-3.0-or-later
// Arrays and texts as other modules see and change them.
#include "records/dynarray.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kr = kantelor::records;

namespace {

// Finds the header from a pointer to the first element. The 16 is spelled out instead of using the
// library's own helper, so the test sees the bytes as an outside module does.
const KanArrayHeader& HeaderOf(const void* first) {
    return *reinterpret_cast<const KanArrayHeader*>(static_cast<const unsigned char*>(first) - 16);
}

TEST(SharedArray, HeaderAsOtherModulesReadIt) {
    kr::DynArray<RComposant> a(3);
    const KanArrayHeader& h = HeaderOf(a.data());
    EXPECT_EQ(h.unused, 0u);
    EXPECT_EQ(h.refCount, 1);
    EXPECT_EQ(h.count, 3);
    const RComposant zero{};
    // Compares raw bytes, so padding has to be zero as well as the fields.
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&a[i], &zero, sizeof zero), 0);
}

// The array object must hold no cached pointer or size: after the block is moved and recounted
// from outside, size, indexing and bounds all have to follow the variable and the header.
TEST(SharedArray, AnotherModuleGrowsItThroughTheVariable) {
    kr::DynArray<double> a(2);
    a[1] = 2.5;
    // What a module does with the PTPa* it is lent: realloc the header, set the count.
    double** var = a.ref();
    auto* h = static_cast<KanArrayHeader*>(
        std::realloc(reinterpret_cast<unsigned char*>(*var) - 16, 16 + 5 * sizeof(double)));
    ASSERT_NE(h, nullptr);
    // realloc carries over the old count of 2, so whoever grows the block must store the new one.
    // Elements 2 to 4 are left unset by realloc and are not read here.
    h->count = 5;
    *var = reinterpret_cast<double*>(h + 1);
    EXPECT_EQ(a.size(), 5);
    EXPECT_EQ(a[1], 2.5);
    EXPECT_THROW(a[5], kr::IndexError);
}  // a frees what the other module made: both use the C library's allocator

// A reference count of -1 marks an array that did not come from the allocator. It can be read
// normally, but growing it throws and freeing it merely clears the pointer.
TEST(SharedArray, NegativeReferenceCountIsNeverFreedOrGrown) {
    struct {
        KanArrayHeader h;
        double d[2];
    } fixed = {{0, -1, 2}, {1.0, 2.0}};
    double* first = fixed.d;
    kr::View<double> v(first);
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v[1], 2.0);
    void* p = first;
    EXPECT_THROW(kr::detail::Resize(&p, 4, sizeof(double)), std::logic_error);
    // The refused resize must leave the caller's pointer as it was.
    EXPECT_EQ(p, first);
    kr::detail::Free(&p);  // must not hand static storage to free()
    EXPECT_EQ(p, nullptr);
}

// A count of -7 is treated as 0, so get finds no element even though the pointer is not null.
TEST(SharedArray, NegativeCountReadsAsEmpty) {
    struct {
        KanArrayHeader h;
        int32_t d[1];
    } bad = {{0, 1, -7}, {0}};
    EXPECT_EQ(kr::Count(bad.d), 0);
    EXPECT_EQ(kr::View<int32_t>(bad.d).get(0), nullptr);
}

TEST(SharedArray, ImpossibleSizesAreErrorsNotWrites) {
    kr::DynArray<double> a;
    EXPECT_THROW(a.resize(-1), kr::IndexError);
    // INT64_MAX / 4 is 2^61 - 1 elements; at 8 bytes each that is 2^64 - 8, and the 16-byte header
    // takes the sum past 64 bits. Unchecked, it would wrap to a tiny block.
    EXPECT_THROW(a.resize(INT64_MAX / 4), kr::OverflowError);
    EXPECT_EQ(a.size(), 0);
}

struct FullCase {
    const char* label;
    std::u16string stored;
    std::size_t length;
    std::u16string read;
};

class FixedText : public ::testing::TestWithParam<FullCase> {};

TEST_P(FixedText, ReadsAtMostTheArray) {
    const FullCase& c = GetParam();
    // The extra Z is a sentinel: an eleventh letter or a terminator written past a ten-unit array
    // would overwrite it.
    std::vector<char16_t> cells(c.length + 1, u'Z');  // one unit past the array
    kr::WriteChars(cells.data(), c.length, c.stored);
    EXPECT_EQ(cells[c.length], u'Z');
    EXPECT_EQ(kr::ReadChars(cells.data(), c.length), c.read);
}

// Covers texts shorter than, equal to and longer than the array. One that fills it exactly has no
// terminator, so reading must stop at the length. The labels become test names and so must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cells, FixedText,
    ::testing::Values(FullCase{"TypeTextOfTen", u"ABCDEFGHIJ", 10, u"ABCDEFGHIJ"},
                      FullCase{"TypeTextCut", u"ABCDEFGHIJK", 10, u"ABCDEFGHIJ"},
                      FullCase{"Ins", u"Ins", 10, u"Ins"},
                      FullCase{"ModuleNameOfSeventeen", u"kantelor.dll12345", 17, u"kantelor.dll12345"},
                      FullCase{"EmptyCell", u"", 16, u""}),
    [](const ::testing::TestParamInfo<FullCase>& info) { return info.param.label; });

TEST(Texts, ModuleNamesCompareLowerCased) {
    EXPECT_EQ(kr::AsciiLower(u"TORVANEL.DLL"), u"torvanel.dll");
    EXPECT_EQ(kr::AsciiLower(u"Kantelor.Dll"), u"kantelor.dll");
    EXPECT_EQ(kr::AsciiLower(u"ÉCOLE"), u"École");  // only ASCII letters change
}

// The plug sign lies above U+FFFF, so it is two UTF-16 units but one four-byte UTF-8 sequence.
// Widen differs from FromUtf8: it turns the single byte B5 into U+00B5.
TEST(Texts, Utf8RoundTripKeepsEveryPlane) {
    const std::u16string text = u" à 示波器 \U0001F50C;";
    EXPECT_EQ(kr::FromUtf8(kr::ToUtf8(text)), text);
    EXPECT_EQ(kr::ToUtf8(u" à "), " \xC3\xA0 ");
    EXPECT_EQ(kr::Decimal(-12), u"-12");
    EXPECT_EQ(kr::Widen("\xB5"), u"\u00B5");
}

}  // namespace
