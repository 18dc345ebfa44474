// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/reasons.hpp"

#include "records/dynarray.hpp"

#include <charconv>
#include <cmath>

namespace kantelor::engine {

using records::Decimal;
using records::Widen;

namespace {

// A Double as a short text: %.9g in the C locale, "NaN", "Inf" or "-Inf".
std::u16string NumberText(double v) {
    // NaN and the infinities are caught before formatting, since to_chars would spell them in
    // lower case.
    if (std::isnan(v)) return u"NaN";
    if (std::isinf(v)) return v < 0 ? u"-Inf" : u"Inf";
    char buf[40];
    // Nine significant digits with trailing zeros dropped, so 0.5 gives "0.5" and 1e-12 gives
    // "1e-12". The longest result is well under 40 characters.
    const auto printed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    if (printed.ec != std::errc()) return u"NaN";
    // to_chars writes no terminating zero, so the length must come from the returned end pointer.
    return Widen(std::string_view(buf, static_cast<std::size_t>(printed.ptr - buf)));
}

}  // namespace

namespace reason {

std::u16string Internal(const char* what) { return u"! Internal error: " + Widen(what); }

std::u16string ShortParameterVector() {
    return u"! Error parameter vector: fewer than " + Decimal(kRunParameters) + u" entries";
}

// An index is set against a count, so equality is already a fault: five components allow a last
// index of 4 at most.
std::u16string LastIndexBeyondArray(int64_t lastIndex, int64_t components) {
    return u"! Error component index: last index " + Decimal(lastIndex) + u" beyond the " + Decimal(components) +
           u" components";
}

std::u16string InstrumentBeyondLastIndex(int64_t instrument, int64_t lastIndex) {
    return u"! Error component index: instrument " + Decimal(instrument) + u" beyond the last index " +
           Decimal(lastIndex);
}

std::u16string ComponentPins(int64_t pins, int64_t component) {
    return u"! Error RNbBorn " + Decimal(pins) + u" of component " + Decimal(component);
}

std::u16string ModuleBranchIndex(int64_t branchIndex, int64_t component) {
    return u"! Error InitParCompo branch index " + Decimal(branchIndex) + u" of component " + Decimal(component);
}

// The count here is the branch's own, at most 2; ComponentPins reports the host component's, which
// is held to KAN_PIN_COUNT.
std::u16string BranchTerminals(int64_t terminals, int64_t branch) {
    return u"! Error RNbBorn " + Decimal(terminals) + u" of branch " + Decimal(branch);
}

std::u16string BranchOwner(int64_t owner, int64_t branch) {
    return u"! Error AffiCompo " + Decimal(owner) + u" of branch " + Decimal(branch);
}

// The offset is relative to the branch and may rightly be negative: ResolveDependents stores -4
// when branch 7 is controlled from first branch 3.
std::u16string ControllingOffset(int64_t offset, int64_t branch) {
    return u"! Error LienCompo " + Decimal(offset) + u" of branch " + Decimal(branch);
}

std::u16string TimeStep(double secondsPerDivision, bool timeBaseOff, bool tooSmall) {
    std::u16string text = u"! Error time step: seconds per division ";
    // The two flags are independent. With 0, timeBaseOff true and tooSmall false, the text ends
    // "(run parameter 1) = 0 must be a number above 0".
    text += timeBaseOff ? u"(run parameter 1) = " : u"of the time base = ";
    text += NumberText(secondsPerDivision);
    text += tooSmall ? u" is too small to advance the time" : u" must be a number above 0";
    return text;
}

std::u16string SolutionNotFinite(const std::u16string& name) {
    return u"! Error solution: not a finite number at " + name;
}

std::u16string ValueBeyondReadout(double volts) {
    // The limit has eight digits, so NumberText prints it in full as 16777216, without an
    // exponent.
    return u"! Error value " + NumberText(volts) + u" V beyond the readout (at most " +
           NumberText(kLargestShownVolts) + u" V)";
}

std::u16string LinearSolutionFailed(int32_t result) { return u"! Error CalCirLin: result " + Decimal(result); }

}  // namespace reason
}  // namespace kantelor::engine
