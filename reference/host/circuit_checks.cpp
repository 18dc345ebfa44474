// SPDX-License-Identifier: GPL-3.0-or-later
#include "circuit_checks.hpp"

#include "world_builder.hpp"

#include <number_text.hpp>
#include <world.h>

#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace host {
namespace {

// Nodes of the netlist by name, ground first.
class Nodes {
public:
    explicit Nodes(const Netlist &net) {
        Of("0");
        for (const auto &e : net.elements)
            for (const auto &n : e.nodes) Of(n);
    }
    int Of(std::string_view name) {
        auto [it, added] = index_.try_emplace(name, static_cast<int>(names_.size()));
        if (added) names_.push_back(name);
        return it->second;
    }
    size_t size() const { return names_.size(); }
    std::string_view Name(int n) const { return names_[static_cast<size_t>(n)]; }

private:
    std::unordered_map<std::string_view, int> index_;
    std::vector<std::string_view> names_;
};

class DisjointSets {
public:
    explicit DisjointSets(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
    int Find(int x) {
        while (parent_[static_cast<size_t>(x)] != x) {
            parent_[static_cast<size_t>(x)] = parent_[static_cast<size_t>(parent_[static_cast<size_t>(x)])];
            x = parent_[static_cast<size_t>(x)];
        }
        return x;
    }
    // False when a and b were already joined.
    bool Join(int a, int b) {
        a = Find(a);
        b = Find(b);
        if (a == b) return false;
        parent_[static_cast<size_t>(a)] = b;
        return true;
    }

private:
    std::vector<int> parent_;
};

// Whose output (nodes 0 and 1) sets a voltage; E's control pins sense only.
bool IsVoltageSource(ElementKind k) {
    return k == ElementKind::VSource || k == ElementKind::Ccvs || k == ElementKind::Vcvs;
}

// Kinds through which a DC current can flow between their nodes 0 and 1.
bool ConductsDc(ElementKind k) {
    switch (k) {
    case ElementKind::Resistor:
    case ElementKind::Inductor:
    case ElementKind::VSource:
    case ElementKind::Ccvs:
    case ElementKind::Vcvs:
    case ElementKind::Diode:
    case ElementKind::Bjt:
    case ElementKind::Jfet:
    case ElementKind::VSwitch:  // ROFF is finite
    case ElementKind::CSwitch:
    case ElementKind::Behavioural: return true;  // as far as it depends on its own voltage
    case ElementKind::Mosfet:  // D, S and B join; the gate takes no DC current
    case ElementKind::Capacitor:
    case ElementKind::ISource:
    case ElementKind::Cccs:
    case ElementKind::Vccs: return false;
    }
    return false;
}

std::string Shown(double v) { return world::GeneralText(v, 17); }

class Checker {
public:
    Checker(Netlist &net, std::vector<std::string> &errors) : net_(net), errors_(errors), nodes_(net) {}

    void Run() {
        const size_t before = errors_.size();
        Count();
        if (errors_.size() == before) Branches();
        ActiveBranches();
        Values();
        VoltageSources();
        DcPaths();
    }

private:
    // An element or model may stand in an included file.
    void Error(const std::string &file, int line, const std::string &message) {
        errors_.push_back((file.empty() ? net_.file : file) + ":" + std::to_string(line) + ": " + message);
    }
    void Error(int line, const std::string &message) { Error(net_.file, line, message); }
    void Warn(const std::string &file, int line, const std::string &message) {
        net_.warnings.push_back((file.empty() ? net_.file : file) + ":" + std::to_string(line) + ": warning: " +
                                message);
    }

    // The ground takes the last place; the component that leaves it none is
    // where the netlist has one too many.
    void Count() {
        const size_t elements = net_.elements.size(), scopes = net_.scopes.size();
        const size_t count = elements + scopes + 1;
        if (count <= kMaxComponents) return;
        const size_t first = kMaxComponents - 1;
        const int line = first < elements ? net_.elements[first].line : net_.scopes[first - elements].line;
        Error(first < elements ? net_.elements[first].file : net_.file, line, "too many components: " + std::to_string(elements) + " elements and " + std::to_string(scopes) +
                        " scopes with the ground make " + std::to_string(count) + ", at most " +
                        std::to_string(kMaxComponents));
    }

