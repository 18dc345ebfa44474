// SPDX-License-Identifier: GPL-3.0-or-later
// The netlist reader's stages one at a time (statements with their files,
// expressions, the deck, the flattened circuit), then the constructs that
// they make readable, read whole: values, sources, subcircuits, includes.
#include "netlist.hpp"
#include "netlist_deck.hpp"
#include "netlist_expr.hpp"
#include "netlist_flatten.hpp"
#include "netlist_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace host {
namespace {

using reader::Diagnostics;

// Files of an in-memory folder, for .include and .lib.
struct Folder {
    // Keys are matched as exact strings, so a path has to arrive already joined with the folder of
    // the file that includes it: `.include deeper.inc` in parts/models.inc finds its text only
    // under parts/deeper.inc.
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    // The loader captures this folder by pointer, so the folder must outlive it, and files added
    // after the call are still found. On a miss it returns false with a reason and leaves text as
    // it was.
    FileLoader Loader() {
        return [this](const std::string &path, std::string &text, std::string &why) {
            asked.push_back(path);
            auto it = files.find(path);
            if (it == files.end()) {
                // The reader quotes this reason in parentheses in its own error, which the
                // missing.inc case below compares word for word.
                why = "No such file or directory";
                return false;
            }
            text = it->second;
            return true;
        };
    }
};

// ---- Stage 1: statements with their files ----

struct Stage1 {
    std::vector<std::string> errors, warnings;
    // Built from the two vectors above, so it has to stay declared after them: members are
    // constructed in the order of their declaration.
    Diagnostics diag{errors, warnings};
    reader::Lines lines;
    // The root text is handed over directly and `file` only gives it a name for messages and for
    // finding loops. The loader serves what the text includes.
    Stage1(const std::string &text, Folder &folder, const std::string &file = "top.cir") {
        lines = reader::ReadLines(text, file, folder.Loader(), diag);
    }
    // A statement holds its file as a key that only the Diagnostics it was read with can turn into
    // a name, hence the lookup through diag. k is not checked and must be below the number of
    // statements.
    std::string Where(size_t k) const {
        const reader::Statement &s = lines.statements[k];
        return diag.File(s.where.file) + ":" + std::to_string(s.where.line);
    }
};

// Follows a netlist through one include inside another. A joined statement is placed at its first
// line, so `R1 a b` with its `+ 1k` two lines further down stays at top.cir:2. Included statements
// stand where the .include stood, and the .control block leaves nothing behind.
TEST(Lines, StatementsKeepTheirFilesAndLines) {
    Folder f;
    // This text must not show up in the result: the root is passed as a string, and an entry of
    // the same name in the folder does not replace it.
    f.files["top.cir"] = "unused";
    f.files["parts/models.inc"] =
        "* models\n"
        ".model d1 D(IS=1e-14\n"
        "+ N=1.5)\n"
        ".include deeper.inc\n";
    // An .end in an included file stops that file alone. R10 is dropped, but the including files
    // go on, which is why C1 of top.cir is still expected below.
    f.files["parts/deeper.inc"] = "R9 a 0 1k\n.end\nR10 never read\n";
    Stage1 s("title line\n"
             "R1 a b\n"
             "* a comment between a statement and its continuation\n"
             "+ 1k ; inline comment\n"
             ".include 'parts/models.inc'\n"
             ".control\nrun\n.endc\n"
             "*@scope S a 0\n"
             "C1 b 0 1u $ another\n"
             ".end\n"
             "R2 after the end\n",
             f);
    // GoogleTest evaluates what is streamed after an assertion only when the assertion fails, so
    // errors[0] is never touched while the list is empty. The other tests here lean on the same
    // rule.
    EXPECT_TRUE(s.errors.empty()) << s.errors[0];
    EXPECT_EQ(s.lines.title, "title line");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"R1 a b 1k", "top.cir:2"},
        {".model d1 D(IS=1e-14 N=1.5)", "parts/models.inc:2"},
        {"R9 a 0 1k", "parts/deeper.inc:1"},
        {"scope S a 0", "top.cir:9"},
        {"C1 b 0 1u", "top.cir:10"},
    };
    // An ASSERT, since the loop below indexes both lists by the same k and a shorter result would
    // be read past its end.
    ASSERT_EQ(s.lines.statements.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(s.lines.statements[k].text, expected[k].first);
        EXPECT_EQ(s.Where(k), expected[k].second);
    }
    // The text has lost its `*@` by now and would pass for an element whose name begins with s.
    // The flag is what still tells the two apart.
    EXPECT_TRUE(s.lines.statements[3].directive);
    EXPECT_EQ(s.lines.last.line, 11);
}

