// SPDX-License-Identifier: GPL-3.0-or-later
// Behavioural sources: the derivatives the part's program gives against
// finite differences, the kinks and poles, the POLY and TABLE code, and what
// the reader makes of B, VALUE, POLY and TABLE cards, good and bad.
#include "netlist.hpp"
#include "netlist_behave.hpp"

#include <behave.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace host {
namespace {

namespace bh = world::behave;
using reader::Behaviour;

// The program of a compiled expression, read back as the part reads it.
struct Compiled {
    std::vector<double> cells;
    bh::Program p;
};

Compiled Build(const Behaviour &b) {
    Compiled c;
    std::vector<double> sources(b.currents.size(), 0.0);
    c.cells = reader::ProgramCells(b, bh::kOutputCurrent, sources);
    std::string why;
    EXPECT_TRUE(bh::Read(c.cells.data(), static_cast<int64_t>(c.cells.size()), c.p, &why)) << why;
    return c;
}

bool Eval(const Compiled &c, const std::vector<double> &x, double t, bh::Dual &out) {
    std::vector<bh::Dual> scratch(static_cast<size_t>(c.p.stack));
    return bh::Evaluate(c.p, x.data(), t, scratch.data(), out);
}

Compiled CompileText(const std::string &text) {
    std::string why;
    auto b = reader::Compile(text, why);
    EXPECT_TRUE(b.has_value()) << text << ": " << why;
    return b ? Build(*b) : Compiled{};
}

// Every function and operator, at points away from its kinks: the
// derivative the program carries is the one central differences see.
TEST(BehaviouralDerivatives, MatchFiniteDifferences) {
    const char *kCases[] = {
        "v(a,0)*v(b,0)",
        "exp(v(a,0))/(1+v(b,0)^2)",
        "sqrt(v(a,0)+3) + sqr(v(b,0))",
        "ln(v(a,0)+3)+log(v(b,0)+2)+log10(v(a,0)*v(b,0)+3)",
        "sin(v(a,0))*cos(v(b,0))+tan(0.3*v(a,0))",
        "atan(v(a,0))+arctan(v(b,0))+asin(0.3*v(b,0))+acos(0.2*v(a,0))",
        "sinh(v(a,0))+cosh(v(b,0))+tanh(v(a,0)*v(b,0))",
        "asinh(v(a,0))+acosh(v(b,0)+3)+atanh(0.3*v(a,0))",
        "pow(v(a,0)+3, v(b,0)) + (v(a,0)+2)**1.5",
        "pwr(v(b,0), 2.5) + pwr(v(a,0), 3)",
        "(-v(a,0)-3)^2 + (v(b,0)-2)^3",
        "atan2(v(a,0), v(b,0)+3)",
        "min(v(a,0), v(b,0)) + max(v(a,0), 2*v(b,0), -4)",
        "if(v(a,0)>v(b,0), v(a,0)^2, 3*v(b,0)) + ternary_fcn(v(b,0)<0, v(b,0), 0)",
        "v(a,0) > 0 ? i(v1)*2 : -i(v1)",
        "abs(v(a,0))*uramp(v(b,0)+1) + u(v(a,0))*v(b,0) + step(-v(b,0))",
        "limit(v(a,0)*3, -1, 1) + limit(v(b,0), -2, 2) + u2(v(a,0)+0.5)",
        "sqr(i(v1))*1k + v(a,b)/(1+i(v1))",
        "int(3.7)*v(a,0) + nint(2.5)*v(b,0) + floor(-1.5)*ceil(1.2)*sgn(v(b,0))",
        "v(a,0)*time + (v(a,0)>=v(b,0)) + (v(a,0)==v(a,0)) + !(v(b,0)!=v(b,0)) && (v(a,0)<>0) || 0",
        "v(a,0)*(eq0(v(b,0)) + ne0(v(b,0)) + gt0(v(b,0)) + lt0(v(b,0)) + ge0(v(a,0)) + le0(v(a,0))) + (~(v(a,0)>0) & 1 | 0)",
    };
    const std::vector<std::vector<double>> kPoints = {{0.37, -0.61, 2e-3}, {-0.8, 0.9, -1e-3}};
    for (const char *text : kCases) {
        std::string why;
        auto b = reader::Compile(text, why);
        ASSERT_TRUE(b.has_value()) << text << ": " << why;
        const Compiled c = Build(*b);
        const int n = c.p.controls();
        for (const auto &point : kPoints) {
            // Controls in the program's order: voltages (a,0) (b,0) (a,b), then the current.
            std::vector<double> x;
            for (const auto &[p, q] : b->voltages) {
                auto value = [&](const std::string &node) {
                    return node == "a" ? point[0] : node == "b" ? point[1] : 0.0;
                };
                x.push_back(value(p) - value(q));
            }
            for (size_t k = 0; k < b->currents.size(); ++k) x.push_back(point[2]);
            bh::Dual f;
            ASSERT_TRUE(Eval(c, x, 1e-3, f)) << text;
            for (int j = 0; j < n; ++j) {
                const double h = 1e-6 * std::max(1.0, std::fabs(x[static_cast<size_t>(j)]));
                std::vector<double> up = x, down = x;
                up[static_cast<size_t>(j)] += h;
                down[static_cast<size_t>(j)] -= h;
                bh::Dual fu, fd;
                ASSERT_TRUE(Eval(c, up, 1e-3, fu) && Eval(c, down, 1e-3, fd)) << text;
                const double numeric = (fu.v - fd.v) / (2 * h);
                EXPECT_NEAR(f.d[j], numeric, 1e-6 * std::max(1.0, std::fabs(numeric)))
                    << text << ": control " << j << " at " << point[0] << ", " << point[1];
            }
        }
    }
}

// Kinks get a defined slope; poles and values outside a function's domain
// end the evaluation (the run then ends with the part's failure, never a
// hang); ngspice's power of a negative base.
TEST(BehaviouralDerivatives, KinksPolesAndDomains) {
    struct Case {
        const char *text;
        double x;
        bool finite;
        double value, slope;
    };
    const Case kCases[] = {
        {"sqrt(v(a,0))", 0.0, true, 0.0, 0.5e6},
        {"abs(v(a,0))", 0.0, true, 0.0, 0.0},
        {"uramp(v(a,0))", 0.0, true, 0.0, 0.5},
        {"u(v(a,0))", 0.0, true, 0.5, 0.0},
        {"v(a,0)^0.5", 0.0, true, 0.0, 0.5e6},
        {"v(a,0)^2", -3.0, true, 9.0, -6.0},
        {"v(a,0)^1.5", -4.0, true, 8.0, -3.0},  // |x|^y for a non-integral exponent
        {"v(a,0)^3", -2.0, true, -8.0, 12.0},   // an integral one keeps the sign
        {"pwr(v(a,0), 3)", -2.0, true, -8.0, 12.0},
        {"pwr(v(a,0), 0.5)", -4.0, true, -2.0, 0.25},  // sgn(x) |x|^y
        {"sqrt(v(a,0))", -1.0, false, 0, 0},
        {"ln(v(a,0))", 0.0, false, 0, 0},
        {"log10(v(a,0))", -2.0, false, 0, 0},
        {"1/v(a,0)", 0.0, false, 0, 0},
        {"asin(v(a,0))", 1.0, false, 0, 0},
        {"exp(v(a,0))", 1000.0, false, 0, 0},
    };
    for (const Case &k : kCases) {
        const Compiled c = CompileText(k.text);
        bh::Dual f;
        const bool ok = Eval(c, {k.x}, 0, f);
        ASSERT_EQ(ok, k.finite) << k.text << " at " << k.x;
        if (!ok) continue;
        EXPECT_DOUBLE_EQ(f.v, k.value) << k.text;
        EXPECT_NEAR(f.d[0], k.slope, 1e-9 * std::max(1.0, std::fabs(k.slope))) << k.text;
    }
}

// POLY's coefficients in SPICE's order: constant, linear terms, then the
// products of each degree in lexicographic order of their indices.
TEST(BehaviouralPrograms, PolynomialAndTable) {
    Behaviour poly = reader::Polynomial(2, {1, 2, 3, 4, 5, 6, 7, 8}, false);
    poly.voltages = {{"a", "0"}, {"b", "0"}};
    const Compiled c = Build(poly);
    const double a = 0.7, b = -1.3;
    bh::Dual f;
    ASSERT_TRUE(Eval(c, {a, b}, 0, f));
    EXPECT_NEAR(f.v, 1 + 2 * a + 3 * b + 4 * a * a + 5 * a * b + 6 * b * b + 7 * a * a * a + 8 * a * a * b, 1e-12);
    EXPECT_NEAR(f.d[0], 2 + 8 * a + 5 * b + 21 * a * a + 16 * a * b, 1e-12);
    EXPECT_NEAR(f.d[1], 3 + 5 * a + 12 * b + 8 * a * a, 1e-12);

    std::string why;
    auto t = reader::Compile("v(a,0)*2", why);
    ASSERT_TRUE(t.has_value()) << why;
    reader::ApplyTable(*t, {-2, -1, 0, 0, 1, 0.5, 2, 2});
    const Compiled table = Build(*t);
    struct Point {
        double x, value, slope;
    };
    // Flat beyond the ends, straight between the points, a corner rounded
    // over a tenth of its shorter side (2x = 1: 0.5 + (1.5 - 0.5) 0.1 / 4).
    for (const Point &p : {Point{-5, -1, 0}, Point{-0.5, -0.5, 1}, Point{0.25, 0.25, 1}, Point{0.75, 1.25, 3},
                           Point{3, 2, 0}, Point{0.5, 0.525, 2}, Point{-1, -0.975, 0.5}}) {
        ASSERT_TRUE(Eval(table, {p.x}, 0, f));
        EXPECT_DOUBLE_EQ(f.v, p.value) << p.x;
        EXPECT_DOUBLE_EQ(f.d[0], p.slope) << p.x;
    }
}

// The part reads nothing it has not checked.
TEST(BehaviouralPrograms, ReadRefusesBrokenPrograms) {
    using V = std::vector<double>;
    const V kBad[] = {
        {},
        {2, 0, 0, 0, 1, bh::kConst, 1},                   // another version
        {1, 2, 0, 0, 1, bh::kConst, 1},                   // no such output
        {1, 0, 17, 0, 1, bh::kConst, 1},                  // too many controls
        {1, 0, 0, 0, 1},                                  // no code
        {1, 0, 0, 0, 1, bh::kConst},                      // operand missing
        {1, 0, 0, 0, 1, bh::kVolt, 0},                    // no such voltage
        {1, 0, 1, 0, 1, bh::kVolt, 0, bh::kAdd},          // stack below its floor
        {1, 0, 0, 0, 1, bh::kConst, 1, bh::kConst, 2},    // two values left, deeper than told
        {1, 0, 0, 0, 2, bh::kConst, 1, bh::kConst, 2},    // two values left
        {1, 0, 0, 0, 1, 99},                              // unknown operation
        {1, 0, 0, 0, 1, bh::kConst, NAN},                 // constant not finite
        {1, 0, 0, 0, 1, bh::kTime, bh::kTable, 2, 1, 0, 0, 1},  // points not rising
        {1, 0, 0, 0, 1, bh::kTime, bh::kFunc, 99},        // unknown function
        {1, 0, 0, 1, 1, 70000, bh::kCurr, 0},             // no such source index
    };
    for (const V &cells : kBad) {
        bh::Program p;
        EXPECT_FALSE(bh::Read(cells.data(), static_cast<int64_t>(cells.size()), p)) << cells.size();
    }
}

std::string Around(const std::string &lines) {
    return "title\nV1 in 0 SIN(0 1 1k)\nR1 in 0 1k\n" + lines + "\n*@scope S1 in 0\n.end\n";
}

TEST(BehaviouralReader, ReadsTheForms) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist(Around("B1 a 0 V={V(in)*2 + k*I(V1)}\n"
                                          "B2 b 0 I = V(in,a) * (1 + m*V(b))\n"
                                          "E1 c 0 VALUE={sq(V(a))}\n"
                                          "G1 0 d POLY(2) a 0 in b 0 1m 2m\n"
                                          "F1 0 e POLY(1) V1 0 3\n"
                                          "E2 f 0 TABLE {V(a)} = (0,0) (1,1)\n"
                                          "R2 g 0 R={1k+V(a)}\n"
                                          "RL a b 1k\nRC c 0 1k\nRD d 0 1k\nRE e 0 1k\nRF f 0 1k\nRG g in 1k\n"
                                          ".param k=10 m=0.5\n.func sq(x) {x*x}\n"
                                          "X1 in y half\nRY y 0 1k\n"
                                          ".subckt half p q\nBH q 0 V={V(p)/2 + V(n1)*0}\nRN n1 0 1k\nRN2 n1 q 1k\n.ends"),
                                   "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    auto find = [&](const std::string &key) -> const Element & {
        for (const Element &e : n.elements)
            if (e.key == key) return e;
        ADD_FAILURE() << key;
        return n.elements[0];
    };
    const Element &b1 = find("b1"), &b2 = find("b2"), &e1 = find("e1"), &g1 = find("g1"), &f1 = find("f1"),
                  &e2 = find("e2"), &r2 = find("r2"), &bh = find("x1.bh");
    for (const Element *e : {&b1, &b2, &e1, &g1, &f1, &e2, &r2, &bh}) EXPECT_EQ(e->kind, ElementKind::Behavioural);
    EXPECT_FALSE(b1.behaviour.current);
    EXPECT_EQ(b1.nodes, (std::vector<std::string>{"a", "0", "in", "0"}));
    EXPECT_EQ(b1.behaviour.currents, (std::vector<std::string>{"v1"}));
    EXPECT_EQ(b1.behaviour.text, "((v(in,0)*2)+(10*i(v1)))");
    EXPECT_TRUE(b2.behaviour.current);
    EXPECT_EQ(b2.nodes, (std::vector<std::string>{"b", "0", "in", "a", "b", "0"}));
    EXPECT_EQ(e1.behaviour.text, "(v(a,0)*v(a,0))");
    EXPECT_TRUE(g1.behaviour.current);
    EXPECT_EQ(g1.nodes, (std::vector<std::string>{"0", "d", "a", "0", "in", "b"}));
    EXPECT_EQ(f1.behaviour.currents, (std::vector<std::string>{"v1"}));
    EXPECT_EQ(e2.nodes, (std::vector<std::string>{"f", "0", "a", "0"}));
    EXPECT_TRUE(r2.behaviour.current);
    EXPECT_EQ(r2.nodes, (std::vector<std::string>{"g", "0", "g", "0", "a", "0"}));
    // Inside an instance: the pin is the node it is wired to, the internal node the instance's.
    EXPECT_EQ(bh.nodes, (std::vector<std::string>{"y", "0", "in", "0", "x1.n1", "0"}));
}