    // E, G and S sense their control through a branch of its own; Q has nine,
    // J seven, M thirteen; B has one a controlling voltage besides its output.
    static size_t BranchesOf(const Element &e) {
        if (e.kind == ElementKind::Bjt) return 9;
        if (e.kind == ElementKind::Jfet) return 7;
        if (e.kind == ElementKind::Mosfet) return 13;
        if (e.kind == ElementKind::Behavioural) return e.nodes.size() / 2;
        return e.kind == ElementKind::Vcvs || e.kind == ElementKind::Vccs || e.kind == ElementKind::VSwitch ? 2 : 1;
    }

    // Q's active branches: C'-E', B'-E' twice (current and charge), B'-C',
    // the substrate's, RB, RC, RE and CJC's share outside RB, C', B' and E'
    // being internal nodes when RC, RB and RE are not 0.
    size_t BjtActive(const Element &e) const {
        auto m = net_.bjtModels.find(e.model);
        const bool known = m != net_.bjtModels.end() && m->second.values.size() == WORLD_BJT_PARAMS;
        const auto given = [&](int k) { return known && m->second.values[static_cast<size_t>(k)] > 0; };
        const bool rb = given(WORLD_BJT_SHORT_PARAMS), rc = given(WORLD_BJT_SHORT_PARAMS + 3),
                   re = given(WORLD_BJT_SHORT_PARAMS + 4);
        const bool lateral = known && m->second.values[WORLD_BJT_SHORT_PARAMS - 1] < 0;
        const bool outer = rb && known && m->second.values[WORLD_BJT_SHORT_PARAMS + 5] < 1 && m->second.values[16] > 0;
        const std::string c = rc ? "#c'" : e.nodes[0], b = rb ? "#b'" : e.nodes[1], x = re ? "#e'" : e.nodes[2];
        auto differ = [](const std::string &p, const std::string &q) { return p != q ? size_t{1} : size_t{0}; };
        return differ(c, x) + 2 * differ(b, x) + differ(b, c) + differ(e.nodes[3], lateral ? b : c) + (rb ? 1 : 0) +
               (rc ? 1 : 0) + (re ? 1 : 0) + (outer ? differ(e.nodes[1], c) : 0);
    }

    // J's active branches: the channel D'-S', the gate's junctions and
    // charges G-S' and G-D', RD and RS, D' and S' being internal nodes when
    // RD and RS are not 0.
    size_t JfetActive(const Element &e) const {
        auto m = net_.jfetModels.find(e.model);
        const bool rd = m != net_.jfetModels.end() && m->second.values.size() == WORLD_JFET_PARAMS && m->second.values[5] > 0;
        const bool rs = m != net_.jfetModels.end() && m->second.values.size() == WORLD_JFET_PARAMS && m->second.values[6] > 0;
        const std::string d = rd ? "#d'" : e.nodes[0], s = rs ? "#s'" : e.nodes[2];
        auto differ = [](const std::string &a, const std::string &b) { return a != b ? size_t{1} : size_t{0}; };
        return differ(d, s) + 2 * differ(e.nodes[1], s) + 2 * differ(e.nodes[1], d) + (rd ? 1 : 0) + (rs ? 1 : 0);
    }

    // Counted as the engine collects them, component by component: the
    // ground's comes last, and the component that leaves it no room is where
    // the netlist has one too many.
    void Branches() {
        const size_t elements = net_.elements.size(), scopes = net_.scopes.size();
        size_t total = scopes + 1;
        for (const Element &e : net_.elements) total += BranchesOf(e);
        if (total <= kMaxBranches) return;
        const std::string message = "too many branches: the elements (E, G and S make two each, Q nine), the scopes and the ground make " +
                                    std::to_string(total) + ", at most " + std::to_string(kMaxBranches);
        size_t sum = 0;
        for (size_t i = 0; i < elements; ++i) {
            sum += BranchesOf(net_.elements[i]);
            if (sum > kMaxBranches - 1) {
                Error(net_.elements[i].file, net_.elements[i].line, message);
                return;
            }
        }
        Error(net_.scopes[kMaxBranches - 1 - sum].line, message);
    }

