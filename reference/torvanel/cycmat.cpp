// SPDX-License-Identifier: GPL-3.0-or-later
// Fundamental loop matrix: a breadth-first spanning tree of the branch graph
// from node 0; each branch outside the tree closes one loop with the tree
// path between its ends. Breadth-first keeps those paths short, which keeps
// the loop matrix sparse.
#include "entry.hpp"

#include "dynarr.hpp"
#include "zeropages.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Matrices from this size on are read through the kernel's page map.
constexpr double kMapFrom = 4.0 * 1024 * 1024;

struct Edge {
    int from;  // node of terminal 0 (the -1 entry)
    int to;    // node of terminal 1 (the +1 entry)
};

// The bits of x but its sign: 0 for +0 and -0 only.
uint64_t Magnitude(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u & 0x7fff'ffff'ffff'ffffu;
}

// The entries of row[from, to) that are not zero, each given to take(n, x);
// false as soon as take refuses one.
template <class Take>
bool NonZeros(const double *row, int64_t from, int64_t to, Take take) {
    // Rows are nearly all zeros: blocks of them are passed over with one
    // test, which the compiler can vectorise.
    constexpr int64_t kBlock = 8;
    for (int64_t n = from; n < to;) {
        if (n + kBlock <= to) {
            uint64_t any = 0;
            for (int64_t j = 0; j < kBlock; ++j) any |= Magnitude(row[n + j]);
            if (any == 0) {
                n += kBlock;
                continue;
            }
        }
        for (const int64_t end = std::min(n + kBlock, to); n < end; ++n)
            if (row[n] != 0.0 && !take(n, row[n])) return false;
    }
    return true;
}

// The element ranges of a row of `columns` Doubles that may hold anything
// but zeros.
std::vector<std::pair<int64_t, int64_t>> Parts(const torvanel::PageMap *pages, const double *row, int64_t columns) {
    if (pages == nullptr) return {{0, columns}};
    std::vector<std::pair<int64_t, int64_t>> parts;
    for (const auto &[from, to] : pages->Readable(row, static_cast<size_t>(columns) * sizeof(double)))
        parts.emplace_back(static_cast<int64_t>(from / sizeof(double)),
                           static_cast<int64_t>((to + sizeof(double) - 1) / sizeof(double)));
    return parts;
}

// Reads each row as one -1 and one +1; false for anything else.
bool ReadEdges(TA rows, int64_t b, int64_t columns, const torvanel::PageMap *pages, std::vector<Edge> &edges) {
    edges.resize(static_cast<size_t>(b));
    for (int64_t k = 0; k < b; ++k) {
        const TI row = rows[k];
        if (world::Count(row) != columns) return false;
        int from = -1, to = -1;
        auto take = [&](int64_t n, double x) {
            if (x == -1.0 && from < 0) from = static_cast<int>(n);
            else if (x == 1.0 && to < 0) to = static_cast<int>(n);
            else return false;
            return true;
        };
        for (const auto &[begin, end] : Parts(pages, row, columns))
            if (!NonZeros(row, begin, std::min(end, columns), take)) return false;
        if (from < 0 || to < 0) return false;
        edges[static_cast<size_t>(k)] = {from, to};
    }
    return true;
}

// Gives the dynamic array *p (null: none yet) n elements, as any module may
// grow another's: realloc of its header; false, the array untouched, when
// it may not be grown or memory is short.
bool Grow(int32_t **p, int64_t n) {
    if (n < 0 || static_cast<uint64_t>(n) > (SIZE_MAX - sizeof(KanArrayHeader)) / sizeof(int32_t)) return false;
    KanArrayHeader h{0, 1, 0};
    unsigned char *raw = nullptr;
    if (*p != nullptr) {
        raw = reinterpret_cast<unsigned char *>(*p) - sizeof h;
        std::memcpy(&h, raw, sizeof h);
        if (h.refCount < 0) return false;
    }
    auto *grown = static_cast<unsigned char *>(
        std::realloc(raw, sizeof h + static_cast<size_t>(std::max<int64_t>(n, 1)) * sizeof(int32_t)));
    if (grown == nullptr) return false;
    h.count = n;
    std::memcpy(grown, &h, sizeof h);
    *p = reinterpret_cast<int32_t *>(grown + sizeof h);
    return true;
}

