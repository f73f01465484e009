#include "studio/preview/BackgroundWork.hpp"
#include "ui/ApplicationFont.hpp"

#include <QApplication>

#include <gtest/gtest.h>

// The views run offscreen on the kit's test screens (one at 1x, one at 2x), in the
// application font the Studio sets.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", VELBO_UI_PLATFORM);
    QApplication app(argc, argv);
    velbo::applyApplicationFont();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    velbo::BackgroundWork::settle();
    return status;
}