TEST(Lines, LibraryReadsOnlyTheSectionAsked) {
    Folder f;
    f.files["lib/all.lib"] =
        "* a library\n"
        ".lib slow\nR1 a 0 10k\n.endl slow\n"
        ".lib fast\nR2 a 0 1k\n.lib more.lib extra\n.endl\n"
        "R3 outside every section\n";
    f.files["lib/more.lib"] = ".lib extra\nR4 a 0 4k\n.endl\n";
    Stage1 s("t\n.lib lib/all.lib FAST\n.lib slowhere\nR8 a 0 1\n.endl\nR5 a 0 5\n", f);
    EXPECT_TRUE(s.errors.empty()) << s.errors[0];
    std::vector<std::string> texts;
    for (const auto &st : s.lines.statements) texts.push_back(st.text);
    // The netlist's own section is read only where a .lib names it.
    EXPECT_EQ(texts, (std::vector<std::string>{"R2 a 0 1k", "R4 a 0 4k", "R5 a 0 5"}));
    EXPECT_EQ(s.Where(1), "lib/more.lib:2");
}

TEST(Lines, IncludeErrorsNameTheIncludingLine) {
    Folder f;
    f.files["a.inc"] = ".include b.inc\n";
    f.files["b.inc"] = ".include a.inc\n";
    f.files["self.lib"] = ".lib s\n.lib self.lib s\n.endl\n";
    f.files["sections.lib"] = ".lib one\n.endl\n";
    // A chain deeper than the limit.
    for (int k = 0; k <= reader::kMaxIncludeDepth + 1; ++k)
        f.files["chain" + std::to_string(k) + ".inc"] = ".include chain" + std::to_string(k + 1) + ".inc\n";
    struct Case {
        std::string line;
        std::string error;
    } cases[] = {
        {".include a.inc", "b.inc:1: '.include a.inc': the file is already being read (an include loop)"},
        {".include top.cir", "top.cir:2: '.include top.cir': the file is already being read (an include loop)"},
        {".lib self.lib s", "self.lib:2: '.lib self.lib': the section is already being read (an include loop)"},
        {".lib sections.lib two", "top.cir:2: '.lib': no section 'two' in 'sections.lib'"},
        {".inc missing.inc", "top.cir:2: '.inc': cannot read 'missing.inc' (No such file or directory)"},
        {".include chain0.inc", "chain15.inc:1: '.include chain16.inc': files nested deeper than 16"},
    };
    for (const Case &c : cases) {
        Stage1 s("t\n" + c.line + "\n", f);
        ASSERT_EQ(s.errors.size(), 1u) << c.line << (s.errors.empty() ? "" : ": " + s.errors[0]);
        EXPECT_EQ(s.errors[0], c.error);
    }
}

// What decides is the kind of file, not whether it opens: /dev/null can be opened and read as
// empty text, yet must be refused. For the missing file only the refusal is checked, as its reason
// is not compared.
TEST(Lines, RealFilesAreRegularFilesOnly) {
    std::string text, why;
    EXPECT_FALSE(reader::LoadFile(::testing::TempDir(), text, why));
    EXPECT_EQ(why, "not a regular file");
    EXPECT_FALSE(reader::LoadFile("/dev/null", text, why)) << "a device is refused";
    EXPECT_FALSE(reader::LoadFile(::testing::TempDir() + "/no-such-file", text, why));
}

// ---- Expressions ----

struct ExprCase {
    const char *text;
    double value;
};

TEST(Expressions, KnownAnswers) {
    // The 50 is the temperature that `temper` gives in the table below. The second scope keeps a
    // pointer to this one as its parent for names it lacks itself, so this one has to be declared
    // first and live longer.
    reader::Scope builtins = reader::BuiltinScope(50);
    reader::Scope scope(&builtins);
    scope.Set("a", 2);
    scope.Set("rval", 1e3);
    // A function is stored as its parameter names and the text of its body. The call
    // `twice(twice(1))` checks that an argument may itself be a call: 2*1 is 2, then 2*2 is 4.
    scope.Define("twice", {{"x"}, "2*x"});
    scope.Define("hyp", {{"x", "y"}, "sqrt(x^2 + y^2)"});
    // The less obvious rows fix the grammar. Powers group from the right, so 2^3^2 is 2^9 = 512,
    // and bind tighter than a sign, so -2^2 is -4. Division groups from the left: 10/4/5 is 0.5. A
    // single = compares. log is the natural logarithm. int cuts 2.7 to 2 and nint takes the tie
    // 2.5 to the even 2, which makes 4.
    const ExprCase cases[] = {
        {"1 + 2 * 3", 7},        {"(1 + 2) * 3", 9},       {"2^3^2", 512},          {"-2^2", -4},
        {"2**3", 8},             {"-a", -2},               {"+a", 2},               {"10 / 4 / 5", 0.5},
        {"2*rval", 2e3},         {"1k + 1", 1001},         {"4k7 * 2", 9400},       {"1meg / 1e3", 1e3},
        {"10u * 2", 20e-6},      {"abs(-3)", 3},           {"sqrt(16)", 4},         {"exp(0)", 1},
        {"ln(exp(2))", 2},       {"log(exp(1))", 1},       {"log10(1000)", 3},      {"pow(2, 10)", 1024},
        {"min(3, 1, 2)", 1},     {"max(4)", 4},            {"sin(0)", 0},           {"cos(0)", 1},
        {"tan(0)", 0},           {"atan(1) * 4", std::numbers::pi}, {"pi", std::numbers::pi},
        {"temper", 50},          {"a > 1 ? 10 : 20", 10},  {"a == 3 ? 10 : 20", 20}, {"a != 2", 0},
        {"a >= 2 && a <= 2", 1}, {"a < 1 || !0", 1},       {"a = 2", 1},            {"twice(a) + 1", 5},
        {"hyp(3, 4)", 5},        {"twice(twice(1))", 4},   {"int(2.7) + nint(2.5)", 4}, {"floor(-1.5)", -2},
        {"sgn(-3)", -1},         {"ternary_fcn(0, 1, 2)", 2},
    };
    for (const ExprCase &c : cases) {
        std::string why;
        auto v = reader::Evaluate(c.text, scope, why);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << why;
        // The tolerance is relative for values above 1 and a flat 1e-12 below, so that an expected
        // 0 still leaves some room: for 9400 it is 9.4e-9, for 0 it is 1e-12.
        EXPECT_NEAR(*v, c.value, 1e-12 * std::fmax(1.0, std::fabs(c.value))) << c.text;
    }
}

