#include "studio/runtime/MainExecutor.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

// The Studio's tests run with a Qt application on the main thread, as the Studio does,
// so the main executor and queued work behave as they will in the window.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    velbo::MainExecutor::install();
    return RUN_ALL_TESTS();
}
