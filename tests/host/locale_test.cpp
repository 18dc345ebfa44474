// SPDX-License-Identifier: GPL-3.0-or-later
// The reader and the world builder under a comma-decimal C library locale,
// as the host runs once Qt has applied the user's environment: every value,
// warning and cell as in the C locale.
#include "netlist.hpp"
#include "world_builder.hpp"

#include <support/comma_locale.hpp>
#include <world.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {
namespace {

using kantelor_test::CommaLocale;

// German formatting writes one half as "0,5", so a number read or printed through a locale-aware C
// library call would come out differently from the C locale.
constexpr const char *kComma = "de_DE.UTF-8";

// Comparing bit patterns makes a difference in the last digit, the sign of zero or a NaN count,
// where comparing doubles would not always do so. The pattern is printed as an integer, so this
// text has no decimal point for the locale to change: 0.5 gives 4602678819172646912.
std::string Bits(double v) { return std::to_string(std::bit_cast<uint64_t>(v)); }
// A refused number becomes "none", which no run of digits can equal, so refusal and value stay
// distinct in one string.
std::string Bits(const std::optional<double> &v) { return v ? Bits(*v) : std::string("none"); }

TEST(CommaLocale, SpiceNumbersReadAsInTheCLocale) {
    // Good and malformed texts are mixed on purpose: "0,5" and "1,5k" are what a comma locale
    // could start to accept, while "0.5" is what it could cut short at the point.
    const char *const texts[] = {"0.5",  "-1.5e-3", "4k7",  "2m5", "r47",    "1.5meg", "2.5ms", "1d3",
                                 "+.25", "3.3E-9",  "1e400", "1e-400", "0,5", "1,5k",  "0.5.", "12"};
    std::vector<std::string> c;
    // These readings are the baseline, so they have to be taken before the comma locale object
    // below exists.
    for (const char *t : texts) c.push_back(Bits(ParseSpiceNumber(t)));
    EXPECT_EQ(ParseSpiceNumber("0.5"), 0.5);
    // Absolute values anchor the baseline, since a reader that was wrong in the same way under
    // both locales would pass the comparison alone. Here 4k7 is 4.7 times 1000.
    EXPECT_EQ(ParseSpiceNumber("4k7"), 4700.0);
    const double endC = EndTimeSeconds("00:01:30:500000");
    // One minute, 30 seconds and 500000 microseconds give 60 + 30 + 0.5 = 90.5.
    EXPECT_EQ(endC, 90.5);
    CommaLocale comma(kComma);
    KANTELOR_NEED_LOCALE(comma, kComma);
    for (size_t k = 0; k < std::size(texts); ++k) EXPECT_EQ(Bits(ParseSpiceNumber(texts[k])), c[k]) << texts[k];
    EXPECT_EQ(EndTimeSeconds("00:01:30:500000"), endC);
}

TEST(CommaLocale, CellNumbersAreWrittenAsInTheCLocale) {
    // The values include the largest finite double and 0.1 + 0.2, which needs 17 significant
    // digits to be told apart from 0.3.
    const double values[] = {0.5, 1e-3, 4700, 1.0 / 3, -2.5e-12, 1e-300, 1.7976931348623157e308, 123456.789e-20,
                             0.1 + 0.2};
    std::vector<std::optional<std::string>> c;
    for (double v : values) c.push_back(CellNumber(v));
    EXPECT_EQ(c[0], "0.5");
    CommaLocale comma(kComma);
    KANTELOR_NEED_LOCALE(comma, kComma);
    for (size_t k = 0; k < std::size(values); ++k) {
        const std::optional<std::string> text = CellNumber(values[k]);
        // Without this check a value refused under both locales would pass, because two empty
        // optionals compare equal.
        ASSERT_TRUE(text.has_value()) << values[k];
        EXPECT_EQ(text, c[k]) << values[k];
    }
}

// Decimals in every place the reader takes a number: element values, source
// arguments, models, parameters, expressions, .tran, .temp and the scope.
const char kDecimalCircuit[] =
    "decimals everywhere\n"
    ".param half = 0.5 gain = {2.5 * half}\n"
    ".func twice(x) {2.0 * x}\n"
    "V1 in 0 SIN(0 0.5 1.5k 0.1m 0.25 12.5)\n"
    "V2 p 0 PWL(0 0 1.5m 1.25 2.5m -0.75) R=1.5m TD=0.1m\n"
    "I1 0 out PULSE(0 1.5m 0 0.1u 0.1u 0.5m 1.5m)\n"
    "R1 in out 4.7k\n"
    "R2 out 0 {twice(1.1k)}\n"
    "C1 out 0 0.1u IC=0.25\n"
    "L1 p q 1.5m IC=0.001\n"
    "R3 q 0 2.2\n"
    "E1 e 0 out 0 {gain}\n"
    "R4 e 0 1.5k\n"
    "D1 in d dm 1.5\n"
    "R5 d 0 1k\n"
    ".model dm D(IS=1.5e-14 N=1.25 RS=0.75)\n"
    ".temp 30.5\n"
    ".tran 0.1m 10.5m\n"
    "*@scope S1 out 0 timebase=14 end=00:00:00:010500\n"
    "*@param 5=1.5e-6\n";

// What the reader and the builder make of the text, as one comparable text.
std::string Reading(const char *text) {
    std::vector<std::string> errors;
    // The reader appends to errors and goes on, so its complaints become part of the comparable
    // text instead of ending the test.
    const Netlist net = ParseNetlist(text, "d.cir", errors);
    std::string s;
    for (const auto &e : errors) s.append("error ").append(e).append("\n");
    for (const auto &w : net.warnings) s.append("warning ").append(w).append("\n");
    for (const Element &e : net.elements) {
        // Numbers enter as bit patterns, so the text built here cannot itself vary with the locale
        // and hide or fake a difference.
        s += e.name + " " + Bits(e.value) + " ic " + Bits(e.ic) + " area " + Bits(e.area) + " dc " +
             Bits(e.source.dc) + " repeat " + Bits(e.source.repeat) + " delay " + Bits(e.source.delay);
        for (double a : e.source.args) s.append(" ").append(Bits(a));
        s += "\n";
    }
    for (const auto &[k, v] : net.params)
        s.append("param ").append(std::to_string(k)).append(" ").append(Bits(v)).append("\n");
    // Building starts only from a netlist read without errors; otherwise the text ends with what
    // was read.
    if (!errors.empty()) return s;
    CircuitArrays arrays;
    if (!BuildComponents(net, arrays, errors)) {
        for (const auto &e : errors) s.append("build error ").append(e).append("\n");
        return s;
    }
    // The info and components entries are walked with one index, entry i of each belonging to the
    // same component.
    for (size_t i = 0; i < arrays.info.size(); ++i) {
        s += arrays.info[i].name + ": " + arrays.info[i].summary + " |";
        for (int cell = 0; cell < KAN_CELL_COUNT; ++cell) {
            s += ' ';
            // A cell ends at its first zero or at KAN_CELL_LEN, so a completely filled cell needs
            // no terminator.
            for (int k = 0; k < KAN_CELL_LEN && arrays.components[i].ADonne[cell][k] != 0; ++k)
                s += static_cast<char>(arrays.components[i].ADonne[cell][k]);
        }
        s += "\n";
    }
    // The cells are copied into s above, so the array can be released only after that loop.
    world::FreeArray(arrays.components);
    return s;
}

TEST(CommaLocale, ANetlistReadsAndBuildsAsInTheCLocale) {
    const std::string c = Reading(kDecimalCircuit);
    // Both "error " and "build error " contain this word, so one search covers the reader and the
    // builder. Two identical failures would otherwise compare equal below.
    ASSERT_EQ(c.find("error"), std::string::npos) << c;
    ASSERT_NE(c.find("not at 30.5"), std::string::npos) << c;  // the diode's temperature warning
    ASSERT_NE(c.find("V1: SIN"), std::string::npos) << c;
    CommaLocale comma(kComma);
    KANTELOR_NEED_LOCALE(comma, kComma);
    EXPECT_EQ(Reading(kDecimalCircuit), c);
}

}  // namespace
}  // namespace host