    // The engine solves what a scope's branch reaches: through nodes, to the
    // other branches of one element, and from an H or F to its controlling
    // source (that way only). A branch whose two ends are on one node is not
    // active; the ground's never is.
    void ActiveBranches() {
        const size_t elements = net_.elements.size();
        std::vector<int> scopeNode(net_.scopes.size());
        for (size_t s = 0; s < net_.scopes.size(); ++s) scopeNode[s] = nodes_.Of(net_.scopes[s].nodes[0]);
        DisjointSets sets(nodes_.size());
        auto join = [&](const std::vector<std::string> &names) {
            for (size_t k = 1; k < names.size(); ++k) sets.Join(nodes_.Of(names[0]), nodes_.Of(names[k]));
        };
        for (const Element &e : net_.elements) join(e.nodes);
        for (const ScopeEntry &s : net_.scopes) sets.Join(nodes_.Of(s.nodes[0]), nodes_.Of(s.nodes[1]));
        auto differ = [](const std::string &a, const std::string &b) { return a != b ? size_t{1} : size_t{0}; };
        std::vector<size_t> active(nodes_.size(), 0);  // by the root of a node set
        for (const Element &e : net_.elements) {
            size_t n = differ(e.nodes[0], e.nodes[1]);
            if (e.kind == ElementKind::Bjt) {
                n = BjtActive(e);
            } else if (e.kind == ElementKind::Jfet) {
                n = JfetActive(e);
            } else if (e.kind == ElementKind::Mosfet) {
                // D-S twice, G-S three times (the gate, its charge and the charge's memory), B-D and
                // B-S twice each, G-D and G-B twice each.
                const auto &d = e.nodes[0], &g = e.nodes[1], &s = e.nodes[2], &b = e.nodes[3];
                n = 2 * differ(d, s) + 3 * differ(g, s) + 2 * differ(b, d) + 2 * differ(b, s) + 2 * differ(g, d) +
                    2 * differ(g, b);
            } else if (e.kind == ElementKind::Behavioural) {
                for (size_t k = 2; k + 1 < e.nodes.size(); k += 2) n += differ(e.nodes[k], e.nodes[k + 1]);
            } else if (BranchesOf(e) == 2) {
                n += differ(e.nodes[2], e.nodes[3]);
            }
            active[static_cast<size_t>(sets.Find(nodes_.Of(e.nodes[0])))] += n;
        }
        for (const ScopeEntry &s : net_.scopes) active[static_cast<size_t>(sets.Find(nodes_.Of(s.nodes[0])))] += differ(s.nodes[0], s.nodes[1]);
        // The controlling sources reach other sets, by the root of each.
        std::unordered_map<std::string_view, size_t> sources;
        for (size_t i = 0; i < elements; ++i)
            if (net_.elements[i].kind == ElementKind::VSource) sources.emplace(net_.elements[i].key, i);
        std::unordered_map<int, std::vector<int>> controls;
        for (const Element &e : net_.elements) {
            if (e.kind != ElementKind::Ccvs && e.kind != ElementKind::Cccs) continue;
            auto v = sources.find(e.control);
            if (v == sources.end()) continue;
            const int from = sets.Find(nodes_.Of(e.nodes[0])), to = sets.Find(nodes_.Of(net_.elements[v->second].nodes[0]));
            if (from != to) controls[from].push_back(to);
        }
        std::vector<char> told(nodes_.size(), 0);
        std::vector<int> seen(nodes_.size(), -1), queue;
        for (size_t s = 0; s < net_.scopes.size(); ++s) {
            const int start = sets.Find(scopeNode[s]);
            if (told[static_cast<size_t>(start)]) continue;
            told[static_cast<size_t>(start)] = 1;
            size_t count = 0;
            queue.assign(1, start);
            seen[static_cast<size_t>(start)] = static_cast<int>(s);
            for (size_t q = 0; q < queue.size(); ++q) {
                count += active[static_cast<size_t>(queue[q])];
                auto c = controls.find(queue[q]);
                if (c == controls.end()) continue;
                for (int next : c->second)
                    if (seen[static_cast<size_t>(next)] != static_cast<int>(s)) {
                        seen[static_cast<size_t>(next)] = static_cast<int>(s);
                        queue.push_back(next);
                    }
            }
            if (count > kMaxActiveBranches)
                Error(net_.scopes[s].line, "scope '" + net_.scopes[s].name + "': its circuit has " + std::to_string(count) +
                                               " active branches (the elements whose two nodes differ, E and G their "
                                               "control pins too, and the scopes), at most " +
                                               std::to_string(kMaxActiveBranches));
        }
    }

