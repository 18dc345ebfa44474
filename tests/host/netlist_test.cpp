// SPDX-License-Identifier: GPL-3.0-or-later
// The reference host's netlist reader: good forms read as SPICE reads them,
// and every bad line reported as file:line: message.
#include "netlist.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace host {
namespace {

// Every text is read under the name t.cir, so that is the file name all expected messages begin
// with. Errors go into the caller's vector, and callers that test only errors drop the returned
// netlist.
Netlist Parse(const std::string &text, std::vector<std::string> &errors) {
    return ParseNetlist(text, "t.cir", errors);
}

// A body around a bad line: title, a working RC circuit and the bad line at
// line 5.
std::string WithLine(const std::string &bad) {
    return "title\n"
           "V1 in 0 SIN(0 1 1k)\n"
           "R1 in out 1k\n"
           "C1 out 0 1u\n" +
           bad + "\n*@scope S1 out 0\n.end\n";
}

struct BadLine {
    const char *name;
    std::string line;     // placed at line 5
    std::string message;  // expected error, after "t.cir:5: "
};

class BadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLines, ReportFileLineMessage) {
    std::vector<std::string> errors;
    Parse(WithLine(GetParam().line), errors);
    // The surrounding circuit is good by itself, so the one error must come from the row. A second
    // one would mean that the reader reports the consequences of a fault as well, and the message
    // then shows the first two.
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0] + (errors.size() > 1 ? " / " + errors[1] : ""));
    EXPECT_EQ(errors[0], "t.cir:5: " + GetParam().message);
}

