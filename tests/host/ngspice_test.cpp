// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: kantelor-host runs each example on the instrument, with the
// mathematics and component modules, and the trace on the scope screen is
// compared with ngspice's transient of the same netlist, mapped to rows as
// the window maps values: row = round-half-even((160 - Ipos1) - 16 v / Dy1),
// limited to 0..160, one point every Dt/16 seconds.
#include "netlist.hpp"
#include "ngspice_run.hpp"
#include "process.hpp"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

using testing_support::NgspiceSamples;
using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const double kTimeBase[27] = {0,       5,       2,       1,        0.5,      0.2,      0.1,      0.05,     0.02,
                              0.01,    0.005,   0.002,   0.001,    0.0005,   0.0002,   0.0001,   0.00005,  0.00002,
                              0.00001, 0.000005, 0.000002, 0.000001, 0.0000005, 0.0000002, 0.0000001, 0.00000005,
                              0.00000002};
const double kVoltsPerDiv[15] = {50, 20, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001};

// What the window does with a scope's settings.
struct Scale {
    double dt = 1e-3;   // seconds per division
    double dy = 50;     // volts per division
    int ipos = 80;      // zero line above the bottom edge, pixels
    int points = 0;     // points the run sends before its end time
};

Scale ScaleOf(const ScopeEntry &s, const Netlist &net) {
    Scale sc;
    const double p1 = net.params.count(1) ? net.params.at(1) : 1e-3;
    sc.dt = (s.timebase && *s.timebase > 0) ? kTimeBase[*s.timebase] : p1;
    sc.dy = kVoltsPerDiv[s.sensitivity.value_or(0)] / (s.div ? 100000.0 : 1.0);
    sc.ipos = s.position ? 16 * *s.position : 80;
    const double dft = s.end ? EndTimeSeconds(*s.end) : 0.0;
    // The run's own end test: the next point's time, by repeated addition.
    const double step = sc.dt / 16;
    double t = step;
    for (;;) {
        ++sc.points;
        t += step;
        if (t > dft || sc.points > 100000) break;
    }
    return sc;
}

int Row(double v, const Scale &s, bool logScale) {
    float single = static_cast<float>(v);
    if (logScale && single != 0) {
        // Linear within one division of the zero line, a division per decade beyond.
        double q = single / s.dy;
        if (std::abs(q) >= 1) q = (q < 0 ? -1 : 1) * (1 + std::log10(std::abs(q)));
        single = static_cast<float>(q * s.dy);
    }
    const double y = std::nearbyint((160 - s.ipos) - 16.0 * static_cast<double>(single) / s.dy);
    return static_cast<int>(std::clamp(y, 0.0, 160.0));
}

// The instrument's value text: "000.000" with a metric prefix, then "V".
std::optional<double> ParseReadout(std::string s) {
    if (s.empty() || s.back() != 'V') return std::nullopt;
    s.pop_back();
    double scale = 1;
    const std::string micro = "\xC2\xB5";
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, micro) == 0) {
        scale = 1e-6;
        s.resize(s.size() - 2);
    } else if (!s.empty() && std::string("mnpf").find(s.back()) != std::string::npos) {
        scale = s.back() == 'm' ? 1e-3 : s.back() == 'n' ? 1e-9 : s.back() == 'p' ? 1e-12 : 1e-15;
        s.pop_back();
    }
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != 0) return std::nullopt;
    return v * scale;
}

struct Example {
    const char *file;
    const char *label;
    std::string args;  // extra command-line settings, and what they set:
    std::optional<int> timebase, sensitivity, position;
    bool logScale;
    std::optional<std::string> end;
    // ngspice's longest time step, seconds; 0: an eighth of the screen step.
    // ngspice's own control does not look for a diode's conduction between
    // its points any more than the error control did: a carrier much faster
    // than the screen step needs its steps bounded for ngspice to be exact.
    double ngspiceMaxStep;
};

Example Plain(const char *file, const char *label) { return {file, label, "", {}, {}, {}, false, {}, 0}; }

// An example at another time base (the --timebase position), with ngspice's step bounded.
Example AtTimeBase(const char *file, const char *label, int timebase, double ngspiceMaxStep) {
    return {file, label, "--timebase " + std::to_string(timebase), timebase, {}, {}, false, {}, ngspiceMaxStep};
}

class AgainstNgspice : public ::testing::TestWithParam<Example> {};

