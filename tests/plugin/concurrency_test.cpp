// SPDX-License-Identifier: GPL-3.0-or-later
// SectionDll under simulation threads that assemble circuits at the same time,
// while the host thread stores languages: no serial given twice, no update lost.
#include <kantelor/abi.h>

#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace kr = kantelor::records;

namespace {

constexpr int kThreads = 8;

// Every thread fills its own branches, all on one shared serial counter.
int Assemble(kr::DynArray<RComposant>& branches, uint16_t& serial, int perThread) {
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < perThread; ++k) {
                uint16_t index = static_cast<uint16_t>(t * perThread + k);
                if (!InitParCompo(0, static_cast<uint16_t>(t), &index, nullptr, branches.ref(), nullptr,
                                  &serial, nullptr, 9, nullptr, 1)) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    std::thread host([&] {
        while (!go.load()) std::this_thread::yield();
        char16_t name[32];
        for (int k = 0; k < 200; ++k) {
            GetCompo(name, 32, k % 2 ? 9 : 12, 0);
            CtlValCompo(0, 0, 0, 7);
        }
    });
    go.store(true);
    for (auto& th : threads) th.join();
    host.join();
    return failures.load();
}

TEST(SectionDll, ConcurrentInitParCompoGivesDistinctSerials) {
    constexpr int perThread = 500;
    kr::DynArray<RComposant> branches(kThreads * perThread);
    uint16_t serial = 100;
    ASSERT_EQ(Assemble(branches, serial, perThread), 0);
    EXPECT_EQ(serial, 100 + kThreads * perThread);
    std::set<uint16_t> serials;
    for (int64_t i = 0; i < branches.size(); ++i) {
        EXPECT_EQ(branches[i].AffiCompo, i / perThread);
        serials.insert(branches[i].RangCompo);
    }
    EXPECT_EQ(serials.size(), std::size_t(kThreads * perThread));
    EXPECT_EQ(*serials.begin(), 101);
    EXPECT_EQ(*serials.rbegin(), 100 + kThreads * perThread);
}

TEST(SectionDll, CounterNearItsEndRefusesTheSurplusOnly) {
    constexpr int perThread = 50;
    kr::DynArray<RComposant> branches(kThreads * perThread);
    uint16_t serial = 65535 - 100;
    EXPECT_EQ(Assemble(branches, serial, perThread), kThreads * perThread - 100);
    EXPECT_EQ(serial, 65535);
    std::set<uint16_t> serials;
    for (int64_t i = 0; i < branches.size(); ++i) {
        if (branches[i].RComposant == KAN_BASE_COMPO_ID) serials.insert(branches[i].RangCompo);
    }
    EXPECT_EQ(serials.size(), 100u);
}

// Simulation threads look texts up without the lock while the host changes
// the language, the first lookup building the table: every text is whole and
// in one of the languages given.
TEST(Catalogue, LookupsFromSeveralThreadsWhileTheLanguageChanges) {
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};
    CtlValCompo(0, 0, 0, 12);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < 2000; ++k) {
                const std::u16string text = kantelor::plugin::Msg(KAN_MSG_TIME_REACHED);
                if (text != u"Time reached" && text != u"Temps atteint") bad.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (int k = 0; k < 2000; ++k) CtlValCompo(0, 0, 0, k % 2 ? 12 : 1033);
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    const uint16_t lang = kantelor::plugin::NumLgDll.load();
    EXPECT_TRUE(lang == 9 || lang == 12) << lang;
}

}  // namespace
