// SPDX-License-Identifier: GPL-3.0-or-later
// The arrays the reference host hands the instrument, read back byte by byte
// in the shared layouts: component array (rings, ranks, ground, instrument,
// cells), module table and parameter vector.
#include "netlist.hpp"
#include "world_builder.hpp"

#include <spice_value.hpp>
#include <world.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace host {
namespace {

// Reads a T at a byte offset, so the tests can check the layout by literal offsets and not through
// the struct's own members. The copy by memcpy works at an offset that is not aligned for T; T
// must be trivially copyable.
template <class T>
T ReadAt(const void *base, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char *>(base) + offset, sizeof v);
    return v;
}

// The header lies directly before element 0, so the argument must point to the first element of an
// array and not to one further in.
KanArrayHeader Header(const void *first) {
    return ReadAt<KanArrayHeader>(static_cast<const unsigned char *>(first) - sizeof(KanArrayHeader), 0);
}

// Stops at the first zero or after n units, so a field filled to its last unit needs no
// terminator.
std::u16string Units(const char16_t *p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i] != 0; ++i) s += p[i];
    return s;
}

std::u16string Cell(const AComposant &c, int k) { return Units(c.ADonne[k], KAN_CELL_LEN); }

// The names are chosen for the ranks: R1 and R7 carry free numbers, Rload has none, and RA1 asks
// for one already taken. Each of the five nets joins at least two pins, so every pin has another
// to link to.
const char kCircuit[] =
    "builder\n"
    "V1 in 0 SIN(0 5 200)\n"
    "R1 in out 1k\n"
    "C1 out 0 1u IC=0.25\n"
    "R7 out 0 2k\n"
    "Rload out 0 1k\n"
    "RA1 out 0 3k\n"
    "Vsense out s 0\n"
    "Rs s 0 10\n"
    "H1 h 0 Vsense 20k\n"
    "Rh h 0 1k\n"
    "D3 in 0 dm\n"
    "I1 0 out PULSE(0 1m 0 1u 1u 1m 2m)\n"
    ".model dm D(IS=1e-14 RS=0.5)\n"
    "*@scope Scope3 out s\n"
    "*@param 19=2 25=7\n";

// Parses a netlist and builds its arrays afresh for each test. A derived fixture overrides SetUp
// to load another circuit and inherits the rest; a fatal failure during SetUp keeps the test body
// from running.
class Built : public ::testing::Test {
protected:
    void SetUp() override { Load(kCircuit, "b.cir"); }
    void Load(const char *text, const char *file) {
        std::vector<std::string> errors;
        net = ParseNetlist(text, file, errors);
        ASSERT_TRUE(errors.empty()) << errors[0];
        ASSERT_TRUE(BuildComponents(net, arrays, errors)) << errors[0];
        // This is a second pointer to the same array, kept for short access. The array is released
        // once, through arrays, in TearDown.
        a = arrays.components;
    }
    void TearDown() override { world::FreeArray(arrays.components); }

    // The index found in info is also used on the component array, so both must keep the same
    // order. A missing name gives -1, which has to be ruled out before the index is cast to size_t
    // or used.
    int Find(const std::string &name) {
        for (size_t i = 0; i < arrays.info.size(); ++i)
            if (arrays.info[i].name == name) return static_cast<int>(i);
        return -1;
    }

    Netlist net;
    CircuitArrays arrays;
    AComposant *a = nullptr;
};

TEST_F(Built, HeaderCountsEveryComponentScopeAndOneGround) {
    const KanArrayHeader h = Header(a);
    // Twelve elements, one scope and one ground make 14 here; the 2 holds for a netlist with a
    // single scope.
    EXPECT_EQ(h.count, static_cast<int64_t>(net.elements.size() + 2));
    EXPECT_EQ(h.refCount, 1);
    int grounds = 0;
    // 6680 is the size of one component in bytes, and its type number stands at offset 0.
    for (int64_t i = 0; i < h.count; ++i)
        if (ReadAt<uint32_t>(a, static_cast<size_t>(i) * 6680) == KAN_BASE_COMPO_ID) ++grounds;
    EXPECT_EQ(grounds, 1);
}

