// SPDX-License-Identifier: GPL-3.0-or-later
// Which pages of a set of arrays can hold anything but zeros, as the kernel
// tells (/proc/self/pagemap): a page of private anonymous memory that was
// never written, neither in memory nor swapped out, reads as zeros. CycMat
// reads the dense incidence and loop matrices through this, so that their
// untouched pages of zeros are neither read nor mapped in: a large circuit's
// matrices are mostly such pages.
//
// Where the kernel says nothing (no pagemap, a file mapping, the stack) a
// page counts as one to read, so the answer is never wrong, only slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace torvanel {

class PageMap {
public:
    // Looks at every byte range [begin, begin + bytes) given; ranges may
    // overlap and come in any order.
    explicit PageMap(const std::vector<std::pair<const void *, size_t>> &ranges);

    // The parts of [begin, begin + bytes) that must be read, in order, as
    // offsets from begin: pages that may hold data, joined where adjacent.
    std::vector<std::pair<size_t, size_t>> Readable(const void *begin, size_t bytes) const;

    bool Known() const { return known_; }  // false: every page counts as one to read

private:
    // A span of pages whose pagemap entries were read, and whether each may hold data.
    struct Span {
        uintptr_t first, last;  // page numbers, inclusive
        std::vector<bool> maybe;
    };
    bool MayHoldData(uintptr_t page) const;

    bool known_ = false;
    uintptr_t pageSize_ = 4096;
    std::vector<Span> spans_;  // sorted, disjoint
};

}  // namespace torvanel
