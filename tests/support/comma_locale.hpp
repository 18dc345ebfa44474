// SPDX-License-Identifier: GPL-3.0-or-later
// The C library's locale, and the C++ global one, switched to a comma-decimal
// locale for a scope, as a host does that applies the user's environment (a
// Qt application does so when it starts). The tests pin LC_ALL=C; this shows
// what a user's locale would change.
#pragma once

#include <clocale>
#include <locale.h>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <string>

namespace kantelor_test {

// Whether the C library has locale `name`.
inline bool LocaleInstalled(const char *name) {
    const locale_t l = newlocale(LC_ALL_MASK, name, locale_t{});
    if (l == locale_t{}) return false;
    freelocale(l);
    return true;
}

class CommaLocale {
public:
    explicit CommaLocale(const char *name) : savedC_(std::setlocale(LC_ALL, nullptr)) {
        try {
            std::locale::global(std::locale(name));  // sets the C library's locale too
        } catch (const std::runtime_error &) {
            return;  // not installed
        }
        const std::lconv *conv = std::localeconv();
        active_ = conv != nullptr && std::strcmp(conv->decimal_point, ",") == 0;
    }
    ~CommaLocale() {
        std::locale::global(savedCxx_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;

    // Whether the locale is in force and writes a decimal comma.
    bool active() const { return active_; }

private:
    std::string savedC_;
    std::locale savedCxx_;
    bool active_ = false;
};

}  // namespace kantelor_test

// Skips the test when the locale is not installed (scripts/install-deps.sh
// generates it).
#define KANTELOR_NEED_LOCALE(scope, name)                                                                        \
    if (!(scope).active())                                                                                       \
    GTEST_SKIP() << "locale " << (name)                                                                          \
                 << " is not installed or has no decimal comma; scripts/install-deps.sh generates it"