TEST_P(AgainstNgspice, TraceAndReadout) {
    const std::string name = GetParam().file;
    const std::string path = std::string(KANTELOR_EXAMPLES_DIR) + "/" + name;
    std::vector<std::string> errors;
    const Netlist net = ReadNetlistFile(path, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_FALSE(net.scopes.empty());
    ScopeEntry scope = net.scopes[0];
    const Example &ex = GetParam();
    if (ex.timebase) scope.timebase = ex.timebase;
    if (ex.sensitivity) scope.sensitivity = ex.sensitivity;
    if (ex.position) scope.position = ex.position;
    if (ex.end) scope.end = ex.end;
    const bool logScale = ex.logScale || scope.logScale;
    const Scale sc = ScaleOf(scope, net);
    const double step = sc.dt / 16;

    const std::string dir = ScratchDir(ex.label);
    const std::string screen = dir + "/screen.png", window = dir + "/window.png";
    const auto host = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(path) + " --module-dir " +
                              Quote(KANTELOR_MODULE_DIR) + " --screen " + Quote(screen) + " --screenshot " +
                              Quote(window) + " --timeout 240 " + ex.args,
                          dir);
    ASSERT_EQ(host.status, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("0132;Kantelor.dll;"), std::string::npos) << host.out;
    EXPECT_NE(host.out.find(":Time reached "), std::string::npos) << host.out;

    std::string ngLog;
    const std::vector<double> ng = NgspiceSamples(path, scope, step, sc.points, ex.ngspiceMaxStep, dir, ngLog);
    ASSERT_EQ(static_cast<int>(ng.size()), sc.points) << ngLog;

    // Expected row of each screen column, as the window lays the points out:
    // a sweep that starts at its first point (column 0 repeats it), or the
    // last 160 points once the trace scrolls.
    std::vector<int> expect;
    if (sc.points <= 159) {
        expect.push_back(Row(ng.front(), sc, logScale));
        for (double v : ng) expect.push_back(Row(v, sc, logScale));
    } else {
        for (int k = sc.points - 159; k <= sc.points; ++k)
            expect.push_back(Row(ng[static_cast<size_t>(k - 1)], sc, logScale));
    }
    const int last = static_cast<int>(expect.size()) - 1;

    QImage img(QString::fromStdString(screen));
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.width(), 160);
    ASSERT_EQ(img.height(), 160);
    auto white = [&](int x, int y) { return (img.pixel(x, y) & 0xFFFFFFu) == 0xFFFFFFu; };

    // A segment joins consecutive points and does not paint its end point,
    // so column c holds the start of the segment into c + 1 (row expect[c])
    // and parts of the two segments at it, between its neighbours' rows.
    int worst = 0;
    for (int c = 0; c < 160; ++c) {
        std::vector<int> rows;
        for (int y = 0; y < 160; ++y)
            if (white(c, y)) rows.push_back(y);
        if (c > last) {
            EXPECT_TRUE(rows.empty()) << name << ": column " << c << " lies after the last point";
            continue;
        }
        const int e = expect[static_cast<size_t>(c)];
        const int before = c > 0 ? expect[static_cast<size_t>(c - 1)] : e;
        const int after = c < last ? expect[static_cast<size_t>(c + 1)] : e;
        const int slack = 1;
        const int lo = std::min({before, e, after}) - slack, hi = std::max({before, e, after}) + slack;
        for (int y : rows) EXPECT_TRUE(y >= lo && y <= hi) << name << ": column " << c << " row " << y
                                                          << " outside " << lo << ".." << hi;
        if (c < last && e < 160) {
            int best = 1000;
            for (int y : rows) best = std::min(best, std::abs(y - e));
            worst = std::max(worst, best);
            EXPECT_LE(best, slack) << name << ": column " << c << " expects row " << e;
        }
    }

    // The readouts of the last point.
    const size_t at = host.err.find("last ");
    ASSERT_NE(at, std::string::npos) << host.err;
    std::istringstream summary(host.err.substr(at + 5));
    std::string value, word, time;
    summary >> value >> word >> time;
    const auto shown = ParseReadout(value);
    ASSERT_TRUE(shown.has_value()) << value;
    const double want = ng.back();
    // Near zero the value's own 0.5 % vanishes; the floor is then a hundredth
    // of what one row is to a trace whose swing fills the screen's 160 rows,
    // the swing taken from ngspice's trace, which the instrument cannot widen.
    const auto [lowest, highest] = std::minmax_element(ng.begin(), ng.end());
    const double tolerance = std::max(0.005 * std::abs(want), (*highest - *lowest) / 160 / 100);
    EXPECT_NEAR(*shown, want, tolerance) << name << ": last point";
    char wantTime[32];
    const double tLast = sc.points * step;
    std::snprintf(wantTime, sizeof wantTime, "%02d:%02d:%02d:%06d", static_cast<int>(tLast / 3600),
                  static_cast<int>(std::fmod(tLast, 3600) / 60), static_cast<int>(std::fmod(tLast, 60)),
                  static_cast<int>(std::fmod(tLast, 1.0) * 1e6 + 1e-7));
    EXPECT_EQ(time, wantTime) << name;

    RecordProperty("worst_row_deviation", worst);
    RecordProperty("last_value", value);
    std::printf("%s: %d points, worst row deviation %d px, last value %s (ngspice %.6g V)\n", ex.label,
                sc.points, worst, value.c_str(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, AgainstNgspice,
    ::testing::Values(Plain("rc-lowpass.cir", "rc_lowpass"), Plain("rl-step.cir", "rl_step"),
                      Plain("rlc-ring.cir", "rlc_ring"), Plain("half-wave.cir", "half_wave"),
                      Plain("ccvs-amp.cir", "ccvs_amp"), Plain("linear.cir", "linear"),
                      // Time bases a user would pick, at which signals are not smooth at the
                      // screen step: the error control of the mathematics module must refine.
                      Plain("pwm-highpass.cir", "pwm_highpass"), Plain("rlc-resonance.cir", "rlc_resonance"),
                      Plain("half-wave-60hz.cir", "half_wave_60hz"), Plain("rl-step-linear.cir", "rl_step_linear"),
                      Plain("narrow-pulse.cir", "narrow_pulse"),
                      // The SPICE that people write: PWL sources, subcircuits with E inside and
                      // .param-set values, G, models from included files and library sections.
                      Plain("pwl-staircase.cir", "pwl_staircase"), Plain("opamp-inverting.cir", "opamp_inverting"),
                      Plain("sallen-key.cir", "sallen_key"), Plain("gm-stage.cir", "gm_stage"),
                      Plain("diode-limiter.cir", "diode_limiter"),
                      // Without uic on their .tran line: from the DC operating point, as ngspice
                      // runs them without uic.
                      Plain("rc-biased.cir", "rc_biased"), Plain("diode-bias.cir", "diode_bias"),
                      Plain("transformer-rectifier.cir", "transformer_rectifier"),
                      // A diode that conducts for a small part of each carrier period, 28
                      // periods a point at the example's 1 ms a division, and at the time
                      // bases either side of it.
                      // ngspice's own steps of an eighth of the screen step miss
                      // the regeneration's start by tens of microseconds.
                      Example{"astable-multivibrator.cir", "astable_multivibrator", "", {}, {}, {}, false, {}, 0.2e-6},
                      Plain("common-emitter.cir", "common_emitter"),
                      // MOSFETs: a CMOS inverter from its operating point, a ring oscillator from rest.
                      Plain("cmos-inverter.cir", "cmos_inverter"), 
                      Example{"ring-oscillator.cir", "ring_oscillator", "", {}, {}, {}, false, {}, 0.5e-9},
                      AtTimeBase("envelope-detector.cir", "envelope_detector_fine", 13, 20e-9),
                      AtTimeBase("envelope-detector.cir", "envelope_detector", 12, 20e-9),
                      AtTimeBase("envelope-detector.cir", "envelope_detector_coarse", 11, 20e-9),
                      // Switches: a buck converter's PWM through S, and an RC charged through W.
                      Plain("buck-converter.cir", "buck_converter"), Plain("switched-rc.cir", "switched_rc"),
                      // A JFET source follower and a long-tailed pair from their operating points.
                      Plain("jfet-follower.cir", "jfet_follower"), Plain("long-tailed-pair.cir", "long_tailed_pair"),
                      // Behavioural sources: a B multiplier as an AM modulator, a nonlinear B
                      // conductance from its operating point, the VALUE, POLY and TABLE forms
                      // and a resistance that names a node (netlists beside the tests).
                      Plain("am-modulator.cir", "am_modulator"),
                      Plain("../tests/host/behavioural/b-conductance.cir", "b_conductance"),
                      Plain("../tests/host/behavioural/value-forms.cir", "value_forms"),
                      Plain("../tests/host/behavioural/poly-forms.cir", "poly_forms"),
                      Plain("../tests/host/behavioural/table-forms.cir", "table_forms"),
                      // A switching stage whose edges the excess phase (PTF) moves; ngspice's
                      // own filter of it is integrated at its time steps, bounded to be exact.
                      Example{"../tests/host/bjt/excess-phase.cir", "bjt_excess_phase", "", {}, {}, {}, false, {},
                              0.05e-9},
                      // The same netlists with the dials set from the command line.
                      Example{"rc-lowpass.cir", "rc_lowpass_log", "--log-scale --sensitivity 9", {}, 9, {}, true, {}, 0},
                      Example{"rlc-ring.cir", "rlc_ring_position", "--position 7 --sensitivity 7", {}, 7, 7, false, {}, 0},
                      Example{"rl-step.cir", "rl_step_scrolling", "--timebase 13 --end 00:00:00:009938", 13, {}, {},
                              false, "00:00:00:009938", 0}),
    [](const auto &info) { return std::string(info.param.label); });

// The excess phase's values at every point, not only as rows: the host's
// trace of the switching stage within 2 % of its swing of ngspice's at
// steps of 0.02 ns (ngspice's own filter, integrated at its time steps,
// moves by 0.8 % between steps of 2 ns and 0.02 ns), while PTF = 0 moves the
// trace by over 10 % of it.
TEST(ExcessPhase, FollowsNgspiceAndMovesTheEdges) {
    const std::string dir = ScratchDir("excess_phase");
    const std::string with = std::string(KANTELOR_EXAMPLES_DIR) + "/../tests/host/bjt/excess-phase.cir";
    std::string text = ReadFile(with);
    const size_t at = text.find("PTF=60");
    ASSERT_NE(at, std::string::npos);
    const std::string without = dir + "/no-phase.cir";
    WriteFile(without, text.replace(at, 6, "PTF=0"));
    std::vector<double> host[2], ng[2];
    for (int k = 0; k < 2; ++k) {
        const std::string path = k == 0 ? with : without;
        std::vector<std::string> errors;
        const Netlist net = ReadNetlistFile(path, errors);
        ASSERT_TRUE(errors.empty()) << errors[0];
        const Scale sc = ScaleOf(net.scopes[0], net);
        const std::string csv = dir + "/points" + std::to_string(k) + ".csv";
        const auto r = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(path) + " --module-dir " +
                                      Quote(KANTELOR_MODULE_DIR) + " --csv " + Quote(csv) + " --timeout 240",
                                  dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::istringstream lines(ReadFile(csv));
        std::string line;
        for (int skip = 0; skip < 2; ++skip) std::getline(lines, line);
        while (std::getline(lines, line)) host[k].push_back(std::stod(line.substr(line.find(',') + 1)));
        std::string log;
        ng[k] = NgspiceSamples(path, net.scopes[0], sc.dt / 16, sc.points, 0.02e-9, dir, log);
        ASSERT_EQ(ng[k].size(), host[k].size()) << log;
    }
    const auto [lowest, highest] = std::minmax_element(ng[0].begin(), ng[0].end());
    const double swing = *highest - *lowest;
    ASSERT_GT(swing, 4.0);
    double off[2] = {0, 0}, moved = 0, movedHere = 0;
    for (size_t j = 0; j < ng[0].size(); ++j) {
        for (int k = 0; k < 2; ++k) off[k] = std::max(off[k], std::abs(host[k][j] - ng[k][j]));
        moved = std::max(moved, std::abs(ng[0][j] - ng[1][j]));
        movedHere = std::max(movedHere, std::abs(host[0][j] - host[1][j]));
    }
    EXPECT_LT(off[0], 0.02 * swing) << "with PTF";
    EXPECT_LT(off[1], 0.005 * swing) << "without PTF";
    EXPECT_GT(moved, 0.1 * swing);
    EXPECT_NEAR(movedHere, moved, 0.02 * swing);
    std::printf("excess phase: %.3g %% of the swing off ngspice with PTF, %.3g %% without; PTF moves the trace "
                "%.3g %% (ngspice %.3g %%)\n",
                100 * off[0] / swing, 100 * off[1] / swing, 100 * movedHere / swing, 100 * moved / swing);
}

// A saturated amplifier whose gain chain puts a capacitor across a node near
// a megavolt, in equations large enough for the sparse LU, at 20 ns a
// division: from its operating point it stays there, at ngspice's value,
// where Newton did not settle at the first sub-step before.
TEST(SaturatedGainChain, StaysAtItsOperatingPoint) {
    const std::string dir = ScratchDir("saturated_gain_chain");
    const std::string path = std::string(KANTELOR_EXAMPLES_DIR) + "/../tests/host/solver/saturated-gain-chain.cir";
    std::vector<std::string> errors;
    const Netlist net = ReadNetlistFile(path, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    const Scale sc = ScaleOf(net.scopes[0], net);
    const std::string csv = dir + "/points.csv";
    const auto r = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(path) + " --module-dir " +
                                  Quote(KANTELOR_MODULE_DIR) + " --csv " + Quote(csv) + " --timeout 240",
                              dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<double> host;
    std::istringstream lines(ReadFile(csv));
    std::string line;
    for (int skip = 0; skip < 2; ++skip) std::getline(lines, line);
    while (std::getline(lines, line)) host.push_back(std::stod(line.substr(line.find(',') + 1)));
    std::string log;
    const std::vector<double> ng = NgspiceSamples(path, net.scopes[0], sc.dt / 16, sc.points, 0, dir, log);
    ASSERT_EQ(ng.size(), host.size()) << log;
    double off = 0;
    for (size_t j = 0; j < ng.size(); ++j) off = std::max(off, std::abs(host[j] - ng[j]));
    EXPECT_LT(off, 1e-3);
    EXPECT_NEAR(ng.front(), 15.08, 0.01);
    std::printf("saturated gain chain: %zu points, at most %.3g V off ngspice's %.6g V\n", host.size(), off,
                ng.front());
}

// Four transconductance stages, each into 1 H beside 10 Mohm to 1 Gohm, all
// at 0 V. At a fine time base each stage's gain over its sub-step's load
// conductance multiplies into the matrix's last pivot; the trace is 0 V
// exactly, as ngspice has it, at every time base.
struct ChainCase {
    const char *label;
    int timebase;
    const char *end;
    const char *gm;
};

class GainChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(GainChain, RunsToItsEndAtZeroVolts) {
    const ChainCase &c = GetParam();
    const std::string dir = ScratchDir(std::string("gm_chain_") + c.label);
    const std::string path = dir + "/gm-chain.cir", csv = dir + "/points.csv";
    std::ostringstream netlist;
    netlist << "gm chain into inductive loads\nV1 in 0 DC 0\n";
    const char *loads[] = {"10meg", "100meg", "1g", "1g"};
    for (int n = 1; n <= 4; ++n) {
        netlist << "G" << n << " n" << n << " 0 ";
        if (n == 1) netlist << "in";
        else netlist << "n" << n - 1;
        netlist << " 0 " << c.gm << "\nL" << n << " n" << n << " 0 1\nR" << n << " n" << n << " 0 " << loads[n - 1]
                << "\n";
    }
    netlist << "*@scope S1 n4 0 timebase=" << c.timebase << " end=" << c.end << "\n.end\n";
    WriteFile(path, netlist.str());
    const auto host = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(path) + " --module-dir " +
                                     Quote(KANTELOR_MODULE_DIR) + " --csv " + Quote(csv) + " --timeout 60",
                                 dir);
    ASSERT_EQ(host.status, 0) << host.out << host.err;
    EXPECT_NE(host.err.find("run ended: Time reached"), std::string::npos) << host.err;

    std::vector<std::string> errors;
    const Netlist net = ReadNetlistFile(path, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    const Scale sc = ScaleOf(net.scopes[0], net);
    std::istringstream points(ReadFile(csv));
    std::string line;
    int count = 0;
    while (std::getline(points, line)) {
        if (line.empty() || line[0] == '#' || line[0] == 't') continue;
        ++count;
        EXPECT_EQ(line.substr(line.find(',') + 1), "0") << "point " << count;
    }
    EXPECT_EQ(count, sc.points);

    std::string ngLog;
    const std::vector<double> ng = NgspiceSamples(path, net.scopes[0], sc.dt / 16, sc.points, 0, dir, ngLog);
    ASSERT_EQ(static_cast<int>(ng.size()), sc.points) << ngLog;
    for (double v : ng) EXPECT_EQ(v, 0.0) << ngLog;
}

INSTANTIATE_TEST_SUITE_P(TimeBases, GainChain,
                         ::testing::Values(ChainCase{"1us", 21, "00:00:00:000010", "10m"},
                                           ChainCase{"10us", 18, "00:00:00:000100", "10m"},
                                           ChainCase{"1ms", 12, "00:00:00:010000", "10m"},
                                           // A gain of 1 S a stage stopped the run at every time base.
                                           ChainCase{"1ms_1S", 12, "00:00:00:010000", "1"}),
                         [](const auto &info) { return std::string(info.param.label); });

// Exit statuses of a batch run.
TEST(BatchRun, ExitStatuses) {
    const std::string dir = ScratchDir("exit");
    WriteFile(dir + "/floating.cir",
              "scope on a part with no ground\n"
              "V1 x 0 SIN(0 1 1k)\nR3 x 0 1k\nR1 a b 1k\nR2 a b 1k\n"
              "*@scope S1 a b timebase=14 end=00:00:00:000500\n");
    WriteFile(dir + "/bad.cir", "bad\nR1 a 0 1k\nZ1 a b c\n");
    WriteFile(dir + "/quiet.cir", "journal off\nV1 a 0 SIN(0 1 1k)\nR1 a 0 1k\n*@param 9=0\n"
                                  "*@scope S1 a 0 timebase=14 end=00:00:00:000500\n");
    WriteFile(dir + "/endless.cir", "no end time\nV1 a 0 SIN(0 1 1k)\nR1 a 0 1k\n*@scope S1 a 0 timebase=14\n");
    // A diode fed back from a gain of ten: no DC operating point to start from.
    WriteFile(dir + "/no-dc.cir", "runaway\nV1 in 0 DC 1\nR1 in a 1k\nR2 a 0 1k\nE1 out 0 a 0 10\nD1 out a dd\n.model dd D\n"
                                  ".tran 1u 1m\n*@scope S1 a 0 timebase=14 end=00:00:00:000500\n");
    // The rectifier with a single sub-step per screen step: its iteration
    // limit then ends the run, so the example's own run needs the doubling.
    std::string rectifier = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/half-wave.cir");
    rectifier.insert(rectifier.rfind(".end"), "*@param 4=1\n");
    WriteFile(dir + "/one-substep.cir", rectifier);
    const std::string bin = std::string(KANTELOR_HOST_BIN) + " run ";
    const std::string mods = " --module-dir " + Quote(KANTELOR_MODULE_DIR);
    struct Case {
        std::string args;
        int status;
        std::string err;  // part of standard error
    } cases[] = {
        {Quote(dir + "/bad.cir") + mods, 2, "bad.cir:3: element 'Z1': type 'Z' is not supported"},
        {Quote(dir + "/missing.cir") + mods, 2, "missing.cir:1: cannot read the file"},
        {Quote(dir + "/endless.cir") + " --timebase 27" + mods, 2, "--timebase needs a position from 0 to 26"},
        {Quote(dir + "/endless.cir") + " --scope nope" + mods, 2, "no scope named 'nope'"},
        {Quote(dir + "/endless.cir") + " --module-dir /nonexistent", 1, "cannot load module"},
        {Quote(dir + "/floating.cir") + mods, 3, "Miss at least ground"},
        {Quote(dir + "/one-substep.cir") + mods, 3, "Number of points reached"},
        {Quote(dir + "/no-dc.cir") + mods, 3, "gmin stepping failed at gmin = 0.01 S, source stepping failed at"},
        {Quote(dir + "/endless.cir") + " --end 1000 --timeout 2" + mods, 4, "timeout"},
        {Quote(dir + "/endless.cir") + " --end 00:00:00:000500" + mods, 0, "Time reached"},
        // No journal: the end is read from the time label.
        {Quote(dir + "/quiet.cir") + mods, 0, "no reason given (exit 0)"},
        // French: the host knows the text; German: it reads the end from the time label.
        {Quote(dir + "/endless.cir") + " --end 00:00:00:000500 --language 12" + mods, 0, "Temps atteint"},
        {Quote(dir + "/endless.cir") + " --end 00:00:00:000500 --language 7" + mods, 0, "(exit 0)"},
        {Quote(dir + "/endless.cir") + " --end 00:00:00:000500 --language 7 --timebase 0" + mods, 0, "(exit 0)"},
    };
    for (const auto &c : cases) {
        const auto r = RunCommand(bin + c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.err), std::string::npos) << c.args << "\n" << r.out << r.err;
    }
}

}  // namespace
}  // namespace host
