#include <QApplication>
#include <QThreadPool>

#ifdef VELBO_STUDIO_TESTS
#include "studio/preview/BackgroundWork.hpp"
#endif

#include <gtest/gtest.h>

// The widget tests need a QApplication; by hand as under CTest they run offscreen on the
// test screens (one at 1x, one at 2x).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", VELBO_UI_PLATFORM);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef VELBO_STUDIO_TESTS
    const int status = RUN_ALL_TESTS();
    velbo::BackgroundWork::settle();
    return status;
#else
    const int status = RUN_ALL_TESTS();
    // Qt's pool is deleted with the application without joining its idle threads.
    QThreadPool::globalInstance()->waitForDone();
    return status;
#endif
}
