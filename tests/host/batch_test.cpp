// SPDX-License-Identifier: GPL-3.0-or-later
// kantelor-host's command line beyond the ngspice comparison: --end with
// SPICE time values, --csv, the progress of a long batch run, and the
// interactive host started where there is no display.
#include "batch.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Checks the host from the outside: a test writes its netlist into a scratch folder, starts the
// built program through a shell command line and judges the exit status, the captured output and
// the files left behind. EndOption is the exception and calls EndTimeOption directly. The strings
// kBin, kModules and kRc are pasted into those command lines, and the case tables supply the
// arguments, folder names and test names. The statuses expected here are 0 for a run that ended
// well, 2 for a refusal, 4 for a timeout and 5 for an output that could not be written whole.
const std::string kBin = std::string(KANTELOR_HOST_BIN);
// Begins with a space so that it can be appended straight after the last argument of a command.
const std::string kModules = " --module-dir " + Quote(KANTELOR_MODULE_DIR);
// Already quoted for the shell, so tests paste it in bare; quoting it a second time would break
// the path.
const std::string kRc = Quote(std::string(KANTELOR_EXAMPLES_DIR) + "/rc-lowpass.cir");

// A row takes one of two shapes: field set and why left empty for a text that is accepted, or
// field null and why holding a fragment of the refusal.
struct EndCase {
    const char *text;
    const char *field;  // the end-time field's text; null: refused
    const char *why;    // part of the reason when refused
};

class EndOption : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOption, ReadsAsTheFieldOrRefusesWithAReason) {
    const EndCase &c = GetParam();
    std::string why;
    const std::optional<std::string> field = EndTimeOption(c.text, why);
    if (c.field == nullptr) {
        // The streamed *field is evaluated only when the expectation fails, which is exactly when
        // there is a value to dereference.
        EXPECT_FALSE(field.has_value()) << *field;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    } else {
        // ASSERT rather than EXPECT: the next line dereferences the optional, so the test has to
        // stop here when it is empty.
        ASSERT_TRUE(field.has_value()) << why;
        // A std::string against a const char*, so the texts are compared and not the pointers.
        EXPECT_EQ(*field, c.field);
    }
}

// The last group of the field is microseconds: 90.5 s is 1 min 30 s and 500000 us, hence
// 00:01:30:500000. The upper bound is 100 hours, 360000 s, which is itself refused, while one
// microsecond less gives 99:59:59:999999. 2.5u is refused rather than rounded, and 00:00:01 is
// refused because it lacks the microsecond group.
INSTANTIATE_TEST_SUITE_P(
    Texts, EndOption,
    ::testing::Values(EndCase{"00:00:01:500000", "00:00:01:500000", ""}, EndCase{"00:59:59:000000", "00:59:59:000000", ""},
                      EndCase{"10m", "00:00:00:010000", ""}, EndCase{"2.5ms", "00:00:00:002500", ""},
                      EndCase{"1e-3", "00:00:00:001000", ""}, EndCase{"90.5", "00:01:30:500000", ""},
                      EndCase{"3600", "01:00:00:000000", ""}, EndCase{"1u", "00:00:00:000001", ""},
                      EndCase{"359999.999999", "99:59:59:999999", ""}, EndCase{"0", "00:00:00:000000", ""},
                      EndCase{"2.5u", nullptr, "not a whole number of microseconds"},
                      EndCase{"-1m", nullptr, "from 0"}, EndCase{"360000", nullptr, "under 100 hours"},
                      EndCase{"ten", nullptr, "such as 10m"}, EndCase{"", nullptr, "such as 10m"},
                      EndCase{"00:00:01", nullptr, "such as 10m"},
                      EndCase{"00:99:99:000000", nullptr, "minutes and seconds must be under 60"},
                      EndCase{"99:99:99:999999", nullptr, "minutes and seconds must be under 60"},
                      EndCase{"00:00:60:000000", nullptr, "minutes and seconds must be under 60"}));

// The summary's "N points ... last VALUE at TIME" without the timings.
std::string Outcome(const std::string &err) {
    // Returns an empty string when either marker is missing. Two summaries that are both missing
    // would then compare equal, so a caller has to check for emptiness first.
    const size_t points = err.find(" points in ");
    const size_t last = err.find(", last ");
    if (points == std::string::npos || last == std::string::npos) return "";
    // Searches backwards from the point count, so the prefix found is the one on the summary's own
    // line and not that of an earlier message.
    const size_t start = err.rfind("kantelor-host: ", points);
    const size_t end = err.find('\n', last);
    // Joins the text before " points in " to the text from ", last " to the end of the line,
    // dropping the timings between them, which differ from run to run. Without a final newline,
    // end is npos and substr simply takes the rest.
    return err.substr(start, points - start) + err.substr(last, end - last);
}

