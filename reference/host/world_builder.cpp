#include "world_builder.hpp"

#include <spice_value.hpp>
#include <world.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <unordered_map>

namespace host {
namespace {

void WriteText(char16_t *dst, size_t capacity, const std::u16string &text) {
    for (size_t i = 0; i < capacity; ++i) dst[i] = i < text.size() ? text[i] : u'\0';
}

// A fresh array about to be written from end to end: its pages are faulted
// in with one call instead of one trap each, which is cheaper on large
// arrays. Only a hint: where the kernel lacks it, the writes fault the pages
// in as before.
void FaultIn(void *first, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return;
    const auto page = static_cast<uintptr_t>(pageSize);
    const uintptr_t from = (reinterpret_cast<uintptr_t>(first) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(first) + bytes) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)first;
    (void)bytes;
#endif
}

}  // namespace

std::vector<double> DefaultParameters() {
    std::vector<double> p(kParamCount, 0.0);
    p[1] = 1e-3;
    p[3] = 50;
    p[4] = 256;
    p[5] = 1e-6;
    p[9] = 1;
    p[10] = 1;
    p[WORLD_PARAM_RELTOL] = 1e-3;
    p[WORLD_PARAM_ABSTOL] = 1e-12;
    p[WORLD_PARAM_VNTOL] = 1e-6;
    p[WORLD_PARAM_TRTOL] = 7;
    p[WORLD_PARAM_CHGTOL] = 1e-14;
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
    case ElementKind::Vcvs: return WORLD_ID_VCVS;
    case ElementKind::Vccs: return WORLD_ID_VCCS;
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
    case ElementKind::Vcvs: return u"E";
    case ElementKind::Vccs: return u"G";
    }
    return u"";
}

namespace {

// The parts read the cell back with their own reader: the text must give a
// finite number as close to v as 16 characters allow (nine digits at the
// least, so within 1e-8 of it).
bool ReadsBack(const char *first, const char *last, double v) {
    const std::u16string text(first, last);
    const world::ParsedValue back = world::ParseSpiceValue(text);
    return back.status == world::ValueStatus::Ok && std::fabs(back.value - v) <= 1e-8 * std::fabs(v);
}

}  // namespace

std::optional<std::string> CellNumber(double v) {
    char buf[64];
    // Shortest text that reads back exactly, fixed or exponent form.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec == std::errc() && r.ptr - buf <= KAN_CELL_LEN && ReadsBack(buf, r.ptr, v)) return std::string(buf, r.ptr);
    // Else the most precise text that fits, as long as it reads back: near
    // the largest Double, rounding up would read back as no number at all.
    for (int p = 16; p >= 1; --p) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p);
        if (r.ec == std::errc() && r.ptr - buf <= KAN_CELL_LEN && ReadsBack(buf, r.ptr, v)) return std::string(buf, r.ptr);
    }
    return std::nullopt;
}

