// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist.hpp"

#include "circuit_checks.hpp"
#include "netlist_build.hpp"
#include "netlist_deck.hpp"
#include "netlist_flatten.hpp"
#include "netlist_lines.hpp"
#include "netlist_text.hpp"

#include <number_text.hpp>
#include <world.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); }

// The scale at the start of rest and how many letters it takes; r and l are
// scales only where digits follow them (4r7, 4l7), which is the notation that
// puts the scale letter in place of the decimal point.
double Scale(std::string_view rest, size_t &used) {
    auto startsWith = [&](std::string_view lowerWord) {
        return rest.size() >= lowerWord.size() && reader::Is(rest.substr(0, lowerWord.size()), lowerWord);
    };
    used = 3;
    if (startsWith("meg")) return 1e6;
    if (startsWith("mil")) return 25.4e-6;
    used = 1;
    if (rest.empty()) {
        used = 0;
        return 1.0;
    }
    switch (reader::LowerChar(rest[0])) {
    case 'a': return 1e-18;
    case 'f': return 1e-15;
    case 'p': return 1e-12;
    case 'n': return 1e-9;
    case 'u': return 1e-6;
    case 'm': return 1e-3;
    case 'k': return 1e3;
    case 'g': return 1e9;
    case 't': return 1e12;
    case 'r': if (IsDigitAt(rest, 1)) return 1.0; break;
    case 'l': if (IsDigitAt(rest, 1)) return 1e-3; break;
    default: break;
    }
    used = 0;
    return 1.0;
}

}  // namespace

