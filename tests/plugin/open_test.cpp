// ChangeCompo inside a host's user interface: each call opens its own window
// and leaves the host told that the instrument is open.
#include <kantelor/abi.h>

#include "fake_host.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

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
    const std::vector<HostMessage> opened = {{1024, 27, 0, {}}};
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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
