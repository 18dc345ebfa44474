#include "world_builder.hpp"

#include <world.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace host {
namespace {

void WriteText(char16_t *dst, size_t capacity, const std::u16string &text) {
    for (size_t i = 0; i < capacity; ++i) dst[i] = i < text.size() ? text[i] : u'\0';
}

std::u16string Ascii16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::string Join(const std::vector<double> &v) {
    std::string r;
    for (double d : v) {
        if (!r.empty()) r += ' ';
        r += CellNumber(d).value_or("?");
    }
    return r;
}

struct Planned {
    uint32_t typeId;
    std::u16string typeText;
    std::string name;
    std::vector<std::string> nodes;
    int element = -1;  // index in Netlist::elements
    int scope = -1;    // index in Netlist::scopes
};

}  // namespace

std::vector<double> DefaultParameters() {
    std::vector<double> p(kParamCount, 0.0);
    p[1] = 1e-3;
    p[3] = 50;
    p[4] = 256;
    p[5] = 1e-6;
    p[9] = 1;
    p[10] = 1;
    return p;
}

uint32_t TypeId(ElementKind kind) {
    switch (kind) {
    case ElementKind::Resistor: return WORLD_ID_RESISTOR;
    case ElementKind::Capacitor: return WORLD_ID_CAPACITOR;
    case ElementKind::Inductor: return WORLD_ID_INDUCTOR;
    case ElementKind::VSource: return WORLD_ID_VSOURCE;
    case ElementKind::ISource: return WORLD_ID_ISOURCE;
    case ElementKind::Diode: return WORLD_ID_DIODE;
    case ElementKind::Ccvs: return WORLD_ID_CCVS;
    case ElementKind::Cccs: return WORLD_ID_CCCS;
    }
    return 0;
}

std::u16string TypeText(ElementKind kind) {
    switch (kind) {
    case ElementKind::Resistor: return u"R";
    case ElementKind::Capacitor: return u"C";
    case ElementKind::Inductor: return u"L";
    case ElementKind::VSource: return u"V";
    case ElementKind::ISource: return u"I";
    case ElementKind::Diode: return u"D";
    case ElementKind::Ccvs: return u"H";
    case ElementKind::Cccs: return u"F";
    }
    return u"";
}

std::optional<std::string> CellNumber(double v) {
    char buf[64];
    // Shortest text that reads back exactly, fixed or exponent form.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec == std::errc() && r.ptr - buf <= KAN_CELL_LEN) return std::string(buf, r.ptr);
    for (int p = 16; p >= 1; --p) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p);
        if (r.ec == std::errc() && r.ptr - buf <= KAN_CELL_LEN) return std::string(buf, r.ptr);
    }
    return std::nullopt;
}

