/*
 * Passes the C allocator thresholds of 64 MiB and 512 MiB, once even across threads.
 */
#include "HeapSettings.hpp"

#include <malloc.h>

#include <mutex>

namespace velbo {

void HeapSettings::keepFreedMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
    });
}

} // namespace velbo
