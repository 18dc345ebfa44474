// SPDX-License-Identifier: GPL-3.0-or-later
// The peak memory of a test, for bounds on what a hostile netlist may cost.
#pragma once

#include <sys/resource.h>

namespace host::testing_support {

// The process's peak resident memory in MiB. Under ctest each test runs in a
// process of its own, so at the end of a test it is that test's peak.
inline double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// AddressSanitizer's shadow and its quarantine of freed blocks count in the
// resident memory too; a bound on the reader's own memory holds elsewhere.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryMeasured = false;
#else
inline constexpr bool kMemoryMeasured = true;
#endif

// What one netlist may cost to read or to refuse, the test's own input included.
inline constexpr double kMostMiB = 256;

}  // namespace host::testing_support