// This scope has no parent, yet sqrt and pow are known in it, so the common functions do not come
// from BuiltinScope. Defining loop raises nothing by itself. Its endless recursion is met only
// when it is called, and ends in the depth limit.
TEST(Expressions, Refusals) {
    reader::Scope scope;
    scope.Define("loop", {{"x"}, "loop(x)"});
    struct Case {
        const char *text;
        const char *why;
    } cases[] = {
        {"", "empty expression"},
        {"1 +", "expression ends too soon"},
        {"(1", "'(' without its ')'"},
        {"1 ? 2", "'?' without its ':'"},
        {"x", "unknown parameter 'x'"},
        {"nosuch(1)", "unknown function 'nosuch'"},
        {"sqrt(1, 2)", "function 'sqrt' takes 1 argument"},
        {"pow(1)", "function 'pow' takes 2 arguments"},
        {"sqrt(-1)", "the expression gives no finite number"},
        {"1 $", "unexpected '$'"},
        {"2 3", "unexpected '3'"},
        {"1x2", "bad number '1x2'"},
        {"v(1)", "node voltages and branch currents (V(...), I(...)) are not supported in expressions"},
        {"loop(1)", "function 'loop': functions call each other too deeply"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(reader::Evaluate(c.text, scope, why).has_value()) << c.text;
        // Only the start of the message is compared, so a message may go on after the expected
        // part.
        EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why) << c.text;
    }
    // Nesting that would run the parser out of stack is refused; signs are
    // read in a loop, so any number of them is fine.
    std::string why;
    EXPECT_FALSE(reader::Evaluate(std::string(100000, '(') + "1", scope, why).has_value());
    EXPECT_EQ(why, "expression nested too deeply");
    // An odd count of signs leaves one minus, hence -1. With 100000 of them the result would be 1.
    EXPECT_EQ(reader::Evaluate(std::string(100001, '-') + "1", scope, why), -1.0) << why;
}

// The first argument of agauss is its nominal value, so the result is 5 + 1. The evaluation
// succeeds, so the remark goes to a separate, optional string and not to `why`, which is kept for
// refusals.
TEST(Expressions, StatisticalFunctionsGiveTheNominalValueAndSaySo) {
    reader::Scope scope;
    std::string why, notice;
    auto v = reader::Evaluate("agauss(5, 1, 3) + 1", scope, why, &notice);
    ASSERT_TRUE(v.has_value()) << why;
    EXPECT_EQ(*v, 6);
    EXPECT_EQ(notice, "agauss() gives its nominal value: a run is of one circuit, without variation");
}

// ---- Stage 2: the deck ----

