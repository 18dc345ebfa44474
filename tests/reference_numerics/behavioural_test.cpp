// SPDX-License-Identifier: GPL-3.0-or-later
// The behavioural part through its entry points: the branches it stamps for
// its controlling voltages, the row it gives with a derivative by each of
// them (row 0 and a term row that names a voltage), and its refusals: term
// rows too narrow for a voltage, a program changed since it was stamped.
#include "bench_circuit.hpp"
#include "dynarr.hpp"

#include <behave.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace refnum {
namespace {

namespace bh = world::behave;

// I = V(a) * V(b): one output and two sense branches.
struct Stage {
    PTAc comps = world::NewArray<AComposant>(1);
    PTRc pr = world::NewArray<RComposant>(3);
    TI program;
    uint16_t serial = 10, branch = 0;
    Part &part = SharedPart(WORLD_ID_BEHAVIOURAL);

    explicit Stage(std::vector<double> cells) {
        program = world::NewArray<double>(static_cast<int64_t>(cells.size()));
        for (size_t k = 0; k < cells.size(); ++k) program[k] = cells[k];
        comps[0].RPtr = reinterpret_cast<uint64_t>(program);
        comps[0].RNbBorn = 6;
        const std::string count = std::to_string(cells.size());
        for (size_t u = 0; u < count.size(); ++u) comps[0].ADonne[WORLD_CELL_BEHAVE_COUNT][u] = count[u];
    }
    ~Stage() {
        world::FreeArray(comps);
        world::FreeArray(pr);
        world::FreeArray(program);
    }
    uint8_t Init() {
        TabDll modules = nullptr;
        PTPa parms = nullptr;
        return part.initParCompo(0, 0, &branch, &comps, &pr, &modules, &serial, &parms, 9, nullptr, 0);
    }
};

const std::vector<double> kProduct = {bh::kBehaveVersion, bh::kOutputCurrent, 2, 0, 2,
                                      bh::kVolt, 0, bh::kVolt, 1, bh::kMul};

struct Row {
    bool ok;
    std::vector<double> row0, term1;
};

// Operation 1 on the output at V(a) = 2, V(b) = 3, with term rows of `width`.
Row Linearise(Stage &s, int width) {
    for (int k = 0; k < 3; ++k) s.pr[k].Indice = k;
    TI vm = world::NewArray<double>(3), am = world::NewArray<double>(3), vj = world::NewArray<double>(3),
       par = world::NewArray<double>(3), par2 = world::NewArray<double>(1);
    vm[1] = 2;
    vm[2] = 3;
    std::vector<TI> rows;
    rows.push_back(world::NewArray<double>(WORLD_TY_CHARGE_WIDTH));
    for (int m = 0; m < WORLD_TY_TERM_ROWS; ++m) rows.push_back(world::NewArray<double>(width));
    TA ty = world::NewArray<TI>(static_cast<int64_t>(rows.size()));
    for (size_t m = 0; m < rows.size(); ++m) ty[m] = rows[m];
    rows[0][WORLD_TY_CTRL] = rows[0][WORLD_TY_VCTRL] = -1;
    double iq = 0;
    int16_t ok = 0;
    char16_t ano[16] = {};
    Row out;
    out.ok = s.part.calCompo(WORLD_OP_LINEARISE, &s.comps, &s.pr, 9, nullptr, 0, &am, &vj, &iq, &vm, 0, &par, &par2,
                             1e-3, 27, 1e-6, 0, ano, 16, &ty, &ok, nullptr, 1) != 0;
    out.row0.assign(rows[0], rows[0] + WORLD_TY_CHARGE_WIDTH);
    out.term1.assign(rows[1], rows[1] + width);
    for (TI r : rows) world::FreeArray(r);
    world::FreeArray(ty);
    for (TI v : {vm, am, vj, par, par2}) world::FreeArray(v);
    return out;
}

TEST(BehaviouralPart, StampsASenseBranchForEachControllingVoltage) {
    Stage s(kProduct);
    EXPECT_EQ(s.part.rInCompo(0, &s.comps[0], nullptr, nullptr), 3);
    ASSERT_EQ(s.Init(), 1);
    EXPECT_EQ(s.branch, 2);
    EXPECT_EQ(s.serial, 13);
    for (uint16_t k = 0; k < 3; ++k) {
        EXPECT_EQ(s.pr[k].RComposant, WORLD_ID_BEHAVIOURAL);
        EXPECT_EQ(s.pr[k].RNumCompo, k);
        EXPECT_EQ(s.pr[k].RABorn[0], 2 * k);
        EXPECT_EQ(s.pr[k].RABorn[1], 2 * k + 1);
        EXPECT_EQ(s.pr[k].LienCompo, 0);  // no controlling current
    }
}

TEST(BehaviouralPart, RowNamesEveryControlWithItsDerivative) {
    Stage s(kProduct);
    ASSERT_EQ(s.Init(), 1);
    const Row r = Linearise(s, WORLD_TY_TERM_VWIDTH);
    ASSERT_TRUE(r.ok);
    // i - 3 V(a) - 2 V(b) = 6 - 3*2 - 2*3.
    EXPECT_EQ(r.row0[WORLD_TY_A], 0);
    EXPECT_EQ(r.row0[WORLD_TY_R], 1);
    EXPECT_EQ(r.row0[WORLD_TY_D], -6);
    EXPECT_EQ(r.row0[WORLD_TY_G], -3);
    EXPECT_EQ(r.row0[WORLD_TY_VCTRL], 1);
    EXPECT_EQ(r.term1[WORLD_TY_C], 0);
    EXPECT_EQ(r.term1[WORLD_TY_TERM_G], -2);
    EXPECT_EQ(r.term1[WORLD_TY_TERM_VCTRL], 2);
}

TEST(BehaviouralPart, RefusesWhatItCannotTellOrRead) {
    {
        // A mathematics module of the older term rows cannot take the second voltage.
        Stage s(kProduct);
        ASSERT_EQ(s.Init(), 1);
        EXPECT_FALSE(Linearise(s, WORLD_TY_TERM_WIDTH).ok);
    }
    {
        // Changed after it was stamped: an operation no program has.
        Stage s(kProduct);
        ASSERT_EQ(s.Init(), 1);
        s.program[9] = 99;
        EXPECT_FALSE(Linearise(s, WORLD_TY_TERM_VWIDTH).ok);
        s.program[9] = bh::kMul;
        s.program[6] = 7;  // a control it does not have
        EXPECT_FALSE(Linearise(s, WORLD_TY_TERM_VWIDTH).ok);
    }
    {
        // Stamped only whole: a count in cell 2 that is not the array's, pins that do not fit.
        Stage s(kProduct);
        s.comps[0].ADonne[WORLD_CELL_BEHAVE_COUNT][0] = u'9';
        s.comps[0].ADonne[WORLD_CELL_BEHAVE_COUNT][1] = 0;
        EXPECT_EQ(s.Init(), 0);
        Stage t(kProduct);
        t.comps[0].RNbBorn = 4;
        EXPECT_EQ(t.Init(), 0);
    }
}

}  // namespace
}  // namespace refnum
