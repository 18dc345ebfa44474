// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace kantelor::records {

namespace {

// Being the largest value, it drops out of every std::min against a real figure.
constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

// Below 0, MemoryLeft measures; from 0 up, it returns this value.
std::atomic<int64_t> presetLeft{-1};

// The test subtracts from the maximum instead of adding first, so it cannot itself wrap around.
uint64_t Saturated(uint64_t a, uint64_t b) { return a > kUnknown - b ? kUnknown : a + b; }
uint64_t Times(uint64_t a, uint64_t b) { return b != 0 && a > kUnknown / b ? kUnknown : a * b; }

// The process's address space now, from /proc/self/statm (pages).
uint64_t AddressSpaceUsed() {
    std::ifstream in("/proc/self/statm");
    uint64_t pages = 0;
    // A failed read counts as nothing used, which makes the whole limit appear to be left.
    if (!(in >> pages)) return 0;
    return Times(pages, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

// MemAvailable and SwapFree of /proc/meminfo, in bytes.
uint64_t SystemAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0, available = kUnknown, swapFree = 0;
    // Each line is a key, a number and perhaps a unit; the ignore below drops the rest of the
    // line, so that the next read starts at a key.
    while (in >> key >> kb) {
        if (key == "MemAvailable:") available = Times(kb, 1024);
        if (key == "SwapFree:") swapFree = Times(kb, 1024);
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    // Without a MemAvailable line, free swap alone is no answer, so the result stays unknown.
    return available == kUnknown ? kUnknown : Saturated(available, swapFree);
}

// What the control group's memory limit leaves (cgroup v2), kUnknown without one.
uint64_t GroupLeft() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(groups, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty() || path.find("..") != std::string::npos) return kUnknown;
    const std::string dir = "/sys/fs/cgroup" + path;
    std::ifstream max(dir + "/memory.max"), current(dir + "/memory.current");
    std::string limit;
    uint64_t used = 0;
    // The word "max" stands for no limit and is treated like a file that cannot be read.
    if (!(max >> limit) || limit == "max" || !(current >> used)) return kUnknown;
    const uint64_t bytes = std::strtoull(limit.c_str(), nullptr, 10);
    // Usage may stand above the limit, where an unsigned subtraction would wrap to a huge value.
    return bytes > used ? bytes - used : 0;
}

}  // namespace

uint64_t AddressSpaceLeft() noexcept {
    try {
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
        const uint64_t used = AddressSpaceUsed();
        return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    } catch (...) {
        return kUnknown;
    }
}

uint64_t RowBytesTouched(int64_t cols, const int64_t* written, int64_t count) noexcept {
    // Laid out as a large matrix's rows are (row_region.hpp): the row's data
    // 32 bytes into its first page, the header and the allocator's before it.
    constexpr uint64_t kPage = 4096, kLead = 32;
    const uint64_t c = cols > 0 ? static_cast<uint64_t>(cols) : 0;
    const uint64_t row = Saturated(16, Times(c, sizeof(double)));
    uint64_t pages = 1;  // the header's
    for (int64_t n = 0; n < count; ++n) {
        const int64_t col = written[n];
        // A page is found from the column's byte offset: column 507 lies at 32 + 4056 = 4088, in
        // page 0, and column 508 at 4096, in page 1.
        const uint64_t page = col >= 0 && static_cast<uint64_t>(col) < c ? (kLead + static_cast<uint64_t>(col) * 8) / kPage
                                                                         : kUnknown;
        // Page 0 is already counted for the header. Other pages count only at their first
        // appearance in written, while a column outside the row never matches an earlier one and
        // so adds a page each time.
        bool seen = page == 0;
        for (int64_t m = 0; m < n && !seen; ++m) {
            const int64_t other = written[m];
            seen = other >= 0 && static_cast<uint64_t>(other) < c && page != kUnknown &&
                   (kLead + static_cast<uint64_t>(other) * 8) / kPage == page;
        }
        if (!seen) ++pages;
    }
    // With 2000 columns and columns 0, 10 and 600 written, two pages give 8192 bytes of the row's
    // 16016. With 1000 columns the row's own 8016 bytes are the smaller figure.
    return std::min(row, Times(pages, kPage));
}

uint64_t MemoryLeft() noexcept {
    const int64_t preset = presetLeft.load(std::memory_order_relaxed);
    if (preset >= 0) return static_cast<uint64_t>(preset);
    try {
        uint64_t left = std::min(SystemAvailable(), GroupLeft());
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            const uint64_t used = AddressSpaceUsed();
            // The address-space limit can only lower the figure, and usage at or above it leaves
            // 0.
            left = std::min<uint64_t>(left, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
        }
        return left;
    } catch (...) {
        return kUnknown;  // a failed look says nothing; the allocation itself still may fail
    }
}

uint64_t MatrixBytes(int64_t rows, int64_t cols) noexcept {
    // Without rows, only the header of the pointer array remains.
    if (rows <= 0) return 16;
    const uint64_t r = static_cast<uint64_t>(rows), c = cols > 0 ? static_cast<uint64_t>(cols) : 0;
    const uint64_t row = Saturated(16, Times(c, sizeof(double)));
    // For 3 x 2, the pointer array takes 16 + 24 bytes and each row 16 + 16, so the sum is 40 + 96
    // = 136.
    return Saturated(Saturated(16, Times(r, sizeof(double*))), Times(r, row));
}

namespace testing {
void SetMemoryLeft(int64_t bytes) noexcept { presetLeft.store(bytes, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace kantelor::records