// A component takes the number in its name as its rank if that is free within its type, and
// otherwise another one: Rload gets 2, RA1 gets 3, and Vsense gets 2 after V1. Different types may
// share a rank, as R1, C1 and V1 do.
TEST_F(Built, TypesAndRanks) {
    struct Expect {
        const char *name;
        uint32_t id;
        std::u16string text;
        uint16_t rank;
    } cases[] = {
        {"V1", WORLD_ID_VSOURCE, u"V", 1},     {"R1", WORLD_ID_RESISTOR, u"R", 1},
        {"C1", WORLD_ID_CAPACITOR, u"C", 1},   {"R7", WORLD_ID_RESISTOR, u"R", 7},
        {"Rload", WORLD_ID_RESISTOR, u"R", 2}, {"RA1", WORLD_ID_RESISTOR, u"R", 3},  // 1 is taken
        {"Vsense", WORLD_ID_VSOURCE, u"V", 2}, {"H1", WORLD_ID_CCVS, u"H", 1},
        {"D3", WORLD_ID_DIODE, u"D", 3},       {"I1", WORLD_ID_ISOURCE, u"I", 1},
        {"Scope3", WORLD_ID_INSTRUMENT, u"Ins", 3}, {"Gnd", WORLD_ID_GROUND, u"Gnd", 1},
    };
    for (const auto &c : cases) {
        const int i = Find(c.name);
        ASSERT_GE(i, 0) << c.name;
        const size_t base = static_cast<size_t>(i) * 6680;
        EXPECT_EQ(ReadAt<uint32_t>(a, base + 0), c.id) << c.name;
        EXPECT_EQ(Units(a[i].RTypCompo, KAN_TYPE_TEXT_LEN), c.text) << c.name;
        // The type text starts at byte 6 with two bytes a unit, so for Ins the closing zero is
        // looked for at 6 + 2 * 3 = 12.
        EXPECT_EQ(ReadAt<char16_t>(a, base + 6 + 2 * c.text.size()), u'\0') << c.name;
        EXPECT_EQ(ReadAt<uint16_t>(a, base + 44), c.rank) << c.name;
    }
    // Ranks are unique within each type.
    std::set<std::pair<uint32_t, uint16_t>> seen;
    // insert reports false for a pair already present. A repeated pair would make pin addresses
    // ambiguous, because links name their target by type, rank and pin.
    for (int64_t i = 0; i < world::Count(a); ++i) EXPECT_TRUE(seen.insert({a[i].RComposant, a[i].RangCompo}).second);
}

