// SPDX-License-Identifier: GPL-3.0-or-later
// Shared fixture of the engine tests: the doubles loaded once, the fake host
// installed, the maths double scripted per test.
#pragma once

#include "harness.hpp"

#include "engine/calmesure.hpp"
#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace kantelor::test {

struct Doubles {
    uint64_t maths = LoadDouble("libmaths_double.so");
    uint64_t parts = LoadDouble("libparts_double.so");
    static Doubles& Get() {
        static Doubles d;
        return d;
    }
};

inline MathsScript DefaultScript() {
    MathsScript s{};
    s.vmSlope = 1.0;  // Vm[k] = Dxt: each point carries its own time
    s.funcCompoTextBranch = -1;
    return s;
}

inline void Configure(uint64_t maths, const MathsScript& s) {
    auto configure = reinterpret_cast<TMathsConfigure>(DoubleSymbol(maths, "maths_double_configure"));
    ASSERT_NE(configure, nullptr);
    configure(&s);
}

inline std::vector<MathsCall> Calls(uint64_t maths) {
    auto calls = reinterpret_cast<TMathsCalls>(DoubleSymbol(maths, "maths_double_calls"));
    std::vector<MathsCall> out(200000);
    const int32_t n = calls(out.data(), static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(std::min<int32_t>(n, 200000)));
    return out;
}

inline void SetText(char16_t* dst, size_t cap, const std::u16string& s) {
    std::memset(dst, 0, cap * sizeof(char16_t));
    std::memcpy(dst, s.data(), std::min(s.size(), cap - 1) * sizeof(char16_t));
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin::HwdleHote.store(&host);
        plugin::NumLgDll.store(9);
        UseMaths(Doubles::Get().maths);
        script = DefaultScript();
        Configure(maths, script);
    }
    void TearDown() override {
        // A released run's weak reference expires just before its destructor
        // has run; wait for the destructors, then demand that none is left.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine::LiveRuns() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        EXPECT_EQ(engine::LiveRuns(), 0);
        plugin::HwdleHote.store(nullptr);
    }
    void UseMaths(uint64_t h) {
        maths = h;
        plugin::HandleMath.store(h);
    }
    void Rescript() { Configure(maths, script); }

    // Runs d's record on a fresh link to its end.
    std::shared_ptr<FakeLink> Run(Drawing& d) {
        auto link = std::make_shared<FakeLink>(d.Record());
        EXPECT_TRUE(RunToEnd(d.record, link).finished);
        return link;
    }

    // Lines of one code ("0132" or "0101").
    std::vector<HostLine> LinesOf(const char16_t* code) const {
        std::vector<HostLine> out;
        for (const auto& l : host.Lines()) {
            if (l.text.compare(0, 4, code) == 0) out.push_back(l);
        }
        return out;
    }
    // The reason of the single journal line, between "*Ins1:" and the clock.
    std::vector<std::u16string> Reasons() const {
        std::vector<std::u16string> out;
        for (const auto& l : LinesOf(u"" KAN_LOG_CODE_JOURNAL)) {
            const size_t star = l.text.find(u'*');
            const size_t end = l.text.rfind(u' ');
            out.push_back(l.text.substr(star + 1, end - star - 1));
        }
        return out;
    }

    FakeHost host;
    uint64_t maths = 0;
    uint64_t parts = Doubles::Get().parts;
    MathsScript script{};
};

// A run whose stages the test calls itself, on this thread.
class StagedTest : public EngineTest {
protected:
    // A fresh link and run for d's record.
    engine::CalMesure& Stage(Drawing& d) {
        link = std::make_shared<FakeLink>(d.Record());
        run = std::make_unique<engine::CalMesure>(d.record, link, d.record->Dft, nullptr);
        return *run;
    }
    void TearDown() override {
        run.reset();
        EngineTest::TearDown();
    }
    std::shared_ptr<FakeLink> link;
    std::unique_ptr<engine::CalMesure> run;
};

}  // namespace kantelor::test
