// SPDX-License-Identifier: GPL-3.0-or-later
// A large matrix's rows in one fresh anonymous mapping, each row laid out as
// the C library's allocator lays out a chunk it maps itself, so that any
// module may still free or realloc a row with the C library's functions
// while pages nobody writes stay unmapped.
//
// Invariants:
// - The region is `rows` slots of `stride` bytes (a whole number of pages);
//   slot r starts with the allocator's chunk header {0, stride | IS_MMAPPED},
//   then the array header {0, 1, cols}, then the row's doubles. Row r's
//   pointer is slot r + 32 bytes ("its place").
// - A slot whose row is still at its place is the region's, for as far as
//   the chunk header there says: a module's realloc may have shrunk it in
//   place (the tail pages unmapped) or grown it in place into free pages
//   beyond it, and the allocator keeps the header up to date either way.
// - A slot whose row is not at its place was given back to the system by
//   the allocator (free, or realloc that moved the row): the kernel may since
//   have placed another mapping there, so the region never unmaps it. A
//   moved row is an allocator chunk like any other and goes back with free.
// - Slots past the last one laid out (a set-up that failed half way) are
//   wholly the region's.
#pragma once

#include <kantelor/abi.h>

#include <cstddef>
#include <cstdint>

namespace kantelor::records {

// Whether a large matrix's rows can be laid out in one mapping as the C
// library's allocator lays out chunks it maps itself (false under a
// sanitizer, another allocator, or a layout that does not check out).
bool RowsInOneMapping() noexcept;

class RowRegion {
public:
    RowRegion() = default;
    RowRegion(const RowRegion&) = delete;
    RowRegion& operator=(const RowRegion&) = delete;
    ~RowRegion() = default;  // the owner calls Release with its rows first

    // Lays rows[0..count) out in a fresh mapping of count rows of cols
    // doubles, zeros. False, nothing done, when the matrix is too small for
    // a region or the allocator's layout is not known; throws std::bad_alloc
    // when the mapping (or a row, under the tests' allocation failures)
    // cannot be had, the rows laid out so far staying in rows.
    bool Lay(TA rows, int64_t count, int64_t cols);

    // Gives back what is still the region's, frees with the C library every
    // row a module moved, and leaves the region empty. rows is the same row
    // array as at Lay, with count rows.
    void Release(TA rows, int64_t count) noexcept;

    bool empty() const noexcept { return start_ == nullptr; }

private:
    unsigned char* Slot(int64_t r) const noexcept;
    bool AtItsPlace(int64_t r, const double* row) const noexcept;

    unsigned char* start_ = nullptr;
    std::size_t stride_ = 0;
    int64_t slots_ = 0;  // slots in the mapping
    int64_t laid_ = 0;   // slots laid out with a row
};

}  // namespace kantelor::records
