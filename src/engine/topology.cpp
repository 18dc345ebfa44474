// SPDX-License-Identifier: GPL-3.0-or-later
// Topology analysis: the circuit reachable from the instrument's branch, its
// node numbers and its active branches. The two graph walks keep the visit
// order of their recursive form but run on explicit stacks, with links
// indexed both ways, so that large circuits cost linear time and no stack.
#include "engine/calmesure.hpp"

#include "engine/reasons.hpp"
#include "plugin/catalogue.hpp"

#include <unordered_map>
#include <vector>

namespace kantelor::engine {

namespace {

using records::IndexError;

// Links of the branch array, indexed for the walks.
class LinkIndex {
public:
    explicit LinkIndex(const records::DynArray<RComposant>& pr) : pr_(pr), n_(pr.size()) {
        // Branches by (type identifier, serial), duplicates chained in index order.
        next_.assign(static_cast<size_t>(n_), -1);
        std::unordered_map<uint64_t, std::pair<int32_t, int32_t>> chains;
        chains.reserve(static_cast<size_t>(n_));
        for (int32_t x = 0; x < n_; ++x) {
            auto [it, fresh] = chains.try_emplace(PairKey(pr[x].RComposant, pr[x].RangCompo), x, x);
            if (!fresh) {
                next_[static_cast<size_t>(it->second.second)] = x;
                it->second.second = x;
            }
        }
        first_.reserve(chains.size());
        for (const auto& [key, chain] : chains) first_.emplace(key, chain.first);

        // Branches of each owner component, in index order.
        std::unordered_map<int32_t, int32_t> groupOf;
        groupOf.reserve(static_cast<size_t>(n_));
        group_.resize(static_cast<size_t>(n_));
        std::vector<int32_t> groupSize;
        for (int32_t x = 0; x < n_; ++x) {
            auto [it, fresh] = groupOf.try_emplace(pr[x].AffiCompo, static_cast<int32_t>(groupSize.size()));
            if (fresh) groupSize.push_back(0);
            group_[static_cast<size_t>(x)] = it->second;
            ++groupSize[static_cast<size_t>(it->second)];
        }
        groupStart_.assign(groupSize.size() + 1, 0);
        for (size_t g = 0; g < groupSize.size(); ++g) groupStart_[g + 1] = groupStart_[g] + groupSize[g];
        groupItems_.resize(static_cast<size_t>(n_));
        std::vector<int32_t> fill(groupStart_.begin(), groupStart_.end() - 1);
        for (int32_t x = 0; x < n_; ++x) groupItems_[static_cast<size_t>(fill[static_cast<size_t>(group_[static_cast<size_t>(x)])]++)] = x;

        // Incoming links of each branch terminal (slot 2 * branch + terminal),
        // in the order (source branch, source terminal).
        std::vector<int64_t> count(static_cast<size_t>(2 * n_) + 1, 0);
        auto forEachLink = [&](auto&& visit) {
            for (int32_t x = 0; x < n_; ++x) {
                const int nt = Terminals(x);
                for (int t = 0; t < nt; ++t) {
                    const TBorne& link = pr[x].RBorne[t];
                    if (link.LienCode == 0 || link.LienBorne > 1) continue;
                    for (int32_t y = FirstTarget(x, t); y >= 0; y = next_[static_cast<size_t>(y)]) {
                        visit(static_cast<size_t>(2 * int64_t{y} + link.LienBorne), x, t);
                    }
                }
            }
        };
        forEachLink([&](size_t slot, int32_t, int) { ++count[slot + 1]; });
        for (size_t s = 1; s < count.size(); ++s) count[s] += count[s - 1];
        inStart_ = count;
        inItems_.resize(static_cast<size_t>(count.back()));
        forEachLink([&](size_t slot, int32_t x, int t) {
            inItems_[static_cast<size_t>(count[slot]++)] = 2 * int64_t{x} + t;
        });
    }