// ngspice's own ways of writing them: pwl() with falling points, braces and
// quotes grouping inside an expression, TC1 and TC2 after an unbraced one,
// and a voltage output that nothing else is on, left out as E's would be.
TEST(BehaviouralReader, ReadsNgspiceWays) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist(Around("B1 a 0 V=pwl(V(in), 1, 2, 0, 0) + {V(in)}*'k' tc1=0.01 tc2=0\n"
                                          "RA a 0 1k\n.param k=2\n.temp 37\n"
                                          "B2 dangling 0 V={V(in)}\n"
                                          "E5 e5 0 vol='V(in)*2'\nG5 0 e5 cur={V(e5)*1m}"),
                                   "t.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(n.warnings.size(), 1u);
    EXPECT_NE(n.warnings[0].find("element 'B2': node 'dangling' has nothing else on it"), std::string::npos) << n.warnings[0];
    const Element *b1 = nullptr;
    for (const Element &e : n.elements)
        if (e.key == "b1") b1 = &e;
        else EXPECT_NE(e.key, "b2");
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(n.elements.back().behaviour.text, "(v(e5,0)*0.001)");
    EXPECT_TRUE(n.elements.back().behaviour.current);
    EXPECT_EQ(b1->behaviour.text, "(pwl(v(in,0),0,0,1,2)+(v(in,0)*2))");
    Behaviour b;
    b.code = b1->behaviour.code;
    b.stack = b1->behaviour.stack;
    b.voltages = {{"in", "0"}};
    const Compiled c = Build(b);
    bh::Dual f;
    // pwl goes on as its end segment beyond it; 10 degrees above TNOM: x 1.1.
    ASSERT_TRUE(Eval(c, {3}, 0, f));
    EXPECT_NEAR(f.v, (6 + 6) * 1.1, 1e-12);
    EXPECT_NEAR(f.d[0], (2 + 2) * 1.1, 1e-12);
}

