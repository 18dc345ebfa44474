// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/dynarray.hpp"

#include <QByteArray>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <QString>
#include <QStringView>

namespace kantelor::records {

namespace {

// Allocations left before the next one is made to fail; below 0, none is.
std::atomic<int64_t> allocationsBeforeFailure{-1};

}  // namespace

namespace detail {
bool FailThisAllocation() noexcept {
    // Counts down by compare-exchange, so concurrent allocations each use up one step. A count of
    // 2 lets two calls through; the third reads 0, stores -1 and returns true, after which nothing
    // fails until the hook is set again.
    int64_t left = allocationsBeforeFailure.load(std::memory_order_relaxed);
    while (left >= 0) {
        // A failed exchange reloads left, so the loop tests the current value again before it
        // retries.
        if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 0;
    }
    return false;
}
}  // namespace detail

namespace testing {
void FailAllocationAfter(int64_t n) noexcept { allocationsBeforeFailure.store(n, std::memory_order_relaxed); }
}  // namespace testing

namespace detail {

void Resize(void** first, int64_t n, std::size_t elemSize) {
    if (n < 0) throw IndexError(n, 0);
    // The size is computed with overflow checks before anything is allocated, so an impossible n
    // throws with the old array untouched. Three doubles need 16 + 3 * 8 = 40 bytes.
    const std::size_t bytes = CheckedAdd<std::size_t>(
        kHeaderSize, CheckedMul<std::size_t>(static_cast<std::size_t>(n), elemSize));
    KanArrayHeader* old = HeaderOf(*first);
    const int64_t oldCount = Count(static_cast<unsigned char*>(*first));
    // A negative reference count marks an array whose block must stay as it is; Free likewise
    // leaves such a block allocated.
    if (old != nullptr && old->refCount < 0) throw std::logic_error("array may not be resized");
    if (detail::FailThisAllocation()) throw std::bad_alloc();
    // A new array comes zero-filled from calloc, which leaves memory that is
    // fresh from the system untouched: a large array's pages of zeros are
    // then never written, nor even mapped.
    void* mem = old == nullptr ? std::calloc(1, bytes) : std::realloc(old, bytes);
    // A failed realloc keeps the old block valid, and *first has not been changed yet, so the
    // caller still holds its array.
    if (mem == nullptr) throw std::bad_alloc();
    auto* h = static_cast<KanArrayHeader*>(mem);
    // Only a new block needs these fields set; realloc carries the old header over with the data.
    if (old == nullptr) {
        h->unused = 0;
        h->refCount = 1;
    }
    h->count = n;
    unsigned char* data = static_cast<unsigned char*>(mem) + kHeaderSize;
    // realloc leaves the added tail undefined. Growing from 2 to 5 doubles clears 24 bytes,
    // starting 16 bytes into the data; shrinking clears nothing.
    if (old != nullptr && n > oldCount) {
        std::memset(data + static_cast<std::size_t>(oldCount) * elemSize, 0,
                    static_cast<std::size_t>(n - oldCount) * elemSize);
    }
    *first = data;
}

void Free(void** first) noexcept {
    KanArrayHeader* h = HeaderOf(*first);
    if (h != nullptr && h->refCount >= 0) std::free(h);
    *first = nullptr;
}

}  // namespace detail

void Matrix::resize(int64_t rows, int64_t cols) {
    reset();
    try {
        void* p = nullptr;
        // The row pointers start as null, so reset can walk the whole array even when a later row
        // fails to allocate.
        detail::Resize(&p, rows, sizeof(double*));
        rows_ = static_cast<TA>(p);
        // True means the region has already filled in every row pointer; false leaves the rows to
        // be allocated one by one below.
        if (region_.Lay(rows_, rows, cols)) return;
        for (int64_t r = 0; r < rows; ++r) {
            void* row = nullptr;
            detail::Resize(&row, cols, sizeof(double));
            rows_[r] = static_cast<double*>(row);
        }
    } catch (...) {
        reset();
        throw;
    }
}

void Matrix::reset() noexcept {
    // The count lives in the header of the pointer array, so it is read before that array is
    // freed, and the rows go before the pointers to them.
    const int64_t n = Count(rows_);
    if (!region_.empty()) {
        region_.Release(rows_, n);
    } else {
        for (int64_t r = 0; r < n; ++r) {
            void* row = rows_[r];
            detail::Free(&row);
        }
    }
    void* p = rows_;
    detail::Free(&p);
    rows_ = nullptr;
}

double& Matrix::at(int64_t r, int64_t c) const {
    // Both indexes are checked, each against its own array's header. A null row counts as empty,
    // so any column in it throws IndexError.
    View<double*> rows(rows_);
    View<double> row(rows[r]);
    return row[c];
}

std::u16string ReadChars(const char16_t* array, std::size_t len) {
    if (array == nullptr) return {};
    std::size_t n = 0;
    while (n < len && array[n] != 0) ++n;
    return std::u16string(array, n);
}

void WriteChars(char16_t* array, std::size_t len, std::u16string_view text) noexcept {
    if (array == nullptr) return;
    // Text that fills the array gets no terminator: with len 4, "abcd" is stored bare, while "ab"
    // is followed by two zeros.
    const std::size_t n = text.size() < len ? text.size() : len;
    for (std::size_t i = 0; i < n; ++i) array[i] = text[i];
    for (std::size_t i = n; i < len; ++i) array[i] = 0;
}

void CopyToBuffer(char16_t* buffer, int32_t size, std::u16string_view text) noexcept {
    if (buffer == nullptr || size < 1) return;
    // One unit is kept for the terminator: size 4 turns "hello" into "hel" plus 0, and size 1
    // stores the terminator alone.
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = text[i];
    buffer[n] = 0;
}

std::u16string ReadBuffer(const char16_t* buffer, std::size_t capacity) {
    return ReadChars(buffer, capacity);
}

std::u16string Widen(std::string_view latin1) {
    std::u16string r;
    r.reserve(latin1.size());
    // Going through unsigned char keeps the upper half of Latin-1 intact: byte 0xE9 becomes U+00E9
    // instead of being sign-extended.
    for (unsigned char c : latin1) r.push_back(static_cast<char16_t>(c));
    return r;
}

std::string ToUtf8(std::u16string_view text) {
    const QByteArray bytes = QStringView(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::u16string FromUtf8(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

std::u16string AsciiLower(std::u16string_view text) {
    std::u16string r(text);
    for (char16_t& c : r) {
        // Units outside A to Z pass unchanged, so the length stays the same and the result does
        // not depend on the locale.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return r;
}

std::u16string Decimal(int64_t v) { return Widen(std::to_string(v)); }

}  // namespace kantelor::records
