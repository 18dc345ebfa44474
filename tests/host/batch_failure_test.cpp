// SPDX-License-Identifier: GPL-3.0-or-later
// What kantelor-host run makes of circuits SPICE refuses, of files that are
// no netlist and of runs that fail: each ends at once, with its message and
// its exit status, never by the timeout.
#include "process.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace host {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

struct BatchCase {
    const char *name;
    std::string netlist;  // written to NAME.cir; empty: the file is made by the test
    std::string args;
    int status;
    std::string err;      // part of standard error
};

std::string Scope(const std::string &node) { return "*@scope S1 " + node + " 0 timebase=14 end=00:00:00:000500\n"; }

class Batch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batch, EndsAtOnceWithItsStatus) {
    const BatchCase &c = GetParam();
    const std::string dir = ScratchDir(std::string("batch-") + c.name);
    const std::string file = dir + "/" + c.name + ".cir";
    if (!c.netlist.empty()) WriteFile(file, c.netlist);
    // The timeout is the watchdog: a run that has not ended within a second never would.
    const auto r = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(file) + " " + c.args +
                                  " --timeout 1 --module-dir " + Quote(KANTELOR_MODULE_DIR),
                              dir);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.out << r.err;
    // A refused netlist tells its errors, not what they leave behind.
    if (c.status == 2) {
        EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
    }
}