    int Terminals(int64_t x) const {
        const int nt = pr_[x].RNbBorn;
        if (nt > 2) throw IndexError(nt - 1, 2);
        return nt;
    }
    // First branch the link of terminal t of x points at; -1 without link or target.
    int32_t FirstTarget(int64_t x, int t) const {
        const TBorne& link = pr_[x].RBorne[t];
        if (link.LienCode == 0) return -1;
        const auto it = first_.find(PairKey(link.LienCode, link.LienRang));
        return it == first_.end() ? -1 : it->second;
    }
    int32_t NextTarget(int32_t y) const { return next_[static_cast<size_t>(y)]; }
    int64_t GroupBegin(int64_t x) const { return groupStart_[static_cast<size_t>(group_[static_cast<size_t>(x)])]; }
    int64_t GroupEnd(int64_t x) const { return groupStart_[static_cast<size_t>(group_[static_cast<size_t>(x)]) + 1]; }
    int32_t GroupItem(int64_t p) const { return groupItems_[static_cast<size_t>(p)]; }
    // Incoming links of terminal t (0 or 1) of x: [InBegin, InEnd), each 2 * branch + terminal.
    int64_t InBegin(int64_t x, int t) const { return inStart_[static_cast<size_t>(2 * x + t)]; }
    int64_t InEnd(int64_t x, int t) const { return inStart_[static_cast<size_t>(2 * x + t) + 1]; }
    int64_t InItem(int64_t p) const { return inItems_[static_cast<size_t>(p)]; }

private:
    const records::DynArray<RComposant>& pr_;
    int64_t n_;
    std::unordered_map<uint64_t, int32_t> first_;
    std::vector<int32_t> next_;
    std::vector<int32_t> group_, groupStart_, groupItems_;
    std::vector<int64_t> inStart_, inItems_;
};

uint16_t& SommetAt(TGest& g, int64_t t) {
    if (t < 0 || t >= KAN_PIN_COUNT) throw IndexError(t, KAN_PIN_COUNT);
    return g.Sommet[t];
}

// MarkCircuit: marks a and everything reachable from it.
void MarkCircuit(int32_t start, const records::DynArray<RComposant>& pr, records::DynArray<TGest>& gest,
                 const LinkIndex& links) {
    enum Step : uint8_t { SameComponent, Controlling, OutgoingStart, Outgoing, Incoming };
    struct Frame {
        int32_t a;
        Step step;
        int term;
        int64_t pos;
    };
    std::vector<Frame> stack;
    auto enter = [&](int32_t a) {
        gest[a].Circuit = 1;
        stack.push_back({a, SameComponent, 0, links.GroupBegin(a)});
    };
    const int64_t n = pr.size();
    enter(start);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const int32_t a = f.a;
        switch (f.step) {
            case SameComponent:
                if (f.pos < links.GroupEnd(a)) {
                    const int32_t i = links.GroupItem(f.pos++);
                    if (gest[i].Circuit != 1) enter(i);
                } else {
                    f.step = Controlling;
                }
                break;
            case Controlling: {
                f.step = OutgoingStart;
                f.term = 0;
                const int32_t lien = pr[a].LienCompo;
                if (lien != 0 && lien != KAN_LIEN_BY_NAME) {
                    const int64_t c = int64_t{a} + lien;
                    // The offset is a module's: one that leaves the branches is its fault, and the run's reason.
                    if (c < 0 || c >= n) throw RunFailure(reason::ControllingOffset(lien, a));
                    if (gest[c].Circuit != 1) enter(static_cast<int32_t>(c));
                }
                break;
            }
            case OutgoingStart:
                if (f.term >= links.Terminals(a)) {
                    stack.pop_back();
                } else {
                    f.pos = links.FirstTarget(a, f.term);
                    f.step = Outgoing;
                }
                break;
            case Outgoing:
                // The scan stops at the first target already in the circuit.
                if (f.pos < 0 || gest[f.pos].Circuit == 1) {
                    f.step = Incoming;
                    f.pos = links.InBegin(a, f.term);
                } else {
                    const int32_t k = static_cast<int32_t>(f.pos);
                    f.pos = links.NextTarget(k);
                    enter(k);
                }
                break;
            case Incoming:
                if (f.pos < links.InEnd(a, f.term)) {
                    const int32_t l = static_cast<int32_t>(links.InItem(f.pos++) / 2);
                    if (gest[l].Circuit != 1) enter(l);
                } else {
                    ++f.term;
                    f.step = OutgoingStart;
                }
                break;
        }
    }
}

// NumberNode: node c for terminal b of a and every terminal wired to it.
void NumberNode(int32_t a0, int b0, uint16_t c, const records::DynArray<RComposant>& pr,
                records::DynArray<TGest>& gest, const LinkIndex& links) {
    struct Frame {
        int32_t a;
        int b;
        bool outgoingDone;
        int64_t pos;
    };
    std::vector<Frame> stack;
    auto enter = [&](int32_t a, int b) {
        SommetAt(gest[a], b) = c;
        stack.push_back({a, b, false, 0});
    };
    enter(a0, b0);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const int32_t a = f.a;
        const int b = f.b;
        if (!f.outgoingDone) {
            if (b > 1) throw IndexError(b, 2);
            f.outgoingDone = true;
            f.pos = links.InBegin(a, b);
            // Only the first branch the link points at is followed. A terminal
            // number other than 0 or 1 names no terminal, as for incoming links.
            const int32_t i = links.FirstTarget(a, b);
            const int e = pr[a].RBorne[b].LienBorne;
            if (i >= 0 && e <= 1 && SommetAt(gest[i], e) == KAN_NODE_UNNUMBERED) enter(i, e);
        } else if (f.pos < links.InEnd(a, b)) {
            const int64_t item = links.InItem(f.pos++);
            const int32_t j = static_cast<int32_t>(item / 2);
            const int k = static_cast<int>(item % 2);
            if (SommetAt(gest[j], k) == KAN_NODE_UNNUMBERED) enter(j, k);
        } else {
            stack.pop_back();
        }
    }
}

}  // namespace