TEST_F(Built, EveryNetIsOneRingOfItsPins) {
    // Pin address (type, rank, pin) -> the pin it names.
    std::map<std::tuple<uint32_t, uint16_t, uint8_t>, std::tuple<uint32_t, uint16_t, uint8_t>> link;
    std::map<std::string, std::set<std::tuple<uint32_t, uint16_t, uint8_t>>> netPins;
    for (int64_t i = 0; i < world::Count(a); ++i) {
        const size_t base = static_cast<size_t>(i) * 6680;
        const uint16_t pins = ReadAt<uint16_t>(a, base + 50);
        ASSERT_EQ(pins, arrays.info[static_cast<size_t>(i)].nodes.size());
        for (uint8_t k = 0; k < pins; ++k) {
            // The pins start at byte 52, 12 bytes each, with the linked type at +4, rank at +8 and
            // pin at +10. For pin 1 the record starts at 64 and its link fields lie at 68, 72 and
            // 74.
            const size_t b = base + 52 + 12u * k;
            const auto self = std::make_tuple(a[i].RComposant, a[i].RangCompo, k);
            const auto to = std::make_tuple(ReadAt<uint32_t>(a, b + 4), ReadAt<uint16_t>(a, b + 8), ReadAt<uint8_t>(a, b + 10));
            EXPECT_NE(std::get<0>(to), 0u) << "unwired pin";
            EXPECT_NE(self, to) << "pin wired to itself";
            link[self] = to;
            // Pins are grouped by the node names in info, independently of the links, so the walk
            // below compares two separate sources.
            netPins[arrays.info[static_cast<size_t>(i)].nodes[k]].insert(self);
        }
    }
    EXPECT_EQ(netPins.size(), 5u);  // in out s h 0
    for (const auto &[node, pins] : netPins) {
        std::set<std::tuple<uint32_t, uint16_t, uint8_t>> visited;
        auto p = *pins.begin();
        // The walk takes as many steps as the net has pins. It must end where it began and also
        // have seen every pin: a four-pin net split into two pairs would return to its start after
        // four steps, but with only two pins visited.
        for (size_t step = 0; step < pins.size(); ++step) {
            ASSERT_TRUE(pins.count(p)) << "net " << node << " links out of itself";
            visited.insert(p);
            p = link.at(p);
        }
        EXPECT_EQ(p, *pins.begin()) << "net " << node << " is not closed";
        EXPECT_EQ(visited.size(), pins.size()) << "net " << node;
    }
    const int gnd = Find("Gnd");
    EXPECT_EQ(arrays.groundIndex, gnd);
    // The ground component is of type KAN_BASE_COMPO_ID with rank 1, and its one pin, number 0,
    // belongs to net 0 like the other grounded pins.
    EXPECT_TRUE(netPins["0"].count({KAN_BASE_COMPO_ID, 1, 0}));
}

TEST_F(Built, InstrumentPinsFollowTheScopeNodes) {
    const int s = Find("Scope3");
    ASSERT_EQ(arrays.scopeIndex.size(), 1u);
    EXPECT_EQ(arrays.scopeIndex[0], s);
    EXPECT_EQ(a[s].RNbBorn, 2);
    EXPECT_EQ(a[s].RInterdit, 384);
    // The order matters as well as the names: pin 0 is the first node on the scope line and pin 1
    // the second.
    EXPECT_EQ(arrays.info[static_cast<size_t>(s)].nodes, (std::vector<std::string>{"out", "s"}));
    for (int k = 17; k <= 19; ++k) EXPECT_TRUE(Cell(a[s], k).empty());
}

// Values are stored as plain decimal text with the SPICE suffixes resolved, so 1k becomes 1000 and
// 1u becomes 1e-06. A source has its waveform's name in the value cell and its arguments from cell
// 2 on; an argument or model parameter that was not given leaves its cell empty, as V1's cell 5
// and D3's N do.
TEST_F(Built, CellsCarryTheValues) {
    struct Expect {
        const char *name;
        int cell;
        std::u16string text;
    } cases[] = {
        {"R1", WORLD_CELL_VALUE, u"1000"},     {"C1", WORLD_CELL_VALUE, u"1e-06"},
        {"C1", WORLD_CELL_ARG0, u"0.25"},      {"V1", WORLD_CELL_VALUE, u"SIN"},
        {"V1", 2, u"0"},                       {"V1", 3, u"5"},
        {"V1", 4, u"200"},                     {"V1", 5, u""},
        {"Vsense", WORLD_CELL_VALUE, u"DC"},   {"Vsense", WORLD_CELL_ARG0, u"0"},
        {"H1", WORLD_CELL_VALUE, u"20000"},    {"H1", WORLD_CELL_REF, u"V2"},
        {"D3", WORLD_CELL_ARG0, u"1e-14"},     {"D3", WORLD_CELL_DIODE_N, u""},
        {"D3", WORLD_CELL_DIODE_RS, u"0.5"},   {"I1", WORLD_CELL_VALUE, u"PULSE"},
        {"I1", 3, u"0.001"},                   {"I1", 8, u"0.002"},
    };
    for (const auto &c : cases) {
        const int i = Find(c.name);
        ASSERT_GE(i, 0);
        EXPECT_EQ(Cell(a[i], c.cell), c.text) << c.name << " cell " << c.cell;
        // Cells read through the raw layout: 5666 + 32 per cell.
        EXPECT_EQ(ReadAt<char16_t>(a, static_cast<size_t>(i) * 6680 + 5666 + 32u * static_cast<size_t>(c.cell)),
                  c.text.empty() ? u'\0' : c.text[0]);
    }
}

