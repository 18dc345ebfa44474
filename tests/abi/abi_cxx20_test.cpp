// SPDX-License-Identifier: GPL-3.0-or-later
// The public header as C++20, and the same layout as C sees it.
#include <kantelor/abi.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

// Checks that C++ reads the public header as C does: both sides expand the same layout list, and
// the C results arrive through these C-linkage symbols. The other tests pin the bitmap's pixel
// offset, the log heads and two parameter values.
extern "C" std::size_t kan_c_layout(std::size_t* out, std::size_t capacity);
extern "C" const char kan_c_module_head[];
extern "C" const char kan_c_journal_head[];

TEST(PublicHeader, CAndCxxAgreeOnEveryLayout) {
    const std::size_t cxx[] = {
#include "layout_list.inc"
    };
    std::size_t c[std::size(cxx)] = {};
    // kan_c_layout returns its full count even when it exceeds the capacity, so a longer C list
    // fails here too.
    ASSERT_EQ(kan_c_layout(c, std::size(c)), std::size(cxx));
    for (std::size_t i = 0; i < std::size(cxx); ++i) EXPECT_EQ(c[i], cxx[i]) << "item " << i;
}

TEST(PublicHeader, BitmapPixelsFollowTheHeader) {
    alignas(PlatformBitmap) unsigned char storage[sizeof(PlatformBitmap) + 4 * sizeof(uint32_t)] = {};
    auto* b = reinterpret_cast<PlatformBitmap*>(storage);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(KanBitmapPixels(b)), storage + 8);
}

TEST(PublicHeader, LogHeadsReadAsTheHostExpects) {
    EXPECT_STREQ(kan_c_module_head, "0101;Kantelor.dll;");
    EXPECT_STREQ(kan_c_journal_head, "0132;Kantelor.dll;");
    // The u prefix makes the whole joined literal UTF-16.
    EXPECT_EQ(std::u16string(u"" KAN_LOG_CODE_MODULE ";" KAN_LOG_SOURCE ";"), u"0101;Kantelor.dll;");
    EXPECT_EQ(KAN_PARAM_JOURNAL_ON, 1.0);
    EXPECT_EQ(KAN_PARAM_SOLVER_LINEAR, 2.0);
}