bool CalMesure::AnalyseTopology() {
    records::TVarDll& v = *PDDllT;
    const int64_t n = int64_t{v.JNbrComposant} + 1;
    if (PR.size() != n) throw IndexError(n - 1, PR.size());
    const LinkIndex links(PR);

    // Node records: every branch outside the circuit, inactive, its terminals unnumbered.
    Gest.reset();
    Gest.resize(n);
    for (int64_t x = 0; x < n; ++x) {
        TGest& g = Gest[x];
        g.ZeroPot = 1;
        g.Circuit = 0;
        const int nt = links.Terminals(x);
        for (int k = 0; k < nt; ++k) g.Sommet[k] = KAN_NODE_UNNUMBERED;
    }
    BlkPar.Gest = Gest.data();

    // The measured circuit: everything reachable from the instrument's own branch.
    const int32_t own = AiRi[v.IPosDroit];
    if (own < 0 || own >= n) throw IndexError(own, n);
    v.JCompo = static_cast<uint16_t>(own);
    MarkCircuit(own, PR, Gest, links);

    // Dependent references must be resolved; every ground of the circuit is node 0.
    int grounds = 0;
    for (int64_t x = 0; x < n; ++x) {
        if (Gest[x].Circuit != 1) continue;
        if (PR[x].LienCompo == KAN_LIEN_BY_NAME) return Fail(plugin::Msg(KAN_MSG_UNKNOWN_DEPENDENT));
        if (IsGround(PR[x])) {
            NumberNode(static_cast<int32_t>(x), 0, 0, PR, Gest, links);
            ++grounds;
        }
    }
    if (grounds == 0) return Fail(plugin::Msg(KAN_MSG_NO_GROUND));

    // The other nodes, numbered in the order their first terminal is met.
    // Node numbers stay below the unnumbered mark.
    int32_t l = 0;
    for (int64_t x = 0; x < n; ++x) {
        if (Gest[x].Circuit != 1) continue;
        const int nt = links.Terminals(x);
        for (int k = 0; k < nt; ++k) {
            if (Gest[x].Sommet[k] != KAN_NODE_UNNUMBERED) continue;
            if (l + 1 >= KAN_NODE_UNNUMBERED) return Fail(kTooManyNodes);
            ++l;
            NumberNode(static_cast<int32_t>(x), k, static_cast<uint16_t>(l), PR, Gest, links);
        }
    }

    // Active branches: every terminal of the circuit wired, the two ends on
    // different nodes. Solver indices are 16-bit signed.
    LastIndex = -1;
    for (int64_t x = 0; x < n; ++x) {
        TGest& g = Gest[x];
        RComposant& r = PR[x];
        g.ZeroPot = 1;
        r.Indice = -1;
        if (g.Circuit != 1) continue;
        if (!IsGround(r)) {
            const int nt = links.Terminals(x);
            for (int k = 0; k < nt; ++k) {
                if (r.RBorne[k].LienCode == 0) return Fail(plugin::Msg(KAN_MSG_BAD_NODE));
            }
        }
        if (g.Sommet[0] != g.Sommet[1]) {
            if (LastIndex == 32767) return Fail(kTooManyActive);
            g.ZeroPot = 0;
            ++LastIndex;
            r.Indice = static_cast<int16_t>(LastIndex);
        }
    }

    // Floating nodes: a node no active branch touches is merged into ground; nodes
    // above it move down by one. Merges are recorded by original number and
    // applied to every terminal in one pass at the end, which gives the same
    // numbers as renumbering after each merge.
    const int32_t l0 = l;
    std::vector<int32_t> activeUses(static_cast<size_t>(l0) + 1, 0);
    for (int64_t x = 0; x < n; ++x) {
        const TGest& g = Gest[x];
        if (g.ZeroPot) continue;
        ++activeUses[g.Sommet[0]];
        ++activeUses[g.Sommet[1]];
    }
    std::vector<uint8_t> merged(static_cast<size_t>(l0) + 1, 0);
    std::vector<uint8_t> zeroed(static_cast<size_t>(n), 0);
    int32_t mergedCount = 0;
    for (int64_t x = 0; x < n; ++x) {
        const TGest& g = Gest[x];
        if (g.Circuit != 1 || !g.ZeroPot) continue;
        const uint16_t node = g.Sommet[0];  // as first numbered, not yet renumbered
        if (node == 0 || node > l0 || merged[node]) continue;
        if (activeUses[node] != 0) continue;
        merged[node] = 1;
        zeroed[static_cast<size_t>(x)] = 1;
        ++mergedCount;
        --l;
    }
    if (mergedCount > 0) {
        std::vector<int32_t> mergedBelow(static_cast<size_t>(l0) + 2, 0);
        for (int32_t o = 1; o <= l0; ++o) mergedBelow[static_cast<size_t>(o) + 1] = mergedBelow[static_cast<size_t>(o)] + merged[static_cast<size_t>(o)];
        for (int64_t x = 0; x < n; ++x) {
            TGest& g = Gest[x];
            const int nt = links.Terminals(x);
            for (int k = 0; k < nt; ++k) {
                const uint16_t s = g.Sommet[k];
                if (s == 0) continue;
                if (s <= l0) {
                    g.Sommet[k] = merged[s] ? 0 : static_cast<uint16_t>(s - mergedBelow[s]);
                } else {
                    g.Sommet[k] = static_cast<uint16_t>(s - mergedCount);
                }
            }
            if (zeroed[static_cast<size_t>(x)]) g.Sommet[0] = g.Sommet[1] = 0;
        }
    }
    v.l = l;
    return true;
}

}  // namespace kantelor::engine
