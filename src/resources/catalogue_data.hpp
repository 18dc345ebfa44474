// SPDX-License-Identifier: GPL-3.0-or-later
// The message catalogue's data file (catalogue.tsv), compiled into the
// library as bytes by tools/embed.cmake; the plugin layer's lookup reads it.
#pragma once

#include <cstddef>

namespace kantelor::resources {

// The file's bytes, followed by a 0 byte that kCatalogueTsvSize does not count.
extern const unsigned char kCatalogueTsv[];
extern const std::size_t kCatalogueTsvSize;

}  // namespace kantelor::resources
