// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/resources.hpp"

#include "records/dynarray.hpp"

#include <QColor>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

// The resource's registration must be called explicitly: from the static
// archive the linker would otherwise drop its initialiser. In the global
// namespace, as Q_INIT_RESOURCE requires.
static void RegisterResources() { Q_INIT_RESOURCE(kantelor_resources); }

namespace kantelor::resources {

namespace {

// Resource names compare without regard to case, as module resource names do.
const char* ResourcePath(const char* name) {
    if (name == nullptr) return nullptr;
    const std::string_view n(name);
    auto is = [&](std::string_view want) {
        if (n.size() != want.size()) return false;
        for (std::size_t i = 0; i < n.size(); ++i) {
            char c = n[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != want[i]) return false;
        }
        return true;
    };
    if (is("IMAGE0")) return ":/kantelor/IMAGE0";
    if (is("OSCILLO")) return ":/kantelor/OSCILLO";
    if (is("ICON")) return ":/kantelor/ICON";
    return nullptr;
}

bool IsIcon(const char* path) { return std::strcmp(path, ":/kantelor/ICON") == 0; }

}  // namespace

QImage LoadImage(const char* name) {
    static std::once_flag registered;
    std::call_once(registered, RegisterResources);
    const char* path = ResourcePath(name);
    if (path == nullptr) return {};
    QImage image(QString::fromLatin1(path), "BMP");
    if (image.isNull() || !IsIcon(path)) return image;
    // A 16-colour icon has no alpha channel of its own; fuchsia marks what is
    // transparent.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(255, 0, 255);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == key) line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return image;
}

PlatformBitmap* LoadPlatformBitmap(const char* name) noexcept {
    try {
        const QImage image = LoadImage(name).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) return nullptr;
        const auto width = static_cast<std::size_t>(image.width());
        const auto height = static_cast<std::size_t>(image.height());
        const std::size_t bytes = records::CheckedAdd(
            sizeof(PlatformBitmap),
            records::CheckedMul(records::CheckedMul(width, height), sizeof(uint32_t)));
        auto* bitmap = static_cast<PlatformBitmap*>(std::malloc(bytes));
        if (bitmap == nullptr) return nullptr;
        bitmap->width = static_cast<uint32_t>(width);
        bitmap->height = static_cast<uint32_t>(height);
        uint32_t* pixels = KanBitmapPixels(bitmap);
        for (std::size_t y = 0; y < height; ++y) {
            // Format_ARGB32 keeps each pixel as one 0xAARRGGBB word.
            std::memcpy(pixels + y * width, image.constScanLine(static_cast<int>(y)),
                        width * sizeof(uint32_t));
        }
        return bitmap;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kantelor::resources