TEST(Deck, DefinitionsGlobalsTemperatureAndParametersInOrder) {
    Folder f;
    std::vector<std::string> errors, warnings;
    Diagnostics diag(errors, warnings);
    // ReadLines runs first and its statements go straight into ReadDeck, with the same diag for
    // both: the deck needs it to turn the statements' places into file names.
    reader::Deck deck = reader::ReadDeck(reader::ReadLines("t\n"
                                                           ".param a = 2  b = {a * 3}\n"
                                                           ".func f(x) {x + a}\n"
                                                           ".global vdd\n"
                                                           ".subckt outer p q params: g=1\n"
                                                           ".subckt inner x\n"
                                                           ".model dl D\n"
                                                           ".ends\n"
                                                           ".model dm D\n"
                                                           "R1 p q 1k\n"
                                                           ".ends outer\n"
                                                           ".options TEMP = 50 tnom=20\n"
                                                           ".param c = f(b) + temper\n"
                                                           ".if (a == 2)\n.param d = 1\n.else\n.param d = 2\n.endif\n"
                                                           "R1 a 0 1k\n",
                                                           "t.cir", f.Loader(), diag),
                                         diag);
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(deck.temperature, 50);
    EXPECT_EQ(deck.nominal, 20);
    EXPECT_EQ(deck.globals, (std::set<std::string>{"vdd"}));
    EXPECT_EQ(*deck.params->Find("b"), 6);
    // Here b is 2 * 3 = 6, and the body of f sees the top level's a, so f(b) is 6 + 2 = 8. The 50
    // is `temper`, as set by .options TEMP.
    EXPECT_EQ(*deck.params->Find("c"), 8 + 50);
    // Only the branch taken is evaluated. Had the .else been read too, d would have ended as 2.
    EXPECT_EQ(*deck.params->Find("d"), 1);
    ASSERT_EQ(deck.subcircuits.size(), 1u);
    const reader::Subcircuit &outer = deck.subcircuits[0];
    EXPECT_EQ(outer.name, "outer");
    EXPECT_EQ(outer.pins, (std::vector<std::string>{"p", "q"}));
    ASSERT_EQ(outer.defaults.size(), 1u);
    EXPECT_EQ(outer.defaults[0].name, "g");
    // Models belong to the subcircuit that directly holds them: dl is defined inside inner and
    // must not appear here, or a name local to inner would be visible to the elements of outer.
    EXPECT_EQ(outer.models, (std::set<std::string>{"dm"}));
    ASSERT_EQ(outer.local.size(), 1u);
    EXPECT_EQ(outer.local[0].name, "inner");
    EXPECT_EQ(outer.local[0].models, (std::set<std::string>{"dl"}));
    ASSERT_EQ(outer.body.size(), 2u);  // the model and the resistor
    // The top level keeps its statements but the branch of .if not taken.
    std::vector<std::string> top;
    for (const auto &c : deck.top) top.push_back(c.fields[0].text);
    // The subcircuit block is gone from the top level, and so are the .if, .else and .endif lines.
    // The line that sets both a and b remains one .param, and the second and third .param are
    // those of c and d.
    EXPECT_EQ(top, (std::vector<std::string>{".param", ".func", ".global", ".options", ".param", ".param", "R1"}));
}

// ---- Stage 3: the flat circuit ----

TEST(Flatten, HierarchicalNamesNodesAndParameters) {
    Folder f;
    std::vector<std::string> errors, warnings;
    Diagnostics diag(errors, warnings);
    // The first stage gets g=10 from pair, so r is 10*1k = 10000 and half is 5000. The second
    // keeps its default g=2, which gives 2000 and 1000. D1 uses dloc before its .model line, and
    // Rg uses a model of the top level, to check that neither order nor depth matters to the
    // lookup.
    const std::string text =
        "t\n"
        ".param gain = 10\n"
        ".global vdd\n"
        ".subckt stage in out params: g=2 r={g*1k}\n"
        ".param half = {r/2}\n"
        "Rin in mid {r}\n"
        "Rh mid vdd {half}\n"
        "Vs mid sense 0\n"
        "H1 out 0 Vs {g}\n"
        "Rs sense 0 1\n"
        "D1 out 0 dloc 2\n"
        ".model dloc D(IS={g*1f})\n"
        "Rg out 0 rtop\n"
        ".ends\n"
        ".subckt pair a b\n"
        "X1 a m stage g={gain}\n"
        "X2 m b stage\n"
        ".ends\n"
        ".model rtop R(R=5k)\n"
        "Xp in out pair\n"
        "V1 in 0 1\n"
        "Vdd vdd 0 5\n";
    reader::Deck deck = reader::ReadDeck(reader::ReadLines(text, "t.cir", f.Loader(), diag), diag);
    const reader::Flat flat = reader::Flatten(deck, diag);
    ASSERT_TRUE(errors.empty()) << errors[0];
    std::map<std::string, std::vector<std::string>> got;
    // Keyed by name, so the order of the elements is not checked here.
    for (const auto &e : flat.elements) {
        std::vector<std::string> fields;
        for (const auto &x : e.fields) fields.push_back(x.text);
        got[e.name] = fields;
    }
    // Inner nodes, controlling sources and local models take the instance path in lower case,
    // while element names keep their case. Pins become the nodes of the caller: `out` of X1 and
    // `in` of X2 are both xp.m. Ground, the global vdd and the top-level model rtop keep their
    // names, since a prefix would cut them off from the rest of the circuit.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Xp.X1.Rin", {"Rin", "in", "xp.x1.mid", "10000"}},
        {"Xp.X1.Rh", {"Rh", "xp.x1.mid", "vdd", "5000"}},
        {"Xp.X1.Vs", {"Vs", "xp.x1.mid", "xp.x1.sense", "0"}},
        {"Xp.X1.H1", {"H1", "xp.m", "0", "xp.x1.vs", "10"}},
        {"Xp.X1.Rs", {"Rs", "xp.x1.sense", "0", "1"}},
        {"Xp.X1.D1", {"D1", "xp.m", "0", "xp.x1.dloc", "2"}},
        {"Xp.X1.Rg", {"Rg", "xp.m", "0", "rtop"}},
        {"Xp.X2.Rin", {"Rin", "xp.m", "xp.x2.mid", "2000"}},
        {"Xp.X2.Rh", {"Rh", "xp.x2.mid", "vdd", "1000"}},
        {"Xp.X2.Vs", {"Vs", "xp.x2.mid", "xp.x2.sense", "0"}},
        {"Xp.X2.H1", {"H1", "out", "0", "xp.x2.vs", "2"}},
        {"Xp.X2.Rs", {"Rs", "xp.x2.sense", "0", "1"}},
        {"Xp.X2.D1", {"D1", "out", "0", "xp.x2.dloc", "2"}},
        {"Xp.X2.Rg", {"Rg", "out", "0", "rtop"}},
        {"V1", {"V1", "in", "0", "1"}},
        {"Vdd", {"Vdd", "vdd", "0", "5"}},
    };
    EXPECT_EQ(got, expected);
    // Each instance has a model of its own, with its own parameters.
    std::map<std::string, double> models;
    // Field 1 is the model's name after renaming and field 5 the value of its one parameter.
    for (const auto &m : flat.models) models[m.fields[1].text] = *ParseSpiceNumber(m.fields[5].text);
    ASSERT_EQ(models.size(), 3u);
    // IS is g*1f, so 10 gives 1e-14 and the default 2 gives 2e-15. The tolerance has to be this
    // small, since with a usual one both would pass for 0.
    EXPECT_NEAR(models["xp.x1.dloc"], 1e-14, 1e-29);
    EXPECT_NEAR(models["xp.x2.dloc"], 2e-15, 1e-29);
    EXPECT_EQ(models["rtop"], 5e3);
}

