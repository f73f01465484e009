#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace velbo::test {

// Runs the main thread's event loop until `done` holds or `seconds` pass; returns done().
// The limit only stops a broken test from hanging: passing tests end long before it, also
// on a loaded machine.
inline bool runMainUntil(const std::function<bool()>& done, double seconds = 120) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > static_cast<qint64>(seconds * 1000)) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A millisecond between looks: finer polling only burns the CPU the work waited on needs.
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, for checks that something does not happen.
inline void runMainFor(double seconds) {
    runMainUntil([] { return false; }, seconds);
}

} // namespace velbo::test
