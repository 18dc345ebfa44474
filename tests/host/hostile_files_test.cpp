// SPDX-License-Identifier: GPL-3.0-or-later
// Netlists made to hurt the reader: include fan-outs and volumes, files
// that are no text or claim a size they do not have, line ends of other
// systems, NUL bytes, and definitions by the hundred thousand or nested
// without end. Each is read from real files, as the host reads them, and
// ends at once with a run or with the error that names where it stops.
#include "netlist.hpp"
#include "netlist_lines.hpp"

#include "peak_memory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace host {
namespace {

std::string Scratch(const std::string &name) {
    const std::string dir = ::testing::TempDir() + "/hostile-" + name;
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

void Write(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
}

// The parts one after the other, appended (which GCC's restrict check
// takes without the false alarm that "text" + std::string gives it).
template <typename... Parts>
std::string Join(const Parts &...parts) {
    std::string r;
    (r.append(parts), ...);
    return r;
}

std::string N(int k) { return std::to_string(k); }

// A circuit that runs, for the cases that read.
const std::string kCircuit = "V1 a 0 SIN(0 1 1k)\nR1 a 0 1k\n*@scope S1 a 0\n";

struct Hostile {
    const char *name;
    // Writes the case's files into dir and gives the netlist to read.
    std::function<std::string(const std::string &dir)> make;
    bool reads;            // runs without errors
    std::string where;     // the first error's "file:line", the file relative to dir unless absolute
    std::string fragment;  // part of its message
    // Seconds within which it must end, where what it guards against is a
    // hang (a wait, or work without end) or a scan that grows as the square
    // of the netlist; 0 for none. The bounds are for the sanitizers' build,
    // which reads some fifteen times slower than the release build.
    double bound = 0;
};

constexpr double kHang = 2;       // against a read that waits, or never ends
constexpr double kSquare = 60;    // against a square-law scan: hours, where the reading takes seconds
constexpr double kVolume = 10;    // 60 MiB read and looked through once

std::string Top(const std::string &dir, const std::string &text) {
    Write(dir + "/top.cir", text);
    return dir + "/top.cir";
}

// Sixteen files, each including the next ten times: 10^15 reads of the last.
std::string FanOut(const std::string &dir) {
    std::string top = "fan-out\n";
    for (int i = 0; i < 10; ++i) top += ".include f2.inc\n";
    for (int k = 2; k < 16; ++k) {
        std::string t;
        for (int i = 0; i < 10; ++i) t += Join(".include f", N(k + 1), ".inc\n");
        Write(Join(dir, "/f", N(k), ".inc"), t);
    }
    Write(dir + "/f16.inc", "R1 a 0 1k\n");
    return Top(dir, top + kCircuit);
}

// A 60 MiB library of models, included twenty times.
std::string Volume(const std::string &dir) {
    std::string lib;
    lib.reserve(61u << 20);
    const std::string comment = "* " + std::string(1000, '-') + "\n";
    while (lib.size() < (60u << 20)) lib += comment;
    lib += ".model dx D(IS=1e-14)\n";
    Write(dir + "/big.lib", lib);
    std::string top = "volume\n";
    for (int i = 0; i < 20; ++i) top += ".include big.lib\n";
    return Top(dir, top + kCircuit);
}

// A library included in many places, under other names too: read once, each include counts.
std::string Repeated(const std::string &dir) {
    ::mkdir((dir + "/sub").c_str(), 0700);
    Write(dir + "/values.inc", ".param rv=3k\n");
    Write(dir + "/sub/part.inc", ".include ../values.inc\nR2 a 0 2k\n");
    return Top(dir, "repeated\n.include values.inc\n.include sub/part.inc\n.include ./sub/../values.inc\nR3 a 0 {rv}\n" +
                        kCircuit);
}

std::string Definitions(int count, bool twice) {
    std::string t = "definitions\n";
    for (int k = 0; k < count; ++k) t += Join(".subckt s", N(k), " a b\nR1 a b 1k\n.ends\n");
    if (twice) t += ".subckt s0 a b\nR1 a b 1k\n.ends\n";
    return Join(t, "X1 a 0 s", N(count - 1), "\n", kCircuit);
}

std::string Pins(int count) {
    std::string t = "pins\n.subckt wide";
    for (int k = 0; k < count; ++k) t += Join(" p", N(k));
    return t + " p0\nR1 p0 p1 1k\n.ends\n" + kCircuit;
}

// A netlist of more statements than the reader takes, the circuit first.
std::string Statements(int count) {
    std::string t = "statements\n" + kCircuit;
    for (int k = 3; k < count; ++k) t += Join("C", N(k), " a 0 1p\n");
    return t;
}

std::string Nested(int depth) {
    std::string t = "nested\n";
    for (int k = 0; k < depth; ++k) t += Join(".subckt s", N(k), " a b\nR1 a b 1k\n");
    for (int k = depth; k-- > 0;) t += ".ends\n";
    return t + kCircuit;
}

const Hostile kCases[] = {
    {"IncludeFanOut", FanOut, false, "f15.inc:1", "'.include f16.inc': more than 10000 includes in one netlist", kHang},
    {"IncludeVolume", Volume, false, "top.cir:3",
     "'.include big.lib': the netlist and the files it includes come to more than 64 MiB of text", kVolume},
    {"IncludedAgainUnderOtherNames", Repeated, true, "", ""},
    {"LibrarySectionWithoutEndl",
     [](const std::string &dir) {
         Write(dir + "/parts.lib", "* parts\n.lib fast\nR2 a 0 2k\n");
         return Top(dir, "lib\n.lib parts.lib fast\n" + kCircuit);
     },
     false, "parts.lib:2", "library section 'fast' without .endl"},
    {"ProcSelfMem", [](const std::string &) { return std::string("/proc/self/mem"); }, false, "/proc/self/mem:1",
     "not a regular file: a file of the kernel", kHang},
    {"ProcSelfPagemap", [](const std::string &) { return std::string("/proc/self/pagemap"); }, false,
     "/proc/self/pagemap:1", "not a regular file: a file of the kernel", kHang},
    {"SysFile", [](const std::string &) { return std::string("/sys/devices/system/cpu/online"); }, false,
     "/sys/devices/system/cpu/online:1", "not a regular file: a file of the kernel", kHang},
    {"IncludedProcFile", [](const std::string &dir) { return Top(dir, "proc\n.include /proc/self/pagemap\n" + kCircuit); },
     false, "top.cir:2", "cannot read '/proc/self/pagemap' (not a regular file: a file of the kernel", kHang},
    {"SymlinkToDevZero",
     [](const std::string &dir) {
         ::unlink((dir + "/zero.cir").c_str());
         EXPECT_EQ(::symlink("/dev/zero", (dir + "/zero.cir").c_str()), 0);
         return dir + "/zero.cir";
     },
     false, "zero.cir:1", "not a regular file", kHang},
    {"IncludedFifo",
     [](const std::string &dir) {
         ::unlink((dir + "/pipe.inc").c_str());
         EXPECT_EQ(::mkfifo((dir + "/pipe.inc").c_str(), 0600), 0);
         return Top(dir, "fifo\n.include pipe.inc\n" + kCircuit);
     },
     false, "top.cir:2", "(not a regular file)", kHang},
    {"CarriageReturnsOnly",
     [](const std::string &dir) { return Top(dir, "cr\rV1 a 0 SIN(0 1 1k)\rR1 a 0 1k\r*@scope S1 a 0\r"); }, true, "",
     ""},
    {"MixedLineEnds",
     [](const std::string &dir) { return Top(dir, "mixed\r\nV1 a 0 SIN(0 1 1k)\rR1 a 0 1k\nR2 a 0\r\n*@scope S1 a 0\n"); },
     false, "top.cir:4", "element 'R2'"},
    {"NulInAName", [](const std::string &dir) { return Top(dir, "nul\n" + kCircuit + std::string("R2 a\0b 0 1k\n", 12)); },
     false, "top.cir:5", "a NUL byte in the line"},
    {"ManyDefinitions", [](const std::string &dir) { return Top(dir, Definitions(200000, false)); }, true, "", "",
     kSquare},
    {"ManyDefinitionsOneTwice", [](const std::string &dir) { return Top(dir, Definitions(200000, true)); }, false,
     "top.cir:600002", "subcircuit 's0' defined twice", kSquare},
    {"ManyPinsOneTwice", [](const std::string &dir) { return Top(dir, Pins(300000)); }, false, "top.cir:2",
     "subcircuit 'wide': pin 'p0' named twice", kSquare},
    {"ManyStatements", [](const std::string &dir) { return Top(dir, Statements(reader::kMaxStatements + 1)); }, false,
     "top.cir:1000002", "more than 1000000 statements in one netlist", kSquare},
    {"NestedDefinitions", [](const std::string &dir) { return Top(dir, Nested(200000)); }, false, "top.cir:514",
     "subcircuit 's256': definitions nested deeper than 256", kSquare},
};

class HostileFiles : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFiles, EndAtOnceWithARunOrTheirError) {
    const Hostile &c = GetParam();
    const std::string dir = Scratch(c.name);
    struct Tidy {
        std::string dir;
        ~Tidy() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);  // the 60 MiB library too
        }
    } tidy{dir};
    const std::string path = c.make(dir);
    std::vector<std::string> errors;
    const auto t0 = std::chrono::steady_clock::now();
    const Netlist net = ReadNetlistFile(path, errors);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (c.bound > 0) {
        EXPECT_LT(seconds, c.bound);
    }
    if (testing_support::kMemoryMeasured) {
        EXPECT_LT(testing_support::PeakMiB(), testing_support::kMostMiB) << "MiB at the peak";
    }
    if (c.reads) {
        EXPECT_TRUE(errors.empty()) << errors[0];
        EXPECT_FALSE(net.elements.empty());
        EXPECT_EQ(net.scopes.size(), 1u);
        return;
    }
    ASSERT_FALSE(errors.empty());
    const std::string where = (c.where[0] == '/' ? "" : dir + "/") + c.where + ": ";
    EXPECT_EQ(errors[0].rfind(where, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.fragment), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A file included again is loaded once, however its name is written; each
// include still reads its statements where it stands.
TEST(HostileFiles, AFileIncludedAgainIsLoadedOnce) {
    const std::string dir = Scratch("loaded-once");
    const std::string top = Repeated(dir);
    std::map<std::string, int> loads;
    const FileLoader counting = [&](const std::string &path, std::string &text, std::string &why) {
        ++loads[path];
        return reader::LoadFile(path, text, why);
    };
    std::string text, why;
    ASSERT_EQ(ReadNetlistText(top, text, why), FileRead::Ok) << why;
    std::vector<std::string> errors;
    const Netlist net = ParseNetlist(text, top, errors, counting);
    ASSERT_TRUE(errors.empty()) << errors[0];
    int total = 0;
    for (const auto &[path, n] : loads) total += n;
    EXPECT_EQ(total, 2) << "values.inc and sub/part.inc, once each";
    std::vector<std::string> names;
    for (const Element &e : net.elements) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"R2", "R3", "V1", "R1"}));
}

