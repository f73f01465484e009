#pragma once

#include "engine/gpu/GPUDevice.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>

namespace velbo::test {

// The memory a renderer holds between frames: the host heap in use (where a device
// that draws on the CPU keeps its images and what it compiles) and the device's own
// tally of live allocations. Compared before and after a run of identical frames, it
// shows what each frame leaves behind, independent of time.
struct FrameMemory {
    std::int64_t heapBytes = 0;
    GPUDevice::MemoryTally device;

    static FrameMemory now() {
        struct mallinfo2 info = mallinfo2();
        return {static_cast<std::int64_t>(info.uordblks + info.hblkhd), GPUDevice::shared().memoryInUse()};
    }

    // Fails unless `later` holds no more than `earlier` plus a little slack: what pools
    // and caches settle on may differ by a buffer or two, never by what frames make.
    static void expectFlat(const FrameMemory& earlier, const FrameMemory& later, int frames, const std::string& what) {
        constexpr std::int64_t heapSlack = 8 << 20;
        constexpr std::int64_t deviceSlack = 2 << 20;
        EXPECT_LE(later.heapBytes - earlier.heapBytes, heapSlack) << what << ": host heap after " << frames << " frames";
        EXPECT_LE(later.device.bytes - earlier.device.bytes, deviceSlack)
            << what << ": device memory after " << frames << " frames";
        EXPECT_LE(later.device.allocations - earlier.device.allocations, 4)
            << what << ": device allocations after " << frames << " frames";
    }
};

} // namespace velbo::test