// The half-wave rectifier on the linear path, which cannot solve its diode.
std::string HalfWaveOnTheLinearPath() {
    std::string text = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/half-wave.cir");
    return text.insert(text.rfind(".end"), "*@param 19=2\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Batch,
    ::testing::Values(
        // Refused before anything runs.
        BatchCase{"shorted", "shorted source\nV1 out out 1\nR1 out 0 1k\nR2 out 0 1k\n" + Scope("out"), "", 2,
                  "shorted.cir:2: element 'V1': both nodes are 'out' (a shorted voltage source)"},
        BatchCase{"loop", "loop\nV1 a 0 1\nV2 a 0 2\nR1 a 0 1k\n" + Scope("a"), "", 2,
                  "loop.cir:3: element 'V2': closes a loop of voltage sources (V1, V2)"},
        BatchCase{"refusedsource", "pulse misspelt\nV1 in 0 PULS(0 5 0 1u 1u 1m 2m)\nR1 in out 1k\nC1 out 0 1u\n" + Scope("out"),
                  "", 2, "refusedsource.cir:2: element 'V1': unexpected 'PULS'"},
        BatchCase{"directory", "", "", 2, "directory.cir:1: not a regular file"},
        BatchCase{"fifo", "", "", 2, "fifo.cir:1: not a regular file"},
        BatchCase{"huge", "", "", 2, "huge.cir:1: larger than 64 MiB"},
        BatchCase{"many", "", "", 2, "many.cir:65536: too many components: 65600 elements and 1 scopes with the ground make 65602"},
        // Runs that end with a reason: exit 3.
        BatchCase{"value1e308", "big\nV1 in 0 DC 1e308\nR1 in 0 1k\n" + Scope("in"), "", 3,
                  "run ended: ! Error value 1e+308 V beyond the readout (at most 16777216 V)"},
        BatchCase{"value1e12", "big\nV1 in 0 DC 1e12\nR1 in 0 1k\n" + Scope("in"), "", 3,
                  "run ended: ! Error value 1e+12 V beyond the readout (at most 16777216 V)"},
        BatchCase{"nostep", "no time step\nV1 in 0 DC 1\nR1 in 0 1k\n*@param 1=0\n*@scope S1 in 0\n", "", 3,
                  "run ended: ! Error time step: seconds per division (run parameter 1) = 0 must be a number above 0"},
        BatchCase{"negativestep", "no time step\nV1 in 0 DC 1\nR1 in 0 1k\n*@param 1=-1m\n*@scope S1 in 0\n", "", 3,
                  "run ended: ! Error time step: seconds per division (run parameter 1) = -0.001 must be a number above 0"},
        // Two current sources into one node: what the solver makes of it is no
        // measurement (how far off it lies is the mathematics module's affair).
        BatchCase{"currentsources", "cut set\nI1 0 a 1m\nI2 a 0 2m\n" + Scope("a"), "", 3,
                  "V beyond the readout (at most 16777216 V)"},
        BatchCase{"nonlinearlinear", HalfWaveOnTheLinearPath(), "", 3,
                  "run ended: ! Error CalCirLin: result "},
        // A behavioural source at a pole of its expression, and outside a
        // function's domain: the part fails, the run ends naming it.
        BatchCase{"behaviouralpole", "pole\nV1 in 0 SIN(0 1 1k)\nR1 in a 1k\nB1 a 0 I={1m/V(a)}\n" + Scope("a"), "", 3,
                  "was refused for B1, which could not be evaluated"},
        BatchCase{"behaviouraldomain",
                  "domain\nV1 in 0 SIN(0 1 1k)\nR1 in 0 1k\nB1 a 0 V={sqrt(V(in)-2)}\nR2 a 0 1k\n" + Scope("a"), "", 3,
                  "was refused for B1, which could not be evaluated"},
        // Settings that round beyond the Integer: clamped, and the run is a good one.
        BatchCase{"iterations1e12", "many iterations\nV1 in 0 SIN(0 1 1k)\nR1 in 0 1k\n*@param 3=1e12\n" + Scope("in"),
                  "", 0, "run ended: Time reached"},
        BatchCase{"substeps2e31", "many sub-steps\nV1 in 0 SIN(0 1 1k)\nR1 in 0 1k\n*@param 4=2147483648\n" + Scope("in"),
                  "", 0, "run ended: Time reached"},
        // Runs from a zero state, with a word about it.
        BatchCase{"capacitors", "caps\nV1 in 0 SIN(0 1 1k)\nC1 in mid 1u\nC2 mid 0 1u\n" + Scope("mid"), "", 0,
                  "capacitors.cir:3: warning: node 'mid' has no DC path to ground; the run starts it from 0 V"},
        // The largest Double reads back from its cell and runs.
        BatchCase{"largest", "huge R\nV1 a 0 1\nR1 a b 1.7976931348623157e308\nR2 b 0 1k\n" + Scope("b"), "", 0,
                  "run ended: Time reached"}),
    [](const auto &info) { return std::string(info.param.name); });

// A run whose sub-steps run out ends with the instrument's "Number of points
// reached"; the host adds, in its log (standard output) and on standard
// error, what the mathematics module refused last.
TEST(BatchRefusal, NumberOfPointsReachedSaysWhy) {
    const std::string dir = ScratchDir("batch-refusal");
    std::string rectifier = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/half-wave.cir");
    rectifier.insert(rectifier.rfind(".end"), "*@param 4=1\n");
    WriteFile(dir + "/one-substep.cir", rectifier);
    const auto r = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(dir + "/one-substep.cir") +
                                  " --timeout 10 --module-dir " + Quote(KANTELOR_MODULE_DIR),
                              dir);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    const std::string why =
        "why: the sub-step at 0s of the attempt with 1 sub-step of 312us (run parameter 4 allows 1 a screen step) "
        "was refused for Newton not converging within 4 iterations (run parameter 3), D1 furthest from settling. "
        "Try a finer time base, a larger run parameter 4 (*@param 4=2), more iterations (*@param 3=8) or looser "
        ".options (VNTOL=, ABSTOL=).";
    EXPECT_NE(r.err.find("run ended: Number of points reached"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kantelor-host: " + why + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n" + why + "\n"), std::string::npos) << r.out;

    // A mathematics module with only the contract's entry points: the same
    // run, the same end, and no word from the host.
    const std::string modules = dir + "/contract-modules";
    mkdir(modules.c_str(), 0700);
    if (DIR *d = opendir(KANTELOR_MODULE_DIR)) {
        while (const dirent *e = readdir(d)) {
            const std::string file = e->d_name;
            if (file == "." || file == ".." || file == "libtorvanel.so") continue;
            const std::string link = modules + "/" + file;
            unlink(link.c_str());
            EXPECT_EQ(symlink((std::string(KANTELOR_MODULE_DIR) + "/" + file).c_str(), link.c_str()), 0) << file;
        }
        closedir(d);
    }
    unlink((modules + "/libtorvanel.so").c_str());
    ASSERT_EQ(symlink(KANTELOR_CONTRACT_MATHS, (modules + "/libtorvanel.so").c_str()), 0);
    const auto contract = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " + Quote(dir + "/one-substep.cir") +
                                         " --timeout 10 --module-dir " + Quote(modules),
                                     dir);
    EXPECT_EQ(contract.status, 3) << contract.out << contract.err;
    EXPECT_NE(contract.err.find("run ended: Number of points reached"), std::string::npos) << contract.err;
    EXPECT_EQ(contract.err.find("why:"), std::string::npos) << contract.err;
    EXPECT_EQ(contract.out.find("why:"), std::string::npos) << contract.out;

    // A run that reaches its end time has nothing to explain, refusals or not.
    const auto fine = RunCommand(std::string(KANTELOR_HOST_BIN) + " run " +
                                     Quote(std::string(KANTELOR_EXAMPLES_DIR) + "/half-wave.cir") +
                                     " --timeout 60 --module-dir " + Quote(KANTELOR_MODULE_DIR),
                                 dir);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.err.find("why:"), std::string::npos) << fine.err;
}

// The files of the cases without a netlist text, made before the table runs.
class BatchFiles : public ::testing::Environment {
public:
    void SetUp() override {
        mkdir(ScratchDir("batch-directory").append("/directory.cir").c_str(), 0700);
        const std::string fifo = ScratchDir("batch-fifo") + "/fifo.cir";
        unlink(fifo.c_str());
        mkfifo(fifo.c_str(), 0600);
        const int fd = open((ScratchDir("batch-huge") + "/huge.cir").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            EXPECT_EQ(ftruncate(fd, (64ll << 20) + 1), 0);  // sparse: no disk space taken
            close(fd);
        }
        std::string many = "many\nV1 a 0 SIN(0 1 1k)\n";
        for (int k = 1; k < 65600; ++k) {
            many += 'R';
            many += std::to_string(k);
            many += " a 0 1meg\n";
        }
        many += "*@scope S1 a 0\n";
        WriteFile(ScratchDir("batch-many") + "/many.cir", many);
    }
};
const auto *const kBatchFiles = ::testing::AddGlobalTestEnvironment(new BatchFiles);

}  // namespace
}  // namespace host
