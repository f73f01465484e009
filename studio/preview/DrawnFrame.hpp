#pragma once

#include "LayerInfo.hpp"

#include "engine/base/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace velbo {

// A preview frame ready to show: its pixels (shared, never written after hand-over), the
// layers drawn in it (none for frames decoded from a prepared clip) and its frame on the
// Studio timeline.
struct DrawnFrame {
    std::shared_ptr<const PixelBuffer> buffer;
    std::vector<LayerInfo> layers;
    std::int64_t index = 0;
    bool fromCache = false;
};

} // namespace velbo
