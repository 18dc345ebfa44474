// SPDX-License-Identifier: GPL-3.0-or-later
// FloatToStrElc: engineering notation, never more than the capacity.
#include "bench_circuit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace refnum {
namespace {

// Checks the engineering texts floatToStrElc writes and that it keeps within the capacity it is
// given. Format prefills a buffer with '#', passes a capacity smaller than the buffer and returns
// what stands before the terminator, which is all the value table compares. The capacity test
// calls the formatter itself, because it also has to see the units behind the terminator.
std::u16string Format(double v, int32_t capacity = 64) {
    std::u16string buf(80, u'#');
    SharedMaths().floatToStrElc(v, buf.data(), capacity);
    return std::u16string(buf.c_str());
}

struct FormatCase {
    double value;
    const char16_t *text;
};

class FloatToStrElc : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FloatToStrElc, Text) { EXPECT_EQ(Format(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, FloatToStrElc,
    ::testing::Values(FormatCase{0, u"0"}, FormatCase{-0.0, u"0"}, FormatCase{2.5, u"2.5"}, FormatCase{0.5, u"500m"},
                      FormatCase{-1200, u"-1.2k"}, FormatCase{1, u"1"}, FormatCase{1000, u"1k"},
                      FormatCase{999.96, u"1k"}, FormatCase{999.4, u"999"}, FormatCase{12345, u"12.3k"},
                      FormatCase{0.001, u"1m"}, FormatCase{2e-6, u"2u"}, FormatCase{5e-9, u"5n"},
                      FormatCase{1e-12, u"1p"}, FormatCase{3.3e-15, u"3.3f"}, FormatCase{1e-18, u"0.001f"},
                      FormatCase{4.7e6, u"4.7Meg"}, FormatCase{1e9, u"1G"}, FormatCase{2e12, u"2T"},
                      FormatCase{0.02, u"20m"}, FormatCase{0.1, u"100m"}, FormatCase{16.0 / 3, u"5.33"},
                      FormatCase{std::numeric_limits<double>::quiet_NaN(), u"NaN"},
                      FormatCase{-std::numeric_limits<double>::infinity(), u"-Inf"}));

// -1234 gives the six units "-1.23k"; the capacities run from -1 to 8, so they cover refusal,
// every cut and room to spare.
TEST(FloatToStrElc, EveryCapacity) {
    const std::u16string full = u"-1.23k";
    for (int32_t cap = -1; cap <= static_cast<int32_t>(full.size()) + 2; ++cap) {
        std::u16string buf(16, u'#');
        SharedMaths().floatToStrElc(-1234, buf.data(), cap);
        if (cap <= 0) {
            EXPECT_EQ(buf, std::u16string(16, u'#')) << "capacity " << cap;
            continue;
        }
        // The capacity counts the terminator: 4 leaves n = 3 and the text "-1.", and 7 is the
        // first that holds all six units.
        const size_t n = std::min(full.size(), static_cast<size_t>(cap - 1));
        EXPECT_EQ(buf.substr(0, n), full.substr(0, n)) << "capacity " << cap;
        EXPECT_EQ(buf[n], u'\0') << "capacity " << cap;
        EXPECT_EQ(buf.substr(n + 1), std::u16string(15 - n, u'#')) << "capacity " << cap;
    }
    SharedMaths().floatToStrElc(1, nullptr, 10);  // no buffer: nothing happens
}

}  // namespace
}  // namespace refnum
