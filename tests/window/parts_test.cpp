// SPDX-License-Identifier: GPL-3.0-or-later
// The window's pieces that need no window: scale tables, texts, the leftover
// file rule and the scope canvas.
#include "resources/resources.hpp"
#include "window/canvas.hpp"
#include "window/leftover.hpp"
#include "window/scales.hpp"
#include "window/texts.hpp"

#include <gtest/gtest.h>
#include <support/comma_locale.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/state.hpp"
#include "records/dynarray.hpp"

namespace kantelor::window {
namespace {

// Checks the window's helpers one by one, without opening a window: CalDt and CalDy on a bare
// record, the text functions Mun, MmSs and FMmSs, the rule for the leftover file, and
// ScopeCanvas's line drawing. Most checks are tables of inputs and expected results. Where a
// function may leave a field alone, the test first puts in a value that no table row would give,
// so that an untouched field can be told from a written one. The file tests change the process's
// current directory and one text test changes its locale; both put back what they found.
std::u16string CellText(const TextCell& c) { return std::u16string(c.data()); }

// ---------------------------------------------------------------------------
// Scale tables.

struct TimeBaseCase {
    int32_t position;
    double seconds;          // expected XDt (starts at -1)
    const char16_t* caption; // null: caption unchanged
    bool allume;
};

class TimeBaseTest : public ::testing::TestWithParam<TimeBaseCase> {};

TEST_P(TimeBaseTest, SetsSecondsCaptionAndAllume) {
    const auto& c = GetParam();
    plugin::NumLgDll.store(9);
    records::TVarDll r;
    // No time base is negative, so -1 afterwards means that CalDt left the field alone.
    r.XDt = -1;
    r.IDt = c.position;
    const TimeBaseChoice choice = CalDt(r);
    EXPECT_EQ(r.XDt, c.seconds);
    EXPECT_EQ(choice.allume, c.allume);
    // A missing caption differs from an empty one: the window is to keep the text it shows.
    if (c.caption == nullptr) {
        EXPECT_FALSE(choice.caption.has_value());
    } else {
        ASSERT_TRUE(choice.caption.has_value());
        EXPECT_EQ(*choice.caption, c.caption);
    }
}

// Position 0 changes the caption and sets allume but leaves the seconds alone. Position 26 is the
// last in the table; 27 and -1 lie just outside it and change nothing.
INSTANTIATE_TEST_SUITE_P(Table, TimeBaseTest,
                         ::testing::Values(TimeBaseCase{0, -1, u"Off", true},
                                           TimeBaseCase{1, 5, u"5S", false},
                                           TimeBaseCase{4, 0.5, u"500mS", false},
                                           TimeBaseCase{13, 0.0005, u"500\u00B5S", false},
                                           TimeBaseCase{21, 0.000001, u"1\u00B5S", false},
                                           TimeBaseCase{26, 0.00000002, u"20nS", false},
                                           TimeBaseCase{27, -1, nullptr, false},
                                           TimeBaseCase{-1, -1, nullptr, false}));

struct SensitivityCase {
    int32_t position;
    // With div on, the volts are divided by 1e5, so 50 V becomes 0.5 mV, shown as .5mV.
    bool div;
    double volts;          // expected Dy (starts at 7)
    const char16_t* text;  // expected sCh (starts filled with 'x')
};

class SensitivityTest : public ::testing::TestWithParam<SensitivityCase> {};

TEST_P(SensitivityTest, SetsVoltsAndWholeTextCell) {
    const auto& c = GetParam();
    records::TVarDll r;
    r.Dy = 7;
    // Filling the cell shows whether CalDy also clears what follows a short text.
    r.sCh.fill(u'x');
    CalDy(c.position, c.div, r);
    EXPECT_DOUBLE_EQ(r.Dy, c.volts);
    std::u16string expected(c.text);
    // Pads the expected text to the full cell: 50 V is followed by NULs up to kSensTextLen. The
    // row of 31 x stands for an untouched cell and is padded with x instead.
    expected.resize(records::kSensTextLen, expected == std::u16string(31, u'x') ? u'x' : u'\0');
    EXPECT_EQ(std::u16string(r.sCh.begin(), r.sCh.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensitivityTest,
    ::testing::Values(SensitivityCase{0, false, 50, u"50 V"}, SensitivityCase{0, true, 50 / 1e5, u".5mV"},
                      SensitivityCase{3, true, 5 / 1e5, u"50\u00B5V"}, SensitivityCase{6, false, 0.5, u".5 V"},
                      SensitivityCase{9, false, 0.05, u"50mV"}, SensitivityCase{14, false, 0.001, u"1mV"},
                      SensitivityCase{14, true, 0.001 / 1e5, u"10nV"},
                      // Outside the table: Dy and sCh stay, but Div still divides.
                      SensitivityCase{15, false, 7, u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
                      SensitivityCase{-1, true, 7 / 1e5, u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}));

TEST(ScaleTables, VoltTextsHaveASpaceOnlyInTheFirstNineRows) {
    const auto& t = SensitivityTable();
    for (std::size_t p = 0; p < t.size(); ++p) {
        const std::u16string off = CellText(t[p].textOff);
        // Rows 0 to 8 are written in volts, such as .5 V in row 6; from row 9 on the texts are in
        // millivolts without a space, such as 50mV.
        EXPECT_EQ(off.find(u' ') != std::u16string::npos, p < 9) << p;
        EXPECT_EQ(CellText(t[p].textOn).find(u' '), std::u16string::npos) << p;
    }
}

// ---------------------------------------------------------------------------
// Texts.

struct MunCase {
    double v;
    const char16_t* text;
};
class MunTest : public ::testing::TestWithParam<MunCase> {};
TEST_P(MunTest, Formats) { EXPECT_EQ(Mun(GetParam().v), GetParam().text); }
// The number has three digits before the point and a sign only when negative. 0.95 stays without a
// prefix while 0.5 becomes 500.000m, so the change to milli lies between them. Below one femto the
// form changes: 5e-16 gives 0.50000f, and 1e-30 rounds to zero.
INSTANTIATE_TEST_SUITE_P(Table, MunTest,
                         ::testing::Values(MunCase{0, u"0.00000f"}, MunCase{0.0125, u"012.500m"},
                                           MunCase{-2, u"-002.000"}, MunCase{0.95, u"000.950"},
                                           MunCase{0.5, u"500.000m"}, MunCase{2e-6, u"002.000\u00B5"},
                                           MunCase{-3e-9, u"-003.000n"}, MunCase{4e-12, u"004.000p"},
                                           MunCase{3e-15, u"003.000f"}, MunCase{5e-16, u"0.50000f"},
                                           MunCase{-5e-16, u"-0.50000f"}, MunCase{1234.5, u"1234.500"},
                                           MunCase{1e-30, u"0.00000f"}));

// The user's separator comes from Qt's system locale (the C locale in the
// tests); the C library's own locale, which a host may have set to the
// user's, changes nothing: no comma from printf, no padding lost.
TEST(MunTest, TheCLibrarysLocaleChangesNothing) {
    const double values[] = {0.0125, -2, 0.95, 1234.5, 5e-16, -3e-9};
    std::vector<std::u16string> c;
    // The reference texts must be made before the locale is switched; afterwards both sides would
    // be affected alike and the comparison would show nothing.
    for (double v : values) c.push_back(Mun(v));
    // Lives until the end of the test and then restores both locales, also when the next line
    // skips the test.
    kantelor_test::CommaLocale comma("de_DE.UTF-8");
    KANTELOR_NEED_LOCALE(comma, "de_DE.UTF-8");
    for (std::size_t k = 0; k < std::size(values); ++k) EXPECT_EQ(Mun(values[k]), c[k]) << values[k];
}

struct ClockCase {
    double t;
    const char16_t* text;
};
class MmSsTest : public ::testing::TestWithParam<ClockCase> {};
TEST_P(MmSsTest, Formats) { EXPECT_EQ(MmSs(GetParam().t), GetParam().text); }
// Microseconds are cut, not rounded: 0.0000015 s gives 000001, and 59.9999999 s stays at 59:999999
// instead of showing 60 seconds. 3723.25 s is 1 h, 2 min and 3.25 s. Negative times and NaN give a
// question mark in place of the clock.
INSTANTIATE_TEST_SUITE_P(Table, MmSsTest,
                         ::testing::Values(ClockCase{0, u"00:00:00:000000"}, ClockCase{1.5, u"00:00:01:500000"},
                                           ClockCase{62.5, u"00:01:02:500000"},
                                           ClockCase{0.0000015, u"00:00:00:000001"},
                                           ClockCase{59.9999999, u"00:00:59:999999"},
                                           ClockCase{3723.25, u"01:02:03:250000"},
                                           // No time of day from 24 hours on: hours counted on.
                                           ClockCase{90000.5, u"25:00:00:500000"},
                                           ClockCase{-1, u"?:000000"}, ClockCase{NAN, u"?:000000"}));

struct EndTimeCase {
    const char16_t* text;
    std::optional<double> seconds;
};
class FMmSsTest : public ::testing::TestWithParam<EndTimeCase> {};
TEST_P(FMmSsTest, Reads) {
    const auto got = FMmSs(GetParam().text);
    // Stops here when one side has a value and the other has none, so that neither empty optional
    // is read below.
    ASSERT_EQ(got.has_value(), GetParam().seconds.has_value());
    if (got) {
        EXPECT_DOUBLE_EQ(*got, *GetParam().seconds);
    }
}
// Minutes and seconds may go up to 99: 00:99:99 is 99 * 60 + 99 = 6039 s. The width is fixed, so a
// space in place of a digit or a short fraction is refused, not guessed at.
INSTANTIATE_TEST_SUITE_P(Table, FMmSsTest,
                         ::testing::Values(EndTimeCase{u"00:01:30:500000", 90.5}, EndTimeCase{u"00:00:00:000000", 0.0},
                                           EndTimeCase{u"00:00:01:000000", 1.0},
                                           EndTimeCase{u"00:99:99:000000", 6039.0},
                                           EndTimeCase{u"99:99:99:999999", 99 * 3600 + 99 * 60 + 99.999999},
                                           EndTimeCase{u"00:00: 1:000000", std::nullopt},
                                           EndTimeCase{u"00:00:01:00000 ", std::nullopt},
                                           EndTimeCase{u"00:00:01:00", std::nullopt},
                                           EndTimeCase{u"", std::nullopt}));

// ---------------------------------------------------------------------------
// Leftover file.

struct NameCase {
    const char16_t* name;
    bool plain;
};
class PlainNameTest : public ::testing::TestWithParam<NameCase> {};
TEST_P(PlainNameTest, Judges) { EXPECT_EQ(IsPlainFileName(GetParam().name), GetParam().plain); }
// Two dots are refused even inside a name, as are both slashes, the colon, the star and control
// characters. A leading dot and accented letters are allowed. The last name holds half a surrogate
// pair; its literal is split because the 3 would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Table, PlainNameTest,
                         ::testing::Values(NameCase{u"Ins3.Osc", true}, NameCase{u".hidden3.Osc", true},
                                           NameCase{u"\u00C9t\u00E9 3.Osc", true}, NameCase{u"", false},
                                           NameCase{u".", false}, NameCase{u"../x3.Osc", false},
                                           NameCase{u"a..b3.Osc", false}, NameCase{u"d/x3.Osc", false},
                                           NameCase{u"d\\x3.Osc", false}, NameCase{u"C:x3.Osc", false},
                                           NameCase{u"a*3.Osc", false}, NameCase{u"a\n3.Osc", false},
                                           NameCase{u"\xD800" u"3.Osc", false}));

// The length 9 is given because the constructor would otherwise stop at the NUL and test the plain
// name In.
TEST(PlainName, RejectsNul) { EXPECT_FALSE(IsPlainFileName(std::u16string(u"In\0s3.Osc", 9))); }

// Gives each test an empty current directory inside a temporary one, so that deletions by relative
// name stay within that tree.
class LeftoverFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kantelor-window-XXXXXX";
        // mkdtemp writes the name it chose into tmpl, which therefore has to be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // One level below root_, so that ../ leads to a place the test controls.
        std::filesystem::create_directory(root_ / "cwd");
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(root_ / "cwd");
    }
    void TearDown() override {
        // Goes back before deleting, so that the process is not left in a directory that no longer
        // exists.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(root_);
    }
    static void Touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

    std::filesystem::path root_;
    std::filesystem::path old_;
};

TEST_F(LeftoverFileTest, DeletesARegularFileInTheCurrentDirectory) {
    Touch("Ins3.Osc");
    EXPECT_TRUE(DeleteLeftover(u"Ins3.Osc"));
    EXPECT_FALSE(std::filesystem::exists("Ins3.Osc"));
    EXPECT_FALSE(DeleteLeftover(u"Ins3.Osc"));  // a missing file is no error
}

TEST_F(LeftoverFileTest, LeavesLinksDirectoriesAndOtherPlacesAlone) {
    Touch(root_ / "target");
    // The link has an acceptable name, so the refusal must come from the kind of file and not from
    // the name. Neither the link nor its target may go.
    std::filesystem::create_symlink(root_ / "target", "Ins3.Osc");
    EXPECT_FALSE(DeleteLeftover(u"Ins3.Osc"));
    EXPECT_TRUE(std::filesystem::is_symlink("Ins3.Osc"));
    EXPECT_TRUE(std::filesystem::exists(root_ / "target"));

    std::filesystem::create_directory("Dir3.Osc");
    EXPECT_FALSE(DeleteLeftover(u"Dir3.Osc"));
    EXPECT_TRUE(std::filesystem::is_directory("Dir3.Osc"));

    // The file really exists one level up; otherwise false could just mean that nothing was found.
    Touch(root_ / "x3.Osc");
    EXPECT_FALSE(DeleteLeftover(u"../x3.Osc"));
    EXPECT_TRUE(std::filesystem::exists(root_ / "x3.Osc"));
}

TEST(LeftoverName, IsTypeTextRankAndExtension) {
    AComposant c{};
    records::WriteChars(c.RTypCompo, u"Ins");
    c.RangCompo = 3;
    EXPECT_EQ(LeftoverName(c), u"Ins3.Osc");
    // The text fills its array, so reading has to stop at the array's end. With 65535, the largest
    // 16-bit rank, this also gives the longest number.
    records::WriteChars(c.RTypCompo, u"ABCDEFGHIJ");  // ten units, no terminator
    c.RangCompo = 65535;
    EXPECT_EQ(LeftoverName(c), u"ABCDEFGHIJ65535.Osc");
}

// ---------------------------------------------------------------------------
// Scope canvas.

constexpr QRgb kWhite = 0xFFFFFFFF;

TEST(ScopeCanvas, StartsAsTheEmptyScreen) {
    ScopeCanvas c;
    // Converted to the canvas's pixel format, since QImage's comparison also looks at the format.
    const QImage blank = resources::LoadImage("OSCILLO").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(c.Image().size(), QSize(160, 160));
    EXPECT_EQ(c.Image(), blank);
    EXPECT_EQ(c.Pixel(79, 10), qRgb(0, 128, 0));  // vertical axis
    EXPECT_EQ(c.Pixel(10, 10), qRgb(0, 0, 0));
}

struct LineCase {
    QPoint from, to;
};
// Draws each line on a fresh canvas, in white, which the empty screen does not contain; white
// pixels can thus be counted as the line's own.
class LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTest, PaintsFromTheStartAndStopsShortOfTheEnd) {
    ScopeCanvas c;
    const auto [from, to] = GetParam();
    c.SetPen(Qt::SolidLine, Qt::white);
    c.MoveTo(from.x(), from.y());
    c.LineTo(to.x(), to.y());
    // The pen moves to the end point although that pixel is not painted, so a following line
    // starts exactly there.
    EXPECT_EQ(c.PenPos(), to);
    EXPECT_EQ(c.Pixel(from.x(), from.y()), kWhite);
    EXPECT_NE(c.Pixel(to.x(), to.y()), kWhite);
    // max(|dx|, |dy|) pixels: one per step, the end excluded.
    int whites = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) whites += c.Pixel(x, y) == kWhite;
    // The longer axis decides the count: from (20, 100) to (3, 40) it is max(17, 60) = 60 pixels,
    // and the single diagonal step from (7, 7) gives 1.
    EXPECT_EQ(whites, std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())));
}