// A breadth-first spanning tree from node 0: each node's edge towards the
// root and its depth, and which edges are in the tree.
struct Tree {
    std::vector<int> parentEdge, depth;
    std::vector<char> inTree;
};

// False when the graph is not connected: b - l is not its loop count then.
bool Span(const std::vector<Edge> &edges, int64_t nodes, Tree &tree) {
    const auto b = static_cast<int64_t>(edges.size());
    std::vector<std::vector<int>> touching(static_cast<size_t>(nodes));
    for (int k = 0; k < static_cast<int>(b); ++k) {
        touching[static_cast<size_t>(edges[k].from)].push_back(k);
        if (edges[k].to != edges[k].from) touching[static_cast<size_t>(edges[k].to)].push_back(k);
    }
    std::vector<int> &parentEdge = tree.parentEdge, &depth = tree.depth;
    std::vector<char> &inTree = tree.inTree;
    parentEdge.assign(static_cast<size_t>(nodes), -1);
    depth.assign(static_cast<size_t>(nodes), -1);
    inTree.assign(static_cast<size_t>(b), 0);
    std::deque<int> queue{0};
    depth[0] = 0;
    int64_t reached = 1;
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        for (int k : touching[static_cast<size_t>(n)]) {
            const int other = edges[k].from == n ? edges[k].to : edges[k].from;
            if (depth[static_cast<size_t>(other)] >= 0) continue;
            depth[static_cast<size_t>(other)] = depth[static_cast<size_t>(n)] + 1;
            parentEdge[static_cast<size_t>(other)] = k;
            inTree[static_cast<size_t>(k)] = 1;
            ++reached;
            queue.push_back(other);
        }
    }
    return reached == nodes;
}

// Around each loop, in the order of the branches outside the tree: through
// k from its terminal 0 to its terminal 1, then back along the tree. A
// branch walked from its terminal 0 to its terminal 1 gets +1, the other
// way -1: put(branch, loop, sign). Returns the loops walked.
template <class Put>
int64_t Walk(const std::vector<Edge> &edges, const Tree &tree, Put put) {
    const std::vector<int> &parentEdge = tree.parentEdge, &depth = tree.depth;
    auto up = [&](int n) {
        const int k = parentEdge[static_cast<size_t>(n)];
        return edges[k].from == n ? edges[k].to : edges[k].from;
    };
    int64_t loop = 0;
    for (int k = 0; k < static_cast<int>(edges.size()); ++k) {
        if (tree.inTree[static_cast<size_t>(k)]) continue;
        put(k, loop, 1.0);
        int u = edges[k].from, w = edges[k].to;
        while (u != w) {
            if (depth[static_cast<size_t>(w)] >= depth[static_cast<size_t>(u)]) {
                const int e = parentEdge[static_cast<size_t>(w)];  // walked from w up
                put(e, loop, edges[e].from == w ? 1.0 : -1.0);
                w = up(w);
            } else {
                const int e = parentEdge[static_cast<size_t>(u)];  // walked down to u
                put(e, loop, edges[e].to == u ? 1.0 : -1.0);
                u = up(u);
            }
        }
        ++loop;
    }
    return loop;
}


