// SPDX-License-Identifier: GPL-3.0-or-later
#include "zeropages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

namespace torvanel {
namespace {

// Finds which pages of given arrays must be read, and treats the rest as zeros. The constructor
// turns the arrays into sorted page spans, then combines the process's mapping list with its
// pagemap entries into one flag per page. Readable later walks a byte range and keeps the pages
// whose flag is set. The flags are a snapshot, so a page first written after construction is still
// reported as zeros. If the kernel data can't be had in full, known_ stays false and whole ranges
// are returned.
constexpr uint64_t kPresent = uint64_t{1} << 63;
constexpr uint64_t kSwapped = uint64_t{1} << 62;
// Gaps of up to this many pages between ranges are read with them: reading
// 8 bytes of pagemap a page costs less than another system call.
constexpr uintptr_t kJoinPages = 4096;
// Entries read by one system call.
constexpr size_t kChunk = 65536;

// A mapping of the process, and whether its untouched pages read as zeros.
struct Mapping {
    uintptr_t begin, end;
    bool zeroFilled;  // private anonymous memory: the heap or an anonymous mapping
};

std::vector<Mapping> ReadMappings() {
    std::vector<Mapping> maps;
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());  // whatever global locale the host set
        std::string range, perms, offset, device, path;
        unsigned long inode = 0;
        if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
        std::getline(fields >> std::ws, path);
        const size_t dash = range.find('-');
        if (dash == std::string::npos || perms.size() < 4) continue;
        Mapping m{std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
                  false};
        const bool anonymous = inode == 0 && (path.empty() || path == "[heap]" || path.rfind("[anon:", 0) == 0);
        // Shared memory is excluded because another process may have written a page that has no
        // entry here, and unreadable memory because reading it would fault.
        m.zeroFilled = perms[0] == 'r' && perms[3] == 'p' && anonymous;
        maps.push_back(m);
    }
    std::sort(maps.begin(), maps.end(), [](const Mapping &a, const Mapping &b) { return a.begin < b.begin; });
    return maps;
}

// Whether page p (its number) lies in memory whose untouched pages read as zeros.
bool ZeroFilled(const std::vector<Mapping> &maps, uintptr_t address) {
    // Finds the first mapping that starts after the address, so the one before it is the only
    // candidate. The address is in bytes, not a page number.
    auto it = std::upper_bound(maps.begin(), maps.end(), address,
                               [](uintptr_t a, const Mapping &m) { return a < m.begin; });
    if (it == maps.begin()) return false;
    --it;
    return address < it->end && it->zeroFilled;
}

}  // namespace

PageMap::PageMap(const std::vector<std::pair<const void *, size_t>> &ranges) {
    const long size = sysconf(_SC_PAGESIZE);
    if (size <= 0) return;
    pageSize_ = static_cast<uintptr_t>(size);
    std::vector<std::pair<uintptr_t, uintptr_t>> pages;  // first and last page of each range
    for (const auto &[p, bytes] : ranges) {
        if (p == nullptr || bytes == 0) continue;
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        // The last page is inclusive: with 4096-byte pages, 4096 bytes at address 4096 give page 1
        // to page 1. Without the -1, page 2 would be added.
        pages.emplace_back(a / pageSize_, (a + bytes - 1) / pageSize_);
    }
    if (pages.empty()) return;
    std::sort(pages.begin(), pages.end());
    std::vector<std::pair<uintptr_t, uintptr_t>> joined{pages[0]};
    for (size_t i = 1; i < pages.size(); ++i) {
        auto &last = joined.back();
        // A range ending at page 10 takes in one starting at page 4106, but not one starting at
        // 4107.
        if (pages[i].first <= last.second + kJoinPages) {
            // The maximum is needed because a later range may lie wholly inside the earlier one.
            last.second = std::max(last.second, pages[i].second);
        } else {
            joined.push_back(pages[i]);
        }
    }
    const std::vector<Mapping> maps = ReadMappings();
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || maps.empty()) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<uint64_t> entries;
    bool ok = true;
    for (const auto &[first, last] : joined) {
        Span span{first, last, std::vector<bool>(last - first + 1, true)};
        for (uintptr_t page = first; page <= last && ok;) {
            // A span of 70000 pages is read as 65536 entries and then 4464.
            const size_t n = static_cast<size_t>(std::min<uintptr_t>(kChunk, last - page + 1));
            entries.resize(n);
            const ssize_t got = ::pread(fd, entries.data(), n * sizeof(uint64_t),
                                        static_cast<off_t>(page * sizeof(uint64_t)));
            // A short read counts as a failure just like -1, since the entries not filled in would
            // be stale or zero and pass for untouched pages.
            if (got != static_cast<ssize_t>(n * sizeof(uint64_t))) {
                ok = false;
                break;
            }
            for (size_t i = 0; i < n; ++i) {
                const bool untouched = (entries[i] & (kPresent | kSwapped)) == 0;
                // An empty entry alone proves nothing: an untouched page of a file mapping has one
                // too, yet holds data. Both tests must agree before a page is skipped.
                span.maybe[page - first + i] = !(untouched && ZeroFilled(maps, (page + i) * pageSize_));
            }
            page += n;
        }
        if (!ok) break;
        // The joined ranges are sorted and disjoint, so spans_ gets the order that the binary
        // search in MayHoldData relies on.
        spans_.push_back(std::move(span));
    }
    ::close(fd);
    known_ = ok;
    if (!ok) spans_.clear();
}

// Pages outside the recorded spans count as holding data.
bool PageMap::MayHoldData(uintptr_t page) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), page,
                               [](uintptr_t p, const Span &s) { return p < s.first; });
    if (it == spans_.begin()) return true;
    --it;
    // The bound is tested first, which keeps the index inside maybe.
    return page > it->last || it->maybe[page - it->first];
}

std::vector<std::pair<size_t, size_t>> PageMap::Readable(const void *begin, size_t bytes) const {
    std::vector<std::pair<size_t, size_t>> out;
    if (bytes == 0) return out;
    if (!known_) {
        out.emplace_back(0, bytes);
        return out;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(begin), end = a + bytes;
    // Pages are clipped to the range asked for. With 4096-byte pages, begin at address 4196 and
    // 8000 bytes, pages 1 and 2 are visited; if only page 2 may hold data, the result is (3996,
    // 8000).
    for (uintptr_t page = a / pageSize_; page * pageSize_ < end; ++page) {
        if (!MayHoldData(page)) continue;
        const size_t from = static_cast<size_t>(std::max(page * pageSize_, a) - a);
        const size_t to = static_cast<size_t>(std::min((page + 1) * pageSize_, end) - a);
        if (!out.empty() && out.back().second == from) {
            out.back().second = to;
        } else {
            out.emplace_back(from, to);
        }
    }
    return out;
}

}  // namespace torvanel