// A subcircuit inside a subcircuit, E, G, a PWL source and a diode with an
// AREA, as the instrument and the part modules find them in the array.
const char kHierarchy[] =
    "hierarchy\n"
    ".param g = 4\n"
    ".subckt buf in out params: k=1\n"
    "Rin in 0 1meg\n"
    "E1 out 0 in 0 {k}\n"
    ".ends\n"
    ".subckt chain a b\n"
    "X1 a m buf k={g}\n"
    "X2 m b buf\n"
    ".ends\n"
    "V1 in 0 PWL(0 0 1m 1 2m 0.5) R=1m\n"
    "Xc in out chain\n"
    "G1 0 i out 0 2m\n"
    "Ri i 0 1k\n"
    "D1 i 0 dm 4\n"
    ".model dm D(IS=2e-14 RS=8)\n"
    "*@scope S out 0\n";

// Each model leaves some parameters out and only S1 states its initial state, so the test sees
// given values and defaults side by side.
const char kSwitches[] =
    "switches\n"
    "V1 in 0 12\n"
    "V2 ctl 0 PULSE(0 5 0 1u 1u 5u 10u)\n"
    "S1 in out ctl 0 sm ON\n"
    "W1 out 0 V2 wm\n"
    "R1 out 0 3\n"
    ".model sm SW(VT=2.5 VH=0.5 RON=50m)\n"
    ".model wm CSW(IT=1m ROFF=1meg)\n"
    "*@scope S out 0\n";

class Switches : public Built {
protected:
    void SetUp() override { Load(kSwitches, "s.cir"); }
};

// The two kinds differ in how they are controlled. S1 has its control nodes as pins 2 and 3, four
// pins in all, while W1 has only its two contacts and names the controlling source in the REF
// cell.
TEST_F(Switches, CarryTheirModelStateAndControl) {
    const int s = Find("S1"), w = Find("W1");
    ASSERT_GE(s, 0);
    ASSERT_GE(w, 0);
    EXPECT_EQ(a[s].RComposant, WORLD_ID_VSWITCH);
    EXPECT_EQ(a[s].RNbBorn, 4);
    EXPECT_EQ(Cell(a[s], WORLD_CELL_VALUE), u"ON");
    EXPECT_EQ(Cell(a[s], WORLD_CELL_ARG0), u"2.5");
    EXPECT_EQ(Cell(a[s], WORLD_CELL_SWITCH_HYST), u"0.5");
    EXPECT_EQ(Cell(a[s], WORLD_CELL_SWITCH_RON), u"0.05");
    // The model sm gives no ROFF, so this is the default; wm sets its own, 1meg, checked below as
    // 1e+06.
    EXPECT_EQ(Cell(a[s], WORLD_CELL_SWITCH_ROFF), u"1e+12");
    EXPECT_EQ(a[w].RComposant, WORLD_ID_CSWITCH);
    EXPECT_EQ(a[w].RNbBorn, 2);
    // W1 has no ON or OFF on its line and is handed over as OFF.
    EXPECT_EQ(Cell(a[w], WORLD_CELL_VALUE), u"OFF");
    // The reference is built from the type text and rank of the controlling source, as H1's V2
    // stands for Vsense in the first circuit. Here the source happens to be called V2 as well.
    EXPECT_EQ(Cell(a[w], WORLD_CELL_REF), u"V2");
    EXPECT_EQ(Cell(a[w], WORLD_CELL_ARG0), u"0.001");
    EXPECT_EQ(Cell(a[w], WORLD_CELL_SWITCH_ROFF), u"1e+06");
    EXPECT_EQ(arrays.info[static_cast<size_t>(s)].typeText, u"S");
    EXPECT_EQ(arrays.info[static_cast<size_t>(w)].summary, "model wm by I(v2) OFF");
}

