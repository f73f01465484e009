#pragma once

#include "engine/base/FrameScope.hpp"
#include "engine/base/LRUCache.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace velbo {

class GPUImage;

// Textures of rasterised layers kept across frames, keyed by render scale and layer
// id, with the ones found or made in the current frame pinned until it is drawn. The
// frame scope sets the scale and empties the pins.
class LayerCache : public FrameParticipant {
public:
    static constexpr size_t costLimit = 268435456; // bytes of texture memory
    static constexpr size_t countLimit = 256;

    LayerCache() : entries_(costLimit, countLimit) {}

    // The texture of a layer id at the current scale, pinned for the frame; null when
    // it is not cached.
    std::shared_ptr<GPUImage> texture(const std::string& id);
    // Keeps a newly drawn layer under the current scale (cost: its allocated size) and pins it.
    void store(const std::string& id, std::shared_ptr<GPUImage> texture);
    // "1.0/id": the scale as time text, "/" and the id.
    std::string key(const std::string& id) const;

    // The render scale of the frame being produced (of the last drawn frame between frames).
    double scale() const { return scale_; }
    const std::unordered_map<std::string, std::shared_ptr<GPUImage>>& pinned() const { return pinned_; }

private:
    void beginFrame(const FrameSettings& settings) override;
    void endFrame() noexcept override;

    double scale_ = 1.0;
    std::unordered_map<std::string, std::shared_ptr<GPUImage>> pinned_;
    LRUCache<std::string, std::shared_ptr<GPUImage>> entries_;
};

} // namespace velbo
