// SPDX-License-Identifier: GPL-3.0-or-later
// One QApplication per test executable, on the main thread, as a host has it.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
