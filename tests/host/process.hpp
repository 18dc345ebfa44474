// SPDX-License-Identifier: GPL-3.0-or-later
// Running programs from the host tests: the reference host and ngspice.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace host::testing_support {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A folder of its own for one test.
inline std::string ScratchDir(const std::string &name) {
    const std::string dir = ::testing::TempDir() + "kantelor-host-" + name + "-" + std::to_string(getpid());
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return ::testing::TempDir();
    return dir;
}

inline std::string Quote(const std::string &s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Runs command (a shell line) with its output caught in files of dir.
inline ProcessResult RunCommand(const std::string &command, const std::string &dir) {
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    const std::string line = command + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
    const int raw = std::system(line.c_str());
    ProcessResult r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

}  // namespace host::testing_support