// Some rows fix how an ambiguous word is read. In "R2 out 10" the plain digits are a node name, so
// the value is missing; in "R2 out 1k" the word reads as a value, so the second node is missing.
// Likewise r1 duplicates R1, since names ignore case. For scope dials, 300u lies between the table
// entries 500us and 200us, so both are named, while 10n lies beyond the fastest entry and only
// 20ns is named.
INSTANTIATE_TEST_SUITE_P(
    Reader, BadLines,
    ::testing::Values(
        BadLine{"UnknownElement", "Z1 a b c zmod", "element 'Z1': type 'Z' is not supported"},
        BadLine{"MissingNode", "R2 out", "element 'R2': second node missing"},
        BadLine{"MissingNodes", "R2", "element 'R2': first node missing"},
        BadLine{"ValueForNode", "R2 out 1k", "element 'R2': second node missing ('1k' reads as its value)"},
        BadLine{"SourceValueForNode", "V2 out 2.5", "element 'V2': second node missing ('2.5' reads as its value)"},
        BadLine{"DigitsAreANode", "R2 out 10", "element 'R2': value missing"},
        BadLine{"MissingValue", "R2 out 0", "element 'R2': value missing"},
        BadLine{"BadValue", "R2 out 0 1x2", "element 'R2': bad value '1x2'"},
        BadLine{"ZeroResistance", "R2 out 0 0", "element 'R2': value must not be zero"},
        BadLine{"Extra", "R2 out 0 1k 2k", "element 'R2': unexpected '2k'"},
        BadLine{"Duplicate", "r1 out 0 1k", "element 'r1' defined twice (first on line 3)"},
        BadLine{"IcWithoutValue", "C2 out 0 1u IC", "element 'C2': expected IC=VALUE"},
        BadLine{"SinTooShort", "V2 out 0 SIN(0)", "element 'V2': SIN needs at least VO VA"},
        BadLine{"SinFrequencyWithoutTran", "V2 out 0 SIN(0 1)",
                "element 'V2': SIN FREQ not given, and no .tran gives TSTOP for its default 1/TSTOP"},
        BadLine{"PulseTooShort", "V2 out 0 PULSE(1)", "element 'V2': PULSE needs at least V1 V2"},
        BadLine{"SourceAssign", "V2 out 0 dc = x", "element 'V2' DC: bad value 'x'"},
        BadLine{"SourceGarbage", "V2 out 0 DC 1 foo",
                "element 'V2': unexpected 'foo' (DC, AC or a transient function expected)"},
        BadLine{"PwlOdd", "V2 out 0 PWL(0 0 1m)", "element 'V2': PWL needs pairs of time and value"},
        BadLine{"PwlBackwards", "V2 out 0 PWL(0 0 2m 1 1m 0)", "element 'V2': PWL times must not decrease (point 3)"},
        BadLine{"PwlRepeatOffPoint", "V2 out 0 PWL(0 0 1m 1) R=0.5m",
                "element 'V2': PWL R= must be one of its times before the last"},
        BadLine{"PwlRepeatValue", "V2 out 0 PWL(0 0 1m 1) TD=x", "element 'V2' PWL TD: bad value 'x'"},
        BadLine{"ExpTooShort", "V2 out 0 EXP(1)", "element 'V2': EXP needs at least V1 V2"},
        BadLine{"SffmWithoutTran", "V2 out 0 SFFM(0 1)",
                "element 'V2': SFFM FC not given, and no .tran gives TSTOP for its default 1/TSTOP"},
        BadLine{"AmTooShort", "V2 out 0 AM(1)", "element 'V2': AM needs at least VA VO"},
        BadLine{"AmWithoutTran", "V2 out 0 AM(1 0)",
                "element 'V2': AM MF not given, and no .tran gives TSTOP for its default 1/TSTOP"},
        BadLine{"VcvsShort", "E1 out 0 in", "element 'E1': fourth node missing"},
        BadLine{"VcvsGainForNode", "E1 out 0 in 2.5", "element 'E1': fourth node missing ('2.5' reads as its value)"},
        BadLine{"VcvsNoGain", "E1 out 0 in 0", "element 'E1': value missing"},
        BadLine{"VcvsPoly", "E1 out 0 POLY(1) in 0", "element 'E1': POLY needs its coefficients"},
        BadLine{"VccsValue", "G1 out 0 VALUE={V(in)*}", "element 'G1': {V(in)*}: expression ends too soon"},
        BadLine{"VccsExtra", "G1 out 0 in 0 1m 2", "element 'G1': unexpected '2' (G takes n+ n- nc+ nc- gain)"},
        BadLine{"UnknownSubcircuit", "X1 out 0 nosuch", "element 'X1': no subcircuit 'nosuch'"},
        BadLine{"ResistorParameter", "R2 out 0 1k foo=2", "element 'R2': unknown parameter 'foo'"},
        BadLine{"ResistorModelOfAnotherType", "R2 out 0 dm\n.model dm D",
                "element 'R2': model 'dm' is of type D, not a resistor model (R)"},
        BadLine{"ResistorModelWithoutValue", "R2 out 0 rm\n.model rm R(TC1=1)",
                "element 'R2': no value, and its model gives none (RSH with L and W, or R)"},
        BadLine{"CapacitorParameter", "C2 out 0 1u foo=1", "element 'C2': unknown parameter 'foo'"},
        BadLine{"DiodeArea", "D1 out 0 dm AREA=-1\n.model dm D", "element 'D1': AREA and M must be positive"},
        BadLine{"DiodeModelOfAnotherType", "D1 out 0 dm\n.model dm R(RSH=1)",
                "element 'D1': model 'dm' is of type R, not a diode model (D)"},
        BadLine{"CurrentIntoNothing", "I2 out lonely 1m", "element 'I2': node 'lonely' has only one connection"},
        BadLine{"ExpressionUnknown", "R2 out 0 {2*unknown}", "element 'R2': {2*unknown}: unknown parameter 'unknown'"},
        BadLine{"ExpressionParenthesis", "R2 out 0 {2*(3}", "element 'R2': {2*(3}: '(' without its ')'"},
        BadLine{"ExpressionInfinite", "R2 out 0 {1/0}", "element 'R2': {1/0}: the expression gives no finite number"},
        BadLine{"ExpressionNodeVoltage", "C2 out 0 {v(in)}",
                "element 'C2': {v(in)}: node voltages and branch currents (V(...), I(...)) are not supported in "
                "expressions"},
        BadLine{"ExpressionOpen", "R2 out 0 {1", "'{' without its '}'"},
        BadLine{"QuoteOpen", "R2 out 0 '1", "quote without its closing quote"},
        BadLine{"ExpressionFirst", "{x} out 0 1", "a statement cannot begin with {x}"},
        BadLine{"ParamEmpty", ".param x=", ".param: 'x' has no value"},
        BadLine{"ParamUnknown", ".param x=y+1", ".param 'x': unknown parameter 'y'"},
        BadLine{"ParamAssignment", ".param 3", ".param: expected NAME=VALUE at '3'"},
        BadLine{"FuncWithoutBody", ".func f(x)", ".func: 'f' has no value"},
        BadLine{"IncludeWithoutFile", ".include", "'.include' needs one file name"},
        BadLine{"IncludeMissing", ".include nothere.lib",
                "'.include': cannot read 'nothere.lib' (No such file or directory)"},
        BadLine{"LibForm", ".lib a b c", "'.lib' needs a file name and a section (.lib FILE SECTION)"},
        BadLine{"LibSectionOpen", ".lib models", "library section without .endl"},
        BadLine{"StrayEndl", ".endl", ".endl without .lib"},
        BadLine{"StrayEnds", ".ends", ".ends without .subckt"},
        BadLine{"SubcktWithoutName", ".subckt\n.ends", ".subckt needs a name"},
        BadLine{"SubcktPinTwice", ".subckt amp a a\n.ends", "subcircuit 'amp': pin 'a' named twice"},
        BadLine{"SubcktExpressionPin", ".subckt amp a {b}\n.ends", "subcircuit 'amp': 'b' cannot be a pin"},
        BadLine{"FuncWithoutParentheses", ".func f = 1", ".func needs NAME(ARGS) {BODY}"},
        BadLine{"SubcktUnusedPin", ".subckt amp a b\nR1 a 0 1k\n.ends\nX1 out 0 amp",
                "subcircuit 'amp': pin 'b' is not used inside it"},
        BadLine{"IfOpen", ".if (1)", ".if without .endif"},
        BadLine{"IfCondition", ".if (nothing)\n.endif", ".if: unknown parameter 'nothing'"},
        BadLine{"StrayEndif", ".endif", "'.endif' without .if"},
        BadLine{"Temp", ".temp x", ".temp needs a temperature in degrees Celsius"},
        BadLine{"OptionTemp", ".options temp=x", ".options: temp needs a temperature in degrees Celsius"},
        BadLine{"TwoFunctions", "V2 out 0 SIN(0 1 1k) PULSE(0 1)", "element 'V2': more than one transient function"},
        BadLine{"DiodeNoModel", "D1 out 0", "element 'D1': model name missing"},
        BadLine{"DiodeUnknownModel", "D1 out 0 dx", "element 'D1': no diode model 'dx'"},
        BadLine{"CcvsNotVSource", "H1 out 0 R1 10", "element 'H1': controlling source 'r1' is not a voltage source of the netlist"},
        BadLine{"CcvsPoly", "H1 out 0 POLY(x) V1 0 1", "element 'H1': POLY(x): the dimension must be a whole number from 1 to 16"},
        BadLine{"CcvsNoGain", "F1 out 0 V1", "element 'F1': value missing"},
        BadLine{"SwitchNodes", "S1 out 0 in", "element 'S1': fourth node missing"},
        BadLine{"SwitchNoModel", "S1 out 0 in 0", "element 'S1': model name missing"},
        BadLine{"SwitchUnknownModel", "S1 out 0 in 0 sx", "element 'S1': no switch model 'sx' (SW)"},
        BadLine{"SwitchModelOfCurrent", "S1 out 0 in 0 cm\n.model cm CSW",
                "element 'S1': model 'cm' is of type CSW, not a voltage-controlled switch model (SW)"},
        BadLine{"SwitchModelOfDiode", "W1 out 0 V1 dm\n.model dm D",
                "element 'W1': model 'dm' is of type D, not a current-controlled switch model (CSW)"},
        BadLine{"SwitchStateWord", "S1 out 0 in 0 sm closed\n.model sm SW",
                "element 'S1': unexpected 'closed' (ON or OFF expected)"},
        BadLine{"CurrentSwitchNoSource", "W1 out 0", "element 'W1': controlling voltage source missing"},
        BadLine{"CurrentSwitchNotVSource", "W1 out 0 R1 wm\n.model wm CSW",
                "element 'W1': controlling source 'r1' is not a voltage source of the netlist"},
        BadLine{"SwitchRonZero", ".model sm SW(RON=0)", "model 'sm': RON must be positive"},
        BadLine{"SwitchRoffNegative", ".model sm CSW(ROFF=-1k)", "model 'sm': ROFF must be positive"},
        BadLine{"SwitchHysteresisNegative", ".model sm SW(VT=1 VH=-0.5)",
                "model 'sm': VH must not be negative (a negative hysteresis is not supported)"},
        BadLine{"SwitchBadValue", ".model sm CSW(IT=x1)", "model 'sm' IT: bad value 'x1'"},
        BadLine{"ModelBadParam", ".model dm D(IS=abc)", "model 'dm' IS: bad value 'abc'"},
        BadLine{"ModelNegativeIs", ".model dm D(IS=-1)", "model 'dm': IS must be positive"},
        BadLine{"UnknownDirective", "*@probe X", "unknown directive '*@probe'"},
        BadLine{"ScopeShort", "*@scope S2 out", "*@scope needs NAME N+ N-"},
        BadLine{"ScopeTimebase", "*@scope S2 out 0 timebase=27", "scope 'S2': timebase must be a whole number from 0 to 26"},
        BadLine{"ScopeSensitivity", "*@scope S2 out 0 sensitivity=x",
                "scope 'S2': sensitivity must be a position from 0 to 14 or a value per division of its table such as 0.5"},
        BadLine{"ScopeTimebaseOffTable", "*@scope S2 out 0 timebase=300u",
                "scope 'S2': timebase 300u per division is no entry of its table; the nearest are 500us (position 13) or "
                "200us (position 14)"},
        BadLine{"ScopeTimebaseBelowTable", "*@scope S2 out 0 timebase=10n",
                "scope 'S2': timebase 10n per division is no entry of its table; the nearest is 20ns (position 26)"},
        BadLine{"ScopeTimebaseNegative", "*@scope S2 out 0 timebase=-1m",
                "scope 'S2': timebase must be a position from 0 to 26 or a value per division of its table such as 200u"},
        BadLine{"ScopeSensitivityOffTable", "*@scope S2 out 0 sensitivity=3V",
                "scope 'S2': sensitivity 3V per division is no entry of its table; the nearest are 5V (position 3) or "
                "2V (position 4)"},
        BadLine{"ScopeSensitivityAboveTable", "*@scope S2 out 0 sensitivity=100.0",
                "scope 'S2': sensitivity 100.0 per division is no entry of its table; the nearest is 50V (position 0)"},
        BadLine{"ScopeEnd", "*@scope S2 out 0 end=00:00:01",
                "scope 'S2': end needs HH:MM:SS:UUUUUU or a time in seconds such as 10m or 2.5ms"},
        BadLine{"ScopeEndRange", "*@scope S2 out 0 end=99:99:99:999999",
                "scope 'S2': end 99:99:99:999999: minutes and seconds must be under 60"},
        BadLine{"ScopeEndSeconds", "*@scope S2 out 0 end=00:00:60:000000",
                "scope 'S2': end 00:00:60:000000: minutes and seconds must be under 60"},
        BadLine{"ScopeEndFraction", "*@scope S2 out 0 end=2.5u",
                "scope 'S2': end 2.5u is not a whole number of microseconds"},
        BadLine{"ScopeTimebaseTwice", "*@scope S2 out 0 timebase=3 timebase=4", "scope 'S2': timebase given twice"},
        BadLine{"ScopeEndTwice", "*@scope S2 out 0 end=00:00:01:000000 END=00:00:02:000000",
                "scope 'S2': end given twice"},
        BadLine{"ScopeDivTwice", "*@scope S2 out 0 div log div", "scope 'S2': div given twice"},
        BadLine{"ScopeUnknown", "*@scope S2 out 0 zoom=2", "scope 'S2': unknown setting 'zoom'"},
        BadLine{"ScopeNode", "*@scope S2 nowhere 0", "scope 'S2': node 'nowhere' is not a node of the circuit"},
        BadLine{"ParamIndex", "*@param 300=1", "*@param: index must be a whole number from 0 to 255"},
        BadLine{"ParamForm", "*@param 19 2", "*@param needs INDEX=VALUE"},
        BadLine{"ParamValue", "*@param 19=two", "*@param 19: bad value 'two'"},
        BadLine{"OptionNoValue", ".options nopage RELTOL", ".options: RELTOL needs a value"},
        BadLine{"OptionBadValue", ".options abstol=x", ".options abstol: bad value 'x'"},
        BadLine{"OptionNotPositive", ".option TRTOL=0", ".options: TRTOL must be positive"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Reader, ContinuationWithoutStatement) {
    std::vector<std::string> errors;
    // The continuation repeats the text of R1, yet only one error is expected, so the refused line
    // must not also define R1. The two resistors after it leave a complete circuit, which keeps
    // other errors out.
    Parse("title\n+ R1 a 0 1k\nR1 a 0 1k\nR2 a 0 1k\n", errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "t.cir:2: continuation line without a statement before it");
}

TEST(Reader, ScopeNamedTwice) {
    std::vector<std::string> errors;
    Parse(WithLine("*@scope s1 in 0"), errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "t.cir:6: scope 'S1' defined twice");
}

TEST(Reader, WholeFileErrors) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "t.cir:1: empty netlist (the first line is the title)"},
        {"only a title\n.end\n", "t.cir:2: the netlist has no elements"},
        {"t\nR1 a b 1k\nR2 a b 1k\n", "t.cir:3: no element is connected to ground (node 0)"},
        {"t\nR1 a 0 1k\nR2 a 0 1k\n.control\nrun\n", "t.cir:5: .control block without .endc"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> errors;
        Parse(c.text, errors);
        // One error per text also means that an empty netlist does not complain about missing
        // elements or a missing ground as well.
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0], c.error);
    }
}

