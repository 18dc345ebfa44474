// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plot_memory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kantelor::window {

namespace {

// Stores a run's points in chunks and answers searches by time and extremes by range. Add fills
// the last chunk and updates its block extremes, which Range reads in place of whole blocks. At
// the bound, the oldest chunk leaves and the remaining points move down by kChunk indices, so an
// index is good only until the next Add. The searches need points added in time order.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// A bound of 200,000 gives 4 chunks, 262,144 points. With a single chunk, each drop would lose the
// whole history.
PlotMemory::PlotMemory(std::size_t bound) : maxChunks_(std::max<std::size_t>(2, (bound + kChunk - 1) / kChunk)) {}

void PlotMemory::Clear() noexcept {
    chunks_.clear();
    spare_.reset();
    size_ = 0;
    dropped_ = 0;
    ++generation_;
}

void PlotMemory::Add(double t, float v) {
    // Only whole chunks are dropped, so size_ alone still gives the place in the last one.
    std::size_t at = size_ % kChunk;
    if (at == 0) {
        if (chunks_.size() == maxChunks_) {
            spare_ = std::move(chunks_.front());
            chunks_.pop_front();
            size_ -= kChunk;
            dropped_ += kChunk;
        }
        // A chunk is used before it is read; nothing needs zeroing.
        chunks_.push_back(spare_ ? std::move(spare_) : std::unique_ptr<Block>(new Block));
    }
    Block& b = *chunks_.back();
    b.t[at] = t;
    b.v[at] = v;
    float& lo = b.lo[at / kBlock];
    float& hi = b.hi[at / kBlock];
    // A block starts as NaN and takes its first number; NaN values never enter.
    if (at % kBlock == 0) lo = hi = kNone;
    if (!std::isnan(v)) {
        if (std::isnan(lo) || v < lo) lo = v;
        if (std::isnan(hi) || v > hi) hi = v;
    }
    ++size_;
    ++generation_;
}

// Copies every block, so the cost grows with the run. The copy starts with the same generation,
// which therefore does not tell the two apart.
std::shared_ptr<PlotMemory> PlotMemory::Clone() const {
    auto copy = std::make_shared<PlotMemory>(bound());
    for (const auto& c : chunks_) copy->chunks_.push_back(std::make_unique<Block>(*c));
    copy->size_ = size_;
    copy->dropped_ = dropped_;
    copy->generation_ = generation_;
    return copy;
}

std::size_t PlotMemory::LowerBound(double t) const noexcept {
    std::size_t lo = 0, hi = size_;
    // Points below lo are before t, those from hi on are not. For times 1, 2, 2, 3 and t = 2 this
    // gives 1, UpperBound 3.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (T(mid) < t) lo = mid + 1; else hi = mid;
    }
    return lo;
}

std::size_t PlotMemory::UpperBound(double t) const noexcept {
    std::size_t lo = 0, hi = size_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (!(t < T(mid))) lo = mid + 1; else hi = mid;
    }
    return lo;
}

std::optional<PlotMemory::Extremes> PlotMemory::Range(std::size_t begin, std::size_t end) const noexcept {
    end = std::min(end, size_);
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    bool any = false;
    auto take = [&](float l, float h) {
        if (l <= h) {  // false for a block of NaN values only
            lo = std::min(lo, l);
            hi = std::max(hi, h);
            any = true;
        }
    };
    std::size_t k = begin;
    while (k < end) {
        const Block& b = Chunk(k);
        const std::size_t at = k % kChunk;
        // For [100, 1000), points 100 to 255 are read singly, blocks 1 and 2 by their extremes,
        // and 768 to 999 singly again.
        if (at % kBlock == 0 && k + kBlock <= end) {
            take(b.lo[at / kBlock], b.hi[at / kBlock]);
            k += kBlock;
            continue;
        }
        // kChunk is a multiple of kBlock, so this stretch never leaves chunk b.
        const std::size_t stop = std::min(end, k - at % kBlock + kBlock);
        for (; k < stop; ++k) {
            const float v = b.v[k % kChunk];
            take(v, v);
        }
    }
    if (!any) return std::nullopt;
    return Extremes{lo, hi};
}

}  // namespace kantelor::window
