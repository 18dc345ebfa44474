// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue for kantelor-probe, from the module's static twin.
#include "plugin/catalogue.hpp"
#include "records/dynarray.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace {
// The position here is the index i that CatalogueMessage takes, so the order is the order of the
// printed list. The size is written out: when adding a message raise 37 too, since surplus entries
// do not compile and a short list is padded with zeros.
constexpr std::array<uint16_t, 37> kMessages = {
    KAN_MSG_TOO_FEW_COMPONENTS, KAN_MSG_UNKNOWN_DEPENDENT, KAN_MSG_PIN_NOT_DEPENDENT, KAN_MSG_NO_GROUND,
    KAN_MSG_BAD_NODE, KAN_MSG_SCOPE_IN_CYCLE, KAN_MSG_AT_TIME, KAN_MSG_ALL_SHORTED,
    KAN_MSG_CYCLOMATIC_ERROR, KAN_MSG_ASK_STOP, KAN_MSG_POINTS_REACHED, KAN_MSG_CALCOMPO_ERROR,
    KAN_MSG_OK_ERROR, KAN_MSG_MEASURE_PARAMETERS, KAN_MSG_MAX_FILE_SIZE, KAN_MSG_MEASURES,
    KAN_MSG_RECORD, KAN_MSG_TIME_REACHED, KAN_MSG_POSITION, KAN_MSG_RESET,
    KAN_MSG_VALUES, KAN_MSG_VOLTS_I, KAN_MSG_COMPONENT_NAME, KAN_MSG_POWER,
    KAN_MSG_OFF, KAN_MSG_PAUSE, KAN_MSG_LOG, KAN_MSG_DIV,
    KAN_MSG_PLAY, KAN_MSG_REC, KAN_MSG_WINDOW_CAPTION, KAN_MSG_ON,
    KAN_MSG_START, KAN_MSG_END, KAN_MSG_STANDARD_END, KAN_MSG_TOP_ERROR,
    KAN_MSG_VOLTAGE_CHANNEL};
}

// The upper bound for i; valid indexes run from 0 to this value less one.
extern "C" int CatalogueMessageCount(void) { return static_cast<int>(kMessages.size()); }

// Returns 1 with number and utf8 filled in, or 0 with both untouched, since everything that can
// throw runs before the first write.
extern "C" int CatalogueMessage(int i, uint16_t language, uint16_t* number, char* utf8,
                                std::size_t cap) {
    // The caller is C code, which an exception must not reach, so a failure while building the
    // text becomes a 0 result.
    try {
        if (i < 0 || static_cast<std::size_t>(i) >= kMessages.size() || cap == 0) return 0;
        const uint16_t n = kMessages[static_cast<std::size_t>(i)];
        const std::string text =
            kantelor::records::ToUtf8(kantelor::plugin::CatalogueText(language, n));
        // Leaves room for the terminator: a six-byte text with cap 4 is cut to three bytes plus
        // the zero. cap is at least 1 here, so cap - 1 cannot wrap.
        const std::size_t len = text.size() < cap ? text.size() : cap - 1;
        std::memcpy(utf8, text.data(), len);
        utf8[len] = 0;
        *number = n;
        return 1;
    } catch (...) {
        return 0;
    }
}
