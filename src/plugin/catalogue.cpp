// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/catalogue.hpp"

#include "plugin/state.hpp"
#include "records/dynarray.hpp"
#include "resources/catalogue_data.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace kantelor::plugin {

namespace {

constexpr std::array<uint16_t, 13> kLanguages = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};
constexpr uint16_t kFallbackLanguage = 9;

struct Entry {
    uint32_t id;  // language * 1000 + message
    std::u16string text;
};

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

bool ParseNumber(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 5) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    out = v;
    return true;
}

// The table is parsed once, on first use; a malformed row is skipped, and the
// catalogue test then finds the identifiers it leaves without a text.
std::vector<Entry> Parse() {
    const std::string_view data(reinterpret_cast<const char*>(resources::kCatalogueTsv),
                                resources::kCatalogueTsvSize);
    std::vector<Entry> entries;
    std::vector<uint32_t> columns;  // language number of each column after the first
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string_view::npos) end = data.size();
        std::string_view line = data.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto fields = SplitTabs(line);
        if (columns.empty()) {
            for (std::size_t i = 1; i < fields.size(); ++i) {
                uint32_t lang = 0;
                columns.push_back(ParseNumber(fields[i], lang) ? lang : 0);
            }
            continue;
        }
        uint32_t n = 0;
        if (fields.size() != columns.size() + 1 || !ParseNumber(fields[0], n) || n >= 1000) continue;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            if (columns[i - 1] == 0) continue;
            entries.push_back({columns[i - 1] * 1000 + n, records::FromUtf8(fields[i])});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return entries;
}

const std::vector<Entry>& Table() {
    static const std::vector<Entry> table = Parse();
    return table;
}

}  // namespace

bool IsCatalogueLanguage(uint16_t lang) {
    return std::find(kLanguages.begin(), kLanguages.end(), lang) != kLanguages.end();
}

std::u16string CatalogueText(uint16_t lang, uint16_t n) {
    // Identifiers are language * 1000 + message; a message number of 1000 or
    // more would alias another language's entry, so it has no text.
    if (!IsCatalogueLanguage(lang) || n >= 1000) return {};
    const uint32_t id = uint32_t{lang} * 1000 + n;
    const auto& table = Table();
    const auto it = std::lower_bound(table.begin(), table.end(), id,
                                     [](const Entry& e, uint32_t v) { return e.id < v; });
    if (it == table.end() || it->id != id) return {};
    return it->text;
}

std::u16string Msg(uint16_t n) {
    uint16_t lang = NumLgDll.load(std::memory_order_relaxed);
    if (!IsCatalogueLanguage(lang)) {
        // The module-wide value is replaced, so that the language handed on to
        // other modules is the one the texts are in.
        NumLgDll.store(kFallbackLanguage, std::memory_order_relaxed);
        lang = kFallbackLanguage;
    }
    return CatalogueText(lang, n);
}

}  // namespace kantelor::plugin
