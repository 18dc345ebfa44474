// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/row_region.hpp"

#include "records/dynarray.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kantelor::records {

namespace {

// The C library's allocator keeps, before each chunk it hands out, the
// chunk's offset in its mapping and its size, the IS_MMAPPED bit 2 set in
// the size for a chunk that has a mapping of its own; free then unmaps it
// and realloc remaps it.
constexpr std::size_t kChunkHeader = 2 * sizeof(std::size_t);
constexpr std::size_t kIsMmapped = 2;
constexpr std::size_t kSizeFlags = 7;
// Matrices from this size on have their rows in one mapping.
constexpr std::size_t kRegionFrom = std::size_t{1} << 20;

std::size_t PageSize() noexcept {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

bool SameEntry(void* libc, const char* name) {
    void* own = dlsym(libc, name);
    return own != nullptr && own == dlsym(RTLD_DEFAULT, name);
}

// The allocator's own words before a block, which the compiler would take
// for a read outside it.
void ChunkHeaderOf(const void* block, std::size_t (&header)[2]) noexcept {
    const unsigned char* p = static_cast<const unsigned char*>(block);
    asm volatile("" : "+r"(p));
    std::memcpy(header, p - kChunkHeader, sizeof header);
}

// The allocator in use is the C library's, and a chunk it maps itself looks
// as described: at the start of its page, its size a whole number of pages.
bool LayoutChecksOut() noexcept {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#endif
#endif
    void* libc = dlopen("libc.so.6", RTLD_NOLOAD | RTLD_LAZY);
    if (libc == nullptr) return false;
    const bool own = SameEntry(libc, "malloc") && SameEntry(libc, "free") && SameEntry(libc, "realloc");
    dlclose(libc);
    if (!own) return false;
    // Larger than any mapping threshold the allocator may choose, so that it
    // is mapped and its freeing changes no threshold.
    constexpr std::size_t kProbe = (std::size_t{32} << 20) + 1;
    void* probe = std::malloc(kProbe);
    if (probe == nullptr) return false;
    std::size_t header[2];
    ChunkHeaderOf(probe, header);
    const std::size_t page = PageSize(), size = header[1] & ~kSizeFlags;
    const bool fits = header[0] == 0 && (header[1] & kIsMmapped) != 0 && size % page == 0 &&
                      size >= kProbe + kChunkHeader && reinterpret_cast<uintptr_t>(probe) % page == kChunkHeader;
    std::free(probe);
    return fits;
}

}  // namespace

bool RowsInOneMapping() noexcept {
    static const bool yes = LayoutChecksOut();
    return yes;
}

unsigned char* RowRegion::Slot(int64_t r) const noexcept { return start_ + static_cast<std::size_t>(r) * stride_; }

bool RowRegion::AtItsPlace(int64_t r, const double* row) const noexcept {
    return reinterpret_cast<const unsigned char*>(row) == Slot(r) + kChunkHeader + kHeaderSize;
}

bool RowRegion::Lay(TA rows, int64_t count, int64_t cols) {
    if (cols < 0 || count <= 0) return false;
    const std::size_t rowBytes =
        CheckedAdd(kChunkHeader + kHeaderSize, CheckedMul(static_cast<std::size_t>(cols), sizeof(double)));
    const std::size_t page = PageSize();
    const std::size_t stride = (rowBytes + page - 1) / page * page;
    const std::size_t total = CheckedMul(stride, static_cast<std::size_t>(count));
    if (total < kRegionFrom || !RowsInOneMapping()) return false;
    // Pages stay unmapped until a row is written there.
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    start_ = static_cast<unsigned char*>(m);
    stride_ = stride;
    slots_ = count;
    laid_ = 0;
    for (int64_t r = 0; r < count; ++r) {
        if (detail::FailThisAllocation()) throw std::bad_alloc();
        unsigned char* chunk = Slot(r);
        const std::size_t header[2] = {0, stride | kIsMmapped};
        std::memcpy(chunk, header, sizeof header);
        const KanArrayHeader h{0, 1, cols};
        std::memcpy(chunk + kChunkHeader, &h, sizeof h);
        rows[r] = reinterpret_cast<double*>(chunk + kChunkHeader + kHeaderSize);
        laid_ = r + 1;
    }
    return true;
}

void RowRegion::Release(TA rows, int64_t count) noexcept {
    const std::size_t page = PageSize();
    for (int64_t r = 0; r < count; ++r) {
        double* row = rows[r];
        if (r < laid_ && AtItsPlace(r, row)) {
            // Still the chunk made here, for as many pages as its header now
            // says (a realloc in place may have shrunk or grown it).
            std::size_t header[2];
            ChunkHeaderOf(reinterpret_cast<unsigned char*>(row) - kHeaderSize, header);
            const std::size_t size = header[1] & ~kSizeFlags;
            if (header[0] == 0 && (header[1] & kIsMmapped) != 0 && size != 0 && size % page == 0) {
                munmap(Slot(r), size);
                continue;
            }
            // A header that no longer describes a mapped chunk (a module
            // wrote over it): the slot as it was made.
            munmap(Slot(r), stride_);
            continue;
        }
        // Moved (grown or replaced) by a module: the C library's to free. A
        // slot left behind was unmapped by the allocator and is no longer ours.
        void* moved = row;
        detail::Free(&moved);
    }
    // Slots a failed set-up never reached are still wholly the region's.
    if (laid_ < slots_) munmap(Slot(laid_), static_cast<std::size_t>(slots_ - laid_) * stride_);
    start_ = nullptr;
    stride_ = 0;
    slots_ = laid_ = 0;
}

}  // namespace kantelor::records
