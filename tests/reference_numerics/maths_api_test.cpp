// SPDX-License-Identifier: GPL-3.0-or-later
// The mathematics module's entry points at their edges: FuncCompo's codes
// and messages, and the refusals of Newton, FuncCompo and CalCirLin.
#include "bench_circuit.hpp"
#include "dynarr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace refnum {
namespace {

// A CalCompo that answers what the test tells it to.
struct FakeAnswer {
    // Held as a bare pointer, so the string it points to must outlive the call.
    const char16_t *messages = u"";
    int16_t ok = 4;
    double iq = 0;
    // A failing call still writes its text, ok and iq before it returns 0, which lets the tests
    // see whether the module drops the text of a failed part.
    bool fail = false;
    uint16_t lastOp = 0;
    double seenCurrent = 0;
} fake;

// Has the signature of a part's CalCompo so that it can stand in the block's TAdr. A plain
// function pointer carries no state, so its answers and what it saw go through the global fake.
uint8_t FakeCalCompo(uint16_t op, PTAc *, PTRc *, uint16_t, TabDll *, int32_t, TI *Ai, TI *, double *iq, TI *,
                     int32_t i1, TI *, TI *, double, double, double, uint8_t, char16_t *ano, int32_t n, TA *,
                     int16_t *ok, PTPa *, int32_t) {
    fake.lastOp = op;
    fake.seenCurrent = (*Ai)[i1];
    const size_t len = std::char_traits<char16_t>::length(fake.messages);
    if (n > 0) {
        // Keeps n - 1 units and the terminator; units behind the terminator are left as they were.
        const size_t m = std::min(len, static_cast<size_t>(n - 1));
        std::memcpy(ano, fake.messages, m * sizeof(char16_t));
        ano[m] = 0;
    }
    *ok = fake.ok;
    *iq = fake.iq;
    return fake.fail ? 0 : 1;
}

// A 2 V source across a 1k resistor, built and stepped once, so the block's vectors already hold a
// solution, with 2 mA through the resistor, when a test begins.
class MathsApi : public ::testing::Test {
protected:
    void SetUp() override {
        // fake is global, so without this a failure or message set by one test would reach the
        // next.
        fake = FakeAnswer{};
        v = c.Add(WORLD_ID_VSOURCE, {{2, u"2"}}, 1, 0);
        r = c.Add(WORLD_ID_RESISTOR, {{0, u"1k"}}, 1, 0);
        c.Probe(1, 0);
        ASSERT_TRUE(c.Build()) << c.why;
        ASSERT_TRUE(c.Step()) << c.why;
        // j + 1 entries make every index from 0 to j valid.
        engineAi = world::NewArray<double>(c.Block().j + 1);
    }
    void TearDown() override { world::FreeArray(engineAi); }
    uint8_t Call(uint16_t op, int32_t branch, int32_t index, char16_t *text, int32_t capacity) {
        // The copy is shallow: scalar fields changed in it stay there, but its arrays are the
        // circuit's own. That is why a test can replace an entry of TAdr through c.Block() and
        // have this call use it.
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
    // TAdr goes by solver index, not by the branch number that Add returns, and only the
    // resistor's function is replaced here.
    c.Block().TAdr[k] = FakeCalCompo;
    fake.messages = u"first;;second;tail";
    fake.ok = 1;
    fake.iq = 4.5;
    std::u16string text(100, u'#');
    // funcCompo appends to the text already present, so the buffer must start as a terminated,
    // empty string.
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
        // "first;" needs 6 units and the terminator, hence 7; both messages need 13 and the
        // terminator, hence 14. From 7 to 13 the second is left out whole, not cut.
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

// The part's text where the caller's buffer has room for all a part may
// write (1024 units) and where it has not: the same whole parts either way.
struct MessageCase {
    const char *name;
    size_t before;             // units of text already in the buffer
    std::u16string said;       // what the part writes
    // Counts the whole buffer, including the text already there and the terminator.
    int32_t capacity;
    std::u16string expected;   // what is appended
    bool fail = false;
};

class FuncCompoMessages : public MathsApi, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(FuncCompoMessages, AppendsWholePartsOnly) {
    const MessageCase &m = GetParam();
    const int k = c.SolverIndex(r);
    c.Block().TAdr[k] = FakeCalCompo;
    fake.messages = m.said.c_str();
    fake.fail = m.fail;
    // Behind the text the caller's buffer holds leftovers of its own.
    std::u16string text(static_cast<size_t>(m.capacity) + 8, u'#');
    std::fill_n(text.begin(), m.before, u'a');
    text[m.before] = 0;
    ASSERT_EQ(Call(6, r, k, text.data(), m.capacity), m.fail ? 1 : 0);
    const std::u16string old(m.before, u'a');
    EXPECT_EQ(std::u16string(text.c_str()), old + m.expected);
    EXPECT_EQ(text.substr(static_cast<size_t>(m.capacity)), std::u16string(8, u'#')) << "beyond capacity";
}

// With the ";" and the terminator this comes to exactly 1024 units.
const std::u16string kLong(1022, u'b');

INSTANTIATE_TEST_SUITE_P(
    Cases, FuncCompoMessages,
    ::testing::Values(MessageCase{"InPlaceSplit", 0, u"first;;second;tail", 5000, u"first;second;tail;"},
                      MessageCase{"InPlaceAfterText", 4, u";new;;", 5000, u"new;"},
                      MessageCase{"InPlaceNothingSaid", 4, u"", 5000, u""},
                      MessageCase{"InPlaceFailedPartSaysNothing", 4, u"lost;", 5000, u"", true},
                      MessageCase{"AsideFailedPartSaysNothing", 4, u"lost;", 100, u"", true},
                      // 1024 units left: room for 1022 and the ";", not for 1023.
                      MessageCase{"InPlaceFillsTheRoom", 3976, kLong, 5000, kLong + u";"},
                      MessageCase{"InPlacePartTooLong", 3976, kLong + u"b", 5000, u""},
                      // 1023 units left: the part still has 1024, the text room for 1021 and the ";".
                      MessageCase{"AsidePartTooLong", 3977, kLong, 5000, u""},
                      MessageCase{"AsideFillsTheRoom", 3977, kLong.substr(1), 5000, kLong.substr(1) + u";"}),
    [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

TEST_F(MathsApi, FuncCompoLeavesNothingOfThePartBehindItsText) {
    // The engine clears only the units its last text used, so what a part
    // wrote beyond its messages must not stay in the caller's buffer.
    const int k = c.SolverIndex(r);
    c.Block().TAdr[k] = FakeCalCompo;
    // All zeros, unlike the '#' elsewhere, so that any unit the part leaves behind the kept text
    // shows up.
    std::u16string text(5000, u'\0');
    for (bool fail : {false, true}) {
        // The empty messages make the part write far more than the 13 units that are kept, so the
        // surplus must be cleared; when the part fails, all of it must be.
        fake.messages = u";;;;;;;;first;;;;;;;;;;;;;;;;;;;;;;;;second";
        fake.fail = fail;
        std::fill(text.begin(), text.end(), u'\0');
        ASSERT_EQ(Call(6, r, k, text.data(), 5000), fail ? 1 : 0);
        const std::u16string said = fail ? u"" : u"first;second;";
        EXPECT_EQ(std::u16string(text.c_str()), said);
        EXPECT_EQ(text.substr(said.size()), std::u16string(5000 - said.size(), u'\0')) << "failed " << fail;
    }
}

TEST_F(MathsApi, FuncCompoRefuses) {
    const int k = c.SolverIndex(r);
    char16_t text[8] = {};
    EXPECT_EQ(Call(1, r, k, text, 8), 1) << "operation 1 is not the engine's";
    EXPECT_EQ(Call(5, r, k + 1, text, 8), 1) << "solver index of another branch";
    EXPECT_EQ(Call(5, 99, k, text, 8), 1) << "branch beyond the array";
    EXPECT_EQ(Call(5, r, -1, text, 8), 1);
    const int32_t last = c.Block().j;
    c.Block().j = -3;
    EXPECT_EQ(Call(5, r, k, text, 8), 1) << "a block of no active branch";
    c.Block().j = last;
    // A corrupt (negative) count in an array's header holds no element.
    auto header = [](void *first) {
        // The header lies directly in front of the array's first element, which is what the
        // block's pointers address.
        return reinterpret_cast<KanArrayHeader *>(static_cast<unsigned char *>(first) - sizeof(KanArrayHeader));
    };
    for (void *array : {static_cast<void *>(c.Block().Gest), static_cast<void *>(c.Block().TAdr),
                        static_cast<void *>(c.Block().Am), static_cast<void *>(*c.Block().PR)}) {
        KanArrayHeader *h = header(array);
        const int64_t count = h->count;
        h->count = -1;
        EXPECT_EQ(Call(5, r, k, text, 8), 1) << "negative count";
        // Restored at once, so that each refusal comes from one damaged array alone.
        h->count = count;
    }
    // The same call succeeds once everything is put back, which shows that the refusals above came
    // from the faults set and not from the call itself.
    EXPECT_EQ(Call(5, r, k, text, 8), 0);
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
    // calCirLin has its own codes: 3 for a block it refuses, 4 for a part that fails, where newton
    // returns 1.
    EXPECT_EQ(m.calCirLin(&bad, -1, 0), 3);
    bad = c.Block();
    bad.l = 0;  // nodes beyond l
    EXPECT_EQ(m.newton(&bad), 1);
    // Indice lies in an array the copy shares with the circuit, so it has to be set back to 1
    // afterwards; j and l changed only in the copy.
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
    // Moving the voltage off the solved value makes it visible if newton writes its solution back
    // despite the stop. The vector is the circuit's own, so the old value is restored at the end.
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

// Callers exclude one another only if they lock the same object, so repeated calls must give one
// non-null pointer.
TEST(MathLock, SameMutexEveryTime) {
    void *a = SharedMaths().mathLock();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, SharedMaths().mathLock());
}

}  // namespace
}  // namespace refnum
