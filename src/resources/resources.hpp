// SPDX-License-Identifier: GPL-3.0-or-later
// The module's own bitmaps, embedded in the library.
#pragma once

#include <kantelor/abi.h>

#include <QImage>

namespace kantelor::resources {

// "Image0" (palette picture, 16 x 16), "OSCILLO" (empty scope screen,
// 160 x 160) or "ICON" (window icon, 32 x 32); a null image when unknown.
// Works without a QApplication.
QImage LoadImage(const char* name);

// The same bitmap as a malloc'd PlatformBitmap (0xAARRGGBB, rows top to
// bottom) for a host; null when unknown or out of memory. Freed with free().
PlatformBitmap* LoadPlatformBitmap(const char* name) noexcept;

}  // namespace kantelor::resources