bool Compute(TA *A, int32_t lastBranch, int32_t lastNode, TA *C, int32_t lastLoop) {
    if (A == nullptr || C == nullptr) return false;
    const int64_t b = int64_t{lastBranch} + 1;
    const int64_t nodes = int64_t{lastNode} + 2;  // l non-ground nodes and the ground
    const int64_t loops = int64_t{lastLoop} + 1;
    if (b < 1 || nodes < 1 || loops < 0 || loops != b - (nodes - 1)) return false;
    if (world::Count(*A) != b || world::Count(*C) != b) return false;
    for (int64_t k = 0; k < b; ++k)
        if (world::Count((*C)[k]) != loops) return false;

    // A large circuit's matrices are mostly pages that were never written:
    // they are neither read nor mapped in.
    std::unique_ptr<torvanel::PageMap> pages;
    if (static_cast<double>(b) * static_cast<double>(nodes + loops) * sizeof(double) >= kMapFrom) {
        std::vector<std::pair<const void *, size_t>> ranges;
        ranges.reserve(static_cast<size_t>(2 * b));
        for (int64_t k = 0; k < b; ++k) {
            ranges.emplace_back((*A)[k], static_cast<size_t>(world::Count((*A)[k])) * sizeof(double));
            ranges.emplace_back((*C)[k], static_cast<size_t>(loops) * sizeof(double));
        }
        pages = std::make_unique<torvanel::PageMap>(ranges);
        if (!pages->Known()) pages.reset();
    }
    std::vector<Edge> edges;
    if (!ReadEdges(*A, b, nodes, pages.get(), edges)) return false;

    Tree tree;
    if (!Span(edges, nodes, tree)) return false;

    // C is usually handed over zero-filled: only what it holds is cleared,
    // which reads it once instead of writing it again.
    for (int64_t k = 0; k < b; ++k) {
        double *row = (*C)[k];
        for (const auto &[begin, end] : Parts(pages.get(), row, loops)) {
            uint64_t any = 0;
            for (int64_t m = begin; m < std::min(end, loops); ++m) {
                uint64_t u;
                std::memcpy(&u, &row[m], sizeof u);
                any |= u;
            }
            if (any != 0) std::fill(row + begin, row + std::min(end, loops), 0.0);
        }
    }

    const int64_t loop = Walk(edges, tree, [&](int k, int64_t m, double sign) { (*C)[k][m] = sign; });
    return loop == loops;
}

// CycLists: the same loops, from the nodes as index lists into index lists.
bool ComputeLists(const int32_t *ends, int32_t lastBranch, int32_t lastNode, int32_t lastLoop, int32_t **loopStart,
                  int32_t **loopBranch) {
    if (ends == nullptr || loopStart == nullptr || loopBranch == nullptr) return false;
    const int64_t b = int64_t{lastBranch} + 1;
    const int64_t nodes = int64_t{lastNode} + 2;
    const int64_t loops = int64_t{lastLoop} + 1;
    if (b < 1 || nodes < 1 || loops < 0 || loops != b - (nodes - 1)) return false;
    if (world::Count(ends) < 2 * b || world::Count(*loopStart) != loops + 1) return false;
    // A row of A with both ends at one node holds no -1 and no +1.
    std::vector<Edge> edges(static_cast<size_t>(b));
    for (int64_t k = 0; k < b; ++k) {
        const int32_t from = ends[2 * k], to = ends[2 * k + 1];
        if (from < 0 || to < 0 || from >= nodes || to >= nodes || from == to) return false;
        edges[static_cast<size_t>(k)] = {from, to};
    }
    Tree tree;
    if (!Span(edges, nodes, tree)) return false;
    std::vector<int32_t> starts(static_cast<size_t>(loops + 1), 0), entries;
    int64_t current = -1;
    bool fits = true;  // every entry's place is an Integer
    const int64_t walked = Walk(edges, tree, [&](int k, int64_t m, double sign) {
        while (current < m) starts[static_cast<size_t>(++current)] = static_cast<int32_t>(entries.size());
        fits = fits && entries.size() < static_cast<size_t>(INT32_MAX);
        if (fits) entries.push_back(sign > 0 ? k : -k - 1);
    });
    if (walked != loops || !fits) return false;
    while (current < loops) starts[static_cast<size_t>(++current)] = static_cast<int32_t>(entries.size());
    // The instrument's array, grown as any module may grow a dynamic array.
    if (!Grow(loopBranch, static_cast<int64_t>(entries.size()))) return false;
    std::copy(entries.begin(), entries.end(), *loopBranch);
    std::copy(starts.begin(), starts.end(), *loopStart);
    return true;
}

}  // namespace

extern "C" KANTELOR_API uint8_t CycMat(TA *A, int32_t lastBranch, int32_t lastNode, TA *C,
                                       int32_t lastLoop) {
    try {
        return Compute(A, lastBranch, lastNode, C, lastLoop) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

extern "C" KANTELOR_API uint8_t CycLists(const int32_t *ends, int32_t lastBranch, int32_t lastNode, int32_t lastLoop,
                                         int32_t **loopStart, int32_t **loopBranch) {
    try {
        return ComputeLists(ends, lastBranch, lastNode, lastLoop, loopStart, loopBranch) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}
