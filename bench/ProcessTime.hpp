#pragma once

#include <ctime>

namespace velbo::bench {

// CPU seconds of the whole process (every thread, user and system): the figure that
// holds on a shared machine, beside wall time.
inline double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace velbo::bench