class Hierarchy : public Built {
protected:
    void SetUp() override { Load(kHierarchy, "h.cir"); }
};

// Ports are replaced by the caller's nodes through both levels, and the inner node m becomes xc.m.
// Node names come out in small letters while component names keep their case. X1 passes k={g},
// which is 4, and X2 falls back on the subcircuit's default of 1.
TEST_F(Hierarchy, FlattenedComponentsCarryHierarchicalNamesAndNodes) {
    struct Expect {
        const char *name;
        uint32_t id;
        std::vector<std::string> nodes;
        std::u16string gain;
    } cases[] = {
        {"Xc.X1.Rin", WORLD_ID_RESISTOR, {"in", "0"}, u"1e+06"},
        {"Xc.X1.E1", WORLD_ID_VCVS, {"xc.m", "0", "in", "0"}, u"4"},
        {"Xc.X2.Rin", WORLD_ID_RESISTOR, {"xc.m", "0"}, u"1e+06"},
        {"Xc.X2.E1", WORLD_ID_VCVS, {"out", "0", "xc.m", "0"}, u"1"},
        {"G1", WORLD_ID_VCCS, {"0", "i", "out", "0"}, u"0.002"},
    };
    for (const auto &c : cases) {
        const int i = Find(c.name);
        ASSERT_GE(i, 0) << c.name;
        EXPECT_EQ(a[i].RComposant, c.id) << c.name;
        // E and G have four pins because their controlling nodes are wired as pins too, after the
        // two output nodes.
        EXPECT_EQ(a[i].RNbBorn, c.nodes.size()) << c.name;
        EXPECT_EQ(arrays.info[static_cast<size_t>(i)].nodes, c.nodes) << c.name;
        EXPECT_EQ(Cell(a[i], WORLD_CELL_VALUE), c.gain) << c.name;
    }
    // Two components of one name's number: the second E1 takes a free rank.
    EXPECT_NE(a[Find("Xc.X1.E1")].RangCompo, a[Find("Xc.X2.E1")].RangCompo);
}

TEST_F(Hierarchy, EveryPinOfEveryNetIsLinkedIntoItsRing) {
    // Walking the links from each pin must come back to it through pins of
    // its own net only.
    std::map<std::tuple<uint32_t, uint16_t, uint8_t>, std::pair<int, uint8_t>> byAddress;
    // Turns an address of type, rank and pin back into a component index and pin, which is what
    // following a link needs. It relies on the ranks being unique within each type.
    for (int64_t i = 0; i < world::Count(a); ++i)
        for (uint8_t k = 0; k < a[i].RNbBorn; ++k) byAddress[{a[i].RComposant, a[i].RangCompo, k}] = {static_cast<int>(i), k};
    for (int64_t i = 0; i < world::Count(a); ++i)
        for (uint8_t k = 0; k < a[i].RNbBorn; ++k) {
            const std::string &net = arrays.info[static_cast<size_t>(i)].nodes[k];
            std::pair<int, uint8_t> at{static_cast<int>(i), k};
            // The limit stops the walk when a wrong link leads into a loop that misses the
            // starting pin; the check after the loop then fails. It must exceed the number of pins
            // in any net of this circuit.
            for (int step = 0; step < 64; ++step) {
                const TBorne &b = a[at.first].RBorne[at.second];
                auto next = byAddress.find({b.LienCode, b.LienRang, b.LienBorne});
                ASSERT_NE(next, byAddress.end()) << arrays.info[static_cast<size_t>(i)].name << " pin " << int(k);
                at = next->second;
                // Checked at each step, so a link that crosses into another net is caught where it
                // happens, even if the path later finds its way back.
                ASSERT_EQ(arrays.info[static_cast<size_t>(at.first)].nodes[at.second], net);
                if (at == std::pair<int, uint8_t>{static_cast<int>(i), k}) break;
            }
            EXPECT_EQ(at, (std::pair<int, uint8_t>{static_cast<int>(i), k})) << "ring of " << net;
        }
}

