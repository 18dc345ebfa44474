// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the module's bitmaps as 4-bit Windows BMP files:
//   mkbitmaps <output folder>
// oscillo.bmp (empty scope screen, 160 x 160), image0.bmp (palette picture,
// 16 x 16) and icon.bmp (window icon, 32 x 32; fuchsia is its transparent
// colour). The files under src/resources are this program's output; run it
// again after changing a picture here.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The 16-colour palette, in index order.
enum Colour : uint8_t {
    Black, Maroon, Green, Olive, Navy, Purple, Teal, Grey,
    Silver, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White
};
constexpr uint8_t kPalette[16][3] = {  // red, green, blue
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
    {192, 192, 192}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

struct Picture {
    int width, height;
    std::vector<uint8_t> px;  // palette index, rows top to bottom
    Picture(int w, int h, Colour fill) : width(w), height(h), px(std::size_t(w) * h, fill) {}
    void set(int x, int y, Colour c) {
        if (x >= 0 && x < width && y >= 0 && y < height) px[std::size_t(y) * width + x] = c;
    }
    void rect(int x0, int y0, int x1, int y1, Colour c) {  // filled, inclusive
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    void frame(int x0, int y0, int x1, int y1, Colour c) {
        for (int x = x0; x <= x1; ++x) set(x, y0, c), set(x, y1, c);
        for (int y = y0; y <= y1; ++y) set(x0, y, c), set(x1, y, c);
    }
};

void Put16(std::string& out, uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); }
void Put32(std::string& out, uint32_t v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

bool WriteBmp(const std::string& path, const Picture& p) {
    const uint32_t rowBytes = ((uint32_t(p.width) * 4 + 31) / 32) * 4;
    const uint32_t imageBytes = rowBytes * uint32_t(p.height);
    const uint32_t offset = 14 + 40 + 16 * 4;
    std::string out;
    out += "BM";
    Put32(out, offset + imageBytes);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);                 // info header size
    Put32(out, uint32_t(p.width));
    Put32(out, uint32_t(p.height)); // positive: rows stored bottom to top
    Put16(out, 1);                  // planes
    Put16(out, 4);                  // bits per pixel
    Put32(out, 0);                  // no compression
    Put32(out, imageBytes);
    Put32(out, 2835);               // 72 dpi
    Put32(out, 2835);
    Put32(out, 16);                 // colours used
    Put32(out, 16);                 // colours important
    for (const auto& c : kPalette) out += char(c[2]), out += char(c[1]), out += char(c[0]), out += '\0';
    for (int y = p.height - 1; y >= 0; --y) {
        std::string row(rowBytes, '\0');
        for (int x = 0; x < p.width; ++x) {
            const uint8_t v = p.px[std::size_t(y) * p.width + x];
            row[x / 2] = char(uint8_t(row[x / 2]) | (x % 2 == 0 ? v << 4 : v));
        }
        out += row;
    }
    std::ofstream f(path, std::ios::binary);
    f.write(out.data(), std::streamsize(out.size()));
    return bool(f);
}

// Empty scope screen: grey division lines on the rows 16k - 1, green axes
// through row and column 79, green ticks five pixels long across both axes.
Picture Oscillo() {
    Picture p(160, 160, Black);
    const int divisions[] = {15, 31, 47, 63, 95, 111, 127, 143};
    for (int row : divisions) {
        for (int x = 0; x < 160; ++x) p.set(x, row, x >= 77 && x <= 81 ? Green : Grey);
    }
    for (int i = 0; i < 160; ++i) p.set(i, 79, Green), p.set(79, i, Green);
    for (int col : divisions) {
        for (int row : {77, 78, 80, 81}) p.set(col, row, Green);
    }
    return p;
}

// A small trace for the pictures: rows of a sine-like wave.
void Trace(Picture& p, int x0, const std::vector<int>& rows, Colour c) {
    for (std::size_t i = 0; i < rows.size(); ++i) p.set(x0 + int(i), rows[i], c);
}

// Palette picture: a red mark in the top-left corner, a black lead through
// the middle columns from the top edge to the bottom edge, and a small green
// screen with grey axes and a blue trace in a black frame, on magenta.
Picture Image0() {
    Picture p(16, 16, Fuchsia);
    p.rect(7, 0, 8, 15, Black);
    p.frame(2, 3, 13, 12, Black);
    p.rect(3, 4, 12, 11, Green);
    p.rect(3, 8, 12, 8, Grey);
    p.rect(7, 4, 7, 11, Grey);
    Trace(p, 3, {8, 6, 5, 6, 8, 10, 11, 10, 8, 6}, Blue);
    p.rect(0, 0, 1, 1, Red);
    return p;
}

// Window icon: a little scope with a green screen, a lime trace and two
// knobs on a silver case; fuchsia outside the case is transparent.
Picture Icon() {
    Picture p(32, 32, Fuchsia);
    p.rect(1, 5, 30, 26, Silver);
    p.frame(1, 5, 30, 26, Black);
    p.frame(3, 7, 20, 24, Black);
    p.rect(4, 8, 19, 23, Green);
    for (int x = 4; x <= 19; ++x) p.set(x, 15, Grey);
    for (int y = 8; y <= 23; ++y) p.set(11, y, Grey);
    Trace(p, 4, {15, 13, 11, 10, 10, 11, 13, 15, 17, 19, 20, 20, 19, 17, 15, 13}, Lime);
    p.rect(23, 9, 27, 13, Black);
    p.rect(24, 10, 26, 12, Navy);
    p.rect(23, 16, 27, 20, Black);
    p.rect(24, 17, 26, 19, Navy);
    p.rect(24, 23, 26, 24, Red);
    p.rect(6, 27, 8, 28, Black);   // feet
    p.rect(23, 27, 25, 28, Black);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = WriteBmp(dir + "/oscillo.bmp", Oscillo()) &&
                    WriteBmp(dir + "/image0.bmp", Image0()) &&
                    WriteBmp(dir + "/icon.bmp", Icon());
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