// The same end time in two notations, 10m and 00:00:00:010000, must give the same number of points
// and the same last value and time.
TEST(BatchOptions, EndTakesASpiceTimeValue) {
    const std::string dir = ScratchDir("end");
    const auto spice = RunCommand(kBin + " run " + kRc + " --end 10m" + kModules, dir);
    const auto field = RunCommand(kBin + " run " + kRc + " --end 00:00:00:010000" + kModules, dir);
    ASSERT_EQ(spice.status, 0) << spice.err;
    ASSERT_EQ(field.status, 0) << field.err;
    EXPECT_NE(spice.out.find("Time reached"), std::string::npos) << spice.out;
    // Keeps the comparison below from passing on two empty outcomes.
    EXPECT_FALSE(Outcome(spice.err).empty()) << spice.err;
    EXPECT_EQ(Outcome(spice.err), Outcome(field.err));
    const auto bad = RunCommand(kBin + " run " + kRc + " --end 2.5u" + kModules, dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--end 2.5u is not a whole number of microseconds"), std::string::npos) << bad.err;
}

// Fields of a CSV line.
std::vector<std::string> Split(const std::string &line) {
    // getline yields no field after a trailing comma, so a row such as "0.001," splits into one
    // field and fails a check for two.
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ',')) out.push_back(field);
    return out;
}

