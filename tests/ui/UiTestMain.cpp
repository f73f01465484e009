#include <QApplication>

#include <gtest/gtest.h>

// The widget tests need a QApplication; by hand as under CTest they run offscreen on the
// test screens (one at 1x, one at 2x).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", VELBO_UI_PLATFORM);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
