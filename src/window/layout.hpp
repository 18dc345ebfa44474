// SPDX-License-Identifier: GPL-3.0-or-later
// The colours of the measurement window's layout (the platform's named
// colours), which its handlers use again for the lit and unlit looks.
#pragma once

#include <QColor>

namespace kantelor::window::colours {

inline const QColor kGray(128, 128, 128);
inline const QColor kSilver(192, 192, 192);
inline const QColor kGreen(0, 128, 0);
inline const QColor kMaroon(128, 0, 0);
inline const QColor kLime(0, 255, 0);
inline const QColor kAqua(0, 255, 255);
inline const QColor kNavy(0, 0, 128);
inline const QColor kYellow(255, 255, 0);
inline const QColor kRed(255, 0, 0);
inline const QColor kWhite(255, 255, 255);
inline const QColor kBlack(0, 0, 0);

}  // namespace kantelor::window::colours
