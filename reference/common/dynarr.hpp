// SPDX-License-Identifier: GPL-3.0-or-later
// Dynamic arrays in the shared header layout, seen from outside the instrument:
// counts read from the header, checked element access, and arrays that live
// on the caller's stack (reference count -1: never freed or grown).
#pragma once

#include <kantelor/abi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace world {

// The count as the header of the dynamic array p holds it, 0 for null: negative
// when the header is corrupt, so compare it only with numbers known to be >= 0.
template <class T>
inline int64_t HeldCount(const T *p) {
    if (p == nullptr) return 0;
    KanArrayHeader h;
    std::memcpy(&h, reinterpret_cast<const unsigned char *>(p) - sizeof h, sizeof h);
    return h.count;
}

// Element count of the dynamic array whose first element is at p; 0 for null
// and for a corrupt (negative) count.
template <class T>
inline int64_t Count(const T *p) {
    const int64_t n = HeldCount(p);
    return n < 0 ? 0 : n;
}

// Element i of the dynamic array p, or null when i is outside it.
template <class T>
inline T *At(T *p, int64_t i) {
    return (i >= 0 && i < Count(p)) ? p + i : nullptr;
}

// A zero-filled array of n elements allocated with malloc (reference count 1),
// as any module may grow or free it; null when n < 0 or memory is short.
template <class T>
inline T *NewArray(int64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n < 0 || static_cast<uint64_t>(n) > (SIZE_MAX - sizeof(KanArrayHeader)) / sizeof(T)) return nullptr;
    const size_t bytes = sizeof(KanArrayHeader) + static_cast<size_t>(n) * sizeof(T);
    auto *raw = static_cast<unsigned char *>(std::calloc(1, bytes));
    if (raw == nullptr) return nullptr;
    KanArrayHeader h{0, 1, n};
    std::memcpy(raw, &h, sizeof h);
    return reinterpret_cast<T *>(raw + sizeof h);
}

template <class T>
inline void FreeArray(T *p) {
    if (p == nullptr) return;
    KanArrayHeader h;
    auto *raw = reinterpret_cast<unsigned char *>(p) - sizeof h;
    std::memcpy(&h, raw, sizeof h);
    if (h.refCount >= 0) std::free(raw);
}

// A dynamic array of N elements with its header, for use on the stack. It
// is marked never to be freed or grown, so a callee that tries is refused by
// the platform rule rather than corrupting the stack.
template <class T, size_t N>
struct FixedArray {
    // The elements must follow the header with no padding between.
    static_assert(sizeof(KanArrayHeader) % alignof(T) == 0);
    KanArrayHeader header{0, -1, static_cast<int64_t>(N)};
    T items[N]{};
    T *data() { return items; }
};

}  // namespace world
