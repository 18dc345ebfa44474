// SPDX-License-Identifier: GPL-3.0-or-later
// ChangeCompo inside a host's user interface: each call opens its own window
// and leaves the host told that the instrument is open.
#include <kantelor/abi.h>

#include "engine/run.hpp"
#include "fake_host.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"
#include "window/controls.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <vector>

namespace kp = kantelor::plugin;
namespace kr = kantelor::records;
using kantelor::testing::FakeHost;
using kantelor::testing::HostMessage;

namespace {

std::vector<QWidget*> Windows() {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) found.push_back(w);
    }
    return found;
}

class OpenInHost : public ::testing::Test {
protected:
    void SetUp() override {
        comps.resize(3);
        for (int64_t i = 0; i < 3; ++i) MakeCompo(0, static_cast<uint16_t>(i), comps.ref(), 0, 0, 0, 9);
        modules.resize(1);
        kr::WriteChars(modules[0].Name, u"kantelor.dll");
        modules[0].Handle = 1;
        parameters.resize(20);
        parameters[1] = 1e-3;
        kp::HwdleHote.store(host.window());
    }
    void TearDown() override {
        for (QWidget* w : Windows()) w->close();
        QApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        kp::HwdleHote.store(nullptr);
    }
    FakeHost host;
    kr::DynArray<AComposant> comps;
    kr::DynArray<TabLibDll> modules;
    kr::DynArray<double> parameters;
};

TEST_F(OpenInHost, EachCallOpensItsOwnWindow) {
    ASSERT_TRUE(Windows().empty());
    EXPECT_EQ(ChangeCompo(0, 1, 2, comps.ref(), modules.ref(), parameters.ref(), 12), 0);
    EXPECT_EQ(kp::NumLgDll.load(), 12);
    EXPECT_EQ(comps[1].RInterdit, 384 | 0x39);
    EXPECT_EQ(comps[0].RInterdit, 384);
    const std::vector<HostMessage> opened = {{KAN_HOST_WINDOW, KAN_HOST_WINDOW_WPARAM, KAN_HOST_WINDOW_OPENING, {}}};
    EXPECT_EQ(host.messages(), opened);
    ASSERT_EQ(Windows().size(), 1u);

    EXPECT_EQ(ChangeCompo(0, 2, 2, comps.ref(), modules.ref(), parameters.ref(), 12), 0);
    EXPECT_EQ(comps[2].RInterdit, 384 | 0x39);
    EXPECT_EQ(Windows().size(), 2u);
    EXPECT_EQ(host.messages().size(), 2u);
}

TEST_F(OpenInHost, OutsideTheArrayOpensNothing) {
    EXPECT_EQ(ChangeCompo(0, 3, 2, comps.ref(), modules.ref(), parameters.ref(), 9), 0);
    EXPECT_TRUE(Windows().empty());
    EXPECT_TRUE(host.messages().empty());
}

// A last index beyond the host's array is the run's reason, not a silent stop:
// power-on ends at once, the window switches itself off and the host's log
// has the start line, the reason and the end line.
TEST_F(OpenInHost, RunWithALastIndexBeyondTheArrayEndsWithItsReason) {
    parameters[9] = 1.0;  // journal on
    ChangeCompo(0, 1, 7, comps.ref(), modules.ref(), parameters.ref(), 9);
    ASSERT_EQ(Windows().size(), 1u);
    auto* am = Windows()[0]->findChild<kantelor::window::StayDownButton*>(QStringLiteral("AM"));
    ASSERT_NE(am, nullptr);
    am->click();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);  // the watchdog
    // The report switches the window off, then writes its lines: wait for the run to be gone.
    while ((am->IsDown() || kantelor::engine::LiveRuns() > 0) && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_FALSE(am->IsDown());
    std::vector<std::pair<std::u16string, intptr_t>> lines;
    for (const auto& m : host.messages()) {
        if (m.msg == KAN_HOST_LOG_TAKE) lines.emplace_back(m.text.substr(0, 4), m.lparam);
    }
    const std::vector<std::pair<std::u16string, intptr_t>> expected = {{u"0101", 3}, {u"0132", 0}, {u"0101", 3}};
    EXPECT_EQ(lines, expected);
    bool reason = false;
    for (const auto& m : host.messages()) {
        reason = reason || m.text.find(u"! Error component index: last index 7 beyond the 3 components") != std::u16string::npos;
    }
    EXPECT_TRUE(reason);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
