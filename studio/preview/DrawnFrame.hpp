#pragma once

#include "LayerInfo.hpp"

#include "engine/base/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace velbo {

// A preview frame ready to show: its pixels (shared, never written after hand-over), the
// layers drawn in it (none for frames decoded from a prepared clip) and its frame on the
// Studio timeline. `display`, when there is one, is the same picture shrunk to the
// stage's device pixels, what the stage paints; `buffer` stays the full frame (stills,
// layer bounds, the MCP tools), except in a `reduced` frame: one drawn for playback at
// the stage's size only, whose `buffer` is its `display`.
struct DrawnFrame {
    std::shared_ptr<const PixelBuffer> buffer;
    std::vector<LayerInfo> layers;
    std::int64_t index = 0;
    bool fromCache = false;
    std::shared_ptr<const PixelBuffer> display;
    bool reduced = false;
};

} // namespace velbo
