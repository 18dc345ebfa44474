// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded bitmaps, read without a QApplication.
#include "resources/resources.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace res = kantelor::resources;

namespace {

// Checks the embedded bitmaps at three levels: the decoded image, the stored BMP file and the
// platform bitmap handed to a host. ExpectedOscillo recomputes the empty screen from rules, so
// that picture is compared with a formula and not with a second copy. ReadFile gives the raw bytes
// for the header and palette checks and for the final comparison with freshly generated files. The
// platform bitmaps are compared with what LoadImage returns for the same name.
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kGrey = qRgb(128, 128, 128);

// The empty screen's pixel rules, row by row of their table.
QRgb ExpectedOscillo(int col, int row) {
    // True for 15, 31, 47, 63, 95, 111, 127 and 143: every sixteenth line without the axis at 79
    // and the edge at 159.
    auto isDivision = [](int v) { return v % 16 == 15 && v != 79 && v < 159; };
    if (row == 79 || col == 79) return kGreen;                   // the axes
    // Division rows are grey across the screen with a five-pixel green tick at the axis; division
    // columns get only the tick. So (20, 31) is grey, (78, 31) and (31, 78) are green, and (31,
    // 20) is black.
    if (isDivision(row)) return col >= 77 && col <= 81 ? kGreen : kGrey;
    if ((row == 77 || row == 78 || row == 80 || row == 81) && isDivision(col)) return kGreen;
    return kBlack;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error, so callers check the size
    // or emptiness first.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Oscillo, EveryPixelFollowsTheRules) {
    const QImage image = res::LoadImage("OSCILLO");
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), 160);
    ASSERT_EQ(image.height(), 160);
    int mismatches = 0;
    for (int row = 0; row < 160; ++row) {
        for (int col = 0; col < 160; ++col) {
            // qRgb colours are fully opaque, so alpha is forced to 255 and only red, green and
            // blue decide.
            const QRgb got = image.pixel(col, row) | 0xFF000000u;
            // Each mismatch is counted, but only the first ten are printed.
            if (got != ExpectedOscillo(col, row) && ++mismatches <= 10) {
                ADD_FAILURE() << "pixel (" << col << ", " << row << ") is " << std::hex << got;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Oscillo, StoredFileIsFourBitsWithTheSixteenColourPalette) {
    const std::string bmp = ReadFile(KANTELOR_RESOURCE_DIR "/oscillo.bmp");
    // 54 bytes of headers plus 16 palette entries of 4 bytes; the reads below stay within these
    // 118 bytes.
    ASSERT_GE(bmp.size(), 54u + 64u);
    ASSERT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 4);  // bits per pixel
    EXPECT_EQ(static_cast<unsigned char>(bmp[30]), 0);  // no compression
    const unsigned char palette[16][3] = {  // red, green, blue
        {0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0}, {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},   {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255}, {0, 255, 255},   {255, 255, 255}};
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // Entry 1 starts at 58: blue at 58, green at 59 and red, 128, at 60.
        const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);  // blue, green, red, 0
        EXPECT_EQ(static_cast<unsigned char>(bmp[at + 2]), palette[i][0]);
        EXPECT_EQ(static_cast<unsigned char>(bmp[at + 1]), palette[i][1]);
        EXPECT_EQ(static_cast<unsigned char>(bmp[at]), palette[i][2]);
    }
}

TEST(Image0, PalettePictureHasItsMarks) {
    // Spelled "Image0" here and "IMAGE0" further down, so the lookup must ignore case.
    const QImage image = res::LoadImage("Image0");
    ASSERT_EQ(image.size(), QSize(16, 16));
    std::set<QRgb> colours;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) colours.insert(image.pixel(x, y));
    EXPECT_LE(colours.size(), 16u);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));      // red mark, top left
    EXPECT_EQ(image.pixel(15, 0), qRgb(255, 0, 255));   // magenta background
    EXPECT_EQ(image.pixel(8, 0), kBlack);                // the lead reaches both edges
    EXPECT_EQ(image.pixel(8, 15), kBlack);
    EXPECT_TRUE(colours.count(kGreen) && colours.count(kGrey) && colours.count(qRgb(0, 0, 255)));
}

TEST(Icon, ThirtyTwoSquareWithATransparentOutside) {
    const QImage image = res::LoadImage("icon");
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);
}

TEST(Resources, UnknownNamesGiveNothing) {
    EXPECT_TRUE(res::LoadImage("IMAGE1").isNull());
    EXPECT_TRUE(res::LoadImage("").isNull());
    EXPECT_TRUE(res::LoadImage(nullptr).isNull());
    EXPECT_EQ(res::LoadPlatformBitmap("OSCILLO2"), nullptr);
    EXPECT_EQ(res::LoadPlatformBitmap(nullptr), nullptr);
}

TEST(Resources, PlatformBitmapCarriesTheImagesPixels) {
    for (const char* name : {"IMAGE0", "OSCILLO", "ICON"}) {
        SCOPED_TRACE(name);
        // In this format a pixel is one 0xAARRGGBB value, so it compares directly with the
        // bitmap's 32-bit units.
        const QImage image = res::LoadImage(name).convertToFormat(QImage::Format_ARGB32);
        PlatformBitmap* bitmap = res::LoadPlatformBitmap(name);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(bitmap->width, static_cast<uint32_t>(image.width()));
        ASSERT_EQ(bitmap->height, static_cast<uint32_t>(image.height()));
        const uint32_t* px = KanBitmapPixels(bitmap);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(px[y * image.width() + x], image.pixel(x, y)) << x << "," << y;
        // The caller owns the bitmap and releases it with free, header and pixels together.
        std::free(bitmap);
    }
}

// The stored files are the generator's output, so a picture changed in the
// generator without regenerating them (or the other way round) is caught.
TEST(Resources, StoredFilesMatchTheGenerator) {
    const std::string dir = ::testing::TempDir() + "kantelor_bitmaps";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    // The generator takes the output directory as its argument; the quotes keep a path with spaces
    // in one piece.
    ASSERT_EQ(std::system(("'" KANTELOR_MKBITMAPS "' '" + dir + "'").c_str()), 0);
    for (const char* file : {"oscillo.bmp", "image0.bmp", "icon.bmp"}) {
        SCOPED_TRACE(file);
        const std::string stored = ReadFile(std::string(KANTELOR_RESOURCE_DIR "/") + file);
        // Without this, two unreadable files would both read as empty and compare equal.
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored, ReadFile(dir + "/" + file));
    }
}

}  // namespace