// The one read that every netlist file goes through: what it refuses it
// refuses before reading, and a file read is its whole text.
TEST(HostileFiles, CheckedReadOfAFile) {
    const std::string dir = Scratch("checked-read");
    Write(dir + "/crlf.cir", "t\r\nR1 a 0 1k\r\n");
    Write(dir + "/empty.cir", "");
    struct Case {
        std::string path;
        FileRead result;
        std::string why;
        std::string text;
    } cases[] = {
        {dir + "/crlf.cir", FileRead::Ok, "", "t\r\nR1 a 0 1k\r\n"},
        {dir + "/empty.cir", FileRead::Ok, "", ""},
        {dir + "/missing.cir", FileRead::Unreadable, "No such file or directory", ""},
        {dir, FileRead::Refused, "not a regular file", ""},
        {"/dev/null", FileRead::Refused, "not a regular file", ""},
        {"/proc/self/mem", FileRead::Refused, "not a regular file: a file of the kernel, as in /proc and /sys", ""},
        {"/proc/cpuinfo", FileRead::Refused, "not a regular file: a file of the kernel, as in /proc and /sys", ""},
    };
    for (const Case &c : cases) {
        std::string text = "left over", why;
        EXPECT_EQ(ReadNetlistText(c.path, text, why), c.result) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
    }
    std::vector<std::string> errors;
    ReadNetlistFile(dir + "/empty.cir", errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], dir + "/empty.cir:1: empty netlist (the first line is the title)");
}

}  // namespace
}  // namespace host