// The instance X1 in sub1 has two candidates named sub: the 4k one defined inside sub1 and the 1
// ohm one of the top level. The inner one must win, so a value of 1 for X1.X1.R1 would mean the
// lookup began at the wrong end. Both subcircuits are used before or apart from the place of their
// definition.
TEST(Flatten, LocalDefinitionsShadowTheOuterOnes) {
    Folder f;
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist("t\n"
                                   "I1 n1 0 -1m\nX1 n1 0 sub1\n"
                                   ".subckt sub1 a b\n.subckt sub a b\nR1 a b 4k\n.ends\nX1 a b sub\nR1 a b 4k\n.ends\n"
                                   ".subckt sub a b\nR1 a b 1\n.ends\n",
                                   "t.cir", errors, f.Loader());
    ASSERT_TRUE(errors.empty()) << errors[0];
    std::map<std::string, double> values;
    for (const auto &e : n.elements)
        if (e.kind == ElementKind::Resistor) values[e.name] = e.value;
    EXPECT_EQ(values, (std::map<std::string, double>{{"X1.X1.R1", 4e3}, {"X1.R1", 4e3}}));
}

TEST(Flatten, Refusals) {
    Folder f;
    struct Case {
        std::string text;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    } cases[] = {
        {".subckt a p\nX1 p a\n.ends\nX1 n a\n",
         {"t.cir:3: element 'X1.X1': subcircuit 'a' contains an instance of itself"}, {}},
        {".subckt a p q\nR1 p q 1\n.ends\nX1 n a\n",
         {"t.cir:5: element 'X1': subcircuit 'a' has 2 pins, 1 nodes given"}, {}},
        {".subckt a p q\nR1 p q 1\n.ends\nX1 n 0 a k=1\n", {},
         {"t.cir:5: warning: element 'X1': 'k' is no parameter of subcircuit 'a'; it is set in the instance all the same"}},
        {".subckt a p q params: r=x\nR1 p q {r}\n.ends\nX1 n 0 a\n",
         {"t.cir:2: subcircuit 'a' parameter r: unknown parameter 'x' (in X1)"}, {}},
        {".subckt a p q\n.ic v(p)=1\n*@scope S p q\nR1 p q 1\n.ends\nX1 n 0 a\n",
         {"t.cir:4: '*@scope' inside subcircuit 'a'"}, {"t.cir:3: warning: '.ic' inside subcircuit 'a' ignored"}},
        {".subckt a p q\n.global g\nR1 p q 1\n.ends\nX1 n 0 a\n",
         {"t.cir:3: '.global' inside subcircuit 'a' is not supported"}, {}},
        {".subckt a p q\nZ1 p q 0 zmod\n.ends\nX1 n 0 a\n",
         {"t.cir:3: element 'X1.Z1': type 'Z' is not supported"}, {}},
        {".subckt a p q\nR1 p q 1\n.ends\n.subckt a p q\nR1 p q 1\n.ends\nX1 n 0 a\n",
         {"t.cir:5: subcircuit 'a' defined twice"}, {}},
        {".subckt a p q\nR1 p q 1\n.if (1)\n.endif\n.ends\nX1 n 0 a\n",
         {"t.cir:4: '.if' inside subcircuit 'a' is not supported", "t.cir:5: '.endif' inside subcircuit 'a' is not supported"},
         {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> errors;
        // Around each case a circuit that is whole by itself.
        const Netlist n = ParseNetlist("t\n" + c.text + "V1 n 0 1\nR1 n 0 1\n", "t.cir", errors, f.Loader());
        // The whole list is compared, so one mistake may not bring further errors after it. An
        // unknown instance parameter must stay a warning and leave this list empty.
        EXPECT_EQ(errors, c.errors) << c.text;
        EXPECT_EQ(n.warnings, c.warnings) << c.text;
    }
}

// ---- The constructs read whole ----

Netlist Read(const std::string &body, std::vector<std::string> &errors) {
    Folder f;
    return ParseNetlist("t\n" + body + "\n", "t.cir", errors, f.Loader());
}

// The name is matched with its case and with its full instance path, such as X1.W2. The result
// points into n.elements, so it is valid only while that netlist lives unchanged, and is null when
// nothing matches.
const Element *Find(const Netlist &n, const std::string &name) {
    for (const auto &e : n.elements)
        if (e.name == name) return &e;
    return nullptr;
}

struct ValueCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    std::string lines;  // R1 between a and 0, with whatever it needs
    double ohms;
};

class ResistorValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ResistorValue, AsSpiceWorksItOut) {
    std::vector<std::string> errors;
    // V1 gives node a a second element. Without it nothing else would be on that node, and the
    // reader leaves out a resistor through which no current can flow.
    const Netlist n = Read("V1 a 0 1\n" + GetParam().lines, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    const Element *r = Find(n, "R1");
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->value, GetParam().ohms, 1e-9 * GetParam().ohms);
}

