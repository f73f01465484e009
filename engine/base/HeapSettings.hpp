#pragma once

namespace velbo {

// Every frame allocates and frees the same few megabytes (the frame's JSON, its
// records, display lists). With the C library's defaults, large blocks are mapped
// fresh and freed memory is handed back to the system each time, and the page
// faults of taking it again cost more than the work done in it. This keeps freed
// memory in the process for reuse. Safe to call often; acts once.
struct HeapSettings {
    static void keepFreedMemory();
};

} // namespace velbo
