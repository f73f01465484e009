/*
 * Looks layers up by render scale and id, and holds those found or stored in a pin map until
 * endFrame, so that evicting a cache entry cannot free a texture the frame still uses.
 */
#include "LayerCache.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/gpu/GPUImage.hpp"

namespace velbo {

void LayerCache::beginFrame(const FrameSettings& settings) {
    if (settings.scale) scale_ = *settings.scale;
}

// The map keeps its capacity for the next frame.
void LayerCache::endFrame() noexcept { pinned_.clear(); }

std::string LayerCache::key(const std::string& id) const { return NumberText::format(scale_) + "/" + id; }

std::shared_ptr<GPUImage> LayerCache::texture(const std::string& id) {
    // Pins are keyed by id alone, since the scale is set only when a frame begins.
    if (auto it = pinned_.find(id); it != pinned_.end()) return it->second;
    auto* found = entries_.find(key(id));
    if (!found) return nullptr;
    pinned_[id] = *found;
    return *found;
}

void LayerCache::store(const std::string& id, std::shared_ptr<GPUImage> texture) {
    size_t cost = static_cast<size_t>(texture->allocatedSize());
    entries_.store(key(id), texture, cost);
    pinned_[id] = std::move(texture);
}

} // namespace velbo
