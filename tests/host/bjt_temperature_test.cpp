// SPDX-License-Identifier: GPL-3.0-or-later
// End to end, a bipolar transistor away from its model's nominal
// temperature (.temp, TNOM, an instance's TEMP and DTEMP, with XTB, EG and
// XTI): kantelor-host's points against ngspice's transient of the same
// netlist, biased at DC from the operating point and switched by a pulse.
#include "netlist.hpp"
#include "ngspice_run.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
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

struct TemperatureCase {
    const char *label;
    std::string netlist;
    double step;   // seconds a point
    double bound;  // volts
};

std::ostream &operator<<(std::ostream &out, const TemperatureCase &c) { return out << c.label; }

class BjtTemperature : public ::testing::TestWithParam<TemperatureCase> {};

TEST_P(BjtTemperature, PointsMatchNgspice) {
    const TemperatureCase &c = GetParam();
    const std::string dir = ScratchDir(std::string("bjt_temperature_") + c.label);
    const std::string path = dir + "/t.cir", csv = dir + "/points.csv";
    WriteFile(path, c.netlist);
    const auto host = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(path) + " --module-dir " +
                                     Quote(KANTELOR_MODULE_DIR) + " --csv " + Quote(csv) + " --timeout 240",
                                 dir);
    ASSERT_EQ(host.status, 0) << host.out << host.err;
    EXPECT_EQ(host.err.find("warning"), std::string::npos) << host.err;
    std::vector<double> values;
    std::istringstream points(ReadFile(csv));
    std::string line;
    while (std::getline(points, line)) {
        if (line.empty() || line[0] == '#' || line[0] == 't') continue;
        const size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        double v = 0;
        const auto [end, fault] = std::from_chars(line.data() + comma + 1, line.data() + line.size(), v);
        ASSERT_TRUE(fault == std::errc()) << line;
        values.push_back(v);
    }
    ASSERT_GT(values.size(), 100u);
    std::vector<std::string> errors;
    const Netlist net = ReadNetlistFile(path, errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    std::string log;
    const std::vector<double> want =
        NgspiceSamples(path, net.scopes[0], c.step, static_cast<int>(values.size()), c.step / 64, dir, log);
    ASSERT_EQ(want.size(), values.size()) << log;
    for (size_t k = 0; k < values.size(); ++k) EXPECT_NEAR(values[k], want[k], c.bound) << "point " << k + 1;
}

// VCC through RC to the collector, RB from VCC to the base: the DC point
// moves with the temperature, by a few hundred millivolts here.
std::string Biased(const std::string &q, const std::string &model, const std::string &more) {
    return "biased transistor\nVCC vcc 0 5\nRC vcc c 1k\nRB vcc b 470k\n" + q + "\n.model qm " + model + "\n" + more +
           ".tran 62.5u 9.9375m\n*@scope S1 c 0 timebase=12 sensitivity=5 end=00:00:00:009938\n.end\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BjtTemperature,
    ::testing::Values(
        // The operating point, within a sixtieth of a pixel at 1 V a division.
        TemperatureCase{"CircuitWarmer",
                        Biased("Q1 c b 0 qm", "NPN(IS=1e-14 BF=200 BR=3 VAF=100 XTB=1.5 ISE=1e-13 NE=1.6)", ".temp 75\n"),
                        62.5e-6, 1e-3},
        TemperatureCase{"InstanceColderThanItsTnom",
                        Biased("Q1 c b 0 qm TEMP=0",
                               "NPN(IS=1e-14 BF=150 VAF=80 TNOM=50 XTB=2 EG=1.2 XTI=4 ISC=1e-12 NC=1.8 RB=100 RE=2)", ""),
                        62.5e-6, 1e-3},
        TemperatureCase{"PnpWithDtemp",
                        "biased pnp\nVCC vcc 0 -5\nRC vcc c 1k\nRB vcc b 470k\nQ1 c b 0 qm DTEMP=40\n"
                        ".model qm PNP(IS=2e-14 BF=120 BR=4 VAF=80 XTB=1.7 XTI=3.5)\n.tran 62.5u 9.9375m\n"
                        "*@scope S1 c 0 timebase=12 sensitivity=5 end=00:00:00:009938\n.end\n",
                        62.5e-6, 1e-3},
        // The junctions' capacitances and potentials move too: switched by a
        // 1 us pulse at 100 degrees C, within a sixth of a pixel.
        TemperatureCase{"SwitchingHot",
                        "switching hot\nVCC vcc 0 5\nRC vcc c 1k\nVP p 0 PULSE(0 2 0.5u 10n 10n 1u)\nRB p b 10k\n"
                        "Q1 c b 0 qm\n.model qm NPN(IS=1e-14 BF=100 BR=2 VAF=50 CJE=10p CJC=5p MJC=0.4 TF=1n TR=20n "
                        "CJS=2p MJS=0.3 XTB=1.5)\n.temp 100\n.tran 31.25n 4.96875u\n"
                        "*@param 4=4096\n*@scope S1 c 0 timebase=22 sensitivity=5 end=00:00:00:000004\n.end\n",
                        31.25e-9, 0.01}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace host
