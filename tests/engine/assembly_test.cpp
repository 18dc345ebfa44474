// SPDX-License-Identifier: GPL-3.0-or-later
// Circuit assembly: every reason of its failure table, with and without the
// journal, the branch-array growth, references and links.
#include "fixture.hpp"

#include <dlfcn.h>

namespace kantelor::test {
namespace {

// Checks how a drawing is turned into the engine's branch table. The table-driven part starts from
// a working circuit, adds one defect per case, runs the whole engine and compares the end message
// and the journal with the expected reason. The remaining tests call Assemble directly on the test
// thread and inspect the branch array, the component-to-branch index and the record it leaves
// behind.
struct AssemblyCase {
    const char* name;
    std::function<void(Drawing&, uint64_t parts)> build;
    std::u16string reason;
};

// A complete circuit of instrument (component 0), resistor (1) and ground (2), so that a case
// fails only through what it adds.
void Base(Drawing& d, uint64_t parts) {
    d.StandardModules(parts);
    ThreeBranch(d);
}

std::vector<AssemblyCase> AssemblyCases() {
    return {
        {"EmptyTable", [](Drawing& d, uint64_t) { ThreeBranch(d); }, u"TabDll error"},
        {"UnknownType",
         [](Drawing& d, uint64_t p) {
             // The base circuit is fully served, so only the added type has no module.
             Base(d, p);
             d.Add(0x7777, 1, u"R");
         },
         u"TabDll error"},
        {"NoRInCompo",
         [](Drawing& d, uint64_t p) {
             // Registered ahead of the standard modules, which also serve kRType. The case relies
             // on the first match being used; in the other order the complete module would answer.
             d.Module(LoadDouble("libparts_no_RInCompo.so"), kRType);
             Base(d, p);
         },
         u"RInCompo pointer error"},
        {"RInCompoZero",
         [](Drawing& d, uint64_t p) {
             Base(d, p);
             d.Add(kRType, 2, u"RIN0");
         },
         u"RInCompo error"},
        {"NoInitParCompo",
         [](Drawing& d, uint64_t p) {
             d.Module(LoadDouble("libparts_no_InitParCompo.so"), kRType);
             Base(d, p);
         },
         u"InitParCompo pointer error"},
        {"InitParCompoFails",
         [](Drawing& d, uint64_t p) {
             Base(d, p);
             d.Add(kRType, 2, u"INITF");
         },
         u"InitParCompo error"},
        {"TwoBranches",
         [](Drawing& d, uint64_t p) {
             d.StandardModules(p);
             // One branch each makes 2, one short of the minimum.
             d.Add(kInsType, 1, u"I");
             d.Add(kRType, 1, u"R");
         },
         u"Less than 3 components"},
        {"PinToItself",
         [](Drawing& d, uint64_t p) {
             Base(d, p);
             d.Wire(1, 0, 1, 0, false);
         },
         u"Same link error"},
        {"OwnPinWithoutBranch",
         [](Drawing& d, uint64_t p) {
             // The component has three pins, but kind "R" puts its branch on pins 0 and 1, so pin
             // 2 belongs to no branch.
             Base(d, p);
             const int r = d.Add(kRType, 2, u"R", 3);
             d.Wire(r, 2, 1, 0, false);
         },
         u"Link error"},
        {"PartnerPinWithoutBranch",
         [](Drawing& d, uint64_t p) {
             Base(d, p);
             const int r = d.Add(kRType, 2, u"R", 3);
             // The same bare pin, now at the far end of the wire. The expected reason differs from
             // the previous one only in its lower-case first letter.
             d.Wire(1, 0, r, 2, false);
         },
         u"link error"},
    };
}

// Each case is combined with a flag that turns the journal on or off.
class AssemblyFailure : public EngineTest, public ::testing::WithParamInterface<std::tuple<AssemblyCase, bool>> {};

TEST_P(AssemblyFailure, EndsWithItsReason) {
    const auto& [c, journal] = GetParam();
    Drawing d;
    c.build(d, parts);
    d.parms[KAN_PARAM_JOURNAL] = journal ? 1.0 : 0.0;
    auto link = Run(d);
    ASSERT_EQ(link->Ended().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(link->Ended()[0].rfind(plugin::Msg(KAN_MSG_END), 0), 0u);
    EXPECT_EQ(link->Points(), 0);
    EXPECT_TRUE(Calls(maths).empty()) << "no maths call before the solver set-up";
    if (journal) {
        ASSERT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:" + c.reason});
        // The first 35 characters end with the "I" of the instrument name, leaving the reason to
        // the check above.
        const auto head = LinesOf(u"" KAN_LOG_CODE_JOURNAL)[0].text.substr(0, 35);
        EXPECT_EQ(Utf8(head), "0132;Kantelor.dll;00:00:00:000000*I");
        const auto end = LinesOf(u"" KAN_LOG_CODE_MODULE);
        ASSERT_EQ(end.size(), 1u);
        EXPECT_EQ(end[0].text, u"0101;Kantelor.dll;" + link->Ended()[0]);
        EXPECT_EQ(end[0].kind, 3);
    } else {
        // With the journal off, the end message is the only report and the host gets no line.
        EXPECT_TRUE(host.Lines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AssemblyFailure, ::testing::Combine(::testing::ValuesIn(AssemblyCases()), ::testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as EmptyTableQuiet; they must stay unique and use
                             // only characters that GoogleTest accepts.
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Journal" : "Quiet");
                         });

class Assembly : public EngineTest {
protected:
    // Runs assembly alone on this thread.
    std::unique_ptr<engine::CalMesure> Assemble(Drawing& d, bool expectOk = true) {
        link = std::make_shared<FakeLink>(d.Record());
        auto run = std::make_unique<engine::CalMesure>(d.record, link, d.record->Dft, nullptr);
        // The run is returned after a failure as well, so a test can still examine it.
        EXPECT_EQ(run->Assemble(), expectOk);
        return run;
    }
    // Held by the fixture so that it outlives the Assemble call and stays available to the test.
    std::shared_ptr<FakeLink> link;
};

// Each call should see room for the branches so far, its own, and one spare: 0+1+1 = 2, 1+1+1 = 3,
// 2+3+1 = 6. Afterwards the array is cut to the 5 branches in use.
TEST_F(Assembly, GrowsBranchArrayByWholeComponents) {
    Drawing d;
    d.StandardModules(parts);
    d.Add(kInsType, 1, u"I");
    d.Add(kRType, 1, u"R");
    d.Add(kRType, 2, u"M", 2, u"", u"3");
    auto reset = reinterpret_cast<TPartsReset>(DoubleSymbol(parts, "parts_double_reset"));
    auto lengths = reinterpret_cast<TPartsArrayLengths>(DoubleSymbol(parts, "parts_double_lengths"));
    // Drops lengths recorded by earlier runs in this process, which would upset the count of 3.
    reset();
    auto run = Assemble(d);
    int64_t seen[8];
    ASSERT_EQ(lengths(seen, 8), 3);
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[1], 3);
    EXPECT_EQ(seen[2], 6);
    EXPECT_EQ(run->PR.size(), 5);
    // Holds the last branch index, not the number of branches.
    EXPECT_EQ(d.record->JNbrComposant, 4);
    ASSERT_EQ(run->AiRi.size(), 3);
    EXPECT_EQ(run->AiRi[0], 0);
    EXPECT_EQ(run->AiRi[1], 1);
    // AiRi gives a component's first branch; the three branches of component 2 occupy 2 to 4.
    EXPECT_EQ(run->AiRi[2], 2);
    for (int64_t i = 0; i < 5; ++i) { EXPECT_EQ(run->PR[i].RangCompo, i + 1) << "serials count from 1"; }
}

TEST_F(Assembly, RunParameters) {
    struct Row {
        bool boolT;
        double xdt, parm1, parm9;
        double dt;
        bool journal;
    };
    // BoolT selects the step: true takes the parameter (1.6), false takes XDt (5.0 or 0.2). Of the
    // journal values 1.0, 2.0 and 0.999, only 1.0 turns it on.
    for (const Row& r : {Row{true, 5.0, 1.6, 1.0, 1.6, true}, Row{false, 5.0, 1.6, 2.0, 5.0, false},
                         Row{false, 0.2, 1.6, 0.999, 0.2, false}}) {
        Drawing d;
        Base(d, parts);
        // Called first because the lines below write into d.record.
        d.Record();
        d.record->BoolT = r.boolT;
        d.record->XDt = r.xdt;
        d.parms[KAN_PARAM_DIV_SECONDS] = r.parm1;
        d.parms[KAN_PARAM_JOURNAL] = r.parm9;
        d.parms[KAN_PARAM_VTA] = 3.25;
        auto run = Assemble(d);
        EXPECT_EQ(d.record->Dt, r.dt);
        EXPECT_EQ(d.record->ActivJournal, r.journal);
        EXPECT_EQ(run->PtInter, r.journal);
        EXPECT_EQ(d.record->VTa, 3.25);
        EXPECT_EQ(d.record->Dxt, 0.0);
    }
}

TEST_F(Assembly, DependentReferences) {
    struct Row {
        const char16_t* name;
        int target;  // component index expected, -1 = unresolved
    };
    // Components: 0 I, 1 R rank 12 (two pins), 2 R rank 7, 3 R rank 5 with three pins, 4 G, 5 the dependent.
    for (const Row& r : {Row{u"R12", 1}, Row{u"R007", 2}, Row{u"R5", -1}, Row{u"D1", -1}, Row{u"r12", -1},
                         Row{u"R", -1}, Row{u"12", -1}, Row{u"R70000", -1}, Row{u"", -1}}) {
        Drawing d;
        d.StandardModules(parts);
        d.Add(kInsType, 1, u"I");
        d.Add(kRType, 12, u"R");
        d.Add(kRType, 7, u"R");
        d.Add(kRType, 5, u"R", 3);
        d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
        const int dep = d.Add(kRType, 1, u"D", 2, r.name);
        // Gives the dependent the type letter D, so that "D1" names the component itself.
        records::WriteChars(d.comps[dep].RTypCompo, u"D");
        auto run = Assemble(d);
        const int32_t lien = run->PR[run->AiRi[dep]].LienCompo;
        if (r.target < 0) {
            EXPECT_EQ(lien, KAN_LIEN_BY_NAME) << Utf8(r.name);
        } else {
            // A resolved reference is an offset between branch indices. Each component here has
            // one branch, so R12 gives 1 - 5 = -4.
            EXPECT_EQ(lien, run->AiRi[r.target] - run->AiRi[dep]) << Utf8(r.name);
        }
    }
}

TEST_F(Assembly, ReferenceToItselfStaysUnresolvedAndLastMatchStands) {
    Drawing d;
    d.StandardModules(parts);
    d.Add(kInsType, 1, u"I");
    d.Add(kRType, 3, u"R");
    d.Add(KAN_BASE_COMPO_ID, 1, u"G", 1);
    const int self = d.Add(kRType, 4, u"D", 2, u"R4");
    const int other = d.Add(kRType, 3, u"R");  // same name as component 1: the last one stands
    // Components 1 and 4 are both named R3. Taking the last gives 4 - 5 = -1; taking the first
    // would give -4.
    const int dep = d.Add(kRType, 5, u"D", 2, u"R3");
    auto run = Assemble(d);
    EXPECT_EQ(run->PR[run->AiRi[self]].LienCompo, KAN_LIEN_BY_NAME);
    EXPECT_EQ(run->PR[run->AiRi[dep]].LienCompo, run->AiRi[other] - run->AiRi[dep]);
}

TEST_F(Assembly, TerminalLinks) {
    Drawing d;
    d.StandardModules(parts);
    ThreeBranch(d);
    const int lost = d.Add(kRType, 9, u"R");
    d.comps[lost].RBorne[0].LienCode = 0x5555;  // partner not in the drawing: no link, no message
    d.comps[lost].RBorne[0].LienRang = 1;
    auto run = Assemble(d);
    // Instrument 0/0 -> R 0, instrument 0/1 -> ground, R 1/0 -> I 0, R 1/1 -> ground, ground -> R 1.
    const auto& pr = run->PR;
    // LienRang is compared with the partner's branch serial, not its rank in the drawing: the
    // resistor is the second branch, so links to it carry 2.
    auto linkOf = [&](int b, int t) { return std::make_tuple(pr[b].RBorne[t].LienCode, pr[b].RBorne[t].LienRang, pr[b].RBorne[t].LienBorne); };
    EXPECT_EQ(linkOf(0, 0), std::make_tuple(uint32_t{kRType}, uint16_t{2}, uint8_t{0}));
    EXPECT_EQ(linkOf(0, 1), std::make_tuple(uint32_t{KAN_BASE_COMPO_ID}, uint16_t{3}, uint8_t{0}));
    // The code is the partner branch's type. Kind "I" sets that to KAN_BASE_COMPO_ID, although the
    // component itself is of kInsType.
    EXPECT_EQ(linkOf(1, 0), std::make_tuple(uint32_t{KAN_BASE_COMPO_ID}, uint16_t{1}, uint8_t{0}));
    EXPECT_EQ(linkOf(1, 1), std::make_tuple(uint32_t{KAN_BASE_COMPO_ID}, uint16_t{3}, uint8_t{0}));
    // The ground's single terminal can hold one link, here to the resistor's terminal 1, although
    // the instrument points to the ground as well.
    EXPECT_EQ(linkOf(2, 0), std::make_tuple(uint32_t{kRType}, uint16_t{2}, uint8_t{1}));
    EXPECT_EQ(std::get<0>(linkOf(3, 0)), 0u);
}

// Loads the real module for the instrument in place of the double. The expected values are those
// the double writes for kind "I", so the two are held to the same probe branch.
TEST_F(Assembly, InstrumentBranchFromTheModulesOwnEntryPoints) {
    void* module = dlopen(KANTELOR_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    Drawing d;
    d.Module(reinterpret_cast<uintptr_t>(module), kInsType, u"kantelor.dll");
    d.Module(parts, kRType);
    d.Module(parts, KAN_BASE_COMPO_ID, u"base.dll");
    ThreeBranch(d);
    auto run = Assemble(d);
    const RComposant& probe = run->PR[0];
    EXPECT_EQ(probe.RComposant, KAN_BASE_COMPO_ID);
    EXPECT_EQ(probe.RNumCompo, 2);
    EXPECT_EQ(probe.RNbBorn, 2);
    EXPECT_EQ(probe.RangCompo, 1);
    EXPECT_EQ(probe.RDonne[0], 1.0e15);
    EXPECT_EQ(run->PR[0].RBorne[0].LienCode, kRType) << "linked like any other branch";
}

TEST_F(Assembly, BranchCountStaysWithinSixteenBits) {
    // 65,535 branches (indices and serials up to 65,534 and 65,535) fit; one more does not.
    for (int extra : {65532, 65533}) {
        // Both passes share one host, so lines from the first must not reach the second pass's
        // Reasons().
        host.Clear();
        Drawing d;
        Base(d, parts);
        const std::u16string n = records::Decimal(extra);
        d.Add(kRType, 9, u"M", 2, u"", n.c_str());
        const bool fits = extra == 65532;
        auto run = Assemble(d, fits);
        if (fits) {
            EXPECT_EQ(run->PR.size(), 65535);
            EXPECT_EQ(run->PR[65534].RangCompo, 65535);
        } else {
            EXPECT_EQ(Reasons(), std::vector<std::u16string>{u"Ins1:Too many branches"});
        }
    }
}

// Unlike the PinToItself case, the two ends are different pins. Pin 0 must then link to terminal 1
// of its own type.
TEST_F(Assembly, PinWiredToAnotherPinOfItsOwnComponentIsAccepted) {
    Drawing d;
    Base(d, parts);
    d.Wire(1, 0, 1, 1, false);
    auto run = Assemble(d);
    EXPECT_EQ(run->PR[1].RBorne[0].LienCode, kRType);
    EXPECT_EQ(run->PR[1].RBorne[0].LienBorne, 1);
}

}  // namespace
}  // namespace kantelor::test
