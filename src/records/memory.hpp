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

namespace testing {
// MemoryLeft answers bytes from now on; below 0, it measures again.
void SetMemoryLeft(int64_t bytes) noexcept;
}  // namespace testing

}  // namespace kantelor::records
