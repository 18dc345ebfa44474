// SPDX-License-Identifier: GPL-3.0-or-later
// kantelor-host run: one scope of a netlist, powered until its end time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Exit statuses of a batch run.
enum RunStatus : int {
    kRunTimeReached = 0,  // the run ended at its end time
    kRunSetupFailed = 1,  // a module or the instrument window could not be had
    kRunBadInput = 2,     // bad command line or netlist
    kRunOtherEnd = 3,     // the run ended with another reason, or none
    kRunTimeout = 4,      // still running at the timeout: switched off
    kRunOutputFailed = 5, // the end time was reached, but an output file could not be written
};

struct RunOptions {
    std::string netlist;
    std::optional<std::string> scope;
    std::optional<std::string> end;
    std::optional<int> timebase, sensitivity, position;
    bool div = false;
    bool logScale = false;
    uint16_t language = 9;
    double timeout = 120.0;  // seconds
    std::optional<std::string> screenshot, screen, csv;
    std::string moduleDir;
};

// EndTimeText of an --end value.
std::optional<std::string> EndTimeOption(std::string_view text, std::string &why);

// Why path cannot take the output of option (--csv, --screen,
// --screenshot), judged before the run: empty, a folder, a pipe, or in a
// folder that is not there or cannot be written. Empty when it can.
std::string OutputProblem(const std::string &option, const std::string &path);

// Why path must not take the output of option: it is the same file (device
// and inode) as one of inputs, the files the run read. Empty otherwise.
std::string OutputOverInput(const std::string &option, const std::string &path, const std::vector<std::string> &inputs);

// Needs a QApplication. Returns one of RunStatus; kRunBadInput, before the
// run and with nothing written, for an output that OutputProblem or
// OutputOverInput refuses.
int RunBatch(const RunOptions &options);

// The end reason in a KAN_LOG_CODE_JOURNAL line: the text after "*", the window
// caption and ":" (empty when the line is no journal line).
std::string JournalReason(const std::string &line, const std::string &caption);

// Catalogue message 145 ("Time reached") in the languages the host knows;
// empty for others.
std::string TimeReachedText(uint16_t language);

}  // namespace host
