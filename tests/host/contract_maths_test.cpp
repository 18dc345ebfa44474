// SPDX-License-Identifier: GPL-3.0-or-later
// The reference mathematics module with its optional entry points hidden
// (built exporting only the contract's six) draws every circuit exactly as
// the module with them: a host whose modules know only the contract sees
// the same points. Likewise parts built without their batch entry, which
// the mathematics module then calls one branch at a time.
#include "process.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace host {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// A module folder of links to the reference modules, those named in
// `replaced` (file -> path) linked to the path instead.
std::string ModulesWith(const std::string &name, const std::vector<std::pair<std::string, std::string>> &replaced) {
    const std::string dir = ScratchDir(name) + "/modules";
    mkdir(dir.c_str(), 0700);
    if (DIR *d = opendir(KANTELOR_MODULE_DIR)) {
        while (const dirent *e = readdir(d)) {
            const std::string file = e->d_name;
            if (file == "." || file == "..") continue;
            const std::string link = dir + "/" + file;
            unlink(link.c_str());
            std::string target = std::string(KANTELOR_MODULE_DIR) + "/" + file;
            for (const auto &[from, to] : replaced)
                if (file == from) target = to;
            EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0) << file;
        }
        closedir(d);
    }
    return dir;
}

// The module folder with the contract's mathematics module in place of the
// reference one, made once.
const std::string &ContractModules() {
    static const std::string modules = ModulesWith("contract-maths", {{"libtorvanel.so", KANTELOR_CONTRACT_MATHS}});
    return modules;
}

// The module folder whose parts export no batch entry (each branch called
// on its own), made once.
const std::string &UnbatchedModules() {
    static const std::string modules = [] {
        std::vector<std::pair<std::string, std::string>> parts;
        for (const char *part : {"resistor", "capacitor", "inductor", "vsource", "isource", "diode"}) {
            const std::string file = std::string("libpart_") + part + ".so";
            parts.emplace_back(file, std::string(KANTELOR_UNBATCHED_PARTS) + "/" + file);
        }
        return ModulesWith("unbatched-parts", parts);
    }();
    return modules;
}

std::vector<std::string> Examples() {
    std::vector<std::string> names;
    if (DIR *d = opendir(KANTELOR_EXAMPLES_DIR)) {
        while (const dirent *e = readdir(d)) {
            const std::string file = e->d_name;
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".cir") == 0) names.push_back(file);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    // Circuits of many loops beside them: a ladder and a mesh.
    names.push_back("rc-ladder-200");
    names.push_back("rc-mesh-8x8");
    return names;
}

std::string Ladder() {
    std::ostringstream text;
    text << "RC ladder of 200 sections\nV1 n0 0 SIN(0 1 200)\n";
    for (int k = 1; k <= 200; ++k) {
        text << 'R' << k << " n" << k - 1 << " n" << k << " 100\n";
        text << 'C' << k << " n" << k << " 0 10n\n";
    }
    text << "*@scope Scope1 n10 0 timebase=12 sensitivity=7 end=00:00:00:010001\n.end\n";
    return text.str();
}

std::string Mesh() {
    std::ostringstream text;
    text << "RC mesh of 8 x 8 nodes\nV1 m0_0 0 PULSE(0 1 0 10u 10u 1m 2m)\n";
    int n = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (c + 1 < 8) text << 'R' << ++n << " m" << r << '_' << c << " m" << r << '_' << c + 1 << " 1k\n";
            if (r + 1 < 8) text << 'R' << ++n << " m" << r << '_' << c << " m" << r + 1 << '_' << c << " 1k\n";
            if (r + c > 0) text << 'C' << 8 * r + c << " m" << r << '_' << c << " 0 10n\n";
        }
    }
    text << "*@scope Scope1 m7_7 0 timebase=12 sensitivity=7 end=00:00:00:010001\n.end\n";
    return text.str();
}

// Runs `name` with the reference modules and with those of `other`; both
// must draw the same points, byte for byte.
void ExpectSamePoints(const std::string &name, const std::string &label, const std::string &other) {
    const std::string dir = ScratchDir(label + "-" + name);
    std::string netlist = std::string(KANTELOR_EXAMPLES_DIR) + "/" + name;
    if (name == "rc-ladder-200" || name == "rc-mesh-8x8") {
        netlist = dir + "/" + name + ".cir";
        WriteFile(netlist, name == "rc-ladder-200" ? Ladder() : Mesh());
    }
    std::string csv[2];
    int status[2] = {-1, -1};
    const std::string folders[2] = {KANTELOR_MODULE_DIR, other};
    for (int side = 0; side < 2; ++side) {
        const std::string out = dir + (side == 0 ? "/with.csv" : "/other.csv");
        unlink(out.c_str());
        const auto r = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(netlist) + " --module-dir " +
                                      Quote(folders[side]) + " --csv " + Quote(out) + " --timeout 300",
                                  dir);
        status[side] = r.status;
        csv[side] = ReadFile(out);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(status[1], status[0]);
    EXPECT_GT(std::count(csv[0].begin(), csv[0].end(), '\n'), 2) << "points drawn";
    EXPECT_TRUE(csv[1] == csv[0]) << "the same points, byte for byte";
}

