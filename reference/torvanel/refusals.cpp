// SPDX-License-Identifier: GPL-3.0-or-later
#include "refusals.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace torvanel {
namespace {

// Keeps the latest refusals of up to eight circuits in one shared store, keyed by the components
// pointer. RecordRefusal claims or reuses a slot, ForgetRefusals empties it and LastRefusals
// copies it out. All three hold the store's guard while they touch the records.
struct Record {
    PPTa components = nullptr;
    uint64_t lastUse = 0;
    WorldRefusals refusals{};
    double judgedScreen = -1;  // start of the screen step of refusals.judged
};

// A few circuits at once: the interactive host runs several instruments.
struct Store {
    std::mutex guard;
    std::array<Record, 8> records;
    uint64_t uses = 0;

    // The record of `components`; a new one takes the place of the least
    // recently used. Caller holds guard.
    Record &Of(PPTa components) {
        Record *oldest = &records[0];
        for (Record &r : records) {
            if (r.components == components) return r;
            // A free slot has lastUse 0 and used ones count from 1, so free slots are taken before
            // a circuit loses its refusals.
            if (r.lastUse < oldest->lastUse) oldest = &r;
        }
        *oldest = Record{};
        oldest->components = components;
        return *oldest;
    }
};

Store &TheStore() {
    static Store store;
    return store;
}

// The tolerance is relative: 1e-12 at a time of 1e-3. The -1 of an empty record matches no start
// of 0 or later.
bool SameTime(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fmax(std::fabs(a), std::fabs(b)); }

}  // namespace

void RecordRefusal(PPTa components, const WorldRefusal &refusal, double screenStart, bool judged) {
    // Null marks a free slot, so it cannot be a key.
    if (components == nullptr) return;
    Store &s = TheStore();
    std::lock_guard<std::mutex> hold(s.guard);
    Record &r = s.Of(components);
    r.lastUse = ++s.uses;
    r.refusals.last = refusal;
    // An unjudged refusal within the same screen step leaves the earlier judgement standing.
    if (judged) {
        r.refusals.judged = refusal;
        r.judgedScreen = screenStart;
    } else if (!SameTime(r.judgedScreen, screenStart)) {
        r.refusals.judged = WorldRefusal{};
        r.judgedScreen = -1;
    }
}

void ForgetRefusals(PPTa components) {
    if (components == nullptr) return;
    Store &s = TheStore();
    std::lock_guard<std::mutex> hold(s.guard);
    for (Record &r : s.records)
        if (r.components == components) r = Record{};
}

}  // namespace torvanel

// Returns 0 and leaves out untouched when no refusal is held.
extern "C" KANTELOR_API uint8_t LastRefusals(PPTa components, WorldRefusals *out) {
    try {
        if (components == nullptr || out == nullptr) return 0;
        torvanel::Store &s = torvanel::TheStore();
        std::lock_guard<std::mutex> hold(s.guard);
        for (const torvanel::Record &r : s.records)
            if (r.components == components && r.refusals.last.kind != WORLD_REFUSAL_NONE) {
                *out = r.refusals;
                return 1;
            }
        return 0;
    } catch (...) {
        return 0;
    }
}
