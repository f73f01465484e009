#pragma once

namespace velbo {

// The Studio's background work as a whole.
struct BackgroundWork {
    // Before a process ends: waits (boundedly) for every pool's jobs and then for the
    // GPU work in flight, then joins Qt's pool. Exit handlers tear down the driver's
    // compiler, and a frame still drawing on the driver's threads would run into that.
    static void settle();
};

} // namespace velbo