    // Every number travels to the parts as the text of one ADonne cell.
    void Values() {
        auto check = [&](double v, const std::string &file, int line, const std::string &what) {
            if (!CellNumber(v))
                Error(file, line, what + ": value " + Shown(v) + " cannot be written in a 16-character cell");
        };
        std::set<std::string> models;
        for (const auto &e : net_.elements) {
            const std::string what = "element '" + e.name + "'";
            switch (e.kind) {
            case ElementKind::Resistor:
            case ElementKind::Capacitor:
            case ElementKind::Inductor:
            case ElementKind::Ccvs:
            case ElementKind::Cccs:
            case ElementKind::Vcvs:
            case ElementKind::Vccs:
                check(e.value, e.file, e.line, what);
                if (e.ic) check(*e.ic, e.file, e.line, what);
                break;
            case ElementKind::VSource:
            case ElementKind::ISource:
                if (e.source.kind == SourceForm::Dc) {
                    check(e.source.dc, e.file, e.line, what);
                } else if (e.source.kind != SourceForm::Pwl) {  // a PWL's points travel in an array
                    for (double a : e.source.args) check(a, e.file, e.line, what);
                }
                break;
            case ElementKind::Bjt:
            case ElementKind::Jfet: break;  // its model's numbers travel in an array
            case ElementKind::Mosfet: break;  // its model's numbers travel in an array
            case ElementKind::Behavioural: break;  // its numbers travel in an array
            case ElementKind::Diode: {
                auto m = net_.models.find(e.model);
                if (m == net_.models.end() || !models.insert(e.model).second) break;
                const std::string model = "model '" + m->second.name + "'";
                for (const auto &p : {m->second.is, m->second.n, m->second.rs})
                    if (p) check(*p, m->second.file, m->second.line, model);
                break;
            }
            case ElementKind::VSwitch:
            case ElementKind::CSwitch: {
                auto m = net_.switchModels.find(e.model);
                if (m == net_.switchModels.end() || !models.insert(e.model).second) break;
                const SwitchModel &sw = m->second;
                for (double p : {sw.threshold, sw.hysteresis, sw.ron, sw.roff})
                    check(p, sw.file, sw.line, "model '" + sw.name + "'");
                break;
            }
            }
        }
    }

    // SPICE refuses a voltage source across one node, and a loop of voltage
    // sources: the loop's currents are not determined.
    void VoltageSources() {
        DisjointSets sets(nodes_.size());
        std::vector<std::vector<std::pair<int, size_t>>> tree(nodes_.size());  // node -> (node, element)
        constexpr int kLoopsTraced = 16;  // each trace walks the sources' tree; the rest are only named
        int loops = 0;
        for (size_t i = 0; i < net_.elements.size(); ++i) {
            const Element &e = net_.elements[i];
            if (!IsVoltageSource(e.kind)) continue;
            if (e.nodes[0] == e.nodes[1]) {
                Error(e.file, e.line,
                      "element '" + e.name + "': both nodes are '" + e.nodes[0] + "' (a shorted voltage source)");
                continue;
            }
            const int a = nodes_.Of(e.nodes[0]), b = nodes_.Of(e.nodes[1]);
            if (sets.Join(a, b)) {
                tree[static_cast<size_t>(a)].push_back({b, i});
                tree[static_cast<size_t>(b)].push_back({a, i});
                continue;
            }
            std::string message = "element '" + e.name + "': closes a loop of voltage sources";
            if (loops++ < kLoopsTraced) message += " (" + Path(tree, a, b) + e.name + ")";
            Error(e.file, e.line, message);
        }
    }

