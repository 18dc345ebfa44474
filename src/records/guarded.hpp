// SPDX-License-Identifier: GPL-3.0-or-later
// Calls whose errors must not travel further: an entry point of the C
// interface or a Qt handler ends quietly, or with a fixed result.
#pragma once

namespace kantelor::records {

template <class F>
void Guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

template <class R, class F>
R Guarded(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

}  // namespace kantelor::records