std::optional<double> ParseSpiceNumber(std::string_view s) {
    // Sign, digits, fraction and an exponent that has digits; then the scale,
    // the digits that follow it in the notation 4k7, and unit letters.
    size_t p = 0;
    std::string number;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) number += s[p++];
    size_t digits = 0;
    while (IsDigitAt(s, p)) { number += s[p++]; ++digits; }
    bool plain = true;  // no fraction and no exponent: the notation 4k7 may follow
    if (p < s.size() && s[p] == '.') {
        number += s[p++];
        plain = false;
        while (IsDigitAt(s, p)) { number += s[p++]; ++digits; }
    }
    // "r47": the decimal point first, with no digits before it.
    const bool leadingPoint = digits == 0 && plain && p < s.size() && reader::LowerChar(s[p]) == 'r' && IsDigitAt(s, p + 1);
    if (digits == 0 && !leadingPoint) return std::nullopt;
    if (digits == 0) number += '0';
    if (p < s.size() && (reader::LowerChar(s[p]) == 'e' || reader::LowerChar(s[p]) == 'd')) {
        size_t q = p + 1;
        std::string exponent = "e";
        if (q < s.size() && (s[q] == '+' || s[q] == '-')) exponent += s[q++];
        size_t ed = 0;
        while (IsDigitAt(s, q)) { exponent += s[q++]; ++ed; }
        if (ed > 0) {
            number += exponent;
            p = q;
            plain = false;
        }
    }
    size_t used = 0;
    const double scale = Scale(s.substr(p), used);
    p += used;
    if (used > 0 && plain && IsDigitAt(s, p)) {
        number += '.';
        while (IsDigitAt(s, p)) number += s[p++];
    }
    for (; p < s.size(); ++p)
        if (!std::isalpha(static_cast<unsigned char>(s[p]))) return std::nullopt;
    const std::optional<double> read = world::ParseDecimal(number);
    if (!read) return std::nullopt;
    const double value = *read * scale;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool IsEndTimeText(std::string_view text) {
    if (text.size() != 15) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool colon = i == 2 || i == 5 || i == 8;
        if (colon ? text[i] != ':' : !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

double EndTimeSeconds(std::string_view t) {
    if (!IsEndTimeText(t)) return 0.0;
    auto num = [&](size_t from, size_t len) { return world::ParseDecimal(t.substr(from, len)).value_or(0.0); };
    return 3600.0 * num(0, 2) + 60.0 * num(3, 2) + num(6, 2) + num(9, 6) / 1000000.0;
}

std::optional<std::string> EndTimeText(std::string_view text, std::string_view name, std::string &why) {
    const std::string named(name);
    if (IsEndTimeText(text)) {
        if (IsEndTimeInRange(text)) return std::string(text);
        why = named + " " + std::string(text) + ": minutes and seconds must be under 60";
        return std::nullopt;
    }
    const std::optional<double> seconds = ParseSpiceNumber(text);
    if (!seconds) {
        why = named + " needs HH:MM:SS:UUUUUU or a time in seconds such as 10m or 2.5ms";
        return std::nullopt;
    }
    constexpr double kMostMicros = 100.0 * 3600 * 1e6;  // the field's hours have two digits
    const double micros = *seconds * 1e6;
    if (!(micros >= 0) || micros >= kMostMicros - 0.5) {
        why = named + " needs a time from 0 to under 100 hours";
        return std::nullopt;
    }
    // A nanosecond of slack for the decimal value's rounding to binary.
    const double whole = std::nearbyint(micros);
    if (std::fabs(micros - whole) > 1e-3) {
        why = named + " " + std::string(text) + " is not a whole number of microseconds";
        return std::nullopt;
    }
    return EndTimeField(whole / 1e6);
}

std::optional<std::string> EndTimeField(double seconds) {
    constexpr double kMostMicros = 100.0 * 3600 * 1e6;  // the field's hours have two digits
    const double micros = std::nearbyint(seconds * 1e6);
    if (!(micros >= 0) || micros >= kMostMicros) return std::nullopt;
    const auto us = static_cast<int64_t>(micros);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%06" PRId64, us / 3600000000,
                  us / 60000000 % 60, us / 1000000 % 60, us % 1000000);
    return std::string(buf);
}

Netlist ParseNetlist(std::string_view text, const std::string &file, std::vector<std::string> &errors) {
    return ParseNetlist(text, file, errors, reader::LoadFile);
}

Netlist ParseNetlist(std::string_view text, const std::string &file, std::vector<std::string> &errors,
                     const FileLoader &load) {
    std::vector<std::string> warnings;
    reader::Diagnostics diag(errors, warnings);
    if (text.empty()) {
        diag.AddFile(file);
        diag.Error({0, 1}, "empty netlist (the first line is the title)");
        Netlist n;
        n.file = file;
        n.files = diag.Files();
        return n;
    }
    // Each stage reads what the one before it made: statements with their
    // files and lines, a deck with the top level's parameters, the flat
    // circuit, the netlist.
    reader::Lines lines = reader::ReadLines(text, file, load, diag);
    if (lines.stopped) {
        Netlist n;
        n.file = file;
        return n;
    }
    reader::Deck deck = reader::ReadDeck(std::move(lines), diag);
    reader::Flat flat = reader::Flatten(deck, diag);
    Netlist net = reader::Build(std::move(flat), file, diag);
    net.warnings = std::move(warnings);
    net.files = diag.Files();
    return net;
}

namespace {

// The kernel's pseudo file systems: their files claim to be regular, with a
// size of 0 or 4096 whatever they yield, and reading some of them (a
// process's memory, its page map) is no text at all.
bool IsPseudoFileSystem(decltype(statfs::f_type) type) {
    switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC: case SECURITYFS_MAGIC:
    case SELINUX_MAGIC: case SMACK_MAGIC: case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC: case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC: case EFIVARFS_MAGIC: case BINFMTFS_MAGIC: case OPENPROM_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

FileRead ReadNetlistText(const std::string &path, std::string &text, std::string &why) {
    text.clear();
    const std::string tooLarge = "larger than " + std::to_string(kMaxNetlistBytes >> 20) + " MiB";
    // Looked at before it is opened, so that no device is opened at all;
    // then judged again by what was opened, which may have been replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return FileRead::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return FileRead::Refused;
    }
    // Opening does not wait: a FIFO put in its place meanwhile would block a plain open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return FileRead::Unreadable;
    }
    FileRead result = FileRead::Ok;
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
        why = std::strerror(errno);
        result = FileRead::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        result = FileRead::Refused;
    } else if (IsPseudoFileSystem(fs.f_type)) {
        why = "not a regular file: a file of the kernel, as in /proc and /sys";
        result = FileRead::Refused;
    } else if (st.st_size > kMaxNetlistBytes) {
        why = tooLarge;
        result = FileRead::Refused;
    }
    // Read straight into the text, sized by the file and one byte more,
    // which tells a file larger than its size said; never beyond the limit
    // and that byte, whatever the size said.
    constexpr size_t kLimit = static_cast<size_t>(kMaxNetlistBytes) + 1;
    size_t size = 0;
    if (result == FileRead::Ok) text.resize(std::min(static_cast<size_t>(st.st_size) + 1, kLimit));
    while (result == FileRead::Ok) {
        if (size == text.size()) {
            if (size >= kLimit) {
                why = tooLarge;
                result = FileRead::Refused;
                break;
            }
            text.resize(std::min(std::max<size_t>(2 * size, 65536), kLimit));
        }
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            result = FileRead::Unreadable;
        }
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    ::close(fd);
    if (result == FileRead::Ok) text.resize(size);
    else std::string().swap(text);
    return result;
}

Netlist ReadNetlistFile(const std::string &path, std::vector<std::string> &errors) {
    std::string text, why;
    switch (ReadNetlistText(path, text, why)) {
    case FileRead::Ok: break;
    case FileRead::Unreadable: errors.push_back(path + ":1: cannot read the file (" + why + ")"); break;
    case FileRead::Refused: errors.push_back(path + ":1: " + why); break;
    }
    if (!errors.empty()) {
        Netlist none;
        none.file = path;
        return none;
    }
    Netlist net = ParseNetlist(text, path, errors);
    if (errors.empty()) CheckCircuit(net, errors);
    return net;
}

}  // namespace host
