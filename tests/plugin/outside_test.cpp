// SPDX-License-Identifier: GPL-3.0-or-later
// The host's and the mathematics module's sides of the boundary.
#include "fake_host.hpp"
#include "outside/host.hpp"
#include "outside/maths.hpp"
#include "plugin/state.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace ko = kantelor::outside;
namespace kp = kantelor::plugin;
using kantelor::testing::FakeHost;
using kantelor::testing::HostMessage;

namespace {

// Checks the message sequences that the outside layer sends to a host window and its lookups of
// entry points in a mathematics module. The fixture installs a FakeHost as the global host window
// before each test. A test makes a call, then compares the recorded messages as a whole with an
// expected list, so an extra, missing or reordered message also fails. The parameterised log tests
// build on the same fixture, and the last test loads a small module with dlopen to try the
// lookups.
class HostSide : public ::testing::Test {
protected:
    void SetUp() override { kp::HwdleHote.store(host.window()); }
    void TearDown() override {
        // Both globals outlive the fixture. The host is destroyed with it, so a pointer left here
        // would dangle in the next test.
        kp::HwdleHote.store(nullptr);
        kp::HandleMath.store(0);
    }
    // The three steps of one log line, with the same buffer address throughout.
    std::vector<HostMessage> Line(const std::u16string& text, intptr_t kind) {
        const auto address = static_cast<uintptr_t>(host.bufferAddress());
        // Request and release carry empty text because the fake copies text only for
        // KAN_HOST_LOG_TAKE.
        return {{KAN_HOST_LOG_BUFFER, KAN_HOST_LOG_UNITS, 0, {}}, {KAN_HOST_LOG_TAKE, address, kind, text}, {KAN_HOST_LOG_RELEASE, address, 0, {}}};
    }
    FakeHost host;
};

struct LineCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits or underscores.
    const char* label;
    std::u16string line;
    intptr_t kind;
};

