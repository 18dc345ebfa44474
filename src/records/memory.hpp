// SPDX-License-Identifier: GPL-3.0-or-later
// How much memory the process can still have, judged before a large array is
// made: a circuit whose dense matrices cannot fit is refused with its set-up
// reason instead of the kernel ending the host when they are touched.
#pragma once

#include <cstdint>

namespace kantelor::records {

// Bytes the process can still obtain: the least of what its address-space
// limit leaves, what its control group's memory limit leaves, and the
// system's available memory and free swap; UINT64_MAX when nothing says.
uint64_t MemoryLeft() noexcept;

// bytes of dense rows x cols Doubles as dynamic arrays (row pointers, one
// header each), saturating instead of overflowing.
uint64_t MatrixBytes(int64_t rows, int64_t cols) noexcept;

// Bytes the address-space limit still leaves the process; UINT64_MAX
// without a limit. A matrix's whole size counts there, touched or not.
uint64_t AddressSpaceLeft() noexcept;

// Bytes of a dense row of cols Doubles with its header that are ever
// written when only the header and the entries of `written` columns are: the
// pages that hold them (the header's page counted once), never more than
// the row. Columns outside the row count as a page each.
uint64_t RowBytesTouched(int64_t cols, const int64_t* written, int64_t count) noexcept;

namespace testing {
// MemoryLeft answers bytes from now on; below 0, it measures again.
void SetMemoryLeft(int64_t bytes) noexcept;
}  // namespace testing

}  // namespace kantelor::records
