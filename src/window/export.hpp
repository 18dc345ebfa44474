// SPDX-License-Identifier: GPL-3.0-or-later
// The window's exports: the run's points as CSV and pictures as PNG, each
// file written whole or not at all.
#pragma once

#include "window/trace.hpp"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string_view>

namespace kantelor::window {

// UTF-8 text: headline as a comment line ("# " first), the column line
// "time (s),value (V)", then one line per point, oldest first. Each number
// is the shortest decimal that reads back as the same value: the time as a
// double, the value as the single it was received as.
QByteArray TraceCsv(std::u16string_view headline, const RunPoints& points);

// Writes bytes to path through a temporary file that replaces path only
// when everything was written; a device at path is written in place, a
// pipe or socket refused. Empty on success, else why not.
QString WriteWhole(const QString& path, const QByteArray& bytes);

// The same for image as PNG.
QString WritePng(const QString& path, const QImage& image);

}  // namespace kantelor::window
