#include "records/dynarray.hpp"

#include <gtest/gtest.h>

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
