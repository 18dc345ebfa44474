// SPDX-License-Identifier: GPL-3.0-or-later
#include "world.hpp"

namespace kantelor::testing {
std::atomic<int> floatToStrCalls{0};
}

extern "C" void FloatToStrElc(double value, char16_t* text, int32_t capacity) {
    kantelor::testing::floatToStrCalls.fetch_add(1);
    char buf[64];
    // Keeps six significant digits and drops trailing zeros, so 2.0 gives "2" and 1000000 gives
    // "1e+06", well within buf.
    std::snprintf(buf, sizeof buf, "%g", value);
    kantelor::records::CopyToBuffer(text, capacity, kantelor::records::Widen(buf));
}
