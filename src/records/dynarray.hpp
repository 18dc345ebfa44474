// SPDX-License-Identifier: GPL-3.0-or-later
// Dynamic arrays shared across modules: the 16-byte header before the first
// element holds the element count; every access is checked against it.
#pragma once

#include <kantelor/abi.h>

#include "records/row_region.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace kantelor::records {

// An index outside an array; ends the handler or run in which it occurs.
class IndexError : public std::out_of_range {
public:
    IndexError(int64_t index, int64_t count)
        : std::out_of_range("index " + std::to_string(index) + " outside array of " +
                            std::to_string(count)),
          index_(index), count_(count) {}
    int64_t index() const noexcept { return index_; }
    int64_t count() const noexcept { return count_; }

private:
    int64_t index_;
    int64_t count_;
};

// An integer operation that would not fit its type.
class OverflowError : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

inline constexpr std::size_t kHeaderSize = sizeof(KanArrayHeader);

// Element count from the header; a null array is empty.
template <class T>
int64_t Count(const T* first) noexcept {
    if (first == nullptr) return 0;
    int64_t n;
    std::memcpy(&n, reinterpret_cast<const unsigned char*>(first) - sizeof(int64_t), sizeof n);
    return n < 0 ? 0 : n;
}

// Checked view of an array someone else owns (host, other module).
template <class T>
class View {
public:
    View() = default;
    explicit View(T* first) noexcept : data_(first), count_(Count(first)) {}

    int64_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    bool contains(int64_t i) const noexcept { return i >= 0 && i < count_; }
    T* data() const noexcept { return data_; }

    T& operator[](int64_t i) const {
        if (!contains(i)) throw IndexError(i, count_);
        return data_[i];
    }
    // Null when out of range, for callers that turn a bad index into a fixed result.
    T* get(int64_t i) const noexcept { return contains(i) ? data_ + i : nullptr; }

private:
    T* data_ = nullptr;
    int64_t count_ = 0;
};

// View of the array held in the variable a P-type pointer designates.
template <class T>
View<T> ViewOf(T* const* var) noexcept {
    return var == nullptr ? View<T>() : View<T>(*var);
}

namespace testing {
// Makes the allocation after the next n of the module's dynamic arrays fail
// as if memory had run out, once; below 0, none fails.
void FailAllocationAfter(int64_t n) noexcept;
}  // namespace testing

namespace detail {
inline KanArrayHeader* HeaderOf(void* first) noexcept {
    return first == nullptr ? nullptr
                            : reinterpret_cast<KanArrayHeader*>(static_cast<unsigned char*>(first) -
                                                                kHeaderSize);
}
// Resizes (or makes) the array whose first element is *first to n elements of
// elemSize bytes, zero-filling new ones. Throws std::bad_alloc on failure,
// leaving the old array in place.
void Resize(void** first, int64_t n, std::size_t elemSize);
void Free(void** first) noexcept;
// True when the test hook says this allocation is to fail.
bool FailThisAllocation() noexcept;
}  // namespace detail

// An array owned by this module, in the shared layout, so that another module
// can read its count, grow it or free it. The variable's address (ref()) is
// what is lent as a P-type argument; a module may replace the array through it.
template <class T>
class DynArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    DynArray() = default;
    explicit DynArray(int64_t n) { resize(n); }
    DynArray(const DynArray&) = delete;
    DynArray& operator=(const DynArray&) = delete;
    DynArray(DynArray&& o) noexcept : data_(std::exchange(o.data_, nullptr)) {}
    DynArray& operator=(DynArray&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
        }
        return *this;
    }
    ~DynArray() { reset(); }

    // Keeps existing elements, zero-fills new ones, keeps the count right.
    void resize(int64_t n) {
        void* p = data_;
        detail::Resize(&p, n, sizeof(T));
        data_ = static_cast<T*>(p);
    }
    void reset() noexcept {
        void* p = data_;
        detail::Free(&p);
        data_ = nullptr;
    }

    int64_t size() const noexcept { return Count(data_); }
    bool empty() const noexcept { return size() == 0; }
    T* data() const noexcept { return data_; }
    T** ref() noexcept { return &data_; }
    View<T> view() const noexcept { return View<T>(data_); }

    T& operator[](int64_t i) const {
        const int64_t n = size();
        if (i < 0 || i >= n) throw IndexError(i, n);
        return data_[i];
    }

private:
    T* data_ = nullptr;
};

// A matrix in the shared layout: a dynamic array of rows, each a dynamic array of double.
class Matrix {
public:
    Matrix() = default;
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    ~Matrix() { reset(); }

    // rows x cols zeros; throws std::bad_alloc (or OverflowError) and leaves an
    // empty matrix behind when it cannot.
    void resize(int64_t rows, int64_t cols);
    void reset() noexcept;

    int64_t rows() const noexcept { return Count(rows_); }
    double& at(int64_t r, int64_t c) const;
    TA data() const noexcept { return rows_; }
    TA* ref() noexcept { return &rows_; }

    // Whether the rows now stand in one mapping of their own (for tests).
    bool InOneMapping() const noexcept { return !region_.empty(); }

private:
    TA rows_ = nullptr;
    RowRegion region_;  // a large matrix's rows (row_region.hpp); else each row its own block
};

// ---------------------------------------------------------------------------
// Checked integer arithmetic.

template <class T>
T CheckedAdd(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) throw OverflowError("integer overflow in addition");
    return r;
}
template <class T>
T CheckedSub(T a, T b) {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) throw OverflowError("integer overflow in subtraction");
    return r;
}
template <class T>
T CheckedMul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) throw OverflowError("integer overflow in multiplication");
    return r;
}
// Conversion that must keep the value.
template <class To, class From>
To CheckedCast(From v) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    To r;
    if (__builtin_add_overflow(v, From{0}, &r)) throw OverflowError("integer value out of range");
    return r;
}

// ---------------------------------------------------------------------------
// Fixed UTF-16 character arrays: 0-terminated only when the text is shorter.

// Text of at most len units, ending at the first 0 unit.
std::u16string ReadChars(const char16_t* array, std::size_t len);
template <std::size_t N>
std::u16string ReadChars(const char16_t (&array)[N]) {
    return ReadChars(array, N);
}

// Writes at most len units of text and zero-fills the rest of the array.
void WriteChars(char16_t* array, std::size_t len, std::u16string_view text) noexcept;
template <std::size_t N>
void WriteChars(char16_t (&array)[N], std::u16string_view text) noexcept {
    WriteChars(array, N, text);
}

// Copies at most size - 1 units of text into a buffer of size units and
// terminates it; a size below 1 or a null buffer writes nothing.
void CopyToBuffer(char16_t* buffer, int32_t size, std::u16string_view text) noexcept;

// Text of a 0-terminated buffer of at most capacity units.
std::u16string ReadBuffer(const char16_t* buffer, std::size_t capacity);

// ASCII/Latin-1 text as UTF-16, and UTF-16 as UTF-8 and back (file names,
// the catalogue, diagnostics).
std::u16string Widen(std::string_view latin1);
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view utf8);

// Lower-case of ASCII letters, the comparison rule of module names.
std::u16string AsciiLower(std::u16string_view text);

// Decimal text of an integer.
std::u16string Decimal(int64_t v);

}  // namespace kantelor::records