std::optional<uint16_t> RankFromName(const std::string &name) {
    size_t b = name.size();
    while (b > 0 && name[b - 1] >= '0' && name[b - 1] <= '9') --b;
    if (b == name.size() || name.size() - b > 5) return std::nullopt;
    long v = 0;
    std::from_chars(name.data() + b, name.data() + name.size(), v);
    if (v < 1 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

TabDll BuildModuleTable(const std::vector<ModuleEntry> &modules) {
    TabDll t = world::NewArray<TabLibDll>(static_cast<int64_t>(modules.size()));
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
    // A *@param line, the instrument's own word, wins over .options.
    for (const auto *given : {&net.options, &net.params})
        for (const auto &[index, value] : *given) {
            if (index >= static_cast<int>(p.size())) p.resize(static_cast<size_t>(index) + 1, 0.0);
            p[static_cast<size_t>(index)] = value;
        }
    PTPa v = world::NewArray<double>(static_cast<int64_t>(p.size()));
    if (v != nullptr)
        for (size_t i = 0; i < p.size(); ++i) v[i] = p[i];
    return v;
}

bool BuildComponents(const Netlist &net, CircuitArrays &out, std::vector<std::string> &errors) {
    auto error = [&](int line, const std::string &m) {
        errors.push_back(net.file + ":" + std::to_string(line) + ": " + m);
        return false;
    };
    // An element's messages name the file it is written in.
    auto elementError = [&](const Element &e, const std::string &m) {
        errors.push_back((e.file.empty() ? net.file : e.file) + ":" + std::to_string(e.line) + ": " + m);
        return false;
    };

    // Component i: element i, then scope i - elements, then the ground.
    const size_t elements = net.elements.size();
    const size_t scopes = net.scopes.size();
    const size_t count = elements + scopes + 1;
    if (count > 65535) return error(1, "too many components (at most 65535 with the scopes and the ground)");
    static const std::string kGroundName = "Gnd", kGroundNode = "0";
    auto typeId = [&](size_t i) {
        return i < elements ? TypeId(net.elements[i].kind) : i < elements + scopes ? WORLD_ID_INSTRUMENT : WORLD_ID_GROUND;
    };
    auto name = [&](size_t i) -> const std::string & {
        return i < elements ? net.elements[i].name : i < elements + scopes ? net.scopes[i - elements].name : kGroundName;
    };
    auto pinCount = [&](size_t i) -> size_t {
        return i < elements ? net.elements[i].nodes.size() : i < elements + scopes ? 2 : 1;
    };
    auto node = [&](size_t i, size_t k) -> const std::string & {
        return i < elements ? net.elements[i].nodes[k] : i < elements + scopes ? net.scopes[i - elements].nodes[k] : kGroundNode;
    };
    auto pinError = [&](size_t i, const std::string &m) {
        return i < elements ? elementError(net.elements[i], m)
                            : error(i < elements + scopes ? net.scopes[i - elements].line : 1, m);
    };

    // Ranks: the name's own number where it is free within its type, the
    // smallest free number otherwise.
    struct TypeRanks {
        uint32_t typeId;
        std::vector<bool> used;  // by rank 0..65535
        uint32_t next = 1;       // no free rank below it
    };
    std::vector<TypeRanks> types;
    auto ranksOf = [&](uint32_t id) -> TypeRanks & {
        for (auto &t : types)
            if (t.typeId == id) return t;
        types.push_back({id, std::vector<bool>(65536, false)});
        return types.back();
    };
    std::vector<uint16_t> rank(count, 0);
    for (size_t i = 0; i < count; ++i) {
        auto r = RankFromName(name(i));
        if (!r) continue;
        std::vector<bool>::reference used = ranksOf(typeId(i)).used[*r];
        if (!used) {
            used = true;
            rank[i] = *r;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (rank[i] != 0) continue;
        TypeRanks &t = ranksOf(typeId(i));
        uint32_t &n = t.next;
        while (n <= 65535 && t.used[n]) ++n;
        if (n > 65535) return error(1, "too many components of one type (ranks run out at 65535)");
        rank[i] = static_cast<uint16_t>(n);
        t.used[n] = true;
    }

    // Coupled inductors: each group of inductors that K lines join is a ring
    // in netlist order, its members' cells naming the next one and their
    // coefficients with the members 1, 2, ... steps along.
    struct Ring {
        std::vector<size_t> members;         // element indices, in netlist order
        std::map<std::pair<size_t, size_t>, double> k;  // (lower, higher) -> coefficient
    };
    std::vector<Ring> rings;
    std::vector<int> ringOf(elements, -1);
    if (!net.couplings.empty()) {
        std::unordered_map<std::string_view, size_t> elementOf;
        for (size_t i = 0; i < elements; ++i) elementOf.emplace(net.elements[i].key, i);
        std::vector<size_t> parent(elements);
        for (size_t i = 0; i < elements; ++i) parent[i] = i;
        auto root = [&](size_t i) {
            while (parent[i] != i) i = parent[i] = parent[parent[i]];
            return i;
        };
        std::vector<std::pair<size_t, size_t>> pairs;
        for (const Coupling &k : net.couplings) {
            auto a = elementOf.find(k.first), b = elementOf.find(k.second);
            if (a == elementOf.end() || b == elementOf.end()) {
                errors.push_back(k.file + ":" + std::to_string(k.line) + ": coupling '" + k.name +
                                 "': inductor not found");
                return false;
            }
            pairs.emplace_back(std::min(a->second, b->second), std::max(a->second, b->second));
            parent[root(a->second)] = root(b->second);
        }
        std::vector<int> ringAt(elements, -1);  // by root
        for (const auto &[a, b] : pairs)
            for (size_t i : {a, b}) {
                if (ringOf[i] >= 0) continue;
                int &r = ringAt[root(i)];
                if (r < 0) {
                    r = static_cast<int>(rings.size());
                    rings.emplace_back();
                }
                ringOf[i] = r;
                rings[static_cast<size_t>(r)].members.push_back(i);
            }
        for (size_t n = 0; n < pairs.size(); ++n)
            rings[static_cast<size_t>(ringOf[pairs[n].first])].k[pairs[n]] = net.couplings[n].k;
        for (Ring &r : rings) {
            std::sort(r.members.begin(), r.members.end());
            if (r.members.size() > WORLD_COUPLED_MOST)
                return elementError(net.elements[r.members[0]],
                                    "inductor '" + net.elements[r.members[0]].name + "' is one of " +
                                        std::to_string(r.members.size()) +
                                        " coupled inductors (K lines join at most " +
                                        std::to_string(WORLD_COUPLED_MOST) + " into one group)");
        }
    }

    PTAc a = world::NewArray<AComposant>(static_cast<int64_t>(count));
    if (a == nullptr) return error(1, "out of memory for the component array");
    FaultIn(a, count * sizeof(AComposant));

    std::unordered_map<std::string_view, uint16_t> vRank;  // V source key -> rank, for H and F references
    for (size_t i = 0; i < elements; ++i)
        if (net.elements[i].kind == ElementKind::VSource) vRank[net.elements[i].key] = rank[i];

    // The array is fresh from calloc: cells are written up to their text only.
    bool ok = true;
    const Element *current = nullptr;  // whose cells are written
    auto cell = [&](AComposant &c, int index, std::string_view text) {
        if (text.size() > KAN_CELL_LEN) {
            ok = elementError(*current, "value '" + std::string(text) + "' does not fit a 16-character cell");
            return;
        }
        for (size_t k = 0; k < text.size(); ++k) c.ADonne[index][k] = static_cast<char16_t>(text[k]);
    };
    // Writes v into the cell; its text, or "?", serves the summary.
    auto number = [&](AComposant &c, int index, double v) -> std::string {
        auto t = CellNumber(v);
        if (!t) {
            ok = elementError(*current, "value does not fit a 16-character cell");
            return "?";
        }
        cell(c, index, *t);
        return *t;
    };
    out.points.clear();

    out.info.clear();
    out.info.reserve(count);
    out.scopeIndex.assign(scopes, 0);
    for (size_t i = 0; i < count; ++i) {
        AComposant &c = a[i];
        const uint32_t id = typeId(i);
        const size_t pins = pinCount(i);
        c.RComposant = id;
        c.RangCompo = rank[i];
        c.RX = static_cast<int32_t>((i % 32) * 24);
        c.RY = static_cast<int32_t>((i / 32) * 24);
        c.BX = 16;
        c.BY = 16;
        c.RNbBorn = static_cast<uint16_t>(pins);
        c.RBorne[0].BorneX = 8;
        if (pins > 1) {
            c.RBorne[1].BorneX = 8;
            c.RBorne[1].BorneY = 15;
        }
        // The control pins of E and G on the left edge.
        for (size_t k = 2; k < pins && k < 4; ++k) c.RBorne[k].BorneY = static_cast<uint16_t>(k == 2 ? 4 : 11);
        ComponentInfo info;
        info.name = name(i);
        info.typeId = id;
        info.rank = rank[i];
        info.nodes.reserve(pins);
        for (size_t k = 0; k < pins; ++k) info.nodes.push_back(node(i, k));
        if (i >= elements + scopes) {
            info.typeText = u"Gnd";
            out.groundIndex = static_cast<uint16_t>(i);
            info.summary = "ground";
        } else if (i >= elements) {
            info.typeText = u"Ins";
            info.scope = static_cast<int>(i - elements);
            c.RInterdit = 384;
            out.scopeIndex[i - elements] = static_cast<uint16_t>(i);
            info.summary = "scope";
        } else {
            const Element &e = net.elements[i];
            current = &e;
            info.typeText = TypeText(e.kind);
            switch (e.kind) {
            case ElementKind::Resistor:
            case ElementKind::Capacitor:
            case ElementKind::Inductor:
                info.summary = number(c, WORLD_CELL_VALUE, e.value);
                if (e.ic) info.summary += " IC=" + number(c, WORLD_CELL_ARG0, *e.ic);
                if (ringOf[i] >= 0) {
                    const Ring &r = rings[static_cast<size_t>(ringOf[i])];
                    const size_t n = r.members.size();
                    const size_t p = static_cast<size_t>(std::find(r.members.begin(), r.members.end(), i) - r.members.begin());
                    cell(c, WORLD_CELL_REF, "L" + std::to_string(rank[r.members[(p + 1) % n]]));
                    for (size_t q = 1; q < n; ++q) {
                        const size_t other = r.members[(p + q) % n];
                        auto k = r.k.find({std::min(i, other), std::max(i, other)});
                        if (k == r.k.end()) continue;
                        info.summary += " K(" + net.elements[other].name + ")=" +
                                        number(c, WORLD_CELL_COUPLING + static_cast<int>(q) - 1, k->second);
                    }
                }
                break;
            case ElementKind::VSource:
            case ElementKind::ISource: {
                const SourceForm &s = e.source;
                static constexpr std::string_view kKind[] = {"DC", "SIN", "PULSE", "PWL", "EXP", "SFFM", "AM"};
                const std::string_view kind = kKind[s.kind];
                cell(c, WORLD_CELL_VALUE, kind);
                if (s.kind == SourceForm::Dc) {
                    info.summary = "DC " + number(c, WORLD_CELL_ARG0, s.dc);
                } else if (s.kind == SourceForm::Pwl) {
                    // The points go to an array of their own, which RPtr names.
                    const size_t n = s.args.size() / 2;
                    double *points = world::NewArray<double>(static_cast<int64_t>(2 * n));
                    if (points == nullptr) {
                        ok = elementError(e, "out of memory for the PWL points");
                        break;
                    }
                    for (size_t k = 0; k < 2 * n; ++k) points[k] = s.args[k];
                    out.points.emplace_back(points);
                    c.RPtr = reinterpret_cast<uint64_t>(points);
                    info.summary = "PWL " + std::to_string(n) + (n == 1 ? " point" : " points");
                    if (s.delay != 0) info.summary += " TD=" + number(c, WORLD_CELL_ARG0, s.delay);
                    if (s.repeat) info.summary += " R=" + number(c, WORLD_CELL_ARG0 + 1, *s.repeat);
                    number(c, WORLD_CELL_ARG0 + 2, static_cast<double>(n));
                } else {
                    info.summary = std::string(kind) + "(";
                    for (size_t k = 0; k < s.args.size(); ++k) {
                        if (k > 0) info.summary += ' ';
                        info.summary += number(c, WORLD_CELL_ARG0 + static_cast<int>(k), s.args[k]);
                    }
                    info.summary += ')';
                }
                break;
            }
            case ElementKind::Diode: {
                // AREA scales the saturation current and divides the series resistance.
                auto m = net.models.find(e.model);
                if (m != net.models.end()) {
                    const DiodeModel &d = m->second;
                    if (d.is || e.area != 1) number(c, WORLD_CELL_ARG0, d.is.value_or(1e-14) * e.area);
                    if (d.n) number(c, WORLD_CELL_DIODE_N, *d.n);
                    if (d.rs) number(c, WORLD_CELL_DIODE_RS, *d.rs / e.area);
                }
                info.summary = "model " + e.model;
                if (e.area != 1) info.summary += " area " + *CellNumber(e.area);
                break;
            }
            case ElementKind::Ccvs:
            case ElementKind::Cccs: {
                const std::string gain = number(c, WORLD_CELL_VALUE, e.value);
                auto r = vRank.find(e.control);
                if (r == vRank.end()) {
                    ok = elementError(e, "element '" + e.name + "': controlling source '" + e.control + "' not found");
                } else {
                    cell(c, WORLD_CELL_REF, "V" + std::to_string(r->second));
                }
                info.summary = "I(" + e.control + ") x " + gain;
                break;
            }
            case ElementKind::Vcvs:
            case ElementKind::Vccs:
                info.summary = "V(" + e.nodes[2] + "," + e.nodes[3] + ") x " + number(c, WORLD_CELL_VALUE, e.value);
                break;
            }
        }
        const std::u16string &typeText = info.typeText;
        for (size_t k = 0; k < typeText.size() && k < KAN_TYPE_TEXT_LEN; ++k) c.RTypCompo[k] = typeText[k];
        out.info.push_back(std::move(info));
    }

    // Each net is a ring: every pin links to the next pin of its net and the
    // last to the first, so that every terminal carries a link of its own.
    // Nets are numbered by first appearance; their pins are gathered in one
    // array, net by net, in component and pin order.
    std::unordered_map<std::string_view, uint32_t> netOf;
    netOf.reserve(count);
    std::vector<uint32_t> pinNet;  // net of each pin, components in order
    pinNet.reserve(2 * count);
    std::vector<uint32_t> netStart(1, 0);  // pin counts, then offsets
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < pinCount(i); ++k) {
            auto [it, added] = netOf.try_emplace(node(i, k), static_cast<uint32_t>(netStart.size() - 1));
            if (added) netStart.push_back(0);
            ++netStart[it->second + 1];
            pinNet.push_back(it->second);
        }
    for (size_t n = 1; n < netStart.size(); ++n) netStart[n] += netStart[n - 1];
    struct Pin {
        uint32_t component;
        uint8_t pin;
    };
    std::vector<Pin> netPins(pinNet.size());
    {
        std::vector<uint32_t> fill(netStart.begin(), netStart.end() - 1);
        size_t p = 0;
        for (size_t i = 0; i < count; ++i)
            for (size_t k = 0; k < pinCount(i); ++k)
                netPins[fill[pinNet[p++]]++] = {static_cast<uint32_t>(i), static_cast<uint8_t>(k)};
    }
    for (size_t n = 0; n + 1 < netStart.size(); ++n) {
        const Pin *pins = netPins.data() + netStart[n];
        const size_t size = netStart[n + 1] - netStart[n];
        if (size < 2) {
            ok = pinError(pins[0].component, "node '" + node(pins[0].component, pins[0].pin) + "' has only one connection");
            continue;
        }
        for (size_t k = 0; k < size; ++k) {
            const Pin here = pins[k], next = pins[(k + 1) % size];
            TBorne &b = a[here.component].RBorne[here.pin];
            b.LienCode = a[next.component].RComposant;
            b.LienRang = a[next.component].RangCompo;
            b.LienBorne = next.pin;
        }
    }

    if (!ok) {
        world::FreeArray(a);
        out.points.clear();
        return false;
    }
    out.components = a;
    return true;
}

}  // namespace host