    // The sources on the tree path from a to b, each followed by ", ".
    std::string Path(const std::vector<std::vector<std::pair<int, size_t>>> &tree, int a, int b) {
        std::vector<std::pair<int, size_t>> from(tree.size(), {-1, 0});  // how each node was reached
        std::vector<int> queue{a};
        from[static_cast<size_t>(a)] = {a, 0};
        for (size_t q = 0; q < queue.size() && from[static_cast<size_t>(b)].first < 0; ++q) {
            for (const auto &[next, element] : tree[static_cast<size_t>(queue[q])]) {
                if (from[static_cast<size_t>(next)].first >= 0) continue;
                from[static_cast<size_t>(next)] = {queue[q], element};
                queue.push_back(next);
            }
        }
        std::vector<size_t> path;
        for (int n = b; n != a && from[static_cast<size_t>(n)].first >= 0; n = from[static_cast<size_t>(n)].first)
            path.push_back(from[static_cast<size_t>(n)].second);
        std::string text;
        for (auto it = path.rbegin(); it != path.rend(); ++it) text += net_.elements[*it].name + ", ";
        return text;
    }

    void DcPaths() {
        DisjointSets sets(nodes_.size());
        for (const auto &e : net_.elements)
            if (ConductsDc(e.kind)) {
                sets.Join(nodes_.Of(e.nodes[0]), nodes_.Of(e.nodes[1]));
                // The transistor's junctions join its emitter too.
                if (e.kind == ElementKind::Bjt || e.kind == ElementKind::Jfet)
                    sets.Join(nodes_.Of(e.nodes[1]), nodes_.Of(e.nodes[2]));
            } else if (e.kind == ElementKind::Mosfet) {
                sets.Join(nodes_.Of(e.nodes[0]), nodes_.Of(e.nodes[2]));
                sets.Join(nodes_.Of(e.nodes[2]), nodes_.Of(e.nodes[3]));
            }
        const int ground = sets.Find(nodes_.Of("0"));
        std::vector<bool> told(nodes_.size(), false);
        for (const auto &e : net_.elements)
            for (const auto &name : e.nodes) {
                const int n = nodes_.Of(name);
                if (told[static_cast<size_t>(n)] || sets.Find(n) == ground) continue;
                told[static_cast<size_t>(n)] = true;
                Warn(e.file, e.line, "node '" + name + "' has no DC path to ground; the run starts it from 0 V");
            }
    }

    Netlist &net_;
    std::vector<std::string> &errors_;
    Nodes nodes_;
};

}  // namespace

namespace {

using reader::Cat;
using reader::Lower;
using reader::Upper;

// The reader's checks of its circuit (CheckReadCircuit), with the reader's
// own names for what they read.
class ReadChecks {
public:
    ReadChecks(ReadCircuit c, reader::Diagnostics &diag)
        : net_(c.net), elementWhere_(c.elementWhere), scopeWhere_(c.scopeWhere), couplingWhere_(c.couplingWhere),
          elementIndex_(c.elementIndex), modelType_(c.modelTypes), last_(c.last), diag_(diag) {}
    void Check();

private:
    using Where = reader::Where;
    void Error(Where at, std::string_view message) { diag_.Error(at, message); }
    void Warn(Where at, std::string_view message) { diag_.Warn(at, message); }
    void Prune();
    void CheckCouplings();