// The expected numbers follow from the end time: points lie 62.5 us apart, and the 160th would
// fall exactly on 10 ms, the end, where it is no longer counted. That leaves 159 points, and with
// the comment line and the column heading 161 lines.
TEST(BatchOptions, CsvSavesTheRunsPoints) {
    const std::string dir = ScratchDir("csv");
    const std::string csv = dir + "/points.csv";
    const auto r = RunCommand(kBin + " run " + kRc + " --csv " + Quote(csv) + kModules, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote points " + csv), std::string::npos) << r.err;
    std::istringstream in(ReadFile(csv));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Stops the test on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(lines.size(), 161u);
    EXPECT_EQ(lines[0],
              "# Scope1 v(out) - Measure layout  Ins1, probe Ins1: pin 0 on R1 pin 1, pin 1 on Gnd1 pin 0, 159 points");
    EXPECT_EQ(lines[1], "time (s),value (V)");
    // A sixteenth of a millisecond, 62.5 us, the distance between two points.
    const double step = 1e-3 / 16;
    for (size_t k = 2; k < lines.size(); ++k) {
        // The first point is one step after zero, not at zero: line index 2 holds 1 * 62.5 us, and
        // index 160 holds 159 * 62.5 us = 9.9375 ms. The tolerance of 1e-12 s is far below a step,
        // so the file must carry the times with enough digits.
        const std::vector<std::string> f = Split(lines[k]);
        ASSERT_EQ(f.size(), 2u) << lines[k];
        EXPECT_NEAR(std::stod(f[0]), static_cast<double>(k - 1) * step, 1e-12) << lines[k];
    }
    // The last point is the one the window shows ("last -002.580V at ...").
    const size_t at = r.err.find(", last ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // Skips the seven characters of ", last ". stod accepts the sign and the leading zeros and
    // stops at the unit, so "-002.580V" reads as -2.58.
    const double shown = std::stod(r.err.substr(at + 7));
    // The display shows three decimals, so the saved value may differ from it by half of the last
    // one, 0.0005.
    EXPECT_NEAR(std::stod(Split(lines.back())[1]), shown, 0.0005);
}

// args goes to the shell unquoted. The single quotes in the table are therefore shell quotes, and
// they are what delivers an empty argument or one that starts with a blank.
struct RefusedCase {
    const char *name;
    const char *args;     // after "run", in the scratch folder: net.cir includes parts.inc
    const char *message;  // part of what the host says
};

// Every file of dir but the command's own output, with its text.
std::map<std::string, std::string> Files(const std::string &dir) {
    // A map keyed by name, because the order in which a directory is listed is unspecified and two
    // snapshots must compare equal regardless of it.
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "stdout.txt" || name == "stderr.txt") continue;
        // The type test follows symbolic links, so link.cir is recorded with the text of net.cir.
        // A fifo is recorded by name alone, since opening one that has no writer would block the
        // test. Folders are not entered.
        files[name] = e.is_regular_file() ? ReadFile(e.path().string()) : std::string("(not a file)");
    }
    return files;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Refused with status 2 before anything runs: nothing written, every input as it was.
TEST_P(Refused, BeforeTheRunWithNothingWritten) {
    const RefusedCase &c = GetParam();
    const std::string dir = ScratchDir(std::string("refused-") + c.name);
    // Starts from nothing: creating the links and the fifo fails when their names are left over
    // from an earlier run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/folder");
    // Includes parts.inc by a relative name, so that the run has two input files an output could
    // collide with.
    WriteFile(dir + "/net.cir", "rc with an include\n.include parts.inc\nV1 in 0 SIN(0 1 1k)\n"
                                "*@scope S1 out 0 end=00:00:00:010000\n.end\n");
    WriteFile(dir + "/parts.inc", "R1 in out 1k\nC1 out 0 1u\n");
    // The *@scope line is the fourth in this file and in range.cir, which is the line number the
    // expected messages name.
    WriteFile(dir + "/twice.cir", "title\nR1 a 0 1k\nV1 a 0 1\n*@scope S1 a 0 timebase=3 timebase=4\n");
    WriteFile(dir + "/range.cir", "title\nR1 a 0 1k\nV1 a 0 1\n*@scope S1 a 0 end=99:99:99:999999\n");
    // The target is relative and resolves from the link's own folder, dir.
    std::filesystem::create_symlink("net.cir", dir + "/link.cir");
    // A second name for the same file: neither the spelling nor the resolved path shows that
    // hard.inc is parts.inc, only the identity of the file does.
    std::filesystem::create_hard_link(dir + "/parts.inc", dir + "/hard.inc");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // Taken after the last input is made and before the host starts, so that any difference
    // afterwards is the host's doing.
    const auto before = Files(dir);
    // env -C starts the host inside the scratch folder, where the relative names in args have to
    // resolve.
    const auto r = RunCommand("env -C " + Quote(dir) + " " + kBin + " run " + c.args + kModules, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("instrument window opened"), std::string::npos) << r.err;
    // Catches an overwritten input and also a newly created output, such as an empty CSV file left
    // by a refused run.
    EXPECT_EQ(Files(dir), before);
}

// Where a range is given, the value tried is just outside it (27 for positions 0 to 26) or a
// spelling a lenient number parser would take, such as a leading blank, a plus sign, hexadecimal
// or inf. The path ./folder/../net.cir resolves only because the test creates folder.
INSTANTIATE_TEST_SUITE_P(
    Batch, Refused,
    ::testing::Values(
        // An output that is one of the run's inputs, however it is named.
        RefusedCase{"CsvOverNetlist", "net.cir --csv net.cir", "--csv net.cir: is the run's input net.cir"},
        RefusedCase{"CsvOverInclude", "net.cir --csv parts.inc", "--csv parts.inc: is the run's input parts.inc"},
        RefusedCase{"ScreenOverLink", "net.cir --screen link.cir", "--screen link.cir: is the run's input net.cir"},
        RefusedCase{"ScreenshotOverHardLink", "net.cir --screenshot hard.inc",
                    "--screenshot hard.inc: is the run's input parts.inc"},
        RefusedCase{"CsvOverNetlistByPath", "link.cir --csv ./folder/../net.cir",
                    "--csv ./folder/../net.cir: is the run's input"},
        // Outputs that cannot be written, known before the run.
        RefusedCase{"CsvEmpty", "net.cir --csv ''", "--csv needs a file name, not an empty one"},
        RefusedCase{"ScreenEmpty", "net.cir --screen ''", "--screen needs a file name, not an empty one"},
        RefusedCase{"CsvFolder", "net.cir --csv folder", "--csv folder: is a folder"},
        RefusedCase{"CsvFolderSlash", "net.cir --csv new/", "--csv new/: names a folder, not a file"},
        RefusedCase{"CsvMissingFolder", "net.cir --csv missing/points.csv", "--csv missing/points.csv: no folder missing"},
        RefusedCase{"CsvUnderAFile", "net.cir --csv parts.inc/points.csv",
                    "--csv parts.inc/points.csv: no folder parts.inc"},
        RefusedCase{"ScreenshotFifo", "net.cir --screenshot fifo", "--screenshot fifo: not a regular file"},
        // Numbers of the command line: decimal digits only, in range, once.
        RefusedCase{"TimebaseBlank", "net.cir --timebase ' 12'", "--timebase needs a position from 0 to 26, not ' 12'"},
        RefusedCase{"TimebasePlus", "net.cir --timebase +12", "--timebase needs a position from 0 to 26, not '+12'"},
        RefusedCase{"TimebaseRange", "net.cir --timebase 27", "--timebase needs a position from 0 to 26, not '27'"},
        RefusedCase{"SensitivityHex", "net.cir --sensitivity 0x1", "--sensitivity needs a position from 0 to 14, not '0x1'"},
        RefusedCase{"TimeoutHex", "net.cir --timeout 0x10", "--timeout needs seconds above 0 and at most 1e6"},
        RefusedCase{"TimeoutBlank", "net.cir --timeout ' 5'", "not ' 5'"},
        RefusedCase{"TimeoutInfinite", "net.cir --timeout inf", "not 'inf'"},
        RefusedCase{"LanguageHex", "net.cir --language 0x9", "--language needs a number from 0 to 65535, not '0x9'"},
        RefusedCase{"EndRange", "net.cir --end 99:99:99:999999", "--end 99:99:99:999999: minutes and seconds must be under 60"},
        RefusedCase{"TimebaseTwice", "net.cir --timebase 3 --timebase 4", "--timebase given twice"},
        RefusedCase{"CsvTwice", "net.cir --csv a.csv --csv b.csv", "--csv given twice"},
        // The same in the netlist's *@scope line, with its file and line.
        RefusedCase{"ScopeKeyTwice", "twice.cir", "twice.cir:4: scope 'S1': timebase given twice"},
        RefusedCase{"ScopeEndRange", "range.cir",
                    "range.cir:4: scope 'S1': end 99:99:99:999999: minutes and seconds must be under 60"}),
    [](const auto &info) { return std::string(info.param.name); });

// With points 12.5 us apart, 1000 s of simulated time is 80 million points, meant to be out of
// reach in 5.3 s. The run thus ends by its timeout, status 4, after having had time to print
// progress.
TEST(BatchOptions, ProgressTellsTheShareOfTheEndTimeAndThePointsPerSecond) {
    const std::string dir = ScratchDir("progress");
    WriteFile(dir + "/long.cir", "a long run\nV1 a 0 SIN(0 1 1k)\nR1 a 0 1k\n*@scope S1 a 0 timebase=14\n");
    const auto r = RunCommand(kBin + " run " + Quote(dir + "/long.cir") + " --end 1000 --timeout 5.3" + kModules, dir);
    EXPECT_EQ(r.status, 4) << r.err;
    const size_t at = r.err.find("kantelor-host: simulated ");
    // Stops here when there is no progress line, because substr would throw on npos.
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(" % of the end time)  value "), std::string::npos) << line;
    EXPECT_NE(line.find(" points/s"), std::string::npos) << line;
}

