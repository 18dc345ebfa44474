// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_lines.hpp"

#include "netlist.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace host::reader {

static_assert(kMaxIncludedBytes == kMaxNetlistBytes, "an included file is read as the netlist itself is");

namespace {

std::string_view FirstWord(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    return s.substr(0, i);
}

// Inline comments: ";" anywhere, "$" at the start or after a blank.
std::string_view StripInlineComment(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ';') return s.substr(0, i);
        if (s[i] == '$' && (i == 0 || IsSpace(s[i - 1]))) return s.substr(0, i);
    }
    return s;
}

// A file name as .include and .lib write it: bare, or in single or double quotes.
std::string_view Unquoted(std::string_view s) {
    s = Trim(s);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// The words after the command: a quoted file name counts as one.
std::vector<std::string_view> Arguments(std::string_view rest) {
    std::vector<std::string_view> words;
    rest = Trim(rest);
    while (!rest.empty()) {
        size_t end;
        if (rest[0] == '"' || rest[0] == '\'') {
            end = rest.find(rest[0], 1);
            end = end == std::string_view::npos ? rest.size() : end + 1;
        } else {
            end = 0;
            while (end < rest.size() && !IsSpace(rest[end])) ++end;
        }
        words.push_back(rest.substr(0, end));
        rest = Trim(rest.substr(end));
    }
    return words;
}

// One file being read, or the section of a library being read.
struct Frame {
    std::string key;  // the file's identity, and "#section" when a section is read
};

// A file as loaded, once for all its includes.
struct Loaded {
    bool ok = false;
    std::string text;  // when ok
    std::string why;   // when not
};

// What names a file however it is reached: its device and inode where it
// can be seen on the disk, else its normalised path (a loader of texts
// that are not files).
std::string Identity(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return Cat({"@", std::to_string(st.st_dev), ":", std::to_string(st.st_ino)});
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
}

class LineReader {
public:
    LineReader(const FileLoader &load, Diagnostics &diag, Lines &out) : load_(load), diag_(diag), out_(out) {}

    // Reads `text` as file `fileIndex`. With a section, only that section of
    // a library counts; false when the section was not found.
    bool Read(std::string_view text, int fileIndex, const std::string &path, bool top, const std::string &section);
    // Marks a file (or a section) as being read, for the loop check.
    void Enter(const std::string &key) { stack_.push_back({key}); }
    // Counts `bytes` more text against the netlist's budget; false, with the
    // reading stopped, when they do not fit.
    bool Charge(Where at, std::string_view what, size_t bytes);
    int FileIndex(const std::string &path);

private:
    void Include(const Statement &s, std::string_view name, const std::string &from, const std::string &section);
    bool OnStack(const std::string &key) const {
        for (const Frame &f : stack_)
            if (f.key == key) return true;
        return false;
    }
    void Stop(Where at, std::string_view message) {
        diag_.Error(at, message);
        out_.stopped = true;
    }
    void Add(Statement &&s) {
        if (out_.stopped) return;
        if (out_.statements.size() >= static_cast<size_t>(kMaxStatements)) {
            Stop(s.where, Cat({"more than ", std::to_string(kMaxStatements),
                               " statements in one netlist (with the files it includes)"}));
            return;
        }
        out_.statements.push_back(std::move(s));
    }

    const FileLoader &load_;
    Diagnostics &diag_;
    Lines &out_;
    std::vector<Frame> stack_;
    std::unordered_map<std::string, Loaded> loaded_;  // by identity; nodes stay where they are
    std::unordered_map<std::string, int> indices_;    // file names in messages, by path
    size_t text_ = 0;                                 // text counted so far
    int includes_ = 0;
};

bool LineReader::Charge(Where at, std::string_view what, size_t bytes) {
    if (bytes <= static_cast<size_t>(kMaxNetlistText) - std::min(text_, static_cast<size_t>(kMaxNetlistText))) {
        text_ += bytes;
        return true;
    }
    Stop(at, Cat({what, "the netlist and the files it includes come to more than ",
                  std::to_string(kMaxNetlistText >> 20), " MiB of text (a file included again counts again)"}));
    return false;
}

int LineReader::FileIndex(const std::string &path) {
    auto [it, added] = indices_.try_emplace(path, 0);
    if (added) it->second = diag_.AddFile(path);
    return it->second;
}

bool LineReader::Read(std::string_view text, int fileIndex, const std::string &path, bool top,
                      const std::string &section) {
    // Statements are collected here and handed on whole, so that an include
    // or a directive met between a statement and its continuation keeps its
    // place after the statement.
    Statement pending;
    bool havePending = false;
    std::vector<Statement> deferred;  // directives met while a statement was pending
    auto handle = [&] {
        if (!havePending) return;
        havePending = false;
        Statement s = std::move(pending);
        s.text = std::string(Trim(s.text));
        if (s.text.empty()) return;
        const std::string_view first = FirstWord(s.text);
        if (Is(first, ".include") || Is(first, ".inc")) {
            const auto args = Arguments(std::string_view(s.text).substr(first.size()));
            if (args.size() != 1) {
                diag_.Error(s.where, Cat({"'", first, "' needs one file name"}));
                return;
            }
            Include(s, Unquoted(args[0]), path, "");
            return;
        }
        if (Is(first, ".lib")) {
            const auto args = Arguments(std::string_view(s.text).substr(first.size()));
            if (args.size() != 2) {
                diag_.Error(s.where, "'.lib' needs a file name and a section (.lib FILE SECTION)");
                return;
            }
            Include(s, Unquoted(args[0]), path, Lower(args[1]));
            return;
        }
        Add(std::move(s));
    };
    auto flush = [&] {
        handle();
        for (Statement &d : deferred) Add(std::move(d));
        deferred.clear();
    };

    enum class Mode { Normal, Control, SkipSection, BeforeSection, Done } mode =
        section.empty() ? Mode::Normal : Mode::BeforeSection;
    bool found = section.empty(), closed = false;
    Where skipped;  // where a section of this file that is skipped begins
    Where opened;   // where the section asked for begins
    int lineNo = 0, lastLine = 1;
    size_t start = 0;
    while (start <= text.size() && mode != Mode::Done && !out_.stopped) {
        // A line ends at LF, CR or CR LF.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++lineNo;
        const Where here{fileIndex, lineNo};
        // A NUL byte is no text: it would cut a name short wherever the
        // name is handed on.
        const bool nul = line.find('\0') != std::string_view::npos;
        if (top && lineNo == 1) {
            if (nul) diag_.Error(here, "a NUL byte in the title line (a netlist is text)");
            else out_.title = std::string(Trim(line));
            continue;
        }
        const std::string_view raw = Trim(line);
        if (raw.empty()) continue;
        lastLine = lineNo;
        const std::string_view first = FirstWord(raw);
        if (mode == Mode::Control) {
            if (Is(first, ".endc")) mode = Mode::Normal;
            continue;
        }
        // Library sections: the one asked for is read, every other skipped.
        if (mode == Mode::BeforeSection || mode == Mode::SkipSection) {
            if (mode == Mode::SkipSection) {
                if (Is(first, ".endl")) mode = section.empty() ? Mode::Normal : Mode::BeforeSection;
                continue;
            }
            if (Is(first, ".lib")) {
                const auto args = Arguments(raw.substr(first.size()));
                if (args.size() == 1 && Lower(args[0]) == section) {
                    mode = Mode::Normal;
                    found = true;
                    opened = here;
                } else if (args.size() == 1) {
                    mode = Mode::SkipSection;
                }
            }
            continue;
        }
        if (raw[0] == '*' && !(raw.size() >= 2 && raw[1] == '@')) continue;  // a comment
        if (nul) {
            diag_.Error(here, "a NUL byte in the line (a netlist is text)");
            continue;
        }
        if (raw[0] == '*') {
            Statement d{std::string(Trim(raw.substr(2))), here, true};
            if (havePending) deferred.push_back(std::move(d));
            else Add(std::move(d));
            continue;
        }
        if (raw[0] == '+') {
            if (!havePending) {
                diag_.Error(here, "continuation line without a statement before it");
                continue;
            }
            pending.text += ' ';
            pending.text += Trim(StripInlineComment(raw.substr(1)));
            continue;
        }
        flush();
        if (Is(first, ".control")) {
            mode = Mode::Control;
            continue;
        }
        if (Is(first, ".endc")) {
            diag_.Error(here, ".endc without .control");
            continue;
        }
        if (Is(first, ".end")) {
            mode = Mode::Done;
            continue;
        }
        if (Is(first, ".endl")) {
            if (!section.empty()) {
                mode = Mode::Done;
                closed = true;
            } else {
                diag_.Error(here, ".endl without .lib");
            }
            continue;
        }
        if (Is(first, ".lib") && Arguments(raw.substr(first.size())).size() == 1) {
            // A section of this file: read only where a .lib FILE SECTION asks.
            mode = Mode::SkipSection;
            skipped = here;
            continue;
        }
        pending = {std::string(StripInlineComment(raw)), here, false};
        havePending = true;
    }
    if (out_.stopped) return true;
    flush();
    if (mode == Mode::Control) diag_.Error({fileIndex, lastLine}, ".control block without .endc");
    if (mode == Mode::SkipSection && section.empty()) diag_.Error(skipped, "library section without .endl");
    if (found && !section.empty() && !closed && !out_.stopped)
        diag_.Error(opened, Cat({"library section '", section, "' without .endl"}));
    if (top) out_.last = {fileIndex, lastLine};
    return found;
}

void LineReader::Include(const Statement &s, std::string_view name, const std::string &from,
                         const std::string &section) {
    if (out_.stopped) return;
    const std::string_view command = FirstWord(s.text);
    if (name.empty()) {
        diag_.Error(s.where, Cat({"'", command, "' needs a file name"}));
        return;
    }
    const std::string what = Cat({"'", command, " ", name, "': "});
    if (++includes_ > kMaxIncludes) {
        Stop(s.where, Cat({what, "more than ", std::to_string(kMaxIncludes),
                           " includes in one netlist (a file included again counts again)"}));
        return;
    }
    std::filesystem::path target(name);
    if (target.is_relative()) target = std::filesystem::path(from).parent_path() / target;
    const std::string path = target.string();
    const std::string identity = Identity(path);
    const std::string key = identity + (section.empty() ? "" : "#" + section);
    if (OnStack(key)) {
        diag_.Error(s.where, Cat({what, section.empty() ? "the file" : "the section",
                                  " is already being read (an include loop)"}));
        return;
    }
    // The netlist itself is the first frame.
    if (static_cast<int>(stack_.size()) > kMaxIncludeDepth) {
        diag_.Error(s.where, Cat({what, "files nested deeper than ", std::to_string(kMaxIncludeDepth)}));
        return;
    }
    // A file is loaded once; its text serves every include of it after.
    auto [it, first] = loaded_.try_emplace(identity);
    Loaded &file = it->second;
    if (first) file.ok = load_(path, file.text, file.why);
    if (!file.ok) {
        diag_.Error(s.where, Cat({"'", command, "': cannot read '", path, "' (", file.why, ")"}));
        return;
    }
    if (!Charge(s.where, what, file.text.size())) return;
    const int index = FileIndex(path);
    Enter(key);
    const bool found = Read(file.text, index, path, false, section);
    stack_.pop_back();
    if (!found) diag_.Error(s.where, Cat({"'.lib': no section '", section, "' in '", path, "'"}));
}

}  // namespace

bool LoadFile(const std::string &path, std::string &text, std::string &why) {
    return ReadNetlistText(path, text, why) == FileRead::Ok;
}

Lines ReadLines(std::string_view text, const std::string &file, const FileLoader &load, Diagnostics &diag) {
    Lines out;
    LineReader reader(load, diag, out);
    const int index = reader.FileIndex(file);
    reader.Enter(Identity(file));
    if (reader.Charge({index, 1}, "", text.size())) reader.Read(text, index, file, true, "");
    return out;
}

}  // namespace host::reader
