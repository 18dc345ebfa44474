// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/leftover.hpp"

#include "records/dynarray.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kantelor::window {

// Type R with rank 3 gives R3.Osc. The type text is taken as it stands, so the result may hold
// characters unfit for a file name; DeleteLeftover checks for that before it touches the disk.
std::u16string LeftoverName(const AComposant& component) {
    std::u16string name = records::ReadChars(component.RTypCompo);
    name += records::Decimal(component.RangCompo);
    name += u".Osc";
    return name;
}

bool IsPlainFileName(std::u16string_view name) noexcept {
    // Two dots in a row are refused anywhere, so a..b fails too, while a single leading dot
    // passes.
    if (name.empty() || name == u"." || name.find(u"..") != std::u16string_view::npos) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c < 0x20 || c == 0x7F) return false;
        switch (c) {
            case u'/': case u'\\': case u':': case u'*': case u'?':
            case u'"': case u'<': case u'>': case u'|':
                return false;
            default:
                break;
        }
        // A high surrogate must be followed at once by a low one, and the pair is skipped
        // together: D83D DE00 passes, D83D alone does not.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// The string conversion may allocate and throw, hence the catch-all under noexcept. False covers
// every way in which nothing was deleted.
bool DeleteLeftover(std::u16string_view name) noexcept {
    try {
        if (!IsPlainFileName(name)) return false;
        const std::string file = records::ToUtf8(name);
        // One handle serves both the check and the deletion, so they act on the same directory
        // even if the current directory changes between them.
        const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return false;
        struct stat st {};
        bool deleted = false;
        // The entry itself, not what a link points at; a link is left alone.
        if (fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            deleted = unlinkat(dir, file.c_str(), 0) == 0;
        }
        close(dir);
        return deleted;
    } catch (...) {
        return false;
    }
}

}  // namespace kantelor::window