std::string Label(const ::testing::TestParamInfo<std::string> &info) {
    std::string label = info.param;
    if (label.size() > 4 && label.compare(label.size() - 4, 4, ".cir") == 0) label.resize(label.size() - 4);
    std::replace(label.begin(), label.end(), '-', '_');
    return label;
}

class ContractMaths : public ::testing::TestWithParam<std::string> {};

TEST_P(ContractMaths, DrawsThePointsOfTheModuleWithItsExtensions) {
    ExpectSamePoints(GetParam(), "contract", ContractModules());
}

INSTANTIATE_TEST_SUITE_P(EveryExample, ContractMaths, ::testing::ValuesIn(Examples()), Label);

// The parts without their batch entry: the mathematics module then calls
// each branch on its own, and must draw the very points of the batches.
class UnbatchedParts : public ::testing::TestWithParam<std::string> {};

TEST_P(UnbatchedParts, DrawThePointsOfThePartsWithBatches) {
    ExpectSamePoints(GetParam(), "unbatched", UnbatchedModules());
}

INSTANTIATE_TEST_SUITE_P(EveryExample, UnbatchedParts, ::testing::ValuesIn(Examples()), Label);

// The host's lines that say why a run ended, which name the part that
// could not be evaluated (not the line of its end, which tells the clock).
std::string WhyLines(const std::string &text) {
    std::istringstream in(text);
    std::string line, why;
    while (std::getline(in, line))
        if (line.find("why:") != std::string::npos) why += line + "\n";
    return why;
}

// A ladder of `sections` R and C, the capacitors named in `huge` of 1e308 F
// (their rows overflow: the part cannot be evaluated), an inductor of
// `inductor` henries and a diode after it.
std::string FailingLadder(int sections, const std::vector<int> &huge, const std::string &inductor) {
    std::ostringstream text;
    text << "A ladder whose parts fail\nV1 n0 0 SIN(0 1 200)\n";
    for (int k = 1; k <= sections; ++k) {
        text << 'R' << k << " n" << k - 1 << " n" << k << " 100\n";
        const bool overflows = std::find(huge.begin(), huge.end(), k) != huge.end();
        text << 'C' << k << " n" << k << " 0 " << (overflows ? "1e308" : "10n") << "\n";
    }
    text << "L1 n" << sections << " m1 " << inductor << "\nR0 m1 0 100\nD1 n" << sections << " 0 DMOD\n";
    text << ".model DMOD D(IS=1e-14)\n";
    text << "*@scope Scope1 n1 0 timebase=12 sensitivity=7 end=00:00:00:010001\n.end\n";
    return text.str();
}

// A part that fails in the middle of its module's batch, with a part of
// another module failing after it, or the first failure beyond the first
// window of branches: the run ends as it does with every branch called on
// its own, naming the same part.
TEST(UnbatchedParts, APartFailingInABatchEndsTheRunAsOnItsOwn) {
    struct Case {
        const char *label;
        std::string netlist;
        const char *named;
    };
    const Case cases[] = {
        {"capacitor-then-inductor", FailingLadder(3, {2}, "1e308"), "for C2,"},
        {"inductor-alone", FailingLadder(3, {}, "1e308"), "for L1,"},
        {"beyond-a-window", FailingLadder(300, {150, 290}, "1m"), "for C150,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = ScratchDir(std::string("failing-") + c.label);
        const std::string netlist = dir + "/failing.cir";
        WriteFile(netlist, c.netlist);
        const std::string folders[2] = {KANTELOR_MODULE_DIR, UnbatchedModules()};
        std::string why[2];
        int status[2] = {-1, -1};
        for (int side = 0; side < 2; ++side) {
            const auto r = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(netlist) + " --module-dir " +
                                          Quote(folders[side]) + " --timeout 300",
                                      dir);
            status[side] = r.status;
            why[side] = WhyLines(r.out + r.err);
        }
        EXPECT_NE(status[0], 0);
        EXPECT_EQ(status[1], status[0]);
        EXPECT_NE(why[0].find(c.named), std::string::npos) << why[0];
        EXPECT_EQ(why[1], why[0]);
    }
}

}  // namespace
}  // namespace host