TEST_F(Hierarchy, PwlPointsAreHandedOverAtRPtr) {
    const int v = Find("V1");
    ASSERT_GE(v, 0);
    EXPECT_EQ(Cell(a[v], WORLD_CELL_VALUE), u"PWL");
    // TD was not given, so its cell is empty, but it still holds its place and R stays in the cell
    // after it.
    EXPECT_EQ(Cell(a[v], WORLD_CELL_ARG0), u"");       // TD
    EXPECT_EQ(Cell(a[v], WORLD_CELL_ARG0 + 1), u"0.001");  // R
    EXPECT_EQ(Cell(a[v], WORLD_CELL_ARG0 + 2), u"3");  // points
    // The address fills the last eight bytes of the component, 6672 to 6679.
    const uint64_t address = ReadAt<uint64_t>(a, static_cast<size_t>(v) * 6680 + 6672);
    ASSERT_NE(address, 0u);
    const auto *points = reinterpret_cast<const double *>(address);
    // The header counts doubles and not points: three points of a time and a value make six.
    EXPECT_EQ(Header(points).count, 6);
    const std::vector<double> got(points, points + 6);
    EXPECT_EQ(got, (std::vector<double>{0, 0, 1e-3, 1, 2e-3, 0.5}));
    ASSERT_EQ(arrays.points.size(), 1u);
    // The component carries only the address, and arrays.points holds the block it refers to, so
    // arrays must outlive any use of the component's points.
    EXPECT_EQ(arrays.points[0].get(), points);
    EXPECT_EQ(arrays.info[static_cast<size_t>(v)].summary, "PWL 3 points R=0.001");
}

// D1 has an area of 4, which multiplies the saturation current, 2e-14 to 8e-14, and divides the
// series resistance, 8 to 2. The cells hold the scaled results, so the area must not be applied to
// them again.
TEST_F(Hierarchy, DiodeAreaScalesTheCells) {
    const int d = Find("D1");
    ASSERT_GE(d, 0);
    EXPECT_EQ(Cell(a[d], WORLD_CELL_ARG0), u"8e-14");
    EXPECT_EQ(Cell(a[d], WORLD_CELL_DIODE_RS), u"2");
}

TEST(ModuleTable, LayoutAndNames) {
    // The last two names test the edge of the name field: one fills its 17 units exactly, and the
    // longer one must be cut to its first 17.
    const std::vector<ModuleEntry> m = {{u"base.dll", 11, WORLD_ID_GROUND},
                                        {u"torvanel.dll", 22, kMathsModuleId},
                                        {u"kantelor.dll", 33, WORLD_ID_INSTRUMENT},
                                        {u"a-name-of-17-unit", 44, 5},
                                        {u"a-name-longer-than-17", 55, 6}};
    TabDll t = BuildModuleTable(m);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Header(t).count, 5);
    for (size_t i = 0; i < m.size(); ++i) {
        // An entry is 64 bytes long, with the handle at byte 40 and the module's number at byte
        // 48.
        const size_t base = i * 64;
        EXPECT_EQ(ReadAt<uint64_t>(t, base + 40), m[i].handle);
        EXPECT_EQ(ReadAt<uint32_t>(t, base + 48), m[i].id);
        EXPECT_EQ(Units(t[i].Name, KAN_MODULE_NAME_LEN), m[i].name.substr(0, 17));
    }
    // torvanel.dll has 12 units, at 0 to 11, so the zero must follow at 12.
    EXPECT_EQ(t[1].Name[12], u'\0');
    // The maths module's number shares a column with component types, so it must differ from them
    // to keep an entry's number unambiguous.
    for (uint32_t id : {WORLD_ID_GROUND, WORLD_ID_RESISTOR, WORLD_ID_INSTRUMENT, WORLD_ID_CCVS}) EXPECT_NE(kMathsModuleId, id);
    world::FreeArray(t);
}

