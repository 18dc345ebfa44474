// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive host's netlist reads: what the reader refuses is refused
// before a byte is read and without waiting, an unchanged text is only told,
// a read given up reads no further file, and the reading thread has the
// stack the reader's recursion needs.
#include "process.hpp"
#include "session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace host {
namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

// The first line is the title, and the include is looked up beside the netlist, so a test that
// reads this through must also write parts.inc into the same folder.
const char kGood[] = "rc\n.include parts.inc\nV1 in 0 SIN(0 1 1k)\n*@scope S1 out 0\n.end\n";

struct RefusedRead {
    const char *name;
    std::function<void(const std::string &path)> make;
    const char *why;  // after "PATH:1: "
};

class HostRead : public ::testing::TestWithParam<RefusedRead> {};

TEST_P(HostRead, RefusesBeforeReadingWithTheReason) {
    const std::string dir = ScratchDir(std::string("read-") + GetParam().name);
    const std::string path = dir + "/net.cir";
    // Clears what an earlier run left here: making a link, a fifo or a folder fails where the name
    // is already taken. A left symlink is itself removed, not its target.
    std::filesystem::remove_all(path);
    GetParam().make(path);
    // The null pointers mean no earlier text to compare with and no flag that could give the read
    // up.
    const NetlistRead r = ReadNetlistForHost(path, nullptr, nullptr);
    EXPECT_FALSE(r.net.has_value());
    EXPECT_FALSE(r.unchanged);
    EXPECT_TRUE(r.text.empty());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], path + ":1: " + GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostRead,
    ::testing::Values(
        RefusedRead{"DevZero", [](const std::string &p) { std::filesystem::create_symlink("/dev/zero", p); },
                    "not a regular file"},
        RefusedRead{"Fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        RefusedRead{"Folder", [](const std::string &p) { std::filesystem::create_directory(p); }, "not a regular file"},
        RefusedRead{"SparseHuge",
                    [](const std::string &p) {
                        WriteFile(p, "");
                        // 3 << 29 bytes is 1.5 GiB, far above the 64 MiB limit. The size is set
                        // without writing any data, so the case stays quick to make.
                        std::filesystem::resize_file(p, 3ull << 29);
                    },
                    "larger than 64 MiB"},
        RefusedRead{"Missing", [](const std::string &) {}, "No such file or directory"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HostRead, ReadsOnItsThreadAndTellsAnUnchangedText) {
    const std::string dir = ScratchDir("read-good");
    WriteFile(dir + "/net.cir", kGood);
    WriteFile(dir + "/parts.inc", "R1 in out 1k\nC1 out 0 1u\n");
    NetlistReadThread t(dir + "/net.cir", std::nullopt, 7);
    // 8u << 20 is 8 MiB, the least stack the reader's recursion is given here.
    EXPECT_GE(t.stackSize(), 8u << 20);
    t.start();
    // The result belongs to the thread until it has ended, so a wait that times out stops the test
    // before Result() is touched.
    ASSERT_TRUE(t.wait(60000));
    NetlistRead &r = t.Result();
    EXPECT_EQ(t.Generation(), 7u);
    ASSERT_TRUE(r.net.has_value()) << (r.errors.empty() ? "" : r.errors[0]);
    // V1 from the netlist plus R1 and C1 from parts.inc; the scope line is no element.
    EXPECT_EQ(r.net->elements.size(), 3u);
    EXPECT_EQ(r.text, kGood);

    const std::string before = r.text;
    const NetlistRead again = ReadNetlistForHost(dir + "/net.cir", &before, nullptr);
    // An unchanged text gives neither a netlist nor an error, so a caller has to look at this flag
    // before it takes a missing netlist for a failure.
    EXPECT_TRUE(again.unchanged);
    EXPECT_FALSE(again.net.has_value());
    EXPECT_TRUE(again.errors.empty());
}

TEST(HostRead, AReadGivenUpReadsNoFurtherFile) {
    const std::string dir = ScratchDir("read-cancelled");
    WriteFile(dir + "/net.cir", kGood);
    WriteFile(dir + "/parts.inc", "R1 in out 1k\nC1 out 0 1u\n");
    // Set before the read begins, so the outcome does not depend on timing between threads.
    const std::atomic<bool> cancelled{true};
    const NetlistRead r = ReadNetlistForHost(dir + "/net.cir", nullptr, &cancelled);
    EXPECT_FALSE(r.net.has_value());
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors[0].find("the read was given up for a newer one"), std::string::npos) << r.errors[0];
}

}  // namespace
}  // namespace host