class LogLine : public HostSide, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLine, ThreeStepsInOrder) {
    ko::HostLog(GetParam().line, GetParam().kind);
    EXPECT_EQ(host.messages(), Line(GetParam().line, GetParam().kind));
    // The fake fills its buffer with '#', so a zero here was written by the call. For the
    // 9999-unit case it lands at index 9999.
    EXPECT_EQ(host.buffer[GetParam().line.size()], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLine,
    ::testing::Values(LineCase{"Plain", u"0132;Kantelor.dll;journal", ko::kLogPlain},
                      LineCase{"StartEnd", u"0101;Kantelor.dll;Start 12:00:00", ko::kLogRunStartEnd},
                      LineCase{"Empty", u"", ko::kLogPlain},
                      LineCase{"FillsTheBuffer", std::u16string(9999, u'x'), ko::kLogPlain}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.label; });

TEST_F(HostSide, LongLineIsCutToTheBuffer) {
    // The fake's buffer is exactly KAN_HOST_LOG_UNITS units, so a write past it is a heap
    // overflow that the address sanitizer reports.
    const std::u16string longLine(25000, u'y');
    ko::HostLog(longLine, ko::kLogPlain);
    // Of the 25000 units 9999 are kept, which leaves index 9999 for the terminator.
    EXPECT_EQ(host.messages(), Line(std::u16string(9999, u'y'), ko::kLogPlain));
    EXPECT_EQ(host.buffer[9999], 0);
}

TEST_F(HostSide, NoHostWindowSendsNothing) {
    kp::HwdleHote.store(nullptr);
    ko::HostLog(u"lost", ko::kLogPlain);
    EXPECT_EQ(ko::SendHost(KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_OPENING), 0);
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(HostSide, HostWithoutBufferGetsNoLine) {
    host.giveBuffer = false;
    ko::HostLog(u"nowhere", ko::kLogPlain);
    // An answer of 0 ends the sequence after the request: neither take nor release may follow.
    const std::vector<HostMessage> expected = {{KAN_HOST_LOG_BUFFER, KAN_HOST_LOG_UNITS, 0, {}}};
    EXPECT_EQ(host.messages(), expected);
}

TEST_F(HostSide, SendHostReachesTheMainWindow) {
    // The window's own result comes back to the caller; here it is the address the fake lends.
    EXPECT_EQ(ko::SendHost(KAN_HOST_LOG_BUFFER, KAN_HOST_LOG_UNITS, 0), host.bufferAddress());
    EXPECT_EQ(ko::SendTo(nullptr, KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_OPENING), 0);
    // A window record whose send routine is null yields 0, just as a null window does.
    WindowPort noRoutine{nullptr};
    EXPECT_EQ(ko::SendTo(&noRoutine, KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_OPENING), 0);
}

struct MissingCase {
    const char* name;
    int code;
    const char16_t* line;
};

class MissingEntry : public HostSide, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingEntry, FixedLogLine) {
    ko::LogMissingEntry(GetParam().name, GetParam().code);
    EXPECT_EQ(host.messages(), Line(GetParam().line, ko::kLogPlain));
}

// Two entries share error 6, so the name tells them apart; FloatToStrElc has two codes, so there
// the number does.
INSTANTIATE_TEST_SUITE_P(
    Lines, MissingEntry,
    ::testing::Values(MissingCase{"FloatToStrElc", KAN_LOG_ERROR_FLOAT_DIV, u"0101;Kantelor.dll;FloatToStrElc=nil, error = 1"},
                      MissingCase{"FloatToStrElc", KAN_LOG_ERROR_FLOAT_POSITION, u"0101;Kantelor.dll;FloatToStrElc=nil, error = 3"},
                      MissingCase{"CycMat", KAN_LOG_ERROR_CYCMAT, u"0101;Kantelor.dll;CycMat=nil, error = 6"},
                      MissingCase{"CalCirLin", KAN_LOG_ERROR_CALCIRLIN, u"0101;Kantelor.dll;CalCirLin=nil, error = 6"},
                      MissingCase{"MathLock", KAN_LOG_ERROR_MATHLOCK, u"0101;Kantelor.dll;MathLock=nil, error = 8"},
                      MissingCase{"Newton", KAN_LOG_ERROR_NEWTON, u"0101;Kantelor.dll;Newton=nil, error = 9"},
                      MissingCase{"FuncCompo", KAN_LOG_ERROR_FUNCCOMPO, u"0101;Kantelor.dll;FuncCompo=nil, error = 10"}));

TEST_F(HostSide, HeadOfTheFixedLines) {
    // The call puts "0101;Kantelor.dll;" in front of the text and sends it as a plain line.
    ko::HostLog0101(u"Handle=0, error = 12");
    EXPECT_EQ(host.messages(), Line(u"0101;Kantelor.dll;Handle=0, error = 12", ko::kLogPlain));
}

TEST_F(HostSide, MathsLookupsByName) {
    EXPECT_EQ(ko::FindCycMat(), nullptr);  // no module yet
    void* maths = dlopen(KANTELOR_FAKE_MATHS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(maths, nullptr) << dlerror();
    // These lookups take no handle argument but read this global, so it must be set before they
    // can find anything.
    kp::HandleMath.store(reinterpret_cast<uintptr_t>(maths));
    EXPECT_NE(ko::FindCycMat(), nullptr);
    ASSERT_NE(ko::FindMathLock(), nullptr);
    EXPECT_NE(ko::FindMathLock()(), nullptr);
    // The fake module exports only CycMat and MathLock, so the remaining names must give null.
    EXPECT_EQ(ko::FindNewton(), nullptr);
    EXPECT_EQ(ko::FindFuncCompo(), nullptr);
    EXPECT_EQ(ko::FindCalCirLin(), nullptr);
    EXPECT_EQ(ko::FindFloatToStrElc(), nullptr);
    EXPECT_EQ(ko::FindNewtonFinal(reinterpret_cast<uintptr_t>(maths)), nullptr) << "optional, and absent";
    EXPECT_EQ(ko::FindNewtonFinal(0), nullptr);
    EXPECT_EQ(ko::LookupEntry(reinterpret_cast<uintptr_t>(maths), nullptr), nullptr);
    // Cleared before dlclose, so the global does not keep a handle to an unloaded module.
    kp::HandleMath.store(0);
    dlclose(maths);
}

}  // namespace
