// SPDX-License-Identifier: GPL-3.0-or-later
// Every point of a run since Power, for the plot of the run: times and
// values in chunks of their own (no large copy while the run grows), with
// each block's extremes beside them so that a picture of ten million points
// reads a few hundred thousand numbers instead of all of them.
//
// [window thread] Written while a point is handled, read by the plot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kantelor::window {

class PlotMemory {
public:
    static constexpr std::size_t kBlock = 256;          // points per block of extremes
    static constexpr std::size_t kChunk = 1u << 16;     // points per chunk
    // Points kept at most: 16 Mi (192 MiB at 12 bytes a point). Beyond it the
    // oldest chunk of 65,536 points is given up for each new one; the plot
    // says how many points of the run are no longer kept.
    static constexpr std::size_t kDefaultBound = 256 * kChunk;
    // Bytes a kept point takes, the blocks' extremes included.
    static constexpr double kBytesPerPoint = 8 + 4 + 8.0 / kBlock;

    // bound: points kept at most, rounded up to whole chunks, at least two.
    explicit PlotMemory(std::size_t bound = kDefaultBound);

    void Clear() noexcept;
    void Add(double t, float v);
    // A copy that goes its own way (a run kept as a reference while it runs on).
    std::shared_ptr<PlotMemory> Clone() const;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t bound() const noexcept { return maxChunks_ * kChunk; }
    // Points of the run given up (the oldest ones).
    uint64_t dropped() const noexcept { return dropped_; }
    // Changes with every point added and every Clear.
    uint64_t generation() const noexcept { return generation_; }

    // Point k, oldest first; k < size().
    double T(std::size_t k) const noexcept { return Chunk(k).t[k % kChunk]; }
    float V(std::size_t k) const noexcept { return Chunk(k).v[k % kChunk]; }

    // f(k, v) for each point k of [begin, end), in order, chunk by chunk.
    template <class F>
    void Visit(std::size_t begin, std::size_t end, F&& f) const {
        end = end < size_ ? end : size_;
        for (std::size_t k = begin; k < end;) {
            const Block& b = Chunk(k);
            const std::size_t at = k % kChunk;
            const std::size_t stop = end - k < kChunk - at ? end - k + at : kChunk;
            for (std::size_t i = at; i < stop; ++i, ++k) f(k, b.v[i]);
        }
    }

    // Index of the first point at or after t (size() when none); times
    // never decrease within a run.
    std::size_t LowerBound(double t) const noexcept;
    // Index of the first point after t.
    std::size_t UpperBound(double t) const noexcept;

    // Smallest and largest value of points [begin, end); values that are
    // not numbers are skipped. Empty when there is none.
    struct Extremes {
        float lo, hi;
    };
    std::optional<Extremes> Range(std::size_t begin, std::size_t end) const noexcept;

private:
    struct Block {
        double t[kChunk];
        float v[kChunk];
        float lo[kChunk / kBlock];
        float hi[kChunk / kBlock];
    };
    const Block& Chunk(std::size_t k) const noexcept { return *chunks_[k / kChunk]; }

    std::deque<std::unique_ptr<Block>> chunks_;
    std::unique_ptr<Block> spare_;  // the chunk given up last, used again
    std::size_t maxChunks_;
    std::size_t size_ = 0;
    uint64_t dropped_ = 0;
    uint64_t generation_ = 0;
};

// A run kept to be drawn beside the current one.
struct PlotReference {
    std::u16string name;
    std::shared_ptr<const PlotMemory> points;
    bool shown = true;
};

}  // namespace kantelor::window
