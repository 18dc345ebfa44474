// SPDX-License-Identifier: GPL-3.0-or-later
// The reference mathematics module's FloatToStrElc on any Double and buffer
// capacity, and its CycMat on any incidence matrix, sizes and loop matrix:
// a text always ends inside its buffer, and a loop matrix CycMat reports as
// made closes every loop (each loop's branches sum to zero at every node);
// CycLists on the same branches, as index lists, agrees with it: the same
// refusal or the very same loops.
#include "bytes.hpp"

#include "entry.hpp"

#include <dynarr.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using kantelor::fuzz::Bytes;

void Require(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_maths: %s\n", what);
    std::abort();
}

void Text(Bytes &in) {
    static const int32_t kCapacities[] = {-1, 0, 1, 2, 3, 4, 5, 8, 12, 40, 5000};
    const double v = in.Double();
    const int32_t capacity = in.Pick(kCapacities);
    // One unit beyond the capacity tells a write past it.
    std::vector<char16_t> buffer(static_cast<size_t>(std::max(capacity, 0)) + 1, u'#');
    FloatToStrElc(v, buffer.data(), capacity);
    if (capacity <= 0) {
        Require(buffer[0] == u'#', "FloatToStrElc wrote into a buffer of no capacity");
        return;
    }
    Require(buffer[static_cast<size_t>(capacity)] == u'#', "FloatToStrElc wrote past its capacity");
    bool ended = false;
    for (int32_t k = 0; k < capacity && !ended; ++k) ended = buffer[static_cast<size_t>(k)] == 0;
    Require(ended, "FloatToStrElc left its text unterminated");
}

TA Matrix(int64_t rows, int64_t columns) {
    TA m = world::NewArray<TI>(rows);
    for (int64_t r = 0; r < rows; ++r) m[r] = world::NewArray<double>(columns);
    return m;
}

void Free(TA m) {
    for (int64_t r = 0; r < world::Count(m); ++r) world::FreeArray(m[r]);
    world::FreeArray(m);
}

void Loops(Bytes &in) {
    static const double kValues[] = {0.0, -1.0, 1.0, 2.0, -0.0, std::numeric_limits<double>::quiet_NaN()};
    const int64_t b = 1 + in.Below(10);
    const int64_t columns = 1 + in.Below(10);
    TA a = world::NewArray<TI>(b);
    for (int64_t k = 0; k < b; ++k) {
        // Now and then a row of the wrong length or of any values.
        const int64_t length = in.Below(16) == 0 ? in.Below(12) : columns;
        a[k] = world::NewArray<double>(length);
        if (in.Below(8) == 0) {
            for (int64_t n = 0; n < length; ++n) a[k][n] = in.Pick(kValues);
        } else if (length > 0) {
            a[k][in.Below(static_cast<uint32_t>(length))] += -1.0;
            a[k][in.Below(static_cast<uint32_t>(length))] += 1.0;
        }
    }
    const int64_t loops = b - (columns - 1);
    const bool consistent = in.Below(8) != 0;
    const int32_t lastBranch = consistent ? static_cast<int32_t>(b - 1) : in.Integer();
    const int32_t lastNode = consistent ? static_cast<int32_t>(columns - 2) : in.Integer();
    const int32_t lastLoop = consistent ? static_cast<int32_t>(loops - 1) : in.Integer();
    const int64_t cRows = in.Below(8) == 0 ? in.Below(12) : b;
    const int64_t cColumns = in.Below(8) == 0 ? in.Below(12) : std::max<int64_t>(loops, 0);
    TA c = Matrix(cRows, cColumns);
    // The same branches as index lists, where every row is one -1 and one +1
    // (a row that is anything else has no such form).
    int32_t *ends = world::NewArray<int32_t>(2 * b);
    // The engine hands CycLists consistent counts only.
    bool listed = consistent && cRows == b && cColumns == std::max<int64_t>(loops, 0);
    for (int64_t k = 0; k < b && listed; ++k) {
        int from = -1, to = -1, others = 0;
        for (int64_t n = 0; n < world::Count(a[k]); ++n) {
            if (a[k][n] == -1.0 && from < 0) from = static_cast<int>(n);
            else if (a[k][n] == 1.0 && to < 0) to = static_cast<int>(n);
            else if (a[k][n] != 0.0) ++others;
        }
        listed = world::Count(a[k]) == columns && others == 0 && (from >= 0) == (to >= 0);
        ends[2 * k] = from >= 0 ? from : 0;
        ends[2 * k + 1] = to >= 0 ? to : 0;
    }
    int32_t *starts = world::NewArray<int32_t>(listed ? std::max<int64_t>(loops + 1, 0) : 0), *branches = nullptr;
    const uint8_t fromLists = listed ? CycLists(ends, lastBranch, lastNode, lastLoop, &starts, &branches) : 1;
    const uint8_t fromMatrix = CycMat(&a, lastBranch, lastNode, &c, lastLoop);
    if (listed) Require(fromLists == fromMatrix, "CycLists and CycMat disagree on refusing");
    if (listed && fromLists == 0) {
        Require(world::Count(starts) == loops + 1 && starts[0] == 0 && starts[loops] == world::Count(branches),
                "loop lists out of their arrays");
        for (int64_t m = 0; m < loops; ++m) {
            int64_t entries = 0;
            for (int64_t k = 0; k < b; ++k) entries += c[k][m] != 0 ? 1 : 0;
            Require(starts[m + 1] - starts[m] == entries, "a loop of another length");
            for (int32_t e = starts[m]; e < starts[m + 1]; ++e) {
                const int32_t x = branches[e];
                const int64_t k = x >= 0 ? x : -int64_t{x} - 1;
                Require(k < b && c[k][m] == (x >= 0 ? 1.0 : -1.0), "a loop of other branches");
            }
        }
    }
    world::FreeArray(ends);
    world::FreeArray(starts);
    world::FreeArray(branches);
    if (fromMatrix == 0) {
        // Each loop column, weighted by the incidence rows, vanishes at every node.
        Require(world::Count(c) == b, "loop matrix of another row count");
        for (int64_t m = 0; m < loops; ++m) {
            for (int64_t n = 0; n < columns; ++n) {
                double sum = 0;
                for (int64_t k = 0; k < b; ++k) sum += c[k][m] * a[k][n];
                Require(sum == 0, "a loop that does not close");
            }
        }
    }
    Free(a);
    Free(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    if (in.Bool()) {
        Text(in);
    } else {
        Loops(in);
    }
    return 0;
}
