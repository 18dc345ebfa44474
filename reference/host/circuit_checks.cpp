// SPDX-License-Identifier: GPL-3.0-or-later
#include "circuit_checks.hpp"

#include "world_builder.hpp"

#include <number_text.hpp>

#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>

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
    case ElementKind::VSwitch:  // ROFF is finite
    case ElementKind::CSwitch: return true;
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

    // E, G and S sense their control through a branch of its own; Q has five.
    static size_t BranchesOf(ElementKind k) {
        if (k == ElementKind::Bjt) return 5;
        return k == ElementKind::Vcvs || k == ElementKind::Vccs || k == ElementKind::VSwitch ? 2 : 1;
    }

    // Counted as the engine collects them, component by component: the
    // ground's comes last, and the component that leaves it no room is where
    // the netlist has one too many.
    void Branches() {
        const size_t elements = net_.elements.size(), scopes = net_.scopes.size();
        size_t total = scopes + 1;
        for (const Element &e : net_.elements) total += BranchesOf(e.kind);
        if (total <= kMaxBranches) return;
        const std::string message = "too many branches: the elements (E, G and S make two each, Q five), the scopes and the ground make " +
                                    std::to_string(total) + ", at most " + std::to_string(kMaxBranches);
        size_t sum = 0;
        for (size_t i = 0; i < elements; ++i) {
            sum += BranchesOf(net_.elements[i].kind);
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
                // C-E, B-E twice (current and charge), B-C and the substrate's.
                n = differ(e.nodes[0], e.nodes[2]) + 2 * differ(e.nodes[1], e.nodes[2]) +
                    differ(e.nodes[1], e.nodes[0]) + differ(e.nodes[3], e.nodes[0]);
            } else if (BranchesOf(e.kind) == 2) {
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
            case ElementKind::Bjt: break;  // its model's numbers travel in an array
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
                if (e.kind == ElementKind::Bjt) sets.Join(nodes_.Of(e.nodes[1]), nodes_.Of(e.nodes[2]));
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

void CheckCircuit(Netlist &net, std::vector<std::string> &errors) { Checker(net, errors).Run(); }

}  // namespace host