// With dT the temperature less the nominal one (27 unless set), the value is scaled by 1 + TC1*dT
// + TC2*dT^2: at 77, dT is 50 and 1k becomes 1750. TCE gives 1.01^(TCE*dT) instead. SCALE
// multiplies and M divides, so 1k*2/4 is 500. A sheet model takes twice SHORT off the length and
// twice NARROW off the width: 50 * 18u / 1u is 900.
INSTANTIATE_TEST_SUITE_P(
    Reader, ResistorValue,
    ::testing::Values(
        ValueCase{"Notation", "R1 a 0 4k7", 4700}, ValueCase{"Named", "R1 a 0 r=2k", 2000},
        ValueCase{"NamedSpaced", "R1 a 0 R = {2*1k}", 2000}, ValueCase{"Quoted", "R1 a 0 '1k + 1'", 1001},
        ValueCase{"Parameter", ".param rval=3k\nR1 a 0 {rval}", 3000},
        // At the nominal temperature the coefficients change nothing.
        ValueCase{"CoefficientsAt27", "R1 a 0 1k TC1=0.01 TC2=1e-4", 1000},
        ValueCase{"CoefficientsAt77", "R1 a 0 1k TC1=0.01 TC2=1e-4\n.temp 77", 1000 * (1 + 0.5 + 0.25)},
        ValueCase{"TcPair", "R1 a 0 1k tc=0.01, 1e-4\n.options temp=77", 1000 * (1 + 0.5 + 0.25)},
        ValueCase{"InstanceTemperature", "R1 a 0 1k TC1=0.01 TEMP=37", 1100},
        ValueCase{"DeltaTemperature", "R1 a 0 1k TC1=0.01 DTEMP=-10", 900},
        ValueCase{"NominalOption", "R1 a 0 1k TC1=0.01\n.options TNOM=17", 1100},
        ValueCase{"Exponential", "R1 a 0 1k TCE=2\n.temp 37", 1000 * std::pow(1.01, 20)},
        ValueCase{"Multiplier", "R1 a 0 1k M=4 SCALE=2", 500},
        ValueCase{"SheetModel", "R1 a 0 rm L=20u W=2u\n.model rm R(RSH=50 NARROW=0.5u SHORT=1u)",
                  50 * (20e-6 - 2e-6) / (2e-6 - 1e-6)},
        ValueCase{"SheetModelDefaultWidth", "R1 a 0 rm L=20u\n.model rm R(RSH=50 DEFW=4u)", 50 * 20e-6 / 4e-6},
        ValueCase{"ModelValue", "R1 a 0 rm\n.model rm R(R=7k)", 7000},
        ValueCase{"ModelCoefficients", "R1 a 0 rm\n.model rm R(R=1k TC1=0.01 TNOM=17)", 1100},
        ValueCase{"ValueOverModel", "R1 a 0 2k rm\n.model rm R(R=7k)", 2000},
        ValueCase{"AcIgnored", "R1 a 0 1k ac=5k noisy=0", 1000}),
    [](const auto &info) { return std::string(info.param.name); });