TEST(BehaviouralReader, RefusesBadCardsWithTheirLine) {
    struct Case {
        std::string line, message;
    };
    std::string deep = "V(in)";
    for (int k = 0; k < 300; ++k) deep = "(" + deep + ")";
    std::string many = "0";
    for (int k = 0; k < 17; ++k) many += "+V(in,n" + std::to_string(k) + ")";
    std::string nodes;
    for (int k = 0; k < 17; ++k) nodes += "\nRN" + std::to_string(k) + " n" + std::to_string(k) + " 0 1k";
    const Case kCases[] = {
        {"B1 a 0 V={V(nosuch)}", "t.cir:4: element 'B1': node 'nosuch' has only one connection"},
        {"B1 a 0 I={I(R1)}", "t.cir:4: element 'B1': I(r1): 'r1' is not a voltage source of the netlist"},
        {"B1 a 0 I={I(V9)}", "t.cir:4: element 'B1': I(v9): 'v9' is not a voltage source of the netlist"},
        {"B1 a 0 V={sin(V(in),1)}", "t.cir:4: element 'B1': {sin(V(in),1)}: function 'sin' takes 1 argument"},
        {"B1 a 0 V={pow(V(in))}", "function 'pow' takes 2 arguments"},
        {"B1 a 0 V={foo(V(in))}", "unknown function 'foo'"},
        {"B1 a 0 V={V(in)*k}", "unknown parameter 'k'"},
        {"B1 a 0 V={V(in}", "V(): ',' or ')' expected"},
        {"B1 a 0 V={I(V1,V1)}", "I() takes one voltage source"},
        {"B1 a 0 V={1} I={2}", "t.cir:4: element 'B1': B takes one of V= and I=, not both"},
        {"B1 a 0", "t.cir:4: element 'B1': B needs V={expr} or I={expr}"},
        {"B1 a 0 Q={1}", "unexpected 'Q'"},
        {"B1 a 0 V={" + deep + "}", "expression nested too deeply"},
        {"B1 a 0 V={" + many + "}" + nodes, "names 17 controlling voltages and currents (at most 16)"},
        {"E1 a 0 POLY(2) in 0 1", "POLY(2) needs 4 controlling nodes"},
        {"E1 a 0 POLY(0) in 0 1", "the dimension must be a whole number from 1 to 16"},
        {"F1 a 0 POLY(1) V1", "POLY needs its coefficients"},
        {"E1 a 0 TABLE {V(in)} = (1,2) (0,3)", "TABLE: the x values must rise"},
        {"E1 a 0 TABLE {V(in)} = (1,2) (3)", "TABLE needs pairs"},
        {"E1 a 0 VALUE={}", "empty expression"},
        {"R2 a 0 R={1k+V(in)} W=1", "unexpected 'W'"},
        {"B1 a 0 V={pwl(V(in), 0, 1, 1)}", "function 'pwl' takes x and pairs of points"},
        {"B1 a 0 V={pwl(V(in), 0, 1, V(in), 2)}", "function 'pwl': its points must be numbers"},
        {"B1 a 0 V={pwl(V(in), 0, 1, 1, 2, 0.5, 3)}", "function 'pwl': its x values must rise or fall"},
    };
    for (const Case &c : kCases) {
        std::vector<std::string> errors;
        const auto start = std::chrono::steady_clock::now();
        ParseNetlist(Around(c.line + "\nRA a 0 1k"), "t.cir", errors);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.line;
        ASSERT_FALSE(errors.empty()) << c.line;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.line << "\n" << errors[0];
        EXPECT_EQ(errors[0].rfind("t.cir:4:", 0), 0u) << errors[0];
    }
}

}  // namespace
}  // namespace host
