// SPDX-License-Identifier: GPL-3.0-or-later
// The MOSFET through the module API: drain and bulk currents against
// ngspice's .op in every region of both polarities, the rows' derivatives
// against finite differences of the part's own current, and the numbers
// the part refuses.
#include "bench_circuit.hpp"

#include <dynarr.hpp>
#include <world.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace refnum {
namespace {

// The part's array (world.h): L W AD AS PD PS M, then the model's numbers,
// NaN where not given.
std::vector<double> Numbers(const std::map<std::string, double> &given) {
    // The position in this table is the position in the part's array, so the order matters: L
    // lands at 0, M at 6, LEVEL at 7, VTO at 8. The names must fill the array exactly: the search
    // below compares each entry as a string, and a null left at the end could not be compared.
    static const char *kNames[WORLD_MOS_PARAMS] = {
        "L",    "W",    "AD",   "AS",    "PD",   "PS",  "M",   "LEVEL", "VTO",  "KP",   "GAMMA",
        "PHI",  "LAMBDA", "IS", "JS",    "PB",   "CJ",  "MJ",  "CJSW",  "MJSW", "FC",   "CBD",
        "CBS",  "CGSO", "CGDO", "CGBO",  "TOX",  "NSUB", "NSS", "TPG",  "LD",   "UO",   "NFS",
        "DELTA", "UCRIT", "UEXP", "VMAX", "NEFF", "XJ",  "ETA", "THETA", "KAPPA"};
    // NaN marks a number as not given, which is different from 0: the part falls back on its own
    // default or works the value out, while a given 0 is taken as it stands and may be refused, as
    // ZeroL and ZeroPhi show.
    std::vector<double> v(WORLD_MOS_PARAMS, std::numeric_limits<double>::quiet_NaN());
    for (const auto &[name, value] : given) {
        bool found = false;
        for (int k = 0; k < WORLD_MOS_PARAMS; ++k)
            if (name == kNames[k]) {
                v[static_cast<size_t>(k)] = value;
                found = true;
            }
        // A misspelt name would otherwise leave its number at NaN and the test would quietly run a
        // different transistor. The failure is recorded but does not stop the function, so the
        // caller still gets a full array.
        if (!found) ADD_FAILURE() << "no number " << name;
    }
    return v;
}

// std::to_string writes six decimals, so 0.3 becomes "0.300000" and anything below half a
// microvolt becomes zero. That is exact for the bias voltages in the table, but not fit for
// numbers the size of KP or TOX, which go through the array instead. The characters are plain
// ASCII, so widening them one by one is enough.
std::u16string Text(double v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// KP W / L is 110e-6 * 5 = 5.5e-4 A/V^2, the factor behind the level 1 currents expected below.
const std::map<std::string, double> kNmos = {{"L", 2e-6},    {"W", 10e-6},   {"VTO", 0.7},   {"KP", 110e-6},
                                             {"GAMMA", 0.4}, {"PHI", 0.65}, {"LAMBDA", 0.04}};
// The PMOS has a negative VTO, while KP, GAMMA, PHI and LAMBDA stay positive; its bias cases turn
// the signs of the voltages instead.
const std::map<std::string, double> kPmos = {{"L", 2e-6},    {"W", 10e-6},  {"VTO", -0.8},  {"KP", 40e-6},
                                             {"GAMMA", 0.5}, {"PHI", 0.7}, {"LAMBDA", 0.05}};
// VTO, KP, GAMMA and PHI worked out from the oxide, the doping and the mobility.
const std::map<std::string, double> kFromDoping = {
    {"L", 2e-6}, {"W", 10e-6}, {"TOX", 20e-9}, {"NSUB", 1e16}, {"UO", 500}, {"LAMBDA", 0.02}};

// Level 3 with every effect: velocity saturation, mobility modulation,
// static feedback, the short and narrow channel, weak inversion.
const std::map<std::string, double> kLevel3 = {
    {"L", 2e-6},    {"W", 10e-6},  {"LEVEL", 3},   {"VTO", 0.7},   {"KP", 110e-6}, {"GAMMA", 0.4},
    {"PHI", 0.65},  {"TOX", 20e-9}, {"NSUB", 1e16}, {"UO", 500},    {"VMAX", 1.5e5}, {"THETA", 0.1},
    {"ETA", 0.05},  {"KAPPA", 0.3}, {"XJ", 0.2e-6}, {"NFS", 1e11},  {"DELTA", 0.5},  {"LD", 0.1e-6}};
// Without VMAX and NFS: channel-length modulation by KAPPA alone, and a
// sharp cut-off.
const std::map<std::string, double> kLevel3Plain = {
    {"L", 2e-6},   {"W", 10e-6},   {"LEVEL", 3},    {"VTO", 0.8},   {"KP", 80e-6}, {"GAMMA", 0.5}, {"PHI", 0.7},
    {"TOX", 25e-9}, {"NSUB", 2e16}, {"THETA", 0.05}, {"ETA", 0.02}, {"KAPPA", 0.5}, {"XJ", 0.3e-6}};
// LD, XJ, DELTA and KAPPA are not given here, so the part's own values for them are in play as
// well.
const std::map<std::string, double> kLevel3Pmos = {
    {"L", 2e-6},   {"W", 10e-6},  {"LEVEL", 3},  {"VTO", -0.8},   {"KP", 40e-6},  {"GAMMA", 0.5},
    {"PHI", 0.7},  {"TOX", 20e-9}, {"NSUB", 1e16}, {"VMAX", 1e5}, {"THETA", 0.08}, {"ETA", 0.03}, {"NFS", 5e10}};
// The same numbers as kL2d but for LEVEL. KP comes from UO times the oxide capacitance: 500
// cm^2/Vs is 0.05 m^2/Vs, and 20 nm of oxide has about 1.73e-3 F/m^2, which gives about 86e-6
// A/V^2.
const std::map<std::string, double> kLevel3FromDoping = {
    {"L", 2e-6}, {"W", 10e-6}, {"LEVEL", 3}, {"TOX", 20e-9}, {"NSUB", 1e16}, {"UO", 500}};

// Level 2 with mobility reduction (UCRIT, UEXP), velocity saturation
// (VMAX, NEFF), the short and narrow channel and weak inversion; without
// VMAX and NFS; with LAMBDA given; a PMOS; from the doping alone.
const std::map<std::string, double> kL2a = {
    {"L", 2e-6},     {"W", 10e-6},   {"LEVEL", 2},    {"VTO", 0.7},  {"KP", 110e-6}, {"GAMMA", 0.4},
    {"PHI", 0.65},   {"TOX", 20e-9}, {"NSUB", 1e16},  {"UO", 500},   {"UCRIT", 1e4}, {"UEXP", 0.1},
    {"VMAX", 5e4},   {"NEFF", 2},    {"XJ", 0.2e-6},  {"NFS", 1e11}, {"DELTA", 0.5}, {"LD", 0.1e-6}};
// Neither LAMBDA nor VMAX is given, so the channel-length modulation has to be worked out from the
// doping.
const std::map<std::string, double> kL2b = {{"L", 2e-6},    {"W", 10e-6},   {"LEVEL", 2},    {"VTO", 0.8},
                                            {"KP", 80e-6},  {"GAMMA", 0.5}, {"PHI", 0.7},    {"TOX", 25e-9},
                                            {"NSUB", 2e16}, {"UCRIT", 2e4}, {"UEXP", 0.2},   {"XJ", 0.3e-6}};
// Threshold, KP, GAMMA, PHI, oxide and doping are those of kL2b; LAMBDA replaces the modulation
// derived from the doping.
const std::map<std::string, double> kL2l = {{"L", 2e-6},   {"W", 10e-6},   {"LEVEL", 2},   {"VTO", 0.8},
                                            {"KP", 80e-6}, {"GAMMA", 0.5}, {"PHI", 0.7},   {"TOX", 25e-9},
                                            {"NSUB", 2e16}, {"LAMBDA", 0.03}};
const std::map<std::string, double> kL2p = {{"L", 2e-6},    {"W", 10e-6},   {"LEVEL", 2},   {"VTO", -0.8},
                                            {"KP", 40e-6},  {"GAMMA", 0.5}, {"PHI", 0.7},   {"TOX", 20e-9},
                                            {"NSUB", 1e16}, {"VMAX", 5e4},  {"UEXP", 0.15}, {"NFS", 5e10}};
// Without VTO, KP, GAMMA and PHI, an error in any of the derived values shows up in the drain
// current.
const std::map<std::string, double> kL2d = {
    {"L", 2e-6}, {"W", 10e-6}, {"LEVEL", 2}, {"TOX", 20e-9}, {"NSUB", 1e16}, {"UO", 500}};

// One bias point. The table fills it by position, so the order of the fields is part of every
// entry.
struct BiasCase {
    const char *name;
    bool pmos;
    std::map<std::string, double> model;
    double vd, vg, vb;  // the source grounded
    // SPICE counts a source's current as positive when it flows into the plus terminal and through
    // the source. A conducting NMOS therefore has a negative id, a PMOS a positive one, and a
    // reversed device the opposite of its normal sign.
    double id, ib;      // ngspice's .op: the currents of VD and VB
};

// VD, VG and VB from nodes 1, 2 and 3 to the ground, the source grounded.
struct Biased {
    // The circuit is a member, so a test can go on stepping it and reading its block after the
    // constructor has wired it up. vd, vb and m are the component numbers to ask it about.
    BenchCircuit c;
    int vd = 0, vb = 0, m = 0;
    explicit Biased(const BiasCase &p) {
        c.dt = 1e-3;
        // From the operating point: from zero, the trapezoidal rule would
        // ring a gate charge's current across VD or VB for ever.
        c.params[WORLD_PARAM_OPERATING_POINT] = 1;
        vd = c.Add(WORLD_ID_VSOURCE, {{2, Text(p.vd)}}, 1, 0);
        c.Add(WORLD_ID_VSOURCE, {{2, Text(p.vg)}}, 2, 0);
        vb = c.Add(WORLD_ID_VSOURCE, {{2, Text(p.vb)}}, 3, 0);
        // The nodes are given in the order drain, gate, source, bulk: 1, 2, 0, 3. Cell 0 holds the
        // polarity and cell 2 the length of the array handed over by Points, which must agree or
        // the part refuses to build (see WrongCount and ShortArray).
        m = c.Add(WORLD_ID_MOSFET, {{0, p.pmos ? u"PMOS" : u"NMOS"}, {2, u"42"}}, 1, 2, 0, 3);
        c.Points(m, Numbers(p.model));
        c.Probe(1, 0);
    }
};

// Both tests written on this fixture run for each entry of the table, so a new bias point gets its
// currents and its derivatives checked together.
class Bias : public ::testing::TestWithParam<BiasCase> {};

// Newton from zero, fetlim, limvds and pnjlim guiding it, reaches ngspice's
// operating point within a screen step.
TEST_P(Bias, CurrentsMatchNgspice) {
    const BiasCase &p = GetParam();
    Biased b(p);
    ASSERT_TRUE(b.c.Build()) << b.c.why;
    // The circuit is at rest from the first point, so the further steps must not move the
    // currents; a solution that does not hold would be caught here.
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(b.c.Step()) << b.c.why;
    // The probe's 1e15 ohm across VD adds its femtoamperes.
    EXPECT_NEAR(b.c.Current(b.vd), p.id, 1e-5 * std::fabs(p.id) + 1e-14);
    // The absolute term is ten times smaller than for VD because the probe is not across VB. It
    // decides the cut-off cases: 1e-5 of 2.01e-12 A is only 2e-17 A.
    EXPECT_NEAR(b.c.Current(b.vb), p.ib, 1e-5 * std::fabs(p.ib) + 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, Bias,
    ::testing::Values(BiasCase{"NmosCutoff", false, kNmos, 2, 0.3, 0, -2.010000000e-12, 2.01e-12},
                      BiasCase{"NmosLinear", false, kNmos, 0.2, 3, 0, -2.439360002e-04, 2.1e-13},
                      BiasCase{"NmosSaturated", false, kNmos, 3, 2, 0, -5.205200030e-04, 3.01e-12},
                      BiasCase{"NmosBodyBias", false, kNmos, 3, 2, -2, -2.905969307e-04, 7.02e-12},
                      BiasCase{"NmosForwardBulk", false, kNmos, 3, 2, 0.3, -5.818220581e-04, -1.087165375e-09},
                      BiasCase{"NmosReversed", false, kNmos, -0.5, 2, -1, 4.0491243602e-04, 1.52e-12},
                      BiasCase{"PmosCutoff", true, kPmos, -2, -0.3, 0, 2.01e-12, -2.01e-12},
                      BiasCase{"PmosLinear", true, kPmos, -0.2, -3, 0, 8.4840000210e-05, -2.1e-13},
                      BiasCase{"PmosSaturated", true, kPmos, -3, -2, 0, 1.6560000301e-04, -3.01e-12},
                      BiasCase{"PmosBodyBias", true, kPmos, -3, -2, 2, 7.3002519127e-05, -7.02e-12},
                      BiasCase{"PmosReversed", true, kPmos, 0.5, -2, 1, -1.353622637e-04, -1.52e-12},
                      BiasCase{"FromDoping", false, kFromDoping, 3, 2, -1, -7.210232812e-04, 5.02e-12},
                      BiasCase{"Level2Weak", false, kL2a, 2, 0.5, 0, -1.231561702e-09, 2.0100000000e-12},
                      BiasCase{"Level2Linear", false, kL2a, 0.2, 3, 0, -1.879075826e-04, 2.1000000000e-13},
                      BiasCase{"Level2Saturated", false, kL2a, 3, 2, 0, -4.033594650e-04, 3.0100000000e-12},
                      BiasCase{"Level2BodyBias", false, kL2a, 3, 2, -2, -2.984002991e-04, 7.0200000000e-12},
                      BiasCase{"Level2Reversed", false, kL2a, -0.5, 2, -1, 3.1983769062e-04, 1.5200000000e-12},
                      BiasCase{"Level2ForwardBulk", false, kL2a, 3, 2, 0.3, -4.377320155e-04, -1.087165375e-09},
                      BiasCase{"Level2PlainSaturated", false, kL2b, 3, 2, -1, -1.582629978e-04, 5.0200000000e-12},
                      BiasCase{"Level2PlainLinear", false, kL2b, 0.3, 3, 0, -1.599983461e-04, 3.1000000000e-13},
                      BiasCase{"Level2PlainCutoff", false, kL2b, 2, 0.5, 0, -2.010000003e-12, 2.0100000000e-12},
                      BiasCase{"Level2Lambda", false, kL2l, 3, 2, 0, -2.528267809e-04, 3.0100000000e-12},
                      BiasCase{"Level2PmosSaturated", true, kL2p, -3, -2, 0, 9.2373454654e-05, -3.010000000e-12},
                      BiasCase{"Level2PmosLinear", true, kL2p, -0.2, -3, 1, 4.3894311197e-05, -2.220000000e-12},
                      BiasCase{"Level2FromDoping", false, kL2d, 3, 2, -1, -7.769797540e-04, 5.0200000000e-12},
                      BiasCase{"Level3Weak", false, kLevel3, 2, 0.5, 0, -9.608555701e-10, 2.0099999709e-12},
                      BiasCase{"Level3Linear", false, kLevel3, 0.2, 3, 0, -2.133995721e-04, 2.0997092474e-13},
                      BiasCase{"Level3Saturated", false, kLevel3, 3, 2, 0, -3.812727231e-04, 3.0099999914e-12},
                      BiasCase{"Level3BodyBias", false, kLevel3, 3, 2, -2, -2.688577081e-04, 7.0199999691e-12},
                      BiasCase{"Level3Reversed", false, kLevel3, -0.5, 2, -1, 3.5429857538e-04, 1.5199979066e-12},
                      BiasCase{"Level3ForwardBulk", false, kLevel3, 3, 2, 0.3, -3.990870330e-04, -1.087165375e-09},
                      BiasCase{"Level3PlainSaturated", false, kLevel3Plain, 3, 2, -1, -2.220041715e-04,
                               5.0199997638e-12},
                      BiasCase{"Level3PlainLinear", false, kLevel3Plain, 0.3, 3, 0, -2.229584136e-04,
                               3.0999138511e-13},
                      BiasCase{"Level3PlainCutoff", false, kLevel3Plain, 2, 0.5, 0, -2.009999971e-12,
                               2.0099999709e-12},
                      BiasCase{"Level3PmosSaturated", true, kLevel3Pmos, -3, -2, 0, 9.7593797334e-05,
                               -3.009999991e-12},
                      BiasCase{"Level3PmosLinear", true, kLevel3Pmos, -0.2, -3, 1, 6.1024038918e-05, -2.219999633e-12},
                      BiasCase{"Level3FromDoping", false, kLevel3FromDoping, 3, 2, -1, -7.104022010e-04,
                               5.0199997638e-12}),
    [](const auto &info) { return std::string(info.param.name); });

// One branch's row at the block's iterate: i = a v + g v_ctrl - d (r = -1).
struct Row {
    // The defaults describe a branch that carries nothing; a ctrl of -1 means that no other
    // voltage controls it, and g is then not used.
    double a = 0, g = 0, d = 0;
    int ctrl = -1;
};

// Calls the part directly, past the solver, with the voltages now in the block's Vm. A caller can
// therefore change an entry of Vm and see what the part makes of it.
Row Linearise(BenchCircuit &c, int branch) {
    TBlockPar &blk = c.Block();
    const int k = (*blk.PR)[branch].Indice;
    TI row = world::NewArray<double>(WORLD_TY_CHARGE_WIDTH);
    TA rows = world::NewArray<TI>(1);
    rows[0] = row;
    for (int n = 0; n < WORLD_TY_CHARGE_WIDTH; ++n) row[n] = 0;
    // Set before the call because 0 would read as a real index into Vm. A part that leaves this
    // cell alone thus reports no control.
    row[WORLD_TY_VCTRL] = -1;
    double iq = 0;
    int16_t ok = 0;
    char16_t ano[64] = {};
    const uint8_t done = SharedPart(WORLD_ID_MOSFET).calCompo(WORLD_OP_LINEARISE, blk.Pa, blk.PR, 9, nullptr, branch,
                                                               &blk.Am, &blk.Vj, &iq, &blk.Vm, k, &blk.Par,
                                                               &blk.Par2, blk.Dxt, 0, blk.T, 0, ano, 64, &rows, &ok,
                                                               nullptr, blk.iB);
    Row r;
    // The row stands for a v + g v_ctrl + r i = d, so only r = -1 allows it to be read as i = a v
    // + g v_ctrl - d. The failure does not return early, so both arrays are still freed below.
    if (done == 0 || row[WORLD_TY_R] != -1) ADD_FAILURE() << "branch " << branch << " not linearised";
    r.a = row[WORLD_TY_A];
    r.d = row[WORLD_TY_D];
    r.g = row[WORLD_TY_G];
    r.ctrl = static_cast<int>(row[WORLD_TY_VCTRL]);
    // The outer array and the row were allocated separately and are released separately.
    world::FreeArray(rows);
    world::FreeArray(row);
    return r;
}

// The channel's current D to S as its two rows say at the iterate, which
// is the model's current there.
double ChannelCurrent(BenchCircuit &c, int first) {
    // Each row is a tangent, and a tangent taken at the iterate equals the current there: d
    // removes the part of a v and g v_ctrl that is not current. The channel's current is split
    // over two rows, the first controlled by the gate and the second by the bulk, so both are
    // summed.
    double total = 0;
    for (int n = 0; n < 2; ++n) {
        const Row r = Linearise(c, first + n);
        const double v = c.Block().Vm[(*c.Block().PR)[first + n].Indice];
        // The test on ctrl keeps -1 from being used as an index.
        total += r.a * v + (r.ctrl >= 0 ? r.g * c.Block().Vm[r.ctrl] : 0.0) - r.d;
    }
    return total;
}

// At points of every region, each partial derivative the rows give (the
// channel's a by vds and g by vgs, the body branch's g by vbs) agrees with
// central differences of the current itself.
TEST_P(Bias, DerivativesMatchFiniteDifferences) {
    const BiasCase &p = GetParam();
    Biased b(p);
    ASSERT_TRUE(b.c.Build()) << b.c.why;
    // One step leaves a solved operating point in Vm, around which the differences are taken.
    ASSERT_TRUE(b.c.Step()) << b.c.why;
    const int first = b.c.Branch(b.m);
    // vm refers to the block's own voltages, so writing to it moves the iterate that Linearise
    // hands to the part.
    TI vm = b.c.Block().Vm;
    PTRc pr = *b.c.Block().PR;
    // The part's branches lie in a fixed order from the first: the channel at 0, the body row at
    // 1, the gate's voltage at 2 and the bulk's at 4. These offsets must follow the part if its
    // layout changes.
    const int kd = pr[first].Indice, kg = pr[first + 2].Indice, kb = pr[first + 4].Indice;
    // Both rows are read before any voltage is moved, so the analytic values belong to the
    // unshifted point.
    const Row channel = Linearise(b.c, first), body = Linearise(b.c, first + 1);
    // In cut-off the derivative can be exactly 0, and the row must then name no control at all.
    EXPECT_EQ(channel.ctrl, channel.g != 0 ? kg : -1);
    EXPECT_EQ(body.ctrl, body.g != 0 ? kb : -1);
    struct Partial {
        int k;
        double analytic;
        const char *what;
    } partials[] = {{kd, channel.a, "vds"}, {kg, channel.g, "vgs"}, {kb, body.g, "vbs"}};
    for (const Partial &d : partials) {
        // One rounding of a 5e-4 A current is about 1e-19 A; over the 2e-6 V between the two
        // points that is under 1e-13 S, below the 1e-12 allowed.
        const double v0 = vm[d.k], h = 1e-6;
        vm[d.k] = v0 + h;
        const double up = ChannelCurrent(b.c, first);
        vm[d.k] = v0 - h;
        const double down = ChannelCurrent(b.c, first);
        // Put back before the next partial, which must start from the same point.
        vm[d.k] = v0;
        const double numeric = (up - down) / (2 * h);
        EXPECT_NEAR(d.analytic, numeric, 1e-5 * std::fabs(numeric) + 1e-12) << d.what;
    }
}

// A 5 V step into an NMOS inverter's gate with a 1 kohm pull-up and 10 pF
// on the drain: the fall and the level it reaches, against ngspice at
// 1 ns steps, for a transistor of each level.
struct SwitchCase {
    const char *name;
    std::map<std::string, double> model;
    // Pairs of time and voltage, in rising order of time, because one circuit is run forward
    // through them.
    std::vector<std::pair<double, double>> expected;  // ngspice's drain voltage
};

class MosfetTransient : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(MosfetTransient, SwitchingMatchesNgspice) {
    BenchCircuit c;
    c.dt = 0.2e-6;
    c.maxSub = 4096;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    // The resistor hangs between the 5 V supply and the drain, so the drain voltage is read below
    // as 5 minus the voltage across it.
    const int rd = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    // The gate rises from 0.1 to 0.11 us, stays at 5 V for 0.5 us and falls from 0.61 to 0.62 us.
    // The point at 0.6 us is thus the settled low level and the one at 0.625 us is already on the
    // way up.
    c.Add(WORLD_ID_VSOURCE, {{0, u"PULSE"}, {2, u"0"}, {3, u"5"}, {4, u"0.1u"}, {5, u"10n"}, {6, u"10n"}, {7, u"0.5u"}},
          3, 0);
    c.Add(WORLD_ID_CAPACITOR, {{0, u"10p"}}, 2, 0);
    std::map<std::string, double> model = GetParam().model;
    // insert leaves a key that is already there untouched, so a model's own TOX wins; the level 1
    // model has none and takes this one.
    model.insert({{"TOX", 20e-9}, {"CGSO", 0.3e-9}, {"CGDO", 0.3e-9}, {"CJ", 0.3e-3}, {"AD", 20e-12}, {"AS", 20e-12}});
    const int m = c.Add(WORLD_ID_MOSFET, {{0, u"NMOS"}, {2, u"42"}}, 2, 3, 0, 0);
    c.Points(m, Numbers(model));
    c.Probe(2, 0);
    // No operating point is asked for, so the drain starts uncharged. At 0.1 us, ten time
    // constants of 1 kohm and 10 pF, it is still 5 * exp(-10) = 0.23 mV short of 5 V, which is the
    // first value expected.
    ASSERT_TRUE(c.Build()) << c.why;
    for (const auto &[t, v] : GetParam().expected) {
        ASSERT_TRUE(c.RunTo(t)) << c.why;
        // 1 px of a 1 V/div screen is 62 mV.
        EXPECT_NEAR(5.0 - c.Voltage(rd), v, 0.03) << "at " << t;
    }
}

// Works on a copy, so the shared models keep their numbers for the bias table; erasing a name that
// is absent does nothing. Without LD the channel is the full 2 um instead of 2 - 2 * 0.1 = 1.8 um.
std::map<std::string, double> Without(std::map<std::string, double> m) {
    for (const char *unused : {"NFS", "DELTA", "LD", "UO"}) m.erase(unused);
    return m;
}

// The level 1 plateau can be checked by hand. At 1.6456 V the resistor carries 3.354 mA, and the
// transistor 5.5e-4 * (4.3 - 0.8228) * 1.6456 * (1 + 0.04 * 1.6456), the same.
INSTANTIATE_TEST_SUITE_P(
    Levels, MosfetTransient,
    ::testing::Values(SwitchCase{"Level1",
                                 kNmos,
                                 {{0.1e-6, 4.9997718},
                                  {0.125e-6, 1.6887672},
                                  {0.15e-6, 1.6456903},
                                  {0.2e-6, 1.6456366},
                                  {0.6e-6, 1.6456366},
                                  {0.625e-6, 3.8946993},
                                  {0.65e-6, 4.9091584},
                                  {0.7e-6, 4.9993864},
                                  {1.0e-6, 5.0}}},
                      SwitchCase{"Level2",
                                 Without(kL2a),
                                 {{0.1e-6, 4.9997718},
                                  {0.125e-6, 2.9419222},
                                  {0.15e-6, 2.6690049},
                                  {0.2e-6, 2.6537715},
                                  {0.6e-6, 2.6537292},
                                  {0.625e-6, 4.2444874},
                                  {0.65e-6, 4.9379070},
                                  {0.7e-6, 4.9995806},
                                  {1.0e-6, 5.0}}},
                      SwitchCase{"Level3",
                                 Without(kLevel3),
                                 {{0.1e-6, 4.9997718},
                                  {0.125e-6, 3.1456405},
                                  {0.15e-6, 2.8648360},
                                  {0.2e-6, 2.8455967},
                                  {0.6e-6, 2.8455210},
                                  {0.625e-6, 4.3013017},
                                  {0.65e-6, 4.9425764},
                                  {0.7e-6, 4.9996121},
                                  {1.0e-6, 5.0}}}),
    [](const auto &info) { return std::string(info.param.name); });

// What the part refuses in InitParCompo.
struct RefusedModel {
    const char *name;
    std::u16string type;
    std::u16string count;
    std::map<std::string, double> model;
    // Shortens the array while cell 2 still announces the full count. It must not exceed the
    // array's length, as the subtraction in Builds is unsigned.
    int drop = 0;  // numbers left out of the array
};

class MosfetRefuses : public ::testing::TestWithParam<RefusedModel> {};

// Stops after Build and takes no step, so a model that is turned away later, during the run, would
// not count as refused here.
bool Builds(const RefusedModel &p) {
    BenchCircuit c;
    c.Add(WORLD_ID_VSOURCE, {{2, u"5"}}, 1, 0);
    c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 2);
    const int m = c.Add(WORLD_ID_MOSFET, {{0, p.type}, {2, p.count}}, 2, 1, 0, 0);
    std::vector<double> numbers = Numbers(p.model);
    numbers.resize(numbers.size() - static_cast<size_t>(p.drop));
    c.Points(m, numbers);
    c.Probe(2, 0);
    return c.Build();
}

TEST_P(MosfetRefuses, InitParCompoFails) {
    // The control: the same circuit with no model number given at all must build. Without it, a
    // mistake in the circuit would make each refusal below pass for the wrong reason.
    EXPECT_TRUE(Builds({"Good", u"NMOS", u"42", {}})) << "the circuit itself builds";
    EXPECT_FALSE(Builds(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Models, MosfetRefuses,
    ::testing::Values(RefusedModel{"NoPolarity", u"NPN", u"42", {}}, RefusedModel{"WrongCount", u"NMOS", u"41", {}},
                      RefusedModel{"ShortArray", u"NMOS", u"42", {}, 1},
                      RefusedModel{"NegativeW", u"NMOS", u"42", {{"W", -1e-6}}},
                      RefusedModel{"ZeroL", u"NMOS", u"42", {{"L", 0}}},
                      RefusedModel{"LdEatsTheChannel", u"NMOS", u"42", {{"L", 1e-6}, {"LD", 0.5e-6}}},
                      RefusedModel{"NegativeKp", u"NMOS", u"42", {{"KP", -1e-5}}},
                      RefusedModel{"NegativeTox", u"NMOS", u"42", {{"TOX", -1e-8}}},
                      RefusedModel{"ZeroPhi", u"NMOS", u"42", {{"PHI", 0}}},
                      RefusedModel{"MjOne", u"NMOS", u"42", {{"MJ", 1}}},
                      RefusedModel{"DopingBelowIntrinsic", u"NMOS", u"42", {{"TOX", 1e-8}, {"NSUB", 1e9}}},
                      RefusedModel{"LevelFour", u"NMOS", u"42", {{"LEVEL", 4}}},
                      RefusedModel{"HugeLevel", u"NMOS", u"42", {{"LEVEL", 1e30}}},
                      RefusedModel{"Infinite", u"NMOS", u"42", {{"VTO", INFINITY}}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace refnum
