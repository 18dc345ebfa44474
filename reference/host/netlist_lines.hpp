// SPDX-License-Identifier: GPL-3.0-or-later
// Stage 1 of the netlist reader: physical lines into statements. Comments and
// .control blocks go, "+" continuations are joined to their statement, inline
// comments are cut, and .include and .lib FILE SECTION are replaced by the
// statements of what they name, so that every statement that follows keeps
// the file and line it was written on.
#pragma once

#include "netlist_text.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host::reader {

struct Statement {
    std::string text;        // continuations joined by a blank, trimmed
    Where where;             // its first physical line
    bool directive = false;  // a "*@" line: text is what follows "*@"
};

struct Lines {
    std::string title;
    std::vector<Statement> statements;
    Where last;  // the netlist's own last line that is not blank, for messages on the whole of it
    // A budget ended the reading: the statements are not the whole netlist,
    // and the stages after this one have nothing to read.
    bool stopped = false;
};

// Reads the file an .include or .lib names: its whole text, or false with
// the reason.
using FileLoader = std::function<bool(const std::string &path, std::string &text, std::string &why)>;

// Included files may nest this deep below the netlist itself.
inline constexpr int kMaxIncludeDepth = 16;
// An included file larger than this is refused unread (the limit of
// host::ReadNetlistText, kMaxNetlistBytes, which LoadFile applies).
inline constexpr long long kMaxIncludedBytes = 64ll << 20;
// The text of one netlist: its own and that of every include, a file
// included again counted again (though it is read from the disk once).
inline constexpr long long kMaxNetlistText = 64ll << 20;
// The .include and .lib FILE SECTION lines one netlist may carry out, a
// file included again counted again.
inline constexpr int kMaxIncludes = 10000;
// The statements of one netlist with all it includes (a statement and its
// continuations are one): what the stages after this one work through.
inline constexpr int kMaxStatements = 1000000;

// The loader of the file system: host::ReadNetlistText, whose checks are
// those of the netlist itself.
bool LoadFile(const std::string &path, std::string &text, std::string &why);

// `file` names the text in messages and is where relative includes start.
// Registers every file read with diag. Each file is loaded once; a file
// included again is read from the text loaded the first time. A physical
// line ends at LF, CR or CR LF alike.
Lines ReadLines(std::string_view text, const std::string &file, const FileLoader &load, Diagnostics &diag);

}  // namespace host::reader
