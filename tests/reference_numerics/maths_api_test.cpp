// The mathematics module's entry points at their edges: FuncCompo's codes
// and messages, and the refusals of Newton, FuncCompo and CalCirLin.
#include "bench_circuit.hpp"
#include "dynarr.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace refnum {
namespace {

// A CalCompo that answers what the test tells it to.
struct FakeAnswer {
    const char16_t *messages = u"";
    int16_t ok = 4;
    double iq = 0;
    bool fail = false;
    uint16_t lastOp = 0;
    double seenCurrent = 0;
} fake;

uint8_t FakeCalCompo(uint16_t op, PTAc *, PTRc *, uint16_t, TabDll *, int32_t, TI *Ai, TI *, double *iq, TI *,
                     int32_t i1, TI *, TI *, double, double, double, uint8_t, char16_t *ano, int32_t n, TA *,
                     int16_t *ok, PTPa *, int32_t) {
    fake.lastOp = op;
    fake.seenCurrent = (*Ai)[i1];
    const size_t len = std::char_traits<char16_t>::length(fake.messages);
    if (n > 0) {
        const size_t m = std::min(len, static_cast<size_t>(n - 1));
        std::memcpy(ano, fake.messages, m * sizeof(char16_t));
        ano[m] = 0;
    }
    *ok = fake.ok;
    *iq = fake.iq;
    return fake.fail ? 0 : 1;
}

class MathsApi : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeAnswer{};
        v = c.Add(WORLD_ID_VSOURCE, {{2, u"2"}}, 1, 0);
        r = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
        c.Probe(1, 0);
        ASSERT_TRUE(c.Build()) << c.why;
        ASSERT_TRUE(c.Step()) << c.why;
        engineAi = world::NewArray<double>(c.Block().j + 1);
    }
    void TearDown() override { world::FreeArray(engineAi); }
    uint8_t Call(uint16_t op, int32_t branch, int32_t index, char16_t *text, int32_t capacity) {
        TBlockPar copy = c.Block();
        return SharedMaths().funcCompo(&copy, op, branch, &engineAi, &iq, index, 1, text, capacity, &ok);
    }
    BenchCircuit c;
    int v = 0, r = 0;
    TI engineAi = nullptr;
    double iq = 0;
    int16_t ok = 0;
};

TEST_F(MathsApi, FuncCompoPassesTheCodeValueAndMessages) {
    const int k = c.SolverIndex(r);
    c.Block().TAdr[k] = FakeCalCompo;
    fake.messages = u"first;;second;tail";
    fake.ok = 1;
    fake.iq = 4.5;
    std::u16string text(100, u'#');
    text[0] = 0;
    ASSERT_EQ(Call(6, r, k, text.data(), 100), 0);
    EXPECT_EQ(std::u16string(text.c_str()), u"first;second;tail;");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(iq, 4.5);
    EXPECT_EQ(fake.lastOp, 6);
    // The engine's current vector follows the solution before the part is asked.
    EXPECT_NEAR(engineAi[k], 2e-3, 1e-12);
    EXPECT_EQ(fake.seenCurrent, c.Block().Am[k]);
}

TEST_F(MathsApi, FuncCompoKeepsOnlyWholeMessagesThatFit) {
    const int k = c.SolverIndex(r);
    c.Block().TAdr[k] = FakeCalCompo;
    fake.messages = u"first;second;";
    for (int32_t cap = 0; cap <= 16; ++cap) {
        std::u16string text(20, u'#');
        if (cap > 0) text[0] = 0;
        ASSERT_EQ(Call(5, r, k, text.data(), cap), 0);
        const std::u16string expected = cap >= 14 ? u"first;second;" : cap >= 7 ? u"first;" : u"";
        if (cap == 0) {
            EXPECT_EQ(text, std::u16string(20, u'#'));
            continue;
        }
        EXPECT_EQ(std::u16string(text.c_str()), expected) << "capacity " << cap;
        EXPECT_EQ(text.substr(static_cast<size_t>(cap)), std::u16string(20 - static_cast<size_t>(cap), u'#'))
            << "capacity " << cap;
    }
}

TEST_F(MathsApi, FuncCompoRefuses) {
    const int k = c.SolverIndex(r);
    char16_t text[8] = {};
    EXPECT_EQ(Call(1, r, k, text, 8), 1) << "operation 1 is not the engine's";
    EXPECT_EQ(Call(5, r, k + 1, text, 8), 1) << "solver index of another branch";
    EXPECT_EQ(Call(5, 99, k, text, 8), 1) << "branch beyond the array";
    EXPECT_EQ(Call(5, r, -1, text, 8), 1);
    c.Block().TAdr[k] = FakeCalCompo;
    fake.fail = true;
    EXPECT_EQ(Call(6, r, k, text, 8), 1) << "the part failed";
    c.Block().TAdr[k] = nullptr;
    EXPECT_EQ(Call(6, r, k, text, 8), 1) << "no CalCompo for the branch";
    EXPECT_EQ(SharedMaths().funcCompo(nullptr, 5, r, &engineAi, &iq, k, 1, text, 8, &ok), 1);
}

TEST_F(MathsApi, NewtonAndCalCirLinRefuseAnInconsistentBlock) {
    Maths &m = SharedMaths();
    EXPECT_EQ(m.newton(nullptr), 1);
    EXPECT_EQ(m.calCirLin(nullptr, -1, 0), 3);
    TBlockPar bad = c.Block();
    bad.j += 1;  // more active branches than the vectors hold
    EXPECT_EQ(m.newton(&bad), 1);
    EXPECT_EQ(m.calCirLin(&bad, -1, 0), 3);
    bad = c.Block();
    bad.l = 0;  // nodes beyond l
    EXPECT_EQ(m.newton(&bad), 1);
    bad = c.Block();
    (*bad.PR)[r].Indice = 5;
    EXPECT_EQ(m.newton(&bad), 1);
    (*bad.PR)[r].Indice = static_cast<int16_t>(1);
}

TEST_F(MathsApi, StopRequestEndsNewtonWithoutTouchingTheVectors) {
    TBlockPar blk = c.Block();
    const double before = blk.Vm[0];
    uint8_t stop = 1;
    blk.Termine = &stop;
    blk.Vm[0] = before + 1;
    EXPECT_EQ(SharedMaths().newton(&blk), 1);
    EXPECT_EQ(blk.Vm[0], before + 1);
    blk.Vm[0] = before;
}

TEST_F(MathsApi, CalCirLinReportsAFailingPart) {
    c.Block().TAdr[c.SolverIndex(v)] = FakeCalCompo;
    fake.fail = true;
    EXPECT_EQ(SharedMaths().calCirLin(&c.Block(), -1, 0), 4);
}

TEST(MathLock, SameMutexEveryTime) {
    void *a = SharedMaths().mathLock();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, SharedMaths().mathLock());
}

}  // namespace
}  // namespace refnum
