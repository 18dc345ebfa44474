// The catalogue for kantelor-probe, from the module's static twin.
#include "plugin/catalogue.hpp"
#include "records/dynarray.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace {
constexpr std::array<uint16_t, 37> kMessages = {1,   2,   3,   4,   5,   56,  57,  101, 102, 103,
                                                104, 106, 107, 109, 110, 111, 143, 145, 158, 160,
                                                162, 163, 164, 167, 168, 169, 177, 178, 186, 187,
                                                188, 211, 212, 222, 224, 226, 228};
}

extern "C" int CatalogueMessageCount(void) { return static_cast<int>(kMessages.size()); }

extern "C" int CatalogueMessage(int i, uint16_t language, uint16_t* number, char* utf8,
                                std::size_t cap) {
    try {
        if (i < 0 || static_cast<std::size_t>(i) >= kMessages.size() || cap == 0) return 0;
        const uint16_t n = kMessages[static_cast<std::size_t>(i)];
        const std::string text =
            kantelor::records::ToUtf8(kantelor::plugin::CatalogueText(language, n));
        const std::size_t len = text.size() < cap ? text.size() : cap - 1;
        std::memcpy(utf8, text.data(), len);
        utf8[len] = 0;
        *number = n;
        return 1;
    } catch (...) {
        return 0;
    }
}
