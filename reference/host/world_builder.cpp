// SPDX-License-Identifier: GPL-3.0-or-later
#include "world_builder.hpp"

#include "bjt_temperature.hpp"

#include <behave.hpp>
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
    p[KAN_PARAM_DIV_SECONDS] = 1e-3;
    p[KAN_PARAM_ITERATIONS] = 50;
    p[KAN_PARAM_SUBSTEPS] = 256;
    p[KAN_PARAM_PRECISION] = 1e-6;
    p[KAN_PARAM_JOURNAL] = KAN_PARAM_JOURNAL_ON;
    p[KAN_PARAM_AUTO] = 1;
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
    case ElementKind::Bjt: return WORLD_ID_BJT;
    case ElementKind::Jfet: return WORLD_ID_JFET;
    case ElementKind::VSwitch: return WORLD_ID_VSWITCH;
    case ElementKind::CSwitch: return WORLD_ID_CSWITCH;
    case ElementKind::Mosfet: return WORLD_ID_MOSFET;
    case ElementKind::Behavioural: return WORLD_ID_BEHAVIOURAL;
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
    case ElementKind::Bjt: return u"Q";
    case ElementKind::Jfet: return u"J";
    case ElementKind::VSwitch: return u"S";
    case ElementKind::CSwitch: return u"W";
    case ElementKind::Mosfet: return u"M";
    case ElementKind::Behavioural: return u"B";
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

namespace {

const std::string kGroundName = "Gnd", kGroundNode = "0";

// Makes the component array of one netlist. Component i is element i, then
// scope i - elements, then the ground. Whatever can be written is written
// and every problem is told before the array is given up, so that one pass
// names all of a netlist's faults.
class ComponentBuilder {
public:
    ComponentBuilder(const Netlist &net, std::vector<std::string> &errors)
        : net_(net), errors_(errors), elements_(net.elements.size()), scopes_(net.scopes.size()),
          count_(elements_ + scopes_ + 1) {}

    bool Build(CircuitArrays &out);

private:
    // Ranks within each type identifier.
    struct TypeRanks {
        uint32_t typeId;
        std::vector<bool> used;  // by rank 0..65535
        uint32_t next = 1;       // no free rank below it
    };
    // A pin of a component.
    struct Pin {
        uint32_t component;
        uint8_t pin;
    };

    bool IsElement(size_t i) const { return i < elements_; }
    bool IsScope(size_t i) const { return i >= elements_ && i < elements_ + scopes_; }
    uint32_t TypeOf(size_t i) const {
        return IsElement(i) ? TypeId(net_.elements[i].kind) : IsScope(i) ? WORLD_ID_INSTRUMENT : WORLD_ID_GROUND;
    }
    const std::string &Name(size_t i) const {
        return IsElement(i) ? net_.elements[i].name : IsScope(i) ? net_.scopes[i - elements_].name : kGroundName;
    }
    size_t PinCount(size_t i) const { return IsElement(i) ? net_.elements[i].nodes.size() : IsScope(i) ? 2 : 1; }
    const std::string &Node(size_t i, size_t k) const {
        return IsElement(i) ? net_.elements[i].nodes[k]
               : IsScope(i) ? net_.scopes[i - elements_].nodes[k]
                            : kGroundNode;
    }

    bool Error(int line, const std::string &m) {
        errors_.push_back(net_.file + ":" + std::to_string(line) + ": " + m);
        return false;
    }
    // An element's messages name the file it is written in.
    bool ElementError(const Element &e, const std::string &m) {
        errors_.push_back((e.file.empty() ? net_.file : e.file) + ":" + std::to_string(e.line) + ": " + m);
        return false;
    }
    bool PinError(size_t i, const std::string &m) {
        return IsElement(i) ? ElementError(net_.elements[i], m)
                            : Error(IsScope(i) ? net_.scopes[i - elements_].line : 1, m);
    }

