// SPDX-License-Identifier: GPL-3.0-or-later
// End to end, the error control of the mathematics module: kantelor-host
// runs an example at a time base a user would pick and every point it
// writes is held to a reference, the exact solution or ngspice with its
// step bounded, within pixels of the scope's sensitivity. The
// cases are chosen so that each decision of the error control, switched
// off alone, moves one of them past its bound where the comparisons of the
// screen with ngspice (ngspice_test.cpp) do not notice: the points are
// compared as numbers, not as rows.
#include "netlist.hpp"
#include "ngspice_run.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace host {
namespace {

using testing_support::NgspiceSamples;
using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;

constexpr double kPi = 3.14159265358979323846;

// A first-order low-pass with time constant tau, driven by a sin(2 pi f t)
// from a zero state.
std::function<double(double)> SineIntoLowPass(double a, double f, double tau) {
    return [=](double t) {
        const double w = 2 * kPi * f, wt = w * tau;
        return a / (1 + wt * wt) * (std::sin(w * t) - wt * std::cos(w * t) + wt * std::exp(-t / tau));
    };
}

struct Case {
    const char *label;
    const char *file;  // in examples/
    const char *args;  // settings from the command line
    double step;       // seconds a point: the time base over 16
    // The exact trace; without it, ngspice's with its time step at most
    // ngspiceMaxStep.
    std::function<double(double)> exact;
    double ngspiceMaxStep;
    double from;       // points before this time are not compared, seconds
    double bound;      // volts
    const char *why;   // the bound in pixels
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.label; }

class ErrorControlEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ErrorControlEndToEnd, EveryPointWithinItsBound) {
    const Case &c = GetParam();
    const std::string path = std::string(KANTELOR_EXAMPLES_DIR) + "/" + c.file;
    const std::string dir = ScratchDir(std::string("error_control_") + c.label);
    const std::string csv = dir + "/points.csv";
    const auto host = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(path) + " --module-dir " +
                                     Quote(KANTELOR_MODULE_DIR) + " --csv " + Quote(csv) + " --timeout 240 " +
                                     c.args,
                                 dir);
    ASSERT_EQ(host.status, 0) << host.out << host.err;
    ASSERT_NE(host.err.find("run ended: Time reached"), std::string::npos) << host.err;

    std::vector<double> times, values;
    std::istringstream points(ReadFile(csv));
    std::string line;
    while (std::getline(points, line)) {
        if (line.empty() || line[0] == '#' || line[0] == 't') continue;
        // The file's numbers are the C locale's, whatever the test's is.
        double t = 0, v = 0;
        const char *first = line.data(), *last = line.data() + line.size();
        const auto [comma, timeFault] = std::from_chars(first, last, t);
        ASSERT_TRUE(timeFault == std::errc() && comma != last && *comma == ',') << line;
        const auto [end, valueFault] = std::from_chars(comma + 1, last, v);
        ASSERT_TRUE(valueFault == std::errc() && end == last) << line;
        times.push_back(t);
        values.push_back(v);
    }
    ASSERT_EQ(times.size(), 159u) << "a full screen of points";

    std::vector<double> want;
    if (c.exact) {
        for (double t : times) want.push_back(c.exact(t));
    } else {
        std::vector<std::string> errors;
        const Netlist net = ReadNetlistFile(path, errors);
        ASSERT_TRUE(errors.empty()) << errors[0];
        ASSERT_FALSE(net.scopes.empty());
        std::string log;
        want = NgspiceSamples(path, net.scopes[0], c.step, static_cast<int>(times.size()), c.ngspiceMaxStep, dir,
                              log);
        ASSERT_EQ(want.size(), times.size()) << log;
    }

    double worst = 0;
    size_t at = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        EXPECT_NEAR(times[k], static_cast<double>(k + 1) * c.step, 1e-6 * c.step) << "point " << k + 1;
        if (times[k] < c.from * (1 - 1e-9)) continue;
        const double error = std::fabs(values[k] - want[k]);
        if (error > worst) {
            worst = error;
            at = k;
        }
    }
    EXPECT_LE(worst, c.bound) << c.label << ": point " << at + 1 << " at " << times[at] << " s is " << values[at]
                              << " V, the reference " << want[at] << " V (" << c.why << ")";
    RecordProperty("worst_error_volts", std::to_string(worst));
    std::printf("%s: worst error %.3g V at point %zu, bound %.3g V\n", c.label, worst, at + 1, c.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, ErrorControlEndToEnd,
    ::testing::Values(
        // 28 carrier periods a point: the diode conducts between the points
        // for a small part of each. Its junction's move within a sub-step,
        // its hidden rise between the ends and the run's first step each
        // move the peaks by more than the bound.
        Case{"envelope_detector", "envelope-detector.cir", "", 62.5e-6, {}, 20e-9, 0, 3.125e-3,
             "a tenth of a pixel at 0.5 V a division"},
        // The divider's 500 Hz sine at 10 ms a division, 3.2 points a
        // period: SPICE's truncation test alone sets the sub-steps, from
        // the first step's backward Euler on, and the step's growth is
        // capped at twice the sub-step before. The trapezoidal rule's own
        // error at the sub-steps that test allows is 1.3 pixels here. The
        // divider is 2 V behind 500 ohm into 0.5 uF.
        Case{"linear_10ms", "linear.cir", "--timebase 9 --end 00:00:00:099400", 625e-6,
             SineIntoLowPass(2, 500, 0.25e-3), 0, 0, 0.125, "two pixels at 1 V a division"},
        // A DC supply into an LC ladder whose modes ring near 1 MHz: once
        // they have rung down, after the first millisecond, every point is
        // the DC value. The trapezoidal rule alone keeps the modes turning
        // over at every sub-step, and the points see-saw around it.
        Case{"lc_ladder_1ms", "lc-ladder.cir", "", 62.5e-6, [](double) { return 1e4 / 10001; }, 0, 1e-3,
             1.25e-3, "a tenth of a pixel at 0.2 V a division"},
        Case{"lc_ladder_10ms", "lc-ladder.cir", "--timebase 9 --end 00:00:00:099400", 625e-6,
             [](double) { return 1e4 / 10001; }, 0, 1e-3, 1.25e-3, "a tenth of a pixel at 0.2 V a division"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace host