// The netlist text is only the tail of the file: the test puts a title and a small RC circuit in
// front of it.
struct EndChoiceCase {
    const char *name;
    const char *netlist;  // its circuit, then the *@scope line
    const char *said;     // on standard error
    const char *points;   // the summary's "N points in"
    // Checked both ways: when false, the text must be absent from standard output.
    bool logged;          // said in the log (standard output) too
};

class EndChoice : public ::testing::TestWithParam<EndChoiceCase> {};

// A run given no end time ends at one the host says, never at the timeout.
TEST_P(EndChoice, TheRunEndsAtATimeTheHostSays) {
    const EndChoiceCase &c = GetParam();
    const std::string dir = ScratchDir(std::string("end-choice-") + c.name);
    WriteFile(dir + "/net.cir", std::string("end choice\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n") + c.netlist);
    const auto r = RunCommand(kBin + " run " + Quote(dir + "/net.cir") + " --timeout 60" + kModules, dir);
    // Status 0 shows that the run ended by itself; one stopped by its timeout gives 4.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // The prefix anchors the number, so that an expected "5" could not match inside "15 points
    // in".
    EXPECT_NE(r.err.find(std::string("kantelor-host: ") + c.points + " points in"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(c.said) != std::string::npos, c.logged) << r.out;
}

// A point that falls exactly on the end is normally not counted: at 62.5 us a point, 3 ms is 48
// steps and gives 47 points, 1 ms is 16 steps and gives 15. One screen ends half a step after its
// 160th point so that this one is kept: 160.5 * 62.5 us = 10031.25 us, shown as 010031, and at
// 12.5 us a point 2006.25 us, shown as 002006. An end at or before the first point still yields
// that one point, with a warning.
INSTANTIATE_TEST_SUITE_P(
    Batch, EndChoice,
    ::testing::Values(
        EndChoiceCase{"TranStop", ".tran 10u 3m\n*@scope S1 b 0 timebase=12\n",
                      "no end time given: the run ends at .tran's stop time 0.003 s (00:00:00:003000)", "47", false},
        // 800 points of 1.25 ns: the time label, cut to microseconds, reads 0.
        EndChoiceCase{"TranStopAtTheFinestTimeBase", ".tran 1n 1u\n*@scope S1 b 0 timebase=26\n",
                      "no end time given: the run ends at .tran's stop time 1e-06 s (00:00:00:000001)", "800", false},
        EndChoiceCase{"OneScreen", "*@scope S1 b 0 timebase=14\n",
                      "no end time given and no .tran: the run ends after one screen, 160 points (00:00:00:002006)",
                      "160", false},
        EndChoiceCase{"OneScreenTimeBaseOff", "*@param 1=2e-4\n*@scope S1 b 0\n",
                      "the run ends after one screen, 160 points (00:00:00:002006)", "160", false},
        EndChoiceCase{"OneScreenAtOneMillisecond", "*@scope S1 b 0 timebase=12\n",
                      "the run ends after one screen, 160 points (00:00:00:010031)", "160", false},
        EndChoiceCase{"GivenEndOverTran", ".tran 10u 3m\n*@scope S1 b 0 timebase=12 end=00:00:00:001000\n",
                      "15 points in", "15", false},
        EndChoiceCase{"EndBeforeTheFirstPoint", "*@scope S1 b 0 timebase=12 end=00:00:00:000010\n",
                      "warning: no point falls before the end time 00:00:00:000010: the first one is at 6.25e-05 s",
                      "1", true},
        EndChoiceCase{"EndAtTheFirstPoint", "*@scope S1 b 0 timebase=11 end=00:00:00:000125\n",
                      "warning: no point falls before the end time 00:00:00:000125: the first one is at 0.000125 s",
                      "1", true},
        EndChoiceCase{"TranStopBeforeTheFirstPoint", ".tran 1u 50u\n*@scope S1 b 0 timebase=12\n",
                      "warning: no point falls before the end time 00:00:00:000050", "1", true}),
    [](const auto &info) { return std::string(info.param.name); });

class Help : public ::testing::TestWithParam<const char *> {};

TEST_P(Help, PrintsTheUsageAndSucceeds) {
    const std::string dir = ScratchDir("help");
    // No module folder is passed and no net.cir is written here, so the usage text must come
    // before either is needed.
    const auto r = RunCommand(kBin + " " + GetParam(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 matches only at the very start, so nothing may be printed ahead of the
    // usage line.
    EXPECT_EQ(r.out.rfind("usage: kantelor-host run NETLIST", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Batch, Help, ::testing::Values("--help", "-h", "run --help", "run -h", "run net.cir --help"));

// env holds assignments for the env command, placed after its -u options, so they apply on top of
// the cleared variables.
struct DisplayCase {
    const char *name;
    const char *env;  // how the host is started
};

class WithoutDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(WithoutDisplay, TheInteractiveHostSaysSoAndEnds) {
    const std::string dir = ScratchDir(std::string("nodisplay-") + GetParam().name);
    // Clears the display variables inherited from the session, so the outcome does not depend on
    // the desktop the test runs under. The timeout command guards against a host that does open a
    // window and waits: it would end with 124 and not with the expected 2. Leaving out the word
    // "run" is what asks for the interactive host.
    const auto r = RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + GetParam().env +
                                  " timeout 60 " + Quote(kBin) + " " + kRc + kModules,
                              dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("kantelor-host: no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'kantelor-host run NETLIST'"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Starts, WithoutDisplay,
                         ::testing::Values(DisplayCase{"Unset", ""}, DisplayCase{"Offscreen", "QT_QPA_PLATFORM=offscreen"},
                                           DisplayCase{"Unreachable", "DISPLAY=:987"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A file the kernel cuts short (here a file-size limit, as a full disk would)
// is no file written: status 5, and what stood under the name stays.
TEST(BatchOptions, AnOutputCutShortEndsWithStatusFive) {
    const std::string dir = ScratchDir("cut-short");
    WriteFile(dir + "/old.csv", "old\n");
    // Going over the file-size limit normally kills a process with SIGXFSZ. The ignored signal is
    // inherited by the host, whose write then fails with an error it can report. The limit is two
    // blocks, which the saved points have to exceed for the test to mean anything.
    const auto r = RunCommand("trap '' XFSZ; ulimit -f 2; " + kBin + " run " + kRc +
                                  " --csv " + Quote(dir + "/old.csv") + kModules,
                              dir);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("bytes could be written"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir + "/old.csv"), "old\n");
}

// The window writes a point's time in the user's long time format: a 12-hour
// clock or other digits must still read back as the run's time, also when no
// journal line says how the run ended.
class ClockLocale : public ::testing::TestWithParam<const char *> {};

TEST_P(ClockLocale, TheLastPointsTimeReadsInTheUsersTimeFormat) {
    const std::string dir = ScratchDir(std::string("clock-") + GetParam());
    // At 62.5 us a point, the end time of 9 ms is 144 steps; the point on the end itself is not
    // counted, which gives the 143 expected below.
    WriteFile(dir + "/rc.cir", "rc\nV1 a 0 1\nR1 a b 1k\nC1 b 0 1u\n*@scope S1 b 0 timebase=12 end=00:00:00:009000\n"
                               "*@param 9=0\n");
    // The assignment in front of the command sets the locale for the host alone, and LC_ALL
    // overrides LANG and the other LC_ variables.
    const auto r = RunCommand(std::string("LC_ALL=") + GetParam() + " " + kBin + " run " + Quote(dir + "/rc.cir") + kModules,
                              dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kantelor-host: 143 points in"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Locales, ClockLocale, ::testing::Values("C", "en_US.UTF-8", "ar_EG.UTF-8"),
                         [](const auto &info) {
                             // A test name may hold only letters, digits and underscores, so
                             // en_US.UTF-8 becomes en_US_UTF_8.
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace host

namespace host {
namespace {

// The netlists the README writes out for a new user run as it says: each to
// its end time, one screen of points, with no warning.
TEST(ReadmeNetlists, RunToTheirEndTimeOnOneScreen) {
    // Collects the README's code blocks, the lines indented by four spaces, and runs those that
    // are whole netlists.
    const std::string readme = testing_support::ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/../README.md");
    std::vector<std::string> netlists;
    std::string block;
    size_t at = 0;
    while (at < readme.size()) {
        // The last line may lack its newline; find then gives npos, and min turns that into the
        // end of the text.
        const size_t end = std::min(readme.find('\n', at), readme.size());
        const std::string line = readme.substr(at, end - at);
        at = end + 1;
        if (line.rfind("    ", 0) == 0) {
            // Drops the indentation and restores the newline, so the block is the text a user
            // would have in the file.
            block += line.substr(4) + "\n";
            continue;
        }
        // A blank line does not end a block, since a netlist may contain one; an unindented line
        // with text does, and so does the end of the README. The blank line itself is not copied.
        if (!line.empty() || at >= readme.size()) {
            // Keeps only blocks with a scope line and an .end, each at the start of a line, which
            // leaves out blocks such as shell commands.
            if (block.find("\n*@scope ") != std::string::npos && block.find("\n.end") != std::string::npos)
                netlists.push_back(block);
            block.clear();
        }
    }
    // Without an exact count, a change in the README's layout could leave the list empty and the
    // loop below would pass without running anything.
    ASSERT_EQ(netlists.size(), 2u) << "the RC low-pass and the LC tank";
    const std::string dir = testing_support::ScratchDir("readme-netlists");
    for (size_t k = 0; k < netlists.size(); ++k) {
        const std::string file = dir + "/readme" + std::to_string(k) + ".cir", csv = file + ".csv";
        testing_support::WriteFile(file, netlists[k]);
        const auto r = RunCommand(kBin + " run " + Quote(file) + " --csv " + Quote(csv) + kModules, dir);
        EXPECT_EQ(r.status, 0) << netlists[k] << r.err;
        EXPECT_NE(r.err.find("run ended: Time reached"), std::string::npos) << r.err;
        const std::string points = testing_support::ReadFile(csv);
        // Less the comment line and the column heading, the lines are the points. One screen is
        // 160 steps, and 159 points are right when the 160th falls exactly on the end time. The
        // count is signed, so an empty file gives -2 and fails instead of wrapping to a large
        // number.
        const auto lines = std::count(points.begin(), points.end(), '\n');
        EXPECT_GE(lines - 2, 159) << netlists[k];
        EXPECT_LE(lines - 2, 160) << netlists[k];
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace host
