// SPDX-License-Identifier: GPL-3.0-or-later
// SPICE value syntax of the parts' cells.
#include "spice_value.hpp"

#include <gtest/gtest.h>

namespace world {
namespace {

// Checks how ParseSpiceValue turns a cell's text into a number with a status, and how CellText
// cuts that text out of an AComposant. The parser's cases sit in one table whose rows each run as
// a test of their own. The cell test fills the fixed arrays by hand, because the limits it checks
// lie at their ends.
struct ValueCase {
    const char16_t *text;
    ValueStatus status;
    double value;
};

class SpiceValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SpiceValue, Parses) {
    const ValueCase &p = GetParam();
    const ParsedValue v = ParseSpiceValue(p.text);
    EXPECT_EQ(v.status, p.status);
    if (p.status == ValueStatus::Ok) {
        // The tolerance grows with the value: 7f is held to 7e-27, where a fixed 1e-12 would
        // accept even 0. Failing rows carry a filler 0 that is not compared.
        EXPECT_NEAR(v.value, p.value, 1e-12 * std::abs(p.value));
    }
}

// Case is ignored, so 10M is 10e-3 and mega needs meg. 1F is 1e-15, but the F of 10uF follows a
// scale letter and counts as a unit. An e without digits, as in 2e, is no exponent, and 1e999 is
// Bad because a double cannot hold it.
INSTANTIATE_TEST_SUITE_P(
    Table, SpiceValue,
    ::testing::Values(ValueCase{u"1k", ValueStatus::Ok, 1e3}, ValueCase{u"4.7K", ValueStatus::Ok, 4.7e3},
                      ValueCase{u"10meg", ValueStatus::Ok, 10e6}, ValueCase{u"10MEG", ValueStatus::Ok, 10e6},
                      ValueCase{u"10M", ValueStatus::Ok, 10e-3}, ValueCase{u"2.2u", ValueStatus::Ok, 2.2e-6},
                      ValueCase{u"3n", ValueStatus::Ok, 3e-9}, ValueCase{u"5p", ValueStatus::Ok, 5e-12},
                      ValueCase{u"7f", ValueStatus::Ok, 7e-15}, ValueCase{u"1F", ValueStatus::Ok, 1e-15},
                      ValueCase{u"2g", ValueStatus::Ok, 2e9}, ValueCase{u"1t", ValueStatus::Ok, 1e12},
                      ValueCase{u"-1.5e-3", ValueStatus::Ok, -1.5e-3}, ValueCase{u"+.5", ValueStatus::Ok, 0.5},
                      ValueCase{u"1e3k", ValueStatus::Ok, 1e6}, ValueCase{u"10V", ValueStatus::Ok, 10},
                      ValueCase{u"10uF", ValueStatus::Ok, 10e-6}, ValueCase{u"1kOhm", ValueStatus::Ok, 1e3},
                      ValueCase{u"2e", ValueStatus::Ok, 2}, ValueCase{u" 3 ", ValueStatus::Ok, 3},
                      ValueCase{u"", ValueStatus::Empty, 0}, ValueCase{u"  ", ValueStatus::Empty, 0},
                      ValueCase{u"k", ValueStatus::Bad, 0}, ValueCase{u"1k5", ValueStatus::Bad, 0},
                      ValueCase{u"1.2.3", ValueStatus::Bad, 0}, ValueCase{u"--1", ValueStatus::Bad, 0},
                      ValueCase{u"1 k", ValueStatus::Bad, 0}, ValueCase{u"1e999", ValueStatus::Bad, 0},
                      ValueCase{u".", ValueStatus::Bad, 0}));

TEST(CellText, StopsAtTheCellsEndWithoutTerminator) {
    AComposant c{};
    for (int k = 0; k < KAN_CELL_LEN; ++k) c.ADonne[3][k] = u'1';
    c.ADonne[4][0] = u'k';  // the next cell is not part of cell 3
    EXPECT_EQ(CellText(c, 3).size(), size_t{KAN_CELL_LEN});
    // An index outside the cells gives an empty text instead of a read beyond the array.
    EXPECT_EQ(CellText(c, 20), u"");
    EXPECT_EQ(CellText(c, -1), u"");
}

}  // namespace
}  // namespace world
