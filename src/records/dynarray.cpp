#include "records/dynarray.hpp"

namespace kantelor::records {

namespace detail {

void Resize(void** first, int64_t n, std::size_t elemSize) {
    if (n < 0) throw IndexError(n, 0);
    const std::size_t bytes = CheckedAdd<std::size_t>(
        kHeaderSize, CheckedMul<std::size_t>(static_cast<std::size_t>(n), elemSize));
    KanArrayHeader* old = HeaderOf(*first);
    const int64_t oldCount = Count(static_cast<unsigned char*>(*first));
    if (old != nullptr && old->refCount < 0) throw std::logic_error("array may not be resized");
    void* mem = std::realloc(old, bytes);
    if (mem == nullptr) throw std::bad_alloc();
    auto* h = static_cast<KanArrayHeader*>(mem);
    if (old == nullptr) {
        h->unused = 0;
        h->refCount = 1;
    }
    h->count = n;
    unsigned char* data = static_cast<unsigned char*>(mem) + kHeaderSize;
    if (n > oldCount) {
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
        detail::Resize(&p, rows, sizeof(double*));
        rows_ = static_cast<TA>(p);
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
    const int64_t n = Count(rows_);
    for (int64_t r = 0; r < n; ++r) {
        void* row = rows_[r];
        detail::Free(&row);
    }
    void* p = rows_;
    detail::Free(&p);
    rows_ = nullptr;
}

double& Matrix::at(int64_t r, int64_t c) const {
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
    const std::size_t n = text.size() < len ? text.size() : len;
    for (std::size_t i = 0; i < n; ++i) array[i] = text[i];
    for (std::size_t i = n; i < len; ++i) array[i] = 0;
}

void CopyToBuffer(char16_t* buffer, int32_t size, std::u16string_view text) noexcept {
    if (buffer == nullptr || size < 1) return;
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
    for (unsigned char c : latin1) r.push_back(static_cast<char16_t>(c));
    return r;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::u16string AsciiLower(std::u16string_view text) {
    std::u16string r(text);
    for (char16_t& c : r) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return r;
}

std::u16string Decimal(int64_t v) { return Widen(std::to_string(v)); }

}  // namespace kantelor::records
