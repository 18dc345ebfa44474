// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/dynarray.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace kr = kantelor::records;

TEST(DynArray, GrowsKeepingContentsAndZeroFills) {
    kr::DynArray<int32_t> a(2);
    a[0] = 7;
    a[1] = 8;
    a.resize(5);
    ASSERT_EQ(a.size(), 5);
    EXPECT_EQ(kr::Count(a.data()), 5);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[1], 8);
    EXPECT_EQ(a[4], 0);
    a.resize(1);
    EXPECT_EQ(a.size(), 1);
    EXPECT_EQ(a[0], 7);
}

TEST(DynArray, IndexOutsideThrows) {
    kr::DynArray<double> a(3);
    EXPECT_THROW(a[3], kr::IndexError);
    EXPECT_THROW(a[-1], kr::IndexError);
    kr::View<double> empty(nullptr);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_THROW(empty[0], kr::IndexError);
    EXPECT_EQ(empty.get(0), nullptr);
}

TEST(CharArrays, ReadWriteCopy) {
    char16_t cell[10];
    kr::WriteChars(cell, u"Ins");
    EXPECT_EQ(kr::ReadChars(cell), u"Ins");
    for (int i = 3; i < 10; ++i) EXPECT_EQ(cell[i], 0);
    kr::WriteChars(cell, u"ABCDEFGHIJKL");
    EXPECT_EQ(kr::ReadChars(cell), u"ABCDEFGHIJ");

    char16_t buf[4] = {u'x', u'x', u'x', u'x'};
    kr::CopyToBuffer(buf, 0, u"abc");
    EXPECT_EQ(buf[0], u'x');
    kr::CopyToBuffer(buf, 1, u"abc");
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], u'x');
    kr::CopyToBuffer(buf, 3, u"abc");
    EXPECT_EQ(kr::ReadChars(buf, 4), u"ab");
}

TEST(Checked, Overflow) {
    EXPECT_THROW(kr::CheckedAdd<uint16_t>(65535, 1), kr::OverflowError);
    EXPECT_EQ(kr::CheckedAdd<int32_t>(2, 3), 5);
    EXPECT_THROW((kr::CheckedCast<int16_t>(int32_t{40000})), kr::OverflowError);
    EXPECT_THROW(kr::CheckedMul<int32_t>(1 << 20, 1 << 12), kr::OverflowError);
}

TEST(Matrix, ShapeAndBounds) {
    kr::Matrix m;
    m.resize(3, 2);
    EXPECT_EQ(m.rows(), 3);
    m.at(2, 1) = 4.0;
    EXPECT_EQ(kr::Count(m.data()[2]), 2);
    EXPECT_THROW(m.at(3, 0), kr::IndexError);
    EXPECT_THROW(m.at(0, 2), kr::IndexError);
    m.resize(2, 0);
    EXPECT_EQ(m.rows(), 2);
    EXPECT_EQ(kr::Count(m.data()[0]), 0);
}

// A large matrix's rows stand in one mapping where the C library's allocator
// allows it, and each row still behaves as the allocator's own block: other
// modules may grow, shrink or free it with realloc and free.
TEST(Matrix, RowsInOneMappingAreTheAllocatorsBlocks) {
    if (!kr::RowsInOneMapping()) GTEST_SKIP() << "the C library's allocator is not the one in use here";
    kr::Matrix m;
    const int64_t rows = 300, cols = 1000;  // 2.4 MB
    m.resize(rows, cols);
    ASSERT_TRUE(m.InOneMapping());
    TA a = m.data();
    for (int64_t r = 0; r < rows; ++r) {
        ASSERT_EQ(kr::Count(a[r]), cols);
        ASSERT_EQ(a[r][r % cols], 0.0);
        a[r][(7 * r) % cols] = static_cast<double>(r);
    }
    // What other modules may do to a row, as the platform allows any module.
    auto header = [](double* row) { return reinterpret_cast<unsigned char*>(row) - 16; };
    auto grown = static_cast<unsigned char*>(std::realloc(header(a[5]), 16 + 5000 * sizeof(double)));
    ASSERT_NE(grown, nullptr);
    a[5] = reinterpret_cast<double*>(grown + 16);
    EXPECT_EQ(a[5][35], 5.0);
    a[5][4999] = 1.0;
    auto shrunk = static_cast<unsigned char*>(std::realloc(header(a[6]), 16 + 50 * sizeof(double)));
    ASSERT_NE(shrunk, nullptr);
    a[6] = reinterpret_cast<double*>(shrunk + 16);
    EXPECT_EQ(a[6][42 % cols], 6.0);
    std::free(header(a[7]));
    a[7] = nullptr;
    for (int64_t r = 8; r < rows; ++r) EXPECT_EQ(a[r][(7 * r) % cols], static_cast<double>(r));
    m.reset();  // frees what moved, unmaps the rest
    EXPECT_FALSE(m.InOneMapping());
    // Small matrices keep one block a row.
    m.resize(3, 2);
    EXPECT_FALSE(m.InOneMapping());
}

