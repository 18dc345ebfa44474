// SPDX-License-Identifier: GPL-3.0-or-later
// The host's word on a run that ended because a screen step would need more
// sub-steps than run parameter 4 allows (catalogue message 104): what the
// mathematics module refused last, where and when, and what to try.
#pragma once

#include "refusal.h"

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// One line: the latest refused attempt and, when the error control refused
// an attempt of the same screen step before it, that one too, then what to
// try. name(component) is a component's name, "" when it is not known;
// maxSubSteps is run parameter 4.
std::string RefusalLine(const WorldRefusals &refusals, const std::function<std::string(int32_t)> &name,
                        double maxSubSteps);

// A time in seconds with an engineering prefix, three digits: "2.44ns", "1.25ms", "0s".
std::string SecondsText(double seconds);

// Catalogue message 104 ("Number of points reached") in the languages the
// host knows; empty for others.
std::string PointsReachedText(uint16_t language);

}  // namespace host