TEST(Parameters, DefaultsAndOverrides) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist("p\nR1 a 0 1\nR2 a 0 1\n*@param 19=2 3=7\n*@param 30=1.5\n", "p.cir", errors);
    ASSERT_TRUE(errors.empty());
    PTPa p = BuildParameters(n);
    // The highest entry set is 30, so the vector must have 31, counted from 0. Entry 20 is set by
    // neither line and reads 0.
    ASSERT_EQ(Header(p).count, 31);
    const std::map<int, double> expect = {{0, 0}, {1, 1e-3}, {3, 7}, {4, 256}, {5, 1e-6}, {9, 1},
                                          {10, 1}, {19, 2}, {20, 0}, {30, 1.5}};
    for (const auto &[i, v] : expect) EXPECT_EQ(p[i], v) << "entry " << i;
    world::FreeArray(p);

    const Netlist plain = ParseNetlist("p\nR1 a 0 1\nR2 a 0 1\n", "p.cir", errors);
    PTPa q = BuildParameters(plain);
    // With no parameter lines the vector has its standard length, and the tolerances must already
    // be filled in.
    EXPECT_EQ(Header(q).count, kParamCount);
    // The error control's tolerances default to SPICE's.
    const std::map<int, double> tolerances = {{WORLD_PARAM_RELTOL, 1e-3}, {WORLD_PARAM_ABSTOL, 1e-12},
                                              {WORLD_PARAM_VNTOL, 1e-6},  {WORLD_PARAM_TRTOL, 7},
                                              {WORLD_PARAM_CHGTOL, 1e-14}};
    for (const auto &[i, v] : tolerances) EXPECT_EQ(q[i], v) << "entry " << i;
    world::FreeArray(q);
}

// Covers both spellings, .options and .opt, spaces around the equals sign, and words such as
// nopage and method=gear, which must not raise an error. ABSTOL is given twice: the option says
// 1p, and the parameter line for entry 12 replaces it with 2e-12. Entry 3 is set by neither and
// keeps its default of 50.
TEST(Parameters, OptionsSetTheTolerancesAndParamLinesWin) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist(
        "p\nR1 a 0 1\nR2 a 0 1\n.options nopage RELTOL=1e-4 abstol = 1p VNTOL=2u method=gear\n"
        ".opt trtol=5 chgtol=1e-15\n*@param 12=2e-12\n",
        "p.cir", errors);
    ASSERT_TRUE(errors.empty()) << errors[0];
    PTPa p = BuildParameters(n);
    const std::map<int, double> expect = {{WORLD_PARAM_RELTOL, 1e-4}, {WORLD_PARAM_ABSTOL, 2e-12},
                                          {WORLD_PARAM_VNTOL, 2e-6},  {WORLD_PARAM_TRTOL, 5},
                                          {WORLD_PARAM_CHGTOL, 1e-15}, {3, 50}};
    // Compares within a few units in the last place, since a value with a suffix such as 2u may be
    // rounded differently from the literal 2e-6.
    for (const auto &[i, v] : expect) EXPECT_DOUBLE_EQ(p[i], v) << "entry " << i;
    world::FreeArray(p);
}