// Reads one element of each further kind in a single netlist and checks the numbers after all
// factors are applied, since the elements carry the finished value and not M beside it.
TEST(Reader, ElementsOfTheWiderSubset) {
    std::vector<std::string> errors;
    const Netlist n = Read("V1 in 0 PWL(0 0 1m 1 2m 0) R=1m TD=0.5m\n"
                           "E1 out 0 in 0 {2*5}\n"
                           "G1 0 i2 out 0 1m\n"
                           "R1 i2 0 1k\n"
                           "D1 out 0 dm 3 M=2\n"
                           "C1 out 0 2u2 M=2\n"
                           "L1 out 0 1m M=4 IC=1m\n"
                           ".model dm D(IS=1e-15 RS=2 CJO=1p TT=1n)",
                           errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    const Element *v = Find(n, "V1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->source.kind, SourceForm::Pwl);
    EXPECT_EQ(v->source.repeat, 1e-3);
    EXPECT_EQ(v->source.delay, 0.5e-3);
    const Element *e = Find(n, "E1"), *g = Find(n, "G1");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(e->kind, ElementKind::Vcvs);
    EXPECT_EQ(e->nodes, (std::vector<std::string>{"out", "0", "in", "0"}));
    EXPECT_EQ(e->value, 10);
    EXPECT_EQ(g->kind, ElementKind::Vccs);
    EXPECT_EQ(g->value, 1e-3);
    // The diode's area factor 3 times M=2. Devices in parallel add up likewise for the capacitor,
    // 2.2u * 2 = 4.4u, while for the inductor they divide, 1m / 4 = 0.25m.
    EXPECT_EQ(Find(n, "D1")->area, 6);
    EXPECT_NEAR(Find(n, "C1")->value, 4.4e-6, 1e-18);
    EXPECT_NEAR(Find(n, "L1")->value, 0.25e-3, 1e-15);
    // The model's parameters the diode does not use are named.
    EXPECT_EQ(n.warnings, (std::vector<std::string>{"t.cir:9: warning: model 'dm': parameter CJO ignored",
                                                    "t.cir:9: warning: model 'dm': parameter TT ignored"}));
}

// S is controlled by a pair of nodes and W by the current of a named source, so S1 has four nodes
// while W1 has two and a control. The model wm serves both the top level and an instance, so it
// keeps its plain name.
TEST(Reader, Switches) {
    std::vector<std::string> errors;
    const Netlist n = Read("V1 in 0 5\n"
                           "Vc ctl 0 PULSE(0 5 0 1u 1u 5u 10u)\n"
                           "S1 in out ctl 0 sm ON\n"
                           "W1 out 0 Vc wm\n"
                           "R1 out 0 1k\n"
                           ".subckt cell a\n"
                           "Vs a b 0\n"
                           "W2 b 0 Vs wm off\n"
                           ".ends\n"
                           "X1 out cell\n"
                           ".model sm SW(VT=2.5 VH=0.5 RON=10m)\n"
                           ".model wm CSW(IT=1m IH=0.2m ROFF=1meg)",
                           errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    const Element *s = Find(n, "S1"), *w = Find(n, "W1"), *inner = Find(n, "X1.W2");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(s->kind, ElementKind::VSwitch);
    EXPECT_EQ(s->nodes, (std::vector<std::string>{"in", "out", "ctl", "0"}));
    EXPECT_EQ(s->model, "sm");
    EXPECT_TRUE(s->on);
    EXPECT_EQ(w->kind, ElementKind::CSwitch);
    EXPECT_EQ(w->nodes, (std::vector<std::string>{"out", "0"}));
    // Source names in control are in lower case, although the element itself is found as Vc.
    EXPECT_EQ(w->control, "vc");
    EXPECT_FALSE(w->on);
    // Inside a subcircuit the controlling source is the instance's own.
    EXPECT_EQ(inner->control, "x1.vs");
    EXPECT_EQ(inner->model, "wm");
    const SwitchModel &sm = n.switchModels.at("sm"), &wm = n.switchModels.at("wm");
    EXPECT_FALSE(sm.current);
    EXPECT_EQ(sm.threshold, 2.5);
    EXPECT_EQ(sm.hysteresis, 0.5);
    EXPECT_EQ(sm.ron, 10e-3);
    EXPECT_EQ(sm.roff, 1e12);  // ngspice's 1/GMIN
    EXPECT_TRUE(wm.current);
    EXPECT_EQ(wm.threshold, 1e-3);
    EXPECT_EQ(wm.hysteresis, 0.2e-3);
    // wm sets no RON, so this is the default, as roff is for sm above.
    EXPECT_EQ(wm.ron, 1);
    EXPECT_EQ(wm.roff, 1e6);
    EXPECT_TRUE(n.warnings.empty()) << n.warnings[0];
}

// Each body must read without an error and give exactly one warning, so what is not named counts
// too: AC 1 beside PORTNUM passes in silence, and VT is taken where VON is ignored. In the last
// case the width is 2u less twice 1u, which is 0, and R2 is there to keep a whole circuit once R1
// is left out.
TEST(Reader, WarningsNameWhatIsIgnored) {
    struct Case {
        std::string body;
        std::string warning;
    } cases[] = {
        {"V1 a 0 DC 1 TRNOISE(1m 1u 0 0)\nR1 a 0 1",
         "t.cir:2: warning: element 'V1': TRNOISE ignored (the source keeps its DC value and transient function)"},
        {"V1 a 0 DC 0 AC 1 portnum 1 z0 50\nR1 a 0 1",
         "t.cir:2: warning: element 'V1': PORTNUM, Z0 ignored (the source keeps its DC value and transient function)"},
        {"V1 a 0 1\nR1 a 0 1\nR2 a b 1\n",
         "t.cir:4: warning: element 'R2': node 'b' has nothing else on it, so no current flows; the element is left out"},
        {".param r = agauss(1k, 100, 3)\nV1 a 0 1\nR1 a 0 {r}",
         "t.cir:2: warning: .param 'r': agauss() gives its nominal value: a run is of one circuit, without variation"},
        {"V1 a 0 1\nD1 a 0 dm\n.model dm D\n.temp 50",
         "t.cir:3: warning: element 'D1': taken at its nominal 27 degrees C, not at 50"},
        {"V1 a 0 1\nR1 a 0 1\n.model q1 NMF", "t.cir:4: warning: model 'q1' of type 'NMF' ignored"},
        {"V1 a 0 1\nS1 a b a 0 sm\nR1 b 0 1\n.model sm SW(VT=1 VON=2)",
         "t.cir:5: warning: model 'sm': parameter VON ignored"},
        {"V1 a 0 1\nR1 a 0 rm L=11u W=2u\nR2 a 0 1\n.model rm R(RSH=1 NARROW=1u)",
         "t.cir:3: warning: element 'R1': its resistance is infinite (its width less twice NARROW is 0); left out as "
         "an open circuit"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> errors;
        const Netlist n = Read(c.body, errors);
        EXPECT_TRUE(errors.empty()) << c.body << ": " << errors[0];
        EXPECT_EQ(n.warnings, std::vector<std::string>{c.warning}) << c.body;
    }
}

// The missing .ends is known only at the end of the text, so it comes second although its line,
// that of the .subckt, is the earlier one. The scope has by then been taken as part of the open
// subcircuit.
TEST(Reader, AnOpenSubcircuitTakesTheRestOfTheFile) {
    std::vector<std::string> errors;
    Read("V1 n 0 1\nR1 n 0 1\n.subckt amp a b\nR1 a b 1\n*@scope S n 0", errors);
    EXPECT_EQ(errors, (std::vector<std::string>{"t.cir:6: '*@scope' inside subcircuit 'amp'",
                                                "t.cir:4: subcircuit 'amp' has no .ends"}));
}

// R3 goes first, as nothing else is on c. That leaves R2 alone on b, so it goes as well, which
// takes more than one pass over the elements. R4 ends just as loosely on d, but the scope measures
// there and counts as a use of the node.
TEST(Reader, LeavingOutCascadesAndKeepsWhatTheScopeWatches) {
    std::vector<std::string> errors;
    const Netlist n = Read("V1 a 0 1\nR1 a 0 1k\nR2 a b 1k\nR3 b c 1k\nR4 a d 1k\n*@scope S d 0", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    std::vector<std::string> names;
    for (const auto &e : n.elements) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"V1", "R1", "R4"}));
    EXPECT_EQ(n.warnings.size(), 2u);
}

// select is 3, so the outer .elseif is taken, and inside it inner = 2 picks the nested .elseif.
// The nested .endif must close only the inner block. R1 stands in four branches, so reading more
// than the one taken would define it twice.
TEST(Reader, ConditionalsPickOneBranch) {
    std::vector<std::string> errors;
    const Netlist n = Read(".param select = 3 inner = 2\nV1 1 0 1\n"
                           ".if (select == 1)\nR1 1 0 1\n.elseif (select == 3)\n"
                           "  .if (inner = 1)\n  R1 1 0 100\n  .elseif (inner = 2)\n  R1 1 0 200\n  .endif\n"
                           ".else\nR1 1 0 2\n.endif\n",
                           errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_NE(Find(n, "R1"), nullptr);
    EXPECT_EQ(Find(n, "R1")->value, 200);
    EXPECT_EQ(n.elements.size(), 2u);
}

// A fault in an included file carries that file's name, and one inside a subcircuit also the path
// of the instance. The error for D1 follows from the refused model fd. It comes last although D1
// stands before X1, so errors are not sorted by their lines.
TEST(Reader, ErrorsInIncludedFilesNameThem) {
    Folder f;
    f.files["models/diodes.lib"] = ".lib fast\n.model fd D(IS=x)\n.endl\n";
    f.files["models/opamp.inc"] = ".subckt amp in out\nE1 out 0 in 0\n.ends\n";
    std::vector<std::string> errors;
    ParseNetlist("t\n.lib models/diodes.lib fast\n.include models/opamp.inc\nV1 a 0 1\nD1 a 0 fd\nX1 a b amp\n"
                 "R1 b 0 1\n",
                 "t.cir", errors, f.Loader());
    EXPECT_EQ(errors, (std::vector<std::string>{"models/diodes.lib:2: model 'fd' IS: bad value 'x'",
                                                "models/opamp.inc:2: element 'X1.E1': value missing",
                                                "t.cir:5: element 'D1': no diode model 'fd'"}));
}

// The second definition is the one reported, and the first is named with its file, since a bare
// line number would be taken for a line of more.inc.
TEST(Reader, DuplicateElementsAcrossFilesNameTheFirstFile) {
    Folder f;
    f.files["more.inc"] = "R1 a 0 2k\n";
    std::vector<std::string> errors;
    ParseNetlist("t\nV1 a 0 1\nR1 a 0 1k\n.include more.inc\n", "t.cir", errors, f.Loader());
    EXPECT_EQ(errors, (std::vector<std::string>{"more.inc:1: element 'R1' defined twice (first on line t.cir:3)"}));
}

}  // namespace
}  // namespace host