    TypeRanks &RanksOf(uint32_t id);
    bool AssignRanks();
    void Cell(AComposant &c, int index, std::string_view text);
    std::string Number(AComposant &c, int index, double v);
    ComponentInfo Fill(AComposant &c, size_t i, CircuitArrays &out);
    void FillElement(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out);
    void FillSource(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out);
    void FillDiode(AComposant &c, const Element &e, ComponentInfo &info);
    void FillSwitch(AComposant &c, const Element &e, ComponentInfo &info);
    void ControlSource(AComposant &c, const Element &e);
    void FillBjt(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out);
    void FillJfet(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out);
    void FillMosfet(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out);
    void FillBehavioural(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out);
    void FillCoupling(AComposant &c, size_t i, ComponentInfo &info);
    bool MakeRings();
    void LinkNets(PTAc a);

    // Coupled inductors: each group of inductors that K lines join is a ring
    // in netlist order, its members' cells naming the next one and their
    // coefficients with the members 1, 2, ... steps along.
    struct Ring {
        std::vector<size_t> members;                    // element indices, in netlist order
        std::map<std::pair<size_t, size_t>, double> k;  // (lower, higher) -> coefficient
    };

    const Netlist &net_;
    std::vector<std::string> &errors_;
    const size_t elements_, scopes_, count_;
    std::vector<TypeRanks> types_;
    std::vector<uint16_t> rank_;                            // of each component
    std::unordered_map<std::string_view, uint16_t> vRank_;  // V source key -> rank, for H and F references
    std::unordered_map<std::string_view, size_t> vIndex_;   // V source key -> component index, for B
    bool ok_ = true;                                        // no error since the array was made
    const Element *current_ = nullptr;                      // whose cells are written
    std::vector<Ring> rings_;
    std::vector<int> ringOf_;                               // by element: its ring, -1 for none
};

bool ComponentBuilder::Build(CircuitArrays &out) {
    if (count_ > 65535) return Error(1, "too many components (at most 65535 with the scopes and the ground)");
    if (!AssignRanks()) return false;
    if (!MakeRings()) return false;

    PTAc a = world::NewArray<AComposant>(static_cast<int64_t>(count_));
    if (a == nullptr) return Error(1, "out of memory for the component array");
    FaultIn(a, count_ * sizeof(AComposant));

    for (size_t i = 0; i < elements_; ++i)
        if (net_.elements[i].kind == ElementKind::VSource) {
            vRank_[net_.elements[i].key] = rank_[i];
            vIndex_[net_.elements[i].key] = i;
        }

    out.points.clear();
    out.info.clear();
    out.info.reserve(count_);
    out.scopeIndex.assign(scopes_, 0);
    for (size_t i = 0; i < count_; ++i) out.info.push_back(Fill(a[i], i, out));
    LinkNets(a);

    if (!ok_) {
        world::FreeArray(a);
        out.points.clear();
        return false;
    }
    out.components = a;
    return true;
}

bool ComponentBuilder::MakeRings() {
    ringOf_.assign(elements_, -1);
    if (net_.couplings.empty()) return true;
    std::unordered_map<std::string_view, size_t> elementOf;
    for (size_t i = 0; i < elements_; ++i) elementOf.emplace(net_.elements[i].key, i);
    std::vector<size_t> parent(elements_);
    for (size_t i = 0; i < elements_; ++i) parent[i] = i;
    auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<std::pair<size_t, size_t>> pairs;
    for (const Coupling &k : net_.couplings) {
        auto a = elementOf.find(k.first), b = elementOf.find(k.second);
        if (a == elementOf.end() || b == elementOf.end()) {
            errors_.push_back(k.file + ":" + std::to_string(k.line) + ": coupling '" + k.name +
                              "': inductor not found");
            return false;
        }
        pairs.emplace_back(std::min(a->second, b->second), std::max(a->second, b->second));
        parent[root(a->second)] = root(b->second);
    }
    std::vector<int> ringAt(elements_, -1);  // by root
    for (const auto &[a, b] : pairs)
        for (size_t i : {a, b}) {
            if (ringOf_[i] >= 0) continue;
            int &r = ringAt[root(i)];
            if (r < 0) {
                r = static_cast<int>(rings_.size());
                rings_.emplace_back();
            }
            ringOf_[i] = r;
            rings_[static_cast<size_t>(r)].members.push_back(i);
        }
    for (size_t n = 0; n < pairs.size(); ++n)
        rings_[static_cast<size_t>(ringOf_[pairs[n].first])].k[pairs[n]] = net_.couplings[n].k;
    for (Ring &r : rings_) {
        std::sort(r.members.begin(), r.members.end());
        if (r.members.size() > WORLD_COUPLED_MOST)
            return ElementError(net_.elements[r.members[0]],
                                "inductor '" + net_.elements[r.members[0]].name + "' is one of " +
                                    std::to_string(r.members.size()) + " coupled inductors (K lines join at most " +
                                    std::to_string(WORLD_COUPLED_MOST) + " into one group)");
    }
    return true;
}

// A coupled inductor's cells: the next of its ring, and its coefficient
// with each member 1, 2, ... steps along.
void ComponentBuilder::FillCoupling(AComposant &c, size_t i, ComponentInfo &info) {
    if (i >= ringOf_.size() || ringOf_[i] < 0) return;
    const Ring &r = rings_[static_cast<size_t>(ringOf_[i])];
    const size_t n = r.members.size();
    const size_t p = static_cast<size_t>(std::find(r.members.begin(), r.members.end(), i) - r.members.begin());
    std::string next = "L";
    next += std::to_string(rank_[r.members[(p + 1) % n]]);
    Cell(c, WORLD_CELL_REF, next);
    for (size_t q = 1; q < n; ++q) {
        const size_t other = r.members[(p + q) % n];
        auto k = r.k.find({std::min(i, other), std::max(i, other)});
        if (k == r.k.end()) continue;
        info.summary += " K(" + net_.elements[other].name + ")=" +
                        Number(c, WORLD_CELL_COUPLING + static_cast<int>(q) - 1, k->second);
    }
}

ComponentBuilder::TypeRanks &ComponentBuilder::RanksOf(uint32_t id) {
    for (auto &t : types_)
        if (t.typeId == id) return t;
    types_.push_back({id, std::vector<bool>(65536, false)});
    return types_.back();
}

// Ranks: the name's own number where it is free within its type, the
// smallest free number otherwise.
bool ComponentBuilder::AssignRanks() {
    rank_.assign(count_, 0);
    for (size_t i = 0; i < count_; ++i) {
        auto r = RankFromName(Name(i));
        if (!r) continue;
        std::vector<bool>::reference used = RanksOf(TypeOf(i)).used[*r];
        if (!used) {
            used = true;
            rank_[i] = *r;
        }
    }
    for (size_t i = 0; i < count_; ++i) {
        if (rank_[i] != 0) continue;
        TypeRanks &t = RanksOf(TypeOf(i));
        uint32_t &n = t.next;
        while (n <= 65535 && t.used[n]) ++n;
        if (n > 65535) return Error(1, "too many components of one type (ranks run out at 65535)");
        rank_[i] = static_cast<uint16_t>(n);
        t.used[n] = true;
    }
    return true;
}

// The array is fresh from calloc: cells are written up to their text only.
void ComponentBuilder::Cell(AComposant &c, int index, std::string_view text) {
    if (text.size() > KAN_CELL_LEN) {
        ok_ = ElementError(*current_, "value '" + std::string(text) + "' does not fit a 16-character cell");
        return;
    }
    for (size_t k = 0; k < text.size(); ++k) c.ADonne[index][k] = static_cast<char16_t>(text[k]);
}

// Writes v into the cell; its text, or "?", serves the summary.
std::string ComponentBuilder::Number(AComposant &c, int index, double v) {
    auto t = CellNumber(v);
    if (!t) {
        ok_ = ElementError(*current_, "value does not fit a 16-character cell");
        return "?";
    }
    Cell(c, index, *t);
    return *t;
}

// Component i's record but its pin links, and what the host shows of it.
ComponentInfo ComponentBuilder::Fill(AComposant &c, size_t i, CircuitArrays &out) {
    const uint32_t id = TypeOf(i);
    const size_t pins = PinCount(i);
    c.RComposant = id;
    c.RangCompo = rank_[i];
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
    info.name = Name(i);
    info.typeId = id;
    info.rank = rank_[i];
    info.nodes.reserve(pins);
    for (size_t k = 0; k < pins; ++k) info.nodes.push_back(Node(i, k));
    if (!IsElement(i) && !IsScope(i)) {
        info.typeText = u"Gnd";
        out.groundIndex = static_cast<uint16_t>(i);
        info.summary = "ground";
    } else if (IsScope(i)) {
        info.typeText = u"Ins";
        info.scope = static_cast<int>(i - elements_);
        c.RInterdit = 384;
        out.scopeIndex[i - elements_] = static_cast<uint16_t>(i);
        info.summary = "scope";
    } else {
        FillElement(c, net_.elements[i], info, out);
        FillCoupling(c, i, info);
    }
    const std::u16string &typeText = info.typeText;
    for (size_t k = 0; k < typeText.size() && k < KAN_TYPE_TEXT_LEN; ++k) c.RTypCompo[k] = typeText[k];
    return info;
}

// An element's cells and summary.
void ComponentBuilder::FillElement(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out) {
    current_ = &e;
    info.typeText = TypeText(e.kind);
    switch (e.kind) {
    case ElementKind::Resistor:
    case ElementKind::Capacitor:
    case ElementKind::Inductor:
        info.summary = Number(c, WORLD_CELL_VALUE, e.value);
        if (e.ic) info.summary += " IC=" + Number(c, WORLD_CELL_ARG0, *e.ic);
        break;
    case ElementKind::VSource:
    case ElementKind::ISource: FillSource(c, e, info, out); break;
    case ElementKind::Diode: FillDiode(c, e, info); break;
    case ElementKind::Ccvs:
    case ElementKind::Cccs: {
        const std::string gain = Number(c, WORLD_CELL_VALUE, e.value);
        ControlSource(c, e);
        info.summary = "I(" + e.control + ") x " + gain;
        break;
    }
    case ElementKind::Vcvs:
    case ElementKind::Vccs:
        info.summary = "V(" + e.nodes[2] + "," + e.nodes[3] + ") x " + Number(c, WORLD_CELL_VALUE, e.value);
        break;
    case ElementKind::VSwitch:
    case ElementKind::CSwitch: FillSwitch(c, e, info); break;
    case ElementKind::Bjt: FillBjt(c, e, info, out); break;
    case ElementKind::Jfet: FillJfet(c, e, info, out); break;
    case ElementKind::Mosfet: FillMosfet(c, e, info, out); break;
    case ElementKind::Behavioural: FillBehavioural(c, e, info, out); break;
    }
}

// The model's numbers, AREA applied, go to an array of their own, which
// RPtr names, as a PWL's points do.
void ComponentBuilder::FillBjt(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out) {
    auto m = net_.bjtModels.find(e.model);
    if (m == net_.bjtModels.end() || m->second.values.size() != WORLD_BJT_PARAMS) {
        ok_ = ElementError(e, "element '" + e.name + "': no transistor model '" + e.model + "'");
        return;
    }
    // PTF goes after TEMP only where it is not 0, so that a model without
    // excess phase gives the part the array it always had.
    const double ptf = m->second.ptf;
    const int count = ptf != 0 ? WORLD_BJT_PHASE_PARAMS : WORLD_BJT_PARAMS;
    double *values = world::NewArray<double>(count);
    if (values == nullptr) {
        ok_ = ElementError(e, "out of memory for the transistor's model");
        return;
    }
    // IS, IKF, IKR, ISE, ISC, CJE, CJC, CJS, ITF and IRB grow with the
    // area; RB, RBM, RC and RE shrink.
    static constexpr int kScaled[] = {0, 7, 8, 9, 11, 13, 16, 19, 26, 31};
    static constexpr int kDivided[] = {29, 30, 32, 33};
    for (int k = 0; k < WORLD_BJT_PARAMS; ++k) values[k] = m->second.values[static_cast<size_t>(k)];
    BjtAtTemperature(values, m->second, e.temperature);
    for (int k : kScaled) values[k] *= e.area;
    for (int k : kDivided) values[k] /= e.area;
    if (ptf != 0) values[WORLD_BJT_PARAMS] = ptf;
    out.points.emplace_back(values);
    c.RPtr = reinterpret_cast<uint64_t>(values);
    Cell(c, WORLD_CELL_VALUE, m->second.pnp ? "PNP" : "NPN");
    Number(c, WORLD_CELL_BJT_COUNT, count);
    info.summary = (m->second.pnp ? "PNP model " : "NPN model ") + e.model;
    if (e.area != 1) info.summary += " area " + *CellNumber(e.area);
}

// The instance's geometry, then the model's numbers, in one array as Q's.
void ComponentBuilder::FillMosfet(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out) {
    auto m = net_.mosModels.find(e.model);
    constexpr size_t kModel = WORLD_MOS_PARAMS - kMosInstanceParams;
    if (m == net_.mosModels.end() || m->second.values.size() != kModel ||
        e.geometry.size() != static_cast<size_t>(kMosInstanceParams)) {
        ok_ = ElementError(e, "element '" + e.name + "': no MOSFET model '" + e.model + "'");
        return;
    }
    double *values = world::NewArray<double>(WORLD_MOS_PARAMS);
    if (values == nullptr) {
        ok_ = ElementError(e, "out of memory for the MOSFET's model");
        return;
    }
    for (int k = 0; k < kMosInstanceParams; ++k) values[k] = e.geometry[static_cast<size_t>(k)];
    for (size_t k = 0; k < kModel; ++k) values[kMosInstanceParams + static_cast<int>(k)] = m->second.values[k];
    out.points.emplace_back(values);
    c.RPtr = reinterpret_cast<uint64_t>(values);
    Cell(c, WORLD_CELL_VALUE, m->second.pmos ? "PMOS" : "NMOS");
    Number(c, WORLD_CELL_MOS_COUNT, WORLD_MOS_PARAMS);
    info.summary = (m->second.pmos ? "PMOS model " : "NMOS model ") + e.model;
}

// The expression's program goes to an array of its own, which RPtr names;
// its controlling currents by their V sources' component indices, the
// first also in cell 1 as H's, so that the engine takes it into the
// measured circuit with the B.
void ComponentBuilder::FillBehavioural(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out) {
    const Element::Behaviour &b = e.behaviour;
    std::vector<double> sources;
    for (const std::string &s : b.currents) {
        auto it = vIndex_.find(s);
        if (it == vIndex_.end()) {
            ok_ = ElementError(e, "element '" + e.name + "': I(" + s + "): '" + s + "' is no voltage source");
            return;
        }
        sources.push_back(static_cast<double>(it->second));
    }
    const size_t voltages = (e.nodes.size() - 2) / 2;
    namespace bh = world::behave;
    std::vector<double> cells = {bh::kBehaveVersion, static_cast<double>(b.current ? bh::kOutputCurrent : bh::kOutputVoltage),
                                 static_cast<double>(voltages),
                                 static_cast<double>(sources.size()), static_cast<double>(b.stack)};
    cells.insert(cells.end(), sources.begin(), sources.end());
    cells.insert(cells.end(), b.code.begin(), b.code.end());
    double *program = world::NewArray<double>(static_cast<int64_t>(cells.size()));
    if (program == nullptr) {
        ok_ = ElementError(e, "out of memory for the expression's program");
        return;
    }
    std::copy(cells.begin(), cells.end(), program);
    out.points.emplace_back(program);
    c.RPtr = reinterpret_cast<uint64_t>(program);
    Number(c, WORLD_CELL_BEHAVE_COUNT, static_cast<double>(cells.size()));
    if (!b.currents.empty()) {
        std::string ref = "V";
        ref += std::to_string(vRank_[b.currents.front()]);
        Cell(c, WORLD_CELL_REF, ref);
    }
    info.summary = (b.current ? "I=" : "V=") + b.text;
    if (info.summary.size() > 200) info.summary = info.summary.substr(0, 197) + "...";
}

// The V source whose current controls H, F or W, named by its rank as the
// engine resolves it.
void ComponentBuilder::ControlSource(AComposant &c, const Element &e) {
    auto r = vRank_.find(e.control);
    if (r == vRank_.end()) {
        ok_ = ElementError(e, "element '" + e.name + "': controlling source '" + e.control + "' not found");
        return;
    }
    // Appended, not "V" + ...: GCC 12 warns of a false overlap there (-Wrestrict).
    std::string ref = "V";
    ref += std::to_string(r->second);
    Cell(c, WORLD_CELL_REF, ref);
}

// As Q's: the numbers, AREA applied, in an array of their own at RPtr.
void ComponentBuilder::FillJfet(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out) {
    auto m = net_.jfetModels.find(e.model);
    if (m == net_.jfetModels.end() || m->second.values.size() != WORLD_JFET_PARAMS) {
        ok_ = ElementError(e, "element '" + e.name + "': no JFET model '" + e.model + "'");
        return;
    }
    double *values = world::NewArray<double>(WORLD_JFET_PARAMS);
    if (values == nullptr) {
        ok_ = ElementError(e, "out of memory for the JFET's model");
        return;
    }
    for (int k = 0; k < WORLD_JFET_PARAMS; ++k) values[k] = m->second.values[static_cast<size_t>(k)];
    // BETA, IS, CGS and CGD grow with the area, RD and RS shrink.
    for (int k : {1, 3, 7, 8}) values[k] *= e.area;
    for (int k : {5, 6}) values[k] /= e.area;
    out.points.emplace_back(values);
    c.RPtr = reinterpret_cast<uint64_t>(values);
    Cell(c, WORLD_CELL_VALUE, m->second.pchannel ? "PJF" : "NJF");
    Number(c, WORLD_CELL_JFET_COUNT, WORLD_JFET_PARAMS);
    info.summary = (m->second.pchannel ? "PJF model " : "NJF model ") + e.model;
    if (e.area != 1) info.summary += " area " + *CellNumber(e.area);
}

void ComponentBuilder::FillSwitch(AComposant &c, const Element &e, ComponentInfo &info) {
    auto m = net_.switchModels.find(e.model);
    if (m == net_.switchModels.end()) {
        ok_ = ElementError(e, "element '" + e.name + "': no switch model '" + e.model + "'");
        return;
    }
    const SwitchModel &sw = m->second;
    Cell(c, WORLD_CELL_VALUE, e.on ? "ON" : "OFF");
    Number(c, WORLD_CELL_ARG0, sw.threshold);
    Number(c, WORLD_CELL_SWITCH_HYST, sw.hysteresis);
    Number(c, WORLD_CELL_SWITCH_RON, sw.ron);
    Number(c, WORLD_CELL_SWITCH_ROFF, sw.roff);
    std::string by;
    if (e.kind == ElementKind::VSwitch) {
        by = "V(";
        by += e.nodes[2];
        by += ',';
        by += e.nodes[3];
        by += ')';
    } else {
        by = "I(";
        by += e.control;
        by += ')';
        ControlSource(c, e);
    }
    info.summary = "model ";
    info.summary += e.model;
    info.summary += " by ";
    info.summary += by;
    info.summary += e.on ? " ON" : " OFF";
}

void ComponentBuilder::FillSource(AComposant &c, const Element &e, ComponentInfo &info, CircuitArrays &out) {
    const SourceForm &s = e.source;
    static constexpr std::string_view kKind[] = {"DC", "SIN", "PULSE", "PWL", "EXP", "SFFM", "AM"};
    const std::string_view kind = kKind[s.kind];
    Cell(c, WORLD_CELL_VALUE, kind);
    if (s.kind == SourceForm::Dc) {
        info.summary = "DC " + Number(c, WORLD_CELL_ARG0, s.dc);
    } else if (s.kind == SourceForm::Pwl) {
        // The points go to an array of their own, which RPtr names.
        const size_t n = s.args.size() / 2;
        double *points = world::NewArray<double>(static_cast<int64_t>(2 * n));
        if (points == nullptr) {
            ok_ = ElementError(e, "out of memory for the PWL points");
            return;
        }
        for (size_t k = 0; k < 2 * n; ++k) points[k] = s.args[k];
        out.points.emplace_back(points);
        c.RPtr = reinterpret_cast<uint64_t>(points);
        info.summary = "PWL " + std::to_string(n) + (n == 1 ? " point" : " points");
        if (s.delay != 0) info.summary += " TD=" + Number(c, WORLD_CELL_ARG0, s.delay);
        if (s.repeat) info.summary += " R=" + Number(c, WORLD_CELL_ARG0 + 1, *s.repeat);
        Number(c, WORLD_CELL_ARG0 + 2, static_cast<double>(n));
    } else {
        info.summary = std::string(kind) + "(";
        for (size_t k = 0; k < s.args.size(); ++k) {
            if (k > 0) info.summary += ' ';
            info.summary += Number(c, WORLD_CELL_ARG0 + static_cast<int>(k), s.args[k]);
        }
        info.summary += ')';
    }
}

void ComponentBuilder::FillDiode(AComposant &c, const Element &e, ComponentInfo &info) {
    // AREA scales the saturation current and divides the series resistance.
    auto m = net_.models.find(e.model);
    if (m != net_.models.end()) {
        const DiodeModel &d = m->second;
        if (d.is || e.area != 1) Number(c, WORLD_CELL_ARG0, d.is.value_or(1e-14) * e.area);
        if (d.n) Number(c, WORLD_CELL_DIODE_N, *d.n);
        if (d.rs) Number(c, WORLD_CELL_DIODE_RS, *d.rs / e.area);
    }
    info.summary = "model " + e.model;
    if (e.area != 1) info.summary += " area " + *CellNumber(e.area);
}

// Each net is a ring: every pin links to the next pin of its net and the
// last to the first, so that every terminal carries a link of its own.
// Nets are numbered by first appearance; their pins are gathered in one
// array, net by net, in component and pin order.
void ComponentBuilder::LinkNets(PTAc a) {
    std::unordered_map<std::string_view, uint32_t> netOf;
    netOf.reserve(count_);
    std::vector<uint32_t> pinNet;  // net of each pin, components in order
    pinNet.reserve(2 * count_);
    std::vector<uint32_t> netStart(1, 0);  // pin counts, then offsets
    for (size_t i = 0; i < count_; ++i)
        for (size_t k = 0; k < PinCount(i); ++k) {
            auto [it, added] = netOf.try_emplace(Node(i, k), static_cast<uint32_t>(netStart.size() - 1));
            if (added) netStart.push_back(0);
            ++netStart[it->second + 1];
            pinNet.push_back(it->second);
        }
    for (size_t n = 1; n < netStart.size(); ++n) netStart[n] += netStart[n - 1];
    std::vector<Pin> netPins(pinNet.size());
    {
        std::vector<uint32_t> fill(netStart.begin(), netStart.end() - 1);
        size_t p = 0;
        for (size_t i = 0; i < count_; ++i)
            for (size_t k = 0; k < PinCount(i); ++k)
                netPins[fill[pinNet[p++]]++] = {static_cast<uint32_t>(i), static_cast<uint8_t>(k)};
    }
    for (size_t n = 0; n + 1 < netStart.size(); ++n) {
        const Pin *pins = netPins.data() + netStart[n];
        const size_t size = netStart[n + 1] - netStart[n];
        if (size < 2) {
            ok_ = PinError(pins[0].component,
                           "node '" + Node(pins[0].component, pins[0].pin) + "' has only one connection");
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
}

}  // namespace

bool BuildComponents(const Netlist &net, CircuitArrays &out, std::vector<std::string> &errors) {
    return ComponentBuilder(net, errors).Build(out);
}

}  // namespace host