// Covers both directions along the axes, flat and steep slopes, and the shortest diagonal.
INSTANTIATE_TEST_SUITE_P(Lines, LineTest,
                         ::testing::Values(LineCase{{0, 0}, {5, 0}}, LineCase{{5, 5}, {5, 0}},
                                           LineCase{{10, 10}, {20, 14}}, LineCase{{20, 100}, {3, 40}},
                                           LineCase{{0, 80}, {1, 64}}, LineCase{{7, 7}, {8, 8}}));

// Each line leaves out its end and the next one paints it as its start, so a trace's corners are
// painted once and its newest point stays open until another line follows.
TEST(ScopeCanvas, JoinedLinesPaintEveryCornerButTheLast) {
    ScopeCanvas c;
    c.SetPen(Qt::SolidLine, Qt::white);
    c.MoveTo(0, 80);
    c.LineTo(1, 64);
    EXPECT_NE(c.Pixel(1, 64), kWhite);
    c.LineTo(2, 96);
    EXPECT_EQ(c.Pixel(1, 64), kWhite);
    EXPECT_NE(c.Pixel(2, 96), kWhite);
}

TEST(ScopeCanvas, SkipsPixelsOutsideAndReloadErasesKeepingThePen) {
    ScopeCanvas c;
    c.SetPen(Qt::SolidLine, Qt::white);
    c.MoveTo(150, 150);
    // The line leaves the canvas at row 160, about x = 154; the pixels beyond must be dropped
    // without harm to those inside.
    c.LineTo(170, 200);  // mostly below the screen (row 160 and on)
    EXPECT_EQ(c.Pixel(150, 150), kWhite);
    c.Reload();
    EXPECT_NE(c.Pixel(150, 150), kWhite);
    // The pen may rest outside the canvas, and Reload restores the picture without moving it.
    EXPECT_EQ(c.PenPos(), QPoint(170, 200));
    // Without a pen style, LineTo must leave even the start pixel as it was.
    c.SetPen(Qt::NoPen, Qt::white);
    c.MoveTo(0, 0);
    c.LineTo(10, 0);
    EXPECT_NE(c.Pixel(0, 0), kWhite);
}

TEST(ScopeCanvas, PatternedPenAlsoLeavesTheEndPoint) {
    ScopeCanvas c;
    c.SetPen(Qt::DotLine, Qt::white);
    c.MoveTo(10, 20);
    c.LineTo(30, 20);
    // A dotted line has gaps, so its pixels are not counted as in LineTest; just the open end and
    // the pen's place are checked.
    EXPECT_NE(c.Pixel(30, 20), kWhite);
    EXPECT_EQ(c.PenPos(), QPoint(30, 20));
}

}  // namespace
}  // namespace kantelor::window