    Netlist &net_;
    std::vector<Where> &elementWhere_;
    const std::vector<Where> &scopeWhere_;
    std::vector<Where> &couplingWhere_;
    std::unordered_map<std::string, size_t> &elementIndex_;
    const std::unordered_map<std::string, std::string> &modelType_;
    const Where last_;
    reader::Diagnostics &diag_;
    std::unordered_set<std::string> prunedKeys_;  // elements Prune left out
};

// An element with a node that nothing else is wired to carries no current
// there, by Kirchhoff's law: a resistor, a capacitor, an inductor, a diode or
// a voltage source in that place changes nothing else and is left out (with
// a warning), which may leave its other node alone in turn. A current source
// into such a node, and a control pin of E or G on it, stay errors.
void ReadChecks::Prune() {
    std::unordered_set<std::string_view> controls;  // V sources that H or F name
    for (const Element &e : net_.elements)
        if (e.kind == ElementKind::Ccvs || e.kind == ElementKind::Cccs || e.kind == ElementKind::CSwitch)
            controls.insert(e.control);
        else
            for (const std::string &s : e.behaviour.currents) controls.insert(s);
    // Nodes numbered once, then the pins on each node and the elements on it
    // in flat arrays, so that leaving one out looks again at its other node
    // only, and a large netlist costs a hash per pin rather than a map entry.
    const size_t n = net_.elements.size();
    std::unordered_map<std::string_view, uint32_t> ids;
    ids.reserve(2 * n + 16);
    std::vector<size_t> first(n + 1);  // element k's nodes: node[first[k]] .. node[first[k + 1] - 1]
    std::vector<uint32_t> node;
    node.reserve(2 * n);
    for (size_t k = 0; k < n; ++k) {
        first[k] = node.size();
        for (const std::string &name : net_.elements[k].nodes)
            node.push_back(ids.try_emplace(name, static_cast<uint32_t>(ids.size())).first->second);
    }
    first[n] = node.size();
    std::vector<int> pins(ids.size(), 0);
    for (uint32_t id : node) ++pins[id];
    for (const ScopeEntry &s : net_.scopes)
        for (const std::string &name : s.nodes)
            if (auto it = ids.find(name); it != ids.end()) ++pins[it->second];
    std::vector<size_t> onFirst(ids.size() + 1, 0);
    for (uint32_t id : node) ++onFirst[id + 1];
    for (size_t j = 1; j < onFirst.size(); ++j) onFirst[j] += onFirst[j - 1];
    std::vector<size_t> on(node.size());
    {
        std::vector<size_t> fill(onFirst.begin(), onFirst.end() - 1);
        for (size_t k = 0; k < n; ++k)
            for (size_t j = first[k]; j < first[k + 1]; ++j) on[fill[node[j]]++] = k;
    }
    const auto groundIt = ids.find("0");
    const int64_t ground = groundIt == ids.end() ? -1 : int64_t{groundIt->second};
    std::vector<char> out(n, 0);
    std::vector<size_t> look(n);
    for (size_t k = 0; k < look.size(); ++k) look[k] = look.size() - 1 - k;  // in netlist order
    while (!look.empty()) {
        const size_t k = look.back();
        look.pop_back();
        const Element &e = net_.elements[k];
        const bool passive = e.kind == ElementKind::Resistor || e.kind == ElementKind::Capacitor ||
                             e.kind == ElementKind::Inductor || e.kind == ElementKind::Diode ||
                             e.kind == ElementKind::Ccvs || e.kind == ElementKind::Vcvs ||
                             e.kind == ElementKind::VSwitch || e.kind == ElementKind::CSwitch ||
                             (e.kind == ElementKind::VSource && !controls.count(e.key)) ||
                             (e.kind == ElementKind::Behavioural && !e.behaviour.current);
        if (out[k] || !passive) continue;
        for (size_t j = 0; j < 2; ++j) {
            const uint32_t id = node[first[k] + j];
            if (int64_t{id} == ground || pins[id] != 1) continue;
            Warn(elementWhere_[k], Cat({"element '", e.name, "': node '", e.nodes[j],
                                        "' has nothing else on it, so no current flows; the element is left out"}));
            out[k] = 1;
            for (size_t m = first[k]; m < first[k + 1]; ++m)
                if (--pins[node[m]] == 1)
                    for (size_t o = onFirst[node[m]]; o < onFirst[node[m] + 1]; ++o)
                        if (!out[on[o]]) look.push_back(on[o]);
            break;
        }
    }
    size_t kept = 0;
    for (size_t k = 0; k < net_.elements.size(); ++k) {
        if (out[k]) {
            prunedKeys_.insert(net_.elements[k].key);
            continue;
        }
        if (kept != k) {
            net_.elements[kept] = std::move(net_.elements[k]);
            elementWhere_[kept] = elementWhere_[k];
        }
        ++kept;
    }
    if (kept == net_.elements.size()) return;
    net_.elements.resize(kept);
    elementWhere_.resize(kept);
    elementIndex_.clear();
    for (size_t k = 0; k < kept; ++k) elementIndex_.emplace(net_.elements[k].key, k);
}

void ReadChecks::Check() {
    const Where last = last_;
    Prune();
    if (net_.elements.empty()) {
        Error(last, "the netlist has no elements");
        return;
    }
    // Node names point into net_, which no longer changes.
    struct NodeUse {
        int pins = 0;
        bool onElement = false;
    };
    std::unordered_map<std::string_view, NodeUse> nodes;
    nodes.reserve(2 * net_.elements.size());
    for (const auto &e : net_.elements)
        for (const auto &n : e.nodes) {
            NodeUse &u = nodes[n];
            ++u.pins;
            u.onElement = true;
        }
    for (size_t k = 0; k < net_.scopes.size(); ++k) {
        const ScopeEntry &s = net_.scopes[k];
        for (const auto &n : s.nodes) {
            NodeUse &u = nodes[n];
            if (!u.onElement)
                Error(scopeWhere_[k], Cat({"scope '", s.name, "': node '", n, "' is not a node of the circuit"}));
            ++u.pins;
        }
    }
    for (size_t k = 0; k < net_.elements.size(); ++k) {
        const Element &e = net_.elements[k];
        const Where at = elementWhere_[k];
        if (e.kind == ElementKind::Bjt && !net_.bjtModels.count(e.model)) {
            auto type = modelType_.find(e.model);
            if (type == modelType_.end())
                Error(at, Cat({"element '", e.name, "': no transistor model '", e.model, "'"}));
            else
                Error(at, Cat({"element '", e.name, "': model '", e.model, "' is of type ", Upper(type->second),
                               ", not a bipolar transistor model (NPN or PNP)"}));
        }
        if (e.kind == ElementKind::Jfet && !net_.jfetModels.count(e.model)) {
            auto type = modelType_.find(e.model);
            if (type == modelType_.end())
                Error(at, Cat({"element '", e.name, "': no JFET model '", e.model, "'"}));
            else
                Error(at, Cat({"element '", e.name, "': model '", e.model, "' is of type ", Upper(type->second),
                               ", not a JFET model (NJF or PJF)"}));
        }
        if (e.kind == ElementKind::Mosfet && !net_.mosModels.count(e.model)) {
            auto type = modelType_.find(e.model);
            if (type == modelType_.end())
                Error(at, Cat({"element '", e.name, "': no MOSFET model '", e.model, "'"}));
            else
                Error(at, Cat({"element '", e.name, "': model '", e.model, "' is of type ", Upper(type->second),
                               ", not a MOSFET model (NMOS or PMOS)"}));
        }
        if (e.kind == ElementKind::Diode && !net_.models.count(e.model)) {
            auto type = modelType_.find(e.model);
            if (type == modelType_.end())
                Error(at, Cat({"element '", e.name, "': no diode model '", e.model, "'"}));
            else
                Error(at, Cat({"element '", e.name, "': model '", e.model, "' is of type ", Upper(type->second),
                               ", not a diode model (D)"}));
        }
        if (e.kind == ElementKind::Ccvs || e.kind == ElementKind::Cccs || e.kind == ElementKind::CSwitch) {
            auto c = elementIndex_.find(e.control);
            if (c == elementIndex_.end() || net_.elements[c->second].kind != ElementKind::VSource)
                Error(at, Cat({"element '", e.name, "': controlling source '", e.control,
                               "' is not a voltage source of the netlist"}));
        }
        for (const std::string &s : e.behaviour.currents) {
            auto c = elementIndex_.find(s);
            if (c == elementIndex_.end() || net_.elements[c->second].kind != ElementKind::VSource)
                Error(at, Cat({"element '", e.name, "': I(", s, "): '", s, "' is not a voltage source of the netlist"}));
        }
        for (const auto &n : e.nodes)
            if (n != "0" && nodes[n].pins == 1)
                Error(at, Cat({"element '", e.name, "': node '", n, "' has only one connection"}));
    }
    auto ground = nodes.find("0");
    if (ground == nodes.end() || !ground->second.onElement) Error(last, "no element is connected to ground (node 0)");
    CheckCouplings();
}

// Each K names two distinct inductors of its own scope (the top level or
// one subcircuit instance), and a pair is coupled once. An inductor left
// out as carrying no current couples nothing: its K goes with it.
void ReadChecks::CheckCouplings() {
    auto scopeOf = [](std::string_view key) {
        const size_t dot = key.rfind('.');
        return dot == std::string_view::npos ? std::string_view() : key.substr(0, dot + 1);
    };
    std::unordered_map<std::string, int> pairs;  // "first second" -> the line coupling them
    std::unordered_map<std::string, int> names;  // -> the line defining it
    size_t kept = 0;
    for (size_t n = 0; n < net_.couplings.size(); ++n) {
        Coupling &k = net_.couplings[n];
        const Where at = couplingWhere_[n];
        const std::string what = Cat({"coupling '", k.name, "'"});
        const std::string key = Lower(k.name);
        if (auto first = names.find(key); first != names.end()) {
            Error(at, Cat({what, " defined twice (first on line ", std::to_string(first->second), ")"}));
            continue;
        }
        names.emplace(key, at.line);
        bool ok = true, pruned = false;
        for (const std::string *l : {&k.first, &k.second}) {
            auto e = elementIndex_.find(*l);
            if (e == elementIndex_.end()) {
                if (prunedKeys_.count(*l)) {
                    pruned = true;
                    continue;
                }
                Error(at, Cat({what, ": inductor '", *l, "' not found"}));
                ok = false;
            } else if (net_.elements[e->second].kind != ElementKind::Inductor) {
                Error(at, Cat({what, ": '", net_.elements[e->second].name, "' is not an inductor"}));
                ok = false;
            } else if (scopeOf(*l) != scopeOf(key)) {
                Error(at, Cat({what, ": inductor '", net_.elements[e->second].name,
                               "' is not of the coupling's own circuit or subcircuit instance"}));
                ok = false;
            }
        }
        if (ok && k.first == k.second) {
            Error(at, Cat({what, ": an inductor cannot be coupled with itself"}));
            ok = false;
        }
        if (!ok) continue;
        if (pruned) {
            Warn(at, Cat({what, ": an inductor it names is left out, so it couples nothing"}));
            continue;
        }
        const std::string pair = k.first < k.second ? k.first + " " + k.second : k.second + " " + k.first;
        if (auto first = pairs.find(pair); first != pairs.end()) {
            Error(at, Cat({what, ": '", k.first, "' and '", k.second, "' are coupled already (line ",
                           std::to_string(first->second), ")"}));
            continue;
        }
        pairs.emplace(pair, at.line);
        if (kept != n) {
            net_.couplings[kept] = std::move(k);
            couplingWhere_[kept] = at;
        }
        ++kept;
    }
    net_.couplings.resize(kept);
    couplingWhere_.resize(kept);
}

}  // namespace

void CheckReadCircuit(ReadCircuit circuit, reader::Diagnostics &diag) { ReadChecks(circuit, diag).Check(); }

void CheckCircuit(Netlist &net, std::vector<std::string> &errors) { Checker(net, errors).Run(); }

}  // namespace host