std::optional<uint16_t> RankFromName(const std::string &name) {
    size_t b = name.size();
    while (b > 0 && name[b - 1] >= '0' && name[b - 1] <= '9') --b;
    if (b == name.size() || name.size() - b > 5) return std::nullopt;
    const long v = std::strtol(name.c_str() + b, nullptr, 10);
    if (v < 1 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

TabDll BuildModuleTable(const std::vector<ModuleEntry> &modules) {
    TabDll t = NewDynArray<TabLibDll>(static_cast<int64_t>(modules.size()));
    if (t == nullptr) return nullptr;
    for (size_t i = 0; i < modules.size(); ++i) {
        WriteText(t[i].Name, KAN_MODULE_NAME_LEN, modules[i].name);
        t[i].Handle = modules[i].handle;
        t[i].Composant = modules[i].id;
    }
    return t;
}

PTPa BuildParameters(const Netlist &net) {
    std::vector<double> p = DefaultParameters();
    for (const auto &[index, value] : net.params) {
        if (index >= static_cast<int>(p.size())) p.resize(static_cast<size_t>(index) + 1, 0.0);
        p[static_cast<size_t>(index)] = value;
    }
    PTPa v = NewDynArray<double>(static_cast<int64_t>(p.size()));
    if (v != nullptr)
        for (size_t i = 0; i < p.size(); ++i) v[i] = p[i];
    return v;
}

bool BuildComponents(const Netlist &net, CircuitArrays &out, std::vector<std::string> &errors) {
    auto error = [&](int line, const std::string &m) {
        errors.push_back(net.file + ":" + std::to_string(line) + ": " + m);
        return false;
    };

    std::vector<Planned> plan;
    for (size_t i = 0; i < net.elements.size(); ++i) {
        const Element &e = net.elements[i];
        plan.push_back({TypeId(e.kind), TypeText(e.kind), e.name, e.nodes, static_cast<int>(i), -1});
    }
    for (size_t i = 0; i < net.scopes.size(); ++i) {
        const ScopeEntry &s = net.scopes[i];
        plan.push_back({WORLD_ID_INSTRUMENT, u"Ins", s.name, {s.nodes[0], s.nodes[1]}, -1, static_cast<int>(i)});
    }
    plan.push_back({WORLD_ID_GROUND, u"Gnd", "Gnd", {"0"}, -1, -1});
    if (plan.size() > 65535) return error(1, "too many components (at most 65535 with the scopes and the ground)");

    // Ranks: the name's own number where it is free within its type, the
    // smallest free number otherwise.
    std::vector<uint16_t> rank(plan.size(), 0);
    std::map<uint32_t, std::set<uint16_t>> used;
    for (size_t i = 0; i < plan.size(); ++i) {
        auto r = RankFromName(plan[i].name);
        if (r && used[plan[i].typeId].insert(*r).second) rank[i] = *r;
    }
    std::map<uint32_t, uint32_t> next;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (rank[i] != 0) continue;
        auto &u = used[plan[i].typeId];
        uint32_t &n = next[plan[i].typeId];
        if (n == 0) n = 1;
        while (n <= 65535 && u.count(static_cast<uint16_t>(n))) ++n;
        if (n > 65535) return error(1, "too many components of one type (ranks run out at 65535)");
        rank[i] = static_cast<uint16_t>(n);
        u.insert(rank[i]);
    }

    PTAc a = NewDynArray<AComposant>(static_cast<int64_t>(plan.size()));
    if (a == nullptr) return error(1, "out of memory for the component array");

    std::map<std::string, uint16_t> vRank;  // V source key -> rank, for H and F references
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].element >= 0 && net.elements[static_cast<size_t>(plan[i].element)].kind == ElementKind::VSource)
            vRank[net.elements[static_cast<size_t>(plan[i].element)].key] = rank[i];

    bool ok = true;
    auto cell = [&](AComposant &c, int index, const std::string &text, int line) {
        if (text.size() > KAN_CELL_LEN) {
            ok = error(line, "value '" + text + "' does not fit a 16-character cell");
            return;
        }
        WriteText(c.ADonne[index], KAN_CELL_LEN, Ascii16(text));
    };
    auto number = [&](AComposant &c, int index, double v, int line) {
        auto t = CellNumber(v);
        if (!t) {
            ok = error(line, "value does not fit a 16-character cell");
            return;
        }
        cell(c, index, *t, line);
    };

    out.info.clear();
    out.scopeIndex.assign(net.scopes.size(), 0);
    for (size_t i = 0; i < plan.size(); ++i) {
        AComposant &c = a[i];
        const Planned &p = plan[i];
        c.RComposant = p.typeId;
        WriteText(c.RTypCompo, KAN_TYPE_TEXT_LEN, p.typeText);
        c.RangCompo = rank[i];
        c.RX = static_cast<int32_t>((i % 32) * 24);
        c.RY = static_cast<int32_t>((i / 32) * 24);
        c.BX = 16;
        c.BY = 16;
        c.RNbBorn = static_cast<uint16_t>(p.nodes.size());
        c.RBorne[0].BorneX = 8;
        if (p.nodes.size() > 1) {
            c.RBorne[1].BorneX = 8;
            c.RBorne[1].BorneY = 15;
        }
        ComponentInfo info{p.name, p.typeText, p.typeId, rank[i], p.nodes, "", p.scope};
        if (p.scope >= 0) {
            c.RInterdit = 384;
            out.scopeIndex[static_cast<size_t>(p.scope)] = static_cast<uint16_t>(i);
            info.summary = "scope";
        } else if (p.element < 0) {
            out.groundIndex = static_cast<uint16_t>(i);
            info.summary = "ground";
        } else {
            const Element &e = net.elements[static_cast<size_t>(p.element)];
            const std::string v = CellNumber(e.value).value_or("?");
            switch (e.kind) {
            case ElementKind::Resistor:
            case ElementKind::Capacitor:
            case ElementKind::Inductor:
                number(c, WORLD_CELL_VALUE, e.value, e.line);
                if (e.ic) number(c, WORLD_CELL_ARG0, *e.ic, e.line);
                info.summary = v + (e.ic ? " IC=" + CellNumber(*e.ic).value_or("?") : "");
                break;
            case ElementKind::VSource:
            case ElementKind::ISource: {
                const SourceForm &s = e.source;
                if (s.kind == SourceForm::Dc) {
                    cell(c, WORLD_CELL_VALUE, "DC", e.line);
                    number(c, WORLD_CELL_ARG0, s.dc, e.line);
                    info.summary = "DC " + CellNumber(s.dc).value_or("?");
                } else {
                    const bool sin = s.kind == SourceForm::Sin;
                    cell(c, WORLD_CELL_VALUE, sin ? "SIN" : "PULSE", e.line);
                    for (size_t k = 0; k < s.args.size(); ++k)
                        number(c, WORLD_CELL_ARG0 + static_cast<int>(k), s.args[k], e.line);
                    info.summary = std::string(sin ? "SIN(" : "PULSE(") + Join(s.args) + ")";
                }
                break;
            }
            case ElementKind::Diode: {
                auto m = net.models.find(e.model);
                if (m != net.models.end()) {
                    if (m->second.is) number(c, WORLD_CELL_ARG0, *m->second.is, e.line);
                    if (m->second.n) number(c, WORLD_CELL_DIODE_N, *m->second.n, e.line);
                    if (m->second.rs) number(c, WORLD_CELL_DIODE_RS, *m->second.rs, e.line);
                }
                info.summary = "model " + e.model;
                break;
            }
            case ElementKind::Ccvs:
            case ElementKind::Cccs: {
                number(c, WORLD_CELL_VALUE, e.value, e.line);
                auto r = vRank.find(e.control);
                if (r == vRank.end()) {
                    ok = error(e.line, "element '" + e.name + "': controlling source '" + e.control + "' not found");
                } else {
                    cell(c, WORLD_CELL_REF, "V" + std::to_string(r->second), e.line);
                }
                info.summary = "I(" + e.control + ") x " + v;
                break;
            }
            }
        }
        out.info.push_back(std::move(info));
    }

    // Each net is a ring: every pin links to the next pin of its net and the
    // last to the first, so that every terminal carries a link of its own.
    std::map<std::string, std::vector<std::pair<size_t, uint8_t>>> nets;
    std::vector<std::string> order;
    for (size_t i = 0; i < plan.size(); ++i)
        for (size_t k = 0; k < plan[i].nodes.size(); ++k) {
            auto &pins = nets[plan[i].nodes[k]];
            if (pins.empty()) order.push_back(plan[i].nodes[k]);
            pins.emplace_back(i, static_cast<uint8_t>(k));
        }
    for (const auto &node : order) {
        const auto &pins = nets[node];
        if (pins.size() < 2) {
            const Planned &p = plan[pins[0].first];
            ok = error(p.element >= 0 ? net.elements[static_cast<size_t>(p.element)].line
                                      : (p.scope >= 0 ? net.scopes[static_cast<size_t>(p.scope)].line : 1),
                       "node '" + node + "' has only one connection");
            continue;
        }
        for (size_t k = 0; k < pins.size(); ++k) {
            const auto [ci, pin] = pins[k];
            const auto [ni, npin] = pins[(k + 1) % pins.size()];
            TBorne &b = a[ci].RBorne[pin];
            b.LienCode = a[ni].RComposant;
            b.LienRang = a[ni].RangCompo;
            b.LienBorne = npin;
        }
    }

    if (!ok) {
        FreeDynArray(a);
        return false;
    }
    out.components = a;
    return true;
}

}  // namespace host
