// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers read and written the same whatever the C library's locale: the
// reference world's decimal reader and writers, the parts' value reader and
// the mathematics module's cell formatter, under a comma-decimal locale
// against the C locale.
#include "bench_circuit.hpp"
#include "number_text.hpp"
#include "spice_value.hpp"

#include <support/comma_locale.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace world {
namespace {

using kantelor_test::CommaLocale;

// Takes each result once before the comma-decimal locale is set and again under it, and demands
// that the two agree. The decimal reader and the writers are held against strtod and snprintf,
// whose own results follow the locale, so those expectations must be collected before CommaLocale
// is constructed. The cell reader and the cell formatter are held against their own earlier
// answers, with a few fixed values to anchor them.
constexpr const char *kComma = "de_DE.UTF-8";

// Comparing bit patterns tells -0 from 0 and lets no rounding difference through, which == on
// doubles or a tolerance would not do.
uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

struct DecimalCase {
    const char *text;
    bool read;  // read whole; then as the C locale's strtod reads it
};

// Out-of-range numbers still count as read: 1e400 becomes infinity and 1e-400 zero. Two entries
// sit just past a rounding boundary: 2.4703282292062328e-324 is slightly over half the smallest
// subnormal and rounds up to it, and 1.7976931348623159e308 rounds past the largest double to
// infinity.
const DecimalCase kDecimals[] = {
    {"0.5", true}, {"-1.5e-3", true}, {"+.25", true}, {"5.", true}, {"123456789.123456789", true},
    {"0.1", true}, {"1E3", true}, {"-0", true}, {"1e400", true}, {"-1e400", true}, {"1e-400", true},
    {"-0.00001e-320", true}, {"2.4703282292062328e-324", true}, {"1.7976931348623157e308", true},
    {"1.7976931348623159e308", true}, {"1e99999999999999999999", true},
    // What strtod takes whole or in part and a netlist's number is not.
    {"1,5", false}, {"0,001", false}, {"1e", false}, {"1e+", false}, {".", false}, {"", false}, {"-", false},
    {" 1", false}, {"1 ", false}, {"0x10", false}, {"inf", false}, {"nan", false}, {"1.2.3", false}};

TEST(CommaLocale, DecimalsReadAsTheCLocaleReadsThem) {
    std::vector<std::optional<uint64_t>> expected;
    for (const DecimalCase &c : kDecimals) {
        // An empty entry keeps expected[k] in step with kDecimals[k].
        if (!c.read) { expected.push_back(std::nullopt); continue; }
        char *end = nullptr;
        const double v = std::strtod(c.text, &end);
        // Checks the table itself: a text marked as read must be consumed by strtod to its end.
        ASSERT_EQ(*end, '\0') << c.text;
        expected.push_back(Bits(v));
    }
    CommaLocale comma(kComma);
    KANTELOR_NEED_LOCALE(comma, kComma);
    for (size_t k = 0; k < std::size(kDecimals); ++k) {
        const std::optional<double> v = ParseDecimal(kDecimals[k].text);
        // Has to be an assertion, since a value without an expected one would make the code below
        // dereference an empty optional.
        ASSERT_EQ(v.has_value(), expected[k].has_value()) << kDecimals[k].text;
        if (v) {
            EXPECT_EQ(Bits(*v), *expected[k]) << kDecimals[k].text << " read as " << *v;
        }
    }
}

struct TextCase {
    double value;
    int precision;
};

const TextCase kTexts[] = {{0.5, 1},       {-1234.5678, 3}, {0.125, 2},  {2.5, 0},     {3.5, 0},
                           {1e-7, 4},      {1.5e300, 2},    {-0.0, 3},   {1.0 / 3, 17}, {6.02214076e23, 9},
                           {1e-310, 17},   {99.96, 1},      {0.0, 0},    {-7e-5, 6},   {123456789.0, 4},
                           {std::numeric_limits<double>::infinity(), 2}};

TEST(CommaLocale, FixedAndGeneralTextsAreTheCLocalesPrintf) {
    std::vector<std::string> fixed, general;
    for (const TextCase &c : kTexts) {
        // The longest text is 1.5e300 with two decimals: 301 digits, the point and two more, 304
        // units in all.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", c.precision, c.value);
        fixed.push_back(buf);
        // %g takes precision 0 as 1, so passing 1 leaves the expected text as it is and
        // GeneralText is not asked for 0 digits.
        std::snprintf(buf, sizeof buf, "%.*g", c.precision == 0 ? 1 : c.precision, c.value);
        general.push_back(buf);
    }
    CommaLocale comma(kComma);
    KANTELOR_NEED_LOCALE(comma, kComma);
    for (size_t k = 0; k < std::size(kTexts); ++k) {
        const TextCase &c = kTexts[k];
        EXPECT_EQ(FixedText(c.value, c.precision), fixed[k]) << c.value << " with " << c.precision;
        EXPECT_EQ(GeneralText(c.value, c.precision == 0 ? 1 : c.precision), general[k])
            << c.value << " with " << c.precision;
    }
}

TEST(CommaLocale, PartsReadTheirCellsAsInTheCLocale) {
    const char16_t *const texts[] = {u"0.5",  u"4.7k",  u"-1.5e-3", u"+.5",  u"2.2uF", u"0.001", u"1.5meg",
                                     u"3.3E-9", u" 7.25 ", u"1e999", u"1e-999", u"0,5",  u"1,5k",  u""};
    std::vector<ParsedValue> c;
    for (const char16_t *t : texts) c.push_back(ParseSpiceValue(t));
    // The loop below only shows that both locales agree; these two values show that the common
    // answer is also the right one.
    EXPECT_EQ(c[0].value, 0.5);
    EXPECT_EQ(c[1].value, 4700.0);
    CommaLocale comma(kComma);
    KANTELOR_NEED_LOCALE(comma, kComma);
    for (size_t k = 0; k < std::size(texts); ++k) {
        const ParsedValue v = ParseSpiceValue(texts[k]);
        const std::u16string text(texts[k]);
        const std::string shown(text.begin(), text.end());
        EXPECT_EQ(v.status, c[k].status) << shown;
        EXPECT_EQ(Bits(v.value), Bits(c[k].value)) << shown << " read as " << v.value;
    }
}

std::u16string Format(double v) {
    std::u16string buf(80, u'#');
    refnum::SharedMaths().floatToStrElc(v, buf.data(), 64);
    return std::u16string(buf.c_str());
}

TEST(CommaLocale, TheMathematicsModuleFormatsCellsAsInTheCLocale) {
    const double values[] = {2.5, 0.5, -1200, 999.96, 999.4, 12345, 16.0 / 3, 3.3e-15, 1e-18, 4.7e6, 0.02,
                             1e300, -2e-300};
    std::vector<std::u16string> c;
    for (double v : values) c.push_back(Format(v));
    EXPECT_EQ(c[0], u"2.5");
    EXPECT_EQ(c[6], u"5.33");
    CommaLocale comma(kComma);
    KANTELOR_NEED_LOCALE(comma, kComma);
    for (size_t k = 0; k < std::size(values); ++k) {
        const std::u16string text = Format(values[k]);
        EXPECT_EQ(text, c[k]) << values[k] << " gives " << std::string(text.begin(), text.end());
        // And the parts read the text back as the C locale does.
        const ParsedValue back = ParseSpiceValue(text);
        // Only the status is compared, because the text keeps three digits: 12345 is written as
        // 12.3k and cannot come back as the same number.
        EXPECT_EQ(back.status, ValueStatus::Ok) << values[k];
    }
}

}  // namespace
}  // namespace world