// A transient without uic starts from the operating point, as SPICE's does;
// with uic, or with no .tran at all, from zero as before.
TEST(Parameters, TranWithoutUicAsksForTheOperatingPoint) {
    // The entry is 1 when the operating point is wanted. The cases also check that uic is found in
    // either case and after the optional start and step values, and that those values alone do not
    // count as uic.
    const struct {
        const char *lines;
        double entry;
    } cases[] = {
        {"", 0},
        {".tran 1u 1m\n", 1},
        {".tran 1u 1m uic\n", 0},
        {".TRAN 1u 1m 0 1u UIC\n", 0},
        {".tran 1u 1m 0 1u\n", 1},
        // The instrument's own word wins.
        {".tran 1u 1m\n*@param 16=0\n", 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> errors;
        const Netlist n = ParseNetlist(std::string("p\nR1 a 0 1\nR2 a 0 1\n") + c.lines, "p.cir", errors);
        ASSERT_TRUE(errors.empty()) << errors[0];
        PTPa p = BuildParameters(n);
        EXPECT_EQ(p[WORLD_PARAM_OPERATING_POINT], c.entry) << c.lines;
        world::FreeArray(p);
    }
}

// A cell is 32 bytes, or 16 UTF-16 units, so a number's text may have at most 16 characters.
// Precision gives way to that limit, hence the relative tolerance.
TEST(Cells, NumbersFitAndReadBack) {
    for (double v : {0.0, 1.0, -1.0, 1000.0, 1e-6, 0.1, 1.0 / 3.0, -1.2345678901234567e-100, 6.02214076e23, 1e300}) {
        auto t = CellNumber(v);
        ASSERT_TRUE(t.has_value());
        EXPECT_LE(t->size(), 16u) << *t;
        const double back = *ParseSpiceNumber(*t);
        // The tolerance scales with the value, so for 0.0 it is zero and the text must read back
        // exactly.
        EXPECT_NEAR(back, v, std::abs(v) * 1e-9) << *t;
    }
    EXPECT_EQ(*CellNumber(0.001), "0.001");
    EXPECT_EQ(*CellNumber(20000), "20000");
    // Near the largest Double the ten-digit text would round up beyond it
    // and read back as no number; the nine-digit one reads back.
    for (double v : {1.7976931348623157e308, -1.7976931348623157e308}) {
        auto t = CellNumber(v);
        ASSERT_TRUE(t.has_value());
        // Ten digits would give 1.797693135e+308, which is above the largest double. With nine
        // digits the negative text is exactly 16 characters long.
        EXPECT_EQ(*t, v > 0 ? "1.79769313e+308" : "-1.79769313e+308");
        const auto back = world::ParseSpiceValue(std::u16string(t->begin(), t->end()));
        ASSERT_EQ(back.status, world::ValueStatus::Ok);
        // Dropping a digit costs about 2.7e-9 of the value here, so the bound is ten times wider
        // than the one above.
        EXPECT_NEAR(back.value, v, std::abs(v) * 1e-8);
    }
}

// A rank is stored in 16 bits, so 65535 is the largest accepted and 65536 gives none. Zero does
// not count as a rank, and leading zeros are dropped, so C007 gives 7.
TEST(Ranks, FromNames) {
    EXPECT_EQ(RankFromName("R12"), 12);
    EXPECT_EQ(RankFromName("C007"), 7);
    EXPECT_EQ(RankFromName("Rload"), std::nullopt);
    EXPECT_EQ(RankFromName("R0"), std::nullopt);
    EXPECT_EQ(RankFromName("R65535"), 65535);
    EXPECT_EQ(RankFromName("R65536"), std::nullopt);
    EXPECT_EQ(RankFromName("R1234567"), std::nullopt);
}

// Two resistors side by side give both nets two pins without a scope line, so the ground component
// must be added even to so small a circuit.
TEST(Build, GroundHasOnePinInTheGroundRing) {
    std::vector<std::string> errors;
    const Netlist n = ParseNetlist("g\nR1 a 0 1\nR2 a 0 1\n", "g.cir", errors);
    ASSERT_TRUE(errors.empty());
    CircuitArrays out;
    ASSERT_TRUE(BuildComponents(n, out, errors));
    const AComposant &g = out.components[out.groundIndex];
    EXPECT_EQ(g.RNbBorn, 1);
    // A link type of 0 marks an unwired pin, so any other value shows that ground was joined to
    // the resistors' pins.
    EXPECT_NE(g.RBorne[0].LienCode, 0u);
    // g refers into this array, so it must not be used after this call.
    world::FreeArray(out.components);
}

}  // namespace
}  // namespace host