TEST(Reader, EveryErrorOfAFileIsReported) {
    std::vector<std::string> errors;
    Parse("t\nR1 a 0 x\nZ1 a b c\nR2 a 0 1k\nR3 a 0 0\nR4 a 0 1k\n", errors);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].rfind("t.cir:2: ", 0), 0u);
    EXPECT_EQ(errors[1].rfind("t.cir:3: ", 0), 0u);
    EXPECT_EQ(errors[2].rfind("t.cir:5: ", 0), 0u);
}

TEST(Reader, ReadsAsSpiceDoes) {
    const std::string text =
        "* the title line, even when it looks like a comment\n"
        "vIn IN gnd dc 0 sin 0 5 200\n"
        "* a comment between a line and its continuation\n"
        "R1 in out\n"
        "+ 1K ; an inline comment\n"
        "c1 OUT 0 1uF ic = 0.5\n"
        "L1 out mid 10mH IC=1m $ another comment\n"
        "R2 mid 0 1meg\n"
        "I1 0 mid PULSE(0 1m 0 1u 1u 1m 2m)\n"
        "I2 0 mid 2.5m\n"
        "D1 out 0 dmod\n"
        "Vsense mid sense 0\n"
        "Rs sense 0 10\n"
        "H1 h 0 vsense 1k\n"
        "Rh h 0 1k\n"
        "F1 f 0 VSENSE 2\n"
        "Rf f 0 1k\n"
        ".MODEL dmod d(Is=1e-14 n=1.5 rs=0.1 cjo=2p)\n"
        ".tran 10u 10m\n"
        ".options reltol=1e-4\n"
        ".control\n"
        "run\n"
        "plot v(out)\n"
        ".endc\n"
        "*@scope Scope1 OUT 0 timebase=12 sensitivity=5 div end=00:00:00:009938 position=3 log\n"
        "*@param 19=2 3=100\n"
        ".end\n"
        "R99 this is after the end and ignored\n";
    std::vector<std::string> errors;
    // One text covers mixed case, gnd for node 0, both kinds of inline comment, a continuation
    // after a comment line, a source function without parentheses and a skipped .control block.
    const Netlist n = Parse(text, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(n.title, "* the title line, even when it looks like a comment");
    // The count covers the elements from vIn to Rf. R99 stands after .end and must not be among
    // them, and the indices below depend on the order of the text.
    ASSERT_EQ(n.elements.size(), 14u);

    const Element &v = n.elements[0];
    EXPECT_EQ(v.kind, ElementKind::VSource);
    // The key is the name in lower case, which lets later references find the element however they
    // spell it.
    EXPECT_EQ(v.key, "vin");
    // Node names are folded to lower case and gnd becomes "0", so IN gnd on the card turns into in
    // and 0.
    EXPECT_EQ(v.nodes, (std::vector<std::string>{"in", "0"}));
    EXPECT_EQ(v.source.kind, SourceForm::Sin);
    // The three numbers follow "sin" without parentheses, and the "dc 0" in front of them must not
    // be counted as an argument.
    EXPECT_EQ(v.source.args, (std::vector<double>{0, 5, 200}));

    EXPECT_EQ(n.elements[1].value, 1000.0);  // continued on the next line
    EXPECT_EQ(n.elements[1].nodes, (std::vector<std::string>{"in", "out"}));
    // Scaled values are compared with a tolerance of a few units in the last place, because 1
    // times 1e-6 may round differently from the literal. Values that come out exact are compared
    // with plain equality.
    EXPECT_DOUBLE_EQ(n.elements[2].value, 1e-6);
    EXPECT_EQ(n.elements[2].ic, 0.5);
    EXPECT_DOUBLE_EQ(n.elements[3].value, 10e-3);
    // The initial value is optional. The plain comparison with 0.5 above also fails on a missing
    // one, while here it has to be dereferenced.
    EXPECT_DOUBLE_EQ(*n.elements[3].ic, 1e-3);
    EXPECT_DOUBLE_EQ(n.elements[4].value, 1e6);  // meg, not milli
    EXPECT_EQ(n.elements[5].source.kind, SourceForm::Pulse);
    EXPECT_EQ(n.elements[5].source.args.size(), 7u);
    // A bare number makes a DC source, and its value goes into dc and not into args.
    EXPECT_EQ(n.elements[6].source.kind, SourceForm::Dc);
    EXPECT_DOUBLE_EQ(n.elements[6].source.dc, 2.5e-3);
    EXPECT_EQ(n.elements[7].model, "dmod");
    EXPECT_EQ(n.elements[10].kind, ElementKind::Ccvs);
    // H1 writes vsense and the source is called Vsense; the reference is stored in lower case, in
    // the form of the element's key.
    EXPECT_EQ(n.elements[10].control, "vsense");
    EXPECT_EQ(n.elements[10].value, 1000.0);
    // F1 spells the same source VSENSE, and it has to resolve as well, or the reader would have
    // reported an error above.
    EXPECT_EQ(n.elements[12].kind, ElementKind::Cccs);

    // at() throws on a missing name, so the presence of the model is asserted first.
    ASSERT_EQ(n.models.count("dmod"), 1u);
    EXPECT_EQ(n.models.at("dmod").is, 1e-14);
    EXPECT_EQ(n.models.at("dmod").n, 1.5);
    EXPECT_EQ(n.models.at("dmod").rs, 0.1);
    // Only the ignored cjo may warn. The .options and .tran lines and the skipped .control block
    // therefore have to pass without a warning.
    ASSERT_EQ(n.warnings.size(), 1u);  // cjo ignored
    EXPECT_NE(n.warnings[0].find("cjo"), std::string::npos);

    ASSERT_EQ(n.scopes.size(), 1u);
    const ScopeEntry &s = n.scopes[0];
    // The scope keeps its name as written, while its node OUT is folded to out like the nodes of
    // elements.
    EXPECT_EQ(s.name, "Scope1");
    EXPECT_EQ(s.nodes[0], "out");
    EXPECT_EQ(s.nodes[1], "0");
    EXPECT_EQ(s.timebase, 12);
    EXPECT_EQ(s.sensitivity, 5);
    EXPECT_EQ(s.position, 3);
    // The words div and log are settings without a value, and they stand between and after the
    // NAME=VALUE ones, so order must not matter.
    EXPECT_TRUE(s.div);
    EXPECT_TRUE(s.logScale);
    // The end time stays text in the form of the field and is not turned into seconds here.
    EXPECT_EQ(s.end, "00:00:00:009938");
    // One line can hold several INDEX=VALUE pairs. The map sorts by index, so 19 before 3 in the
    // text makes no difference.
    EXPECT_EQ(n.params, (std::map<int, double>{{3, 100.0}, {19, 2.0}}));
}

// Forms ngspice reads that the reader once refused: each gives one
// resistor R1 of the expected value (in the subcircuit X1 when there is one).
struct GoodForm {
    const char *name;
    std::string lines;  // between the title and the scope line
    double r1;
    // Rows that expect no warning leave this out and get 0; only the count is checked, not the
    // wording.
    size_t warnings = 0;
};

class GoodForms : public ::testing::TestWithParam<GoodForm> {};

TEST_P(GoodForms, ReadAsNgspiceReadsThem) {
    std::vector<std::string> errors;
    // V1 drives node a and the scope looks at it, so each row has to supply just R1 and what
    // belongs to it.
    const Netlist n = Parse("t\nV1 a 0 1\n" + GetParam().lines + "\n*@scope S1 a 0\n.end\n", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    // The pointer refers into n.elements, which stays unchanged for the rest of the test, so it
    // remains valid.
    const Element *r1 = nullptr;
    for (const Element &e : n.elements)
        if (e.key == "r1" || e.key == "x1.r1") r1 = &e;
    // A missing R1 has to end the test here, because the next line dereferences the pointer.
    ASSERT_NE(r1, nullptr);
    EXPECT_DOUBLE_EQ(r1->value, GetParam().r1);
    EXPECT_EQ(n.warnings.size(), GetParam().warnings) << (n.warnings.empty() ? "" : n.warnings.back());
}

// The two rows with f(y)={g*y+1} differ only in g. With the default of 3, f(2) is 3*2+1 = 7, and
// with g=10 on the instance it is 10*2+1 = 21, so the function body must see the instance's
// values. In both rows f is called one line above its definition.
INSTANTIATE_TEST_SUITE_P(
    Reader, GoodForms,
    ::testing::Values(
        GoodForm{"FuncWithoutArguments", ".func k() '1013.0'\nR1 a 0 {2*k()}", 2026.0},
        GoodForm{"FuncWithoutArgumentsAssigned", ".func k ( ) = {7}\nR1 a 0 {k() + 1}", 8.0},
        GoodForm{"FuncUsedAboveItsDefinition",
                 ".subckt sub p PARAMS: g=3\nR1 p 0 {f(2)}\n.func f(y)={g*y+1}\n.ends\nX1 a sub", 7.0},
        GoodForm{"FuncAboveItsDefinitionSeesInstanceValues",
                 ".subckt sub p PARAMS: g=3\nR1 p 0 {f(2)}\n.func f(y)={g*y+1}\n.ends\nX1 a sub g=10", 21.0},
        // As in ngspice, 0 is ground everywhere: a pin of that name
        // connects nothing, and is told when the instance gives another node
        // (here R2 is then left hanging, the second warning).
        GoodForm{"GroundAsPin", ".subckt sub p 0\nR1 p 0 5k\n.ends\nX1 a 0 sub", 5e3},
        GoodForm{"GroundAsPinGivenAnotherNode", ".subckt sub p 0\nR1 p 0 5k\n.ends\nX1 a b sub\nR2 b 0 1k", 5e3, 2}),
    [](const ::testing::TestParamInfo<GoodForm> &info) { return std::string(info.param.name); });

// A row names the settings and what each of the three fields must hold afterwards. An empty
// optional is an expectation too: a setting not given must stay unset and not take a default.
struct ScopeSetting {
    const char *name;
    const char *settings;  // after "*@scope S1 out 0 "
    std::optional<int> timebase, sensitivity;
    std::optional<std::string> end;
};

class ScopeSettings : public ::testing::TestWithParam<ScopeSetting> {};

// Dials by position or by their table's value per division, end times as
// the field writes them or in seconds, as --end takes them.
TEST_P(ScopeSettings, ReadAsTheDialsAndTheFieldTakeThem) {
    const ScopeSetting &c = GetParam();
    std::vector<std::string> errors;
    // The settings are appended to a complete RC circuit, so an error can come only from the
    // settings of the row.
    const Netlist n = Parse("title\nV1 in 0 1\nR1 in out 1k\nC1 out 0 1u\n*@scope S1 out 0 " +
                                std::string(c.settings) + "\n",
                            errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(n.scopes.size(), 1u);
    // Comparing the optionals whole checks in one step that a value is present or absent and what
    // it is.
    EXPECT_EQ(n.scopes[0].timebase, c.timebase);
    EXPECT_EQ(n.scopes[0].sensitivity, c.sensitivity);
    EXPECT_EQ(n.scopes[0].end, c.end);
}

// Plain digits are a position and anything with a point, exponent, scale or unit is a value per
// division: sensitivity=5 is position 5, although 5V stands at position 3. The expected positions
// fit a table falling in 1-2-5 steps; from 1ms at position 12, 500us is 13 and 200us is 14. End
// times in seconds are rewritten in the field's form, so 90.5 becomes 00:01:30:500000.
INSTANTIATE_TEST_SUITE_P(
    Reader, ScopeSettings,
    ::testing::Values(ScopeSetting{"Positions", "timebase=14 sensitivity=6", 14, 6, std::nullopt},
                      ScopeSetting{"DigitsArePositions", "timebase=5 sensitivity=5", 5, 5, std::nullopt},
                      ScopeSetting{"TimebaseMicro", "timebase=200u", 14, std::nullopt, std::nullopt},
                      ScopeSetting{"TimebaseWithUnit", "timebase=1ms", 12, std::nullopt, std::nullopt},
                      ScopeSetting{"TimebaseSlowest", "timebase=5s", 1, std::nullopt, std::nullopt},
                      ScopeSetting{"TimebaseFastest", "timebase=20n", 26, std::nullopt, std::nullopt},
                      ScopeSetting{"TimebaseExponent", "timebase=1e-5", 18, std::nullopt, std::nullopt},
                      ScopeSetting{"SensitivityFraction", "sensitivity=0.5", std::nullopt, 6, std::nullopt},
                      ScopeSetting{"SensitivityVolts", "sensitivity=50V", std::nullopt, 0, std::nullopt},
                      ScopeSetting{"SensitivityMilli", "sensitivity=1m", std::nullopt, 14, std::nullopt},
                      ScopeSetting{"SensitivityMilliVolts", "sensitivity=20mV", std::nullopt, 10, std::nullopt},
                      ScopeSetting{"EndField", "end=00:00:01:500000", std::nullopt, std::nullopt, "00:00:01:500000"},
                      ScopeSetting{"EndMilli", "end=10m", std::nullopt, std::nullopt, "00:00:00:010000"},
                      ScopeSetting{"EndWithUnit", "end=2.5ms", std::nullopt, std::nullopt, "00:00:00:002500"},
                      ScopeSetting{"EndSeconds", "end=90.5", std::nullopt, std::nullopt, "00:01:30:500000"}),
    [](const auto &info) { return std::string(info.param.name); });

// The file is read whole, whatever its size against the reader's buffers;
// what cannot be read is one error.
TEST(Reader, Files) {
    const std::string dir = ::testing::TempDir();
    // The lines end in CR and LF, and the title is expected below as "big", so the CR must not
    // become part of what is read.
    std::string big = "big\r\nV1 n0 0 DC 1\r\n";
    for (int k = 1; k <= 3000; ++k) {
        char line[64];
        // The resistors form a chain from n0 to n3000, each starting where the last one ended, so
        // every inner node has two connections. The longest line is far below the 64 characters of
        // the buffer.
        std::snprintf(line, sizeof line, "R%d n%d n%d 1k\r\n", k, k - 1, k);
        big += line;
    }
    big += "R0 n3000 0 1k";  // no line end after the last line
    const std::string path = dir + "/big.cir";
    {
        // Binary mode writes the bytes as they are, so the file holds the same text that is handed
        // to ParseNetlist below.
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(big.data(), 1, big.size(), f);
        std::fclose(f);
    }
    std::vector<std::string> fromFile, fromText;
    const Netlist n = ReadNetlistFile(path, fromFile);
    // The same path is given as the name, so that messages from both ways of reading could be
    // equal word for word.
    const Netlist m = ParseNetlist(big, path, fromText);
    EXPECT_EQ(fromFile, fromText);
    // V1, the 3000 resistors of the chain and the closing R0 make 3002. Text lost or doubled at a
    // buffer boundary would change the count or raise an error.
    ASSERT_EQ(n.elements.size(), 3002u);
    EXPECT_EQ(n.elements.back().name, "R0");
    // The last element is compared because it ends the file without a line end, where a reader is
    // most likely to drop something.
    EXPECT_EQ(n.elements.back().nodes, m.elements.back().nodes);
    EXPECT_EQ(n.title, "big");

    // Only a regular file of at most 64 MiB is read; anything else is
    // refused at once, a FIFO without a writer included.
    const std::string fifo = dir + "/fifo.cir", huge = dir + "/huge.cir";
    ::unlink(fifo.c_str());
    // mkfifo fails when the name already exists, so a FIFO left by an earlier run is unlinked
    // first. Opening it for reading in the ordinary blocking way would wait for a writer, and the
    // test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit is the smallest size that has to be refused, so this tests the
        // exact boundary.
        ASSERT_EQ(::ftruncate(fd, kMaxNetlistBytes + 1), 0);  // sparse: no disk space taken
        ::close(fd);
    }
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {dir + "/no-such.cir", dir + "/no-such.cir:1: cannot read the file (No such file or directory)"},
        {dir, dir + ":1: not a regular file"},
        {"/dev/zero", "/dev/zero:1: not a regular file"},
        {fifo, fifo + ":1: not a regular file"},
        {huge, huge + ":1: larger than 64 MiB"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> errors;
        ReadNetlistFile(c.path, errors);
        // The assertion also protects the access to errors[0] in the next line.
        ASSERT_EQ(errors.size(), 1u) << c.path;
        EXPECT_EQ(errors[0], c.error);
    }
    ::unlink(fifo.c_str());
    ::unlink(huge.c_str());
}

TEST(Reader, SourceForms) {
    // The text is what follows the two nodes of a voltage source. A trailing " .tran" is not
    // netlist syntax but a mark for the loop below, which turns it into a line of its own.
    struct Case {
        const char *text;
        SourceForm::Kind kind;
        double dc;
        // Arguments are expected after defaults have been filled in. With TSTOP at 10 ms the
        // missing frequency is 1/0.01 = 100, so SIN(0 1) gives 0, 1, 100. A frequency written as 0
        // is replaced in the same way, and SFFM(1 2) grows to five arguments. Defaults that do not
        // depend on TSTOP are not added, as "pulse 0 5" shows.
        std::vector<double> args;
    } cases[] = {
        {"5", SourceForm::Dc, 5, {}},
        {"DC 5", SourceForm::Dc, 5, {}},
        {"SIN(0 1 1k)", SourceForm::Sin, 0, {0, 1, 1000}},
        {"sin 0 1 1k 1m 10 90", SourceForm::Sin, 0, {0, 1, 1000, 1e-3, 10, 90}},
        {"SIN (0, 1, 1k)", SourceForm::Sin, 0, {0, 1, 1000}},
        {"DC 0 AC 1 0 SIN(0 2 50)", SourceForm::Sin, 0, {0, 2, 50}},
        {"PULSE(0 5 1u 2n 2n 5u 10u)", SourceForm::Pulse, 0, {0, 5, 1e-6, 2e-9, 2e-9, 5e-6, 10e-6}},
        {"pulse 0 5", SourceForm::Pulse, 0, {0, 5}},
        {"DC=5", SourceForm::Dc, 5, {}},
        {"dc = 5 ac=1 distof1 0.1 90 DISTOF2 0.2", SourceForm::Dc, 5, {}},
        {"0.5 AC 1", SourceForm::Dc, 0.5, {}},
        {"PWL(0 0 1m 1 2m 1)", SourceForm::Pwl, 0, {0, 0, 1e-3, 1, 2e-3, 1}},
        {"pwl 0 0 1m 1 r=0 td=0.5m", SourceForm::Pwl, 0, {0, 0, 1e-3, 1}},
        {"EXP(0 1 1m 0.2m)", SourceForm::Exp, 0, {0, 1, 1e-3, 0.2e-3}},
        {"SFFM(0 1 1k 2 100)", SourceForm::Sffm, 0, {0, 1, 1e3, 2, 100}},
        {"AM(1 0.5 100 1k 1m)", SourceForm::Am, 0, {1, 0.5, 100, 1e3, 1e-3}},
        // Defaults that need .tran's TSTOP (10 ms here): 1/TSTOP.
        {"SIN(0 1) .tran", SourceForm::Sin, 0, {0, 1, 100}},
        {"SIN(0 1 0 1m) .tran", SourceForm::Sin, 0, {0, 1, 100, 1e-3}},
        {"SFFM(1 2) .tran", SourceForm::Sffm, 0, {1, 2, 100, 0, 100}},
        {"AM(2 1) .tran", SourceForm::Am, 0, {2, 1, 100}},
        // "DC" alone before a function stands for DC 0.
        {"DC TRNOISE(1m 1u 1 0.1m)", SourceForm::Dc, 0, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> errors;
        // A copy is needed because the mark is cut out of the text, while the row itself is used
        // again in the failure messages.
        std::string text = c.text;
        std::string tran;
        // When the mark is absent tran stays empty, and the netlist then has no .tran line at all.
        if (const size_t at = text.find(" .tran"); at != std::string::npos) {
            text.erase(at);
            tran = ".tran 10u 10m\n";
        }
        // R1 closes the circuit and gives node a its second connection. V1 comes first, so the
        // source under test is element 0.
        const Netlist n = Parse("t\nV1 a 0 " + text + "\nR1 a 0 1k\n" + tran, errors);
        ASSERT_TRUE(errors.empty()) << c.text << ": " << errors[0];
        const SourceForm &f = n.elements[0].source;
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_DOUBLE_EQ(f.dc, c.dc) << c.text;
        // The sizes must agree before the loop, which indexes both vectors by the length of the
        // expected one.
        ASSERT_EQ(f.args.size(), c.args.size()) << c.text;
        for (size_t i = 0; i < c.args.size(); ++i) EXPECT_DOUBLE_EQ(f.args[i], c.args[i]) << c.text;
    }
}

TEST(Reader, SpiceNumbers) {
    // An empty value means that the text must be refused. Case is ignored, so 1M is a thousandth
    // like 1m, and a million needs meg. Letters after the scale are dropped as a unit, as in 10uF.
    // A scale letter can replace the decimal point, so 4K7 is 4.7e3 and 2m5 is 2.5e-3, but not
    // when the number already has a point or an exponent: 1.5k2 and 1e3k2 are refused. Results too
    // large for a double are refused as well.
    struct Case {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"1", 1.0},       {"-2.5", -2.5},   {"+.5", 0.5},       {"1e3", 1e3},     {"1E-3", 1e-3},
        {"1k", 1e3},      {"1K", 1e3},      {"1meg", 1e6},      {"1MEG", 1e6},    {"1m", 1e-3},
        {"1M", 1e-3},     {"1u", 1e-6},     {"1n", 1e-9},       {"1p", 1e-12},    {"1f", 1e-15},
        {"1g", 1e9},      {"1t", 1e12},     {"1mil", 25.4e-6},  {"10uF", 10e-6},  {"1kohm", 1e3},
        {"2.2e3k", 2.2e6}, {"1e", 1.0},     {"5V", 5.0},        {"x", std::nullopt}, {"", std::nullopt},
        {".", std::nullopt}, {"1e999", std::nullopt}, {"-", std::nullopt}, {"1d3", 1e3}, {"1a", 1e-18},
        // The scale letter in place of the decimal point.
        {"1k2", 1.2e3},   {"4K7", 4.7e3},  {"2m5", 2.5e-3},    {"2meg5", 2.5e6}, {"1u2", 1.2e-6},
        {"4R7", 4.7},     {"R47", 0.47},   {"470R", 470.0},    {"4L7", 4.7e-3},  {"470L", 470.0},
        {"2200u2nnn", 2200.2e-6}, {"1.5k2", std::nullopt}, {"1e3k2", std::nullopt}, {"R", std::nullopt},
        {"1k2x3", std::nullopt},
    };
    for (const auto &c : cases) {
        auto v = ParseSpiceNumber(c.text);
        // Presence is compared first, so that in the block below both optionals are known to hold
        // a value.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
        }
    }
}

TEST(Reader, EndTimes) {
    // The form is two digits three times and then exactly six for the microseconds, all joined by
    // colons. The refused texts each break one part of it: five digits at the end, dashes for
    // colons, and a letter among the digits.
    EXPECT_TRUE(IsEndTimeText("00:01:30:500000"));
    EXPECT_FALSE(IsEndTimeText("00:01:30:50000"));
    EXPECT_FALSE(IsEndTimeText("00-01-30-500000"));
    EXPECT_FALSE(IsEndTimeText("0a:01:30:500000"));
    EXPECT_DOUBLE_EQ(EndTimeSeconds("00:01:30:500000"), 90.5);
    // The conversion does not limit minutes and seconds to 59: 99 minutes and 99 seconds give 5940
    // + 99 = 6039. The limit is applied where a scope's end is read, which refuses such a time
    // with its own message.
    EXPECT_DOUBLE_EQ(EndTimeSeconds("00:99:99:000000"), 6039.0);
    // The last group counts microseconds, so its leading zeros matter: 009938 is 9938
    // microseconds.
    EXPECT_DOUBLE_EQ(EndTimeSeconds("00:00:00:009938"), 0.009938);
}

}  // namespace
}  // namespace host
