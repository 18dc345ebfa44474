// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed English reasons for the faults of a run that the catalogue has no
// message for: bad settings, bad indexes from the host or a module, and
// solutions that cannot be shown. Like the other fixed reasons they read the
// same in every language.
#pragma once

#include <kantelor/abi.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kantelor::engine {

// A fault found deep inside a phase that ends the run with its reason.
class RunFailure : public std::runtime_error {
public:
    explicit RunFailure(std::u16string reason)
        : std::runtime_error("run failure"), reason_(std::move(reason)) {}
    const std::u16string& reason() const noexcept { return reason_; }

private:
    std::u16string reason_;
};

// Entries of the parameter vector that a run reads (0 to KAN_PARAM_SOLVER).
inline constexpr int64_t kRunParameters = KAN_PARAM_SOLVER + 1;

// The largest probe value a run shows, in volts: up to 2^24 a Single still
// holds every whole volt, and "16777216.000V" fits the value readout; beyond
// it the readout would show digits the value does not have.
inline constexpr double kLargestShownVolts = 16777216.0;

namespace reason {

// What escaped a phase without a reason of its own: "! Internal error: " + what.
std::u16string Internal(const char* what);

std::u16string ShortParameterVector();
std::u16string LastIndexBeyondArray(int64_t lastIndex, int64_t components);
std::u16string InstrumentBeyondLastIndex(int64_t instrument, int64_t lastIndex);
std::u16string ComponentPins(int64_t pins, int64_t component);
std::u16string ModuleBranchIndex(int64_t branchIndex, int64_t component);
std::u16string BranchTerminals(int64_t terminals, int64_t branch);
std::u16string BranchOwner(int64_t owner, int64_t branch);
std::u16string ControllingOffset(int64_t offset, int64_t branch);

// The screen step Dt / 16 is not a positive finite time (tooSmall false), or
// adding it no longer moves the time on (tooSmall true). timeBaseOff: Dt is
// run parameter KAN_PARAM_DIV_SECONDS, else the time-base dial's.
std::u16string TimeStep(double secondsPerDivision, bool timeBaseOff, bool tooSmall);

// name: the component's type text and rank, as the host names it.
std::u16string SolutionNotFinite(const std::u16string& name);
std::u16string ValueBeyondReadout(double volts);
std::u16string LinearSolutionFailed(int32_t result);

}  // namespace reason
}  // namespace kantelor::engine