// A row that a module frees or grows gives its pages back to the system,
// which may place another mapping there before the matrix is released: the
// release must leave that mapping alone. The other mapping is put exactly
// where the row's pages were, as the kernel may put any new one.
TEST(Matrix, ReleaseLeavesAMappingInARowsOldPagesAlone) {
    if (!kr::RowsInOneMapping()) GTEST_SKIP() << "the C library's allocator is not the one in use here";
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t kStride = std::size_t{1} << 20;   // one row's chunk
    constexpr int64_t kCols = (kStride - 32) / sizeof(double);  // fills it exactly
    auto chunk = [](double* row) { return reinterpret_cast<unsigned char*>(row) - 32; };
    struct Case {
        const char* what;
        // Does to row r what a module may, and says which of its old pages
        // are no longer the matrix's (their offset from the row's chunk).
        std::size_t (*act)(TA rows, int64_t r, std::size_t page);
    };
    const Case cases[] = {
        {"grown (moved by realloc)",
         [](TA a, int64_t r, std::size_t) -> std::size_t {
             void* grown = std::realloc(reinterpret_cast<unsigned char*>(a[r]) - 16, 16 + 2 * kStride);
             if (grown == nullptr) std::abort();
             a[r] = reinterpret_cast<double*>(static_cast<unsigned char*>(grown) + 16);
             return 0;
         }},
        {"shrunk in place by realloc",
         [](TA a, int64_t r, std::size_t page) -> std::size_t {
             void* shrunk = std::realloc(reinterpret_cast<unsigned char*>(a[r]) - 16, 16 + 10 * sizeof(double));
             if (shrunk == nullptr) std::abort();
             a[r] = reinterpret_cast<double*>(static_cast<unsigned char*>(shrunk) + 16);
             return page;
         }},
        {"freed",
         [](TA a, int64_t r, std::size_t) -> std::size_t {
             std::free(reinterpret_cast<unsigned char*>(a[r]) - 16);
             a[r] = nullptr;
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kr::Matrix m;
        m.resize(8, kCols);
        ASSERT_TRUE(m.InOneMapping());
        TA a = m.data();
        constexpr int64_t kRow = 3;
        a[kRow][kCols - 1] = 1.0;
        unsigned char* const old = chunk(a[kRow]);
        const std::size_t gone = c.act(a, kRow, page);
        if (a[kRow] != nullptr) {
            EXPECT_EQ(a[kRow][0], 0.0);
        }
        // Another mapping where the row's pages were: it can be put there
        // only if they were given back.
        unsigned char* const at = old + gone;
        const std::size_t bytes = kStride - gone;
        void* other = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(other, static_cast<void*>(at)) << "the row's old pages are still mapped";
        std::memset(other, 0x5a, bytes);
        m.reset();
        // Still mapped (msync fails with ENOMEM on an address with no mapping) and untouched.
        ASSERT_EQ(msync(other, bytes, MS_ASYNC), 0) << "the release unmapped another mapping";
        const auto* p = static_cast<const unsigned char*>(other);
        EXPECT_EQ(p[0], 0x5a);
        EXPECT_EQ(p[bytes - 1], 0x5a);
        munmap(other, bytes);
    }
}

TEST(Matrix, EachRowCountsAsAnAllocationThatMayFail) {
    for (int64_t rows : {3, 300}) {
        for (int64_t fail = 0; fail <= rows; ++fail) {
            kr::Matrix m;
            kr::testing::FailAllocationAfter(fail);
            EXPECT_THROW(m.resize(rows, 1000), std::bad_alloc) << rows << " rows, allocation " << fail;
            kr::testing::FailAllocationAfter(-1);
            EXPECT_EQ(m.rows(), 0);
        }
        kr::Matrix m;
        m.resize(rows, 1000);
        EXPECT_EQ(m.rows(), rows);
    }
}
