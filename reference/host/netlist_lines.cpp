#include "netlist_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace host::reader {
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
    std::string key;  // normalised path, and "#section" when a section is read
};

class LineReader {
public:
    LineReader(const FileLoader &load, Diagnostics &diag, Lines &out) : load_(load), diag_(diag), out_(out) {}

    // Reads `text` as file `fileIndex`. With a section, only that section of
    // a library counts; false when the section was not found.
    bool Read(std::string_view text, int fileIndex, const std::string &path, bool top, const std::string &section);
    // Marks a file (or a section) as being read, for the loop check.
    void Enter(const std::string &key) { stack_.push_back({key}); }

private:
    void Include(const Statement &s, std::string_view name, const std::string &from, const std::string &section);
    bool OnStack(const std::string &key) const {
        for (const Frame &f : stack_)
            if (f.key == key) return true;
        return false;
    }

    const FileLoader &load_;
    Diagnostics &diag_;
    Lines &out_;
    std::vector<Frame> stack_;
};

std::string KeyOf(const std::string &path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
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
        out_.statements.push_back(std::move(s));
    };
    auto flush = [&] {
        handle();
        for (Statement &d : deferred) out_.statements.push_back(std::move(d));
        deferred.clear();
    };

    enum class Mode { Normal, Control, SkipSection, BeforeSection, Done } mode =
        section.empty() ? Mode::Normal : Mode::BeforeSection;
    bool found = section.empty();
    Where skipped;  // where a section of this file that is skipped begins
    int lineNo = 0, lastLine = 1;
    size_t start = 0;
    while (start <= text.size() && mode != Mode::Done) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (top && lineNo == 1) {
            out_.title = std::string(Trim(line));
            continue;
        }
        const std::string_view raw = Trim(line);
        if (raw.empty()) continue;
        lastLine = lineNo;
        const Where here{fileIndex, lineNo};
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
                } else if (args.size() == 1) {
                    mode = Mode::SkipSection;
                }
            }
            continue;
        }
        if (raw[0] == '*') {
            if (raw.size() >= 2 && raw[1] == '@') {
                Statement d{std::string(Trim(raw.substr(2))), here, true};
                if (havePending) deferred.push_back(std::move(d));
                else out_.statements.push_back(std::move(d));
            }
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
    flush();
    if (mode == Mode::Control) diag_.Error({fileIndex, lastLine}, ".control block without .endc");
    if (mode == Mode::SkipSection && section.empty()) diag_.Error(skipped, "library section without .endl");
    if (top) out_.last = {fileIndex, lastLine};
    return found;
}

void LineReader::Include(const Statement &s, std::string_view name, const std::string &from,
                         const std::string &section) {
    const std::string_view command = FirstWord(s.text);
    if (name.empty()) {
        diag_.Error(s.where, Cat({"'", command, "' needs a file name"}));
        return;
    }
    std::filesystem::path target(name);
    if (target.is_relative()) target = std::filesystem::path(from).parent_path() / target;
    const std::string path = target.string();
    const std::string key = KeyOf(path) + (section.empty() ? "" : "#" + section);
    if (OnStack(key)) {
        diag_.Error(s.where, Cat({"'", command, " ", name, "': ", section.empty() ? "the file" : "the section",
                                  " is already being read (an include loop)"}));
        return;
    }
    // The netlist itself is the first frame.
    if (static_cast<int>(stack_.size()) > kMaxIncludeDepth) {
        diag_.Error(s.where, Cat({"'", command, " ", name, "': files nested deeper than ",
                                  std::to_string(kMaxIncludeDepth)}));
        return;
    }
    std::string text, why;
    if (!load_(path, text, why)) {
        diag_.Error(s.where, Cat({"'", command, "': cannot read '", path, "' (", why, ")"}));
        return;
    }
    const int index = diag_.AddFile(path);
    Enter(key);
    const bool found = Read(text, index, path, false, section);
    stack_.pop_back();
    if (!found) diag_.Error(s.where, Cat({"'.lib': no section '", section, "' in '", path, "'"}));
}

}  // namespace

bool LoadFile(const std::string &path, std::string &text, std::string &why) {
    // Opened without waiting, so that a pipe or a device is refused rather
    // than blocking the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ok = false;
    } else if (st.st_size > kMaxIncludedBytes) {
        why = "larger than " + std::to_string(kMaxIncludedBytes >> 20) + " MiB";
        ok = false;
    }
    text.clear();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (static_cast<long long>(text.size()) > kMaxIncludedBytes) {
            why = "larger than " + std::to_string(kMaxIncludedBytes >> 20) + " MiB";
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

Lines ReadLines(std::string_view text, const std::string &file, const FileLoader &load, Diagnostics &diag) {
    Lines out;
    const int index = diag.AddFile(file);
    LineReader reader(load, diag, out);
    reader.Enter(KeyOf(file));
    reader.Read(text, index, file, true, "");
    return out;
}

}  // namespace host::reader
