#ifndef VELBO_RUNTIME_ONLY
#include "studio/preview/BackgroundWork.hpp"
#endif
#include "studio/runtime/MainExecutor.hpp"

#ifdef VELBO_TEST_GUI
#include <QGuiApplication>
#else
#include <QCoreApplication>
#endif
#include <gtest/gtest.h>

// The Studio's tests run with a Qt application on the main thread, as the Studio does,
// so the main executor and queued work behave as they will in the window. The model's
// tests get a Gui application for windows on the offscreen platform (also when the test
// list is read outside CTest).
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef VELBO_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    velbo::MainExecutor::install();
    const int status = RUN_ALL_TESTS();
#ifndef VELBO_RUNTIME_ONLY
    // Nothing may still be drawing when the libraries tear down.
    velbo::BackgroundWork::settle();
#endif
    return status;
}
