// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a fuzz input as a stream of small choices. Every read succeeds:
// past the end of the input it yields zeros, so each input is one
// deterministic case however short it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kantelor::fuzz {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t Cardinal() { return static_cast<uint32_t>(Word()) | (static_cast<uint32_t>(Word()) << 16); }
    int32_t Integer() { return static_cast<int32_t>(Cardinal()); }
    uint64_t Quad() { return static_cast<uint64_t>(Cardinal()) | (static_cast<uint64_t>(Cardinal()) << 32); }
    double Double() {
        const uint64_t bits = Quad();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    bool Bool() { return (Byte() & 1) != 0; }
    // A number in [0, n); 0 when n is 0.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Byte() % n; }
    template <class T, size_t N>
    const T& Pick(const T (&table)[N]) {
        return table[Below(static_cast<uint32_t>(N))];
    }
    // The rest of the input.
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(data_ + at_), at_ < size_ ? size_ - at_ : 0);
        at_ = size_;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace kantelor::fuzz
