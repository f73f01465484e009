#pragma once

#include "FrameResolver.hpp"
#include "Renderer3D.hpp"
#include "Resources3D.hpp"
#include "engine/model/World.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velbo {

class GPUCommandBuffer;
class GPUImage;

// The bridge from a 2D frame to the 3D renderer: resolves a world into a Frame3D with
// the caches a FrameResolver keeps across frames, uploads what the frame needs, and
// encodes the frame into a new RGBA8 texture on a command buffer of the device's one
// queue, committed before the 2D frame that samples it (the queue runs buffers in commit
// order, each behind a full barrier on the ones before). Runs on its caller's thread;
// one caller at a time.
//
// What a frame makes lives with that frame: its command buffer and uploads go when the
// GPU is done with them, and the textures it returned become spares when the frame
// ends (endFrame, from the project's frame scope), drawn into again by a later frame
// once nothing else holds them. What outlives frames is bounded: the resolver's caches
// (FrameResolver::budgetBytes), the renderer's targets at one size, `keptTargets`
// spares.
class MeshRenderer {
public:
    // Paints a world texture (its image or its canvas commands) into a new mipmapped
    // BGRA image, encoded on `commands` (not committed); throws the painter's errors.
    using PaintTexture = std::function<std::shared_ptr<GPUImage>(const World::Texture&, GPUCommandBuffer&)>;

    MeshRenderer();
    ~MeshRenderer();
    MeshRenderer(const MeshRenderer&) = delete;
    MeshRenderer& operator=(const MeshRenderer&) = delete;

    // The world at width × height pixels. `records` are the numeric lists the script
    // handed over this frame. The command buffer carrying the frame is appended to
    // `passes` and committed; the returned texture is ready for work committed later.
    // On failure nothing is committed, and textures painted by this render are
    // forgotten (their painting never ran), so a later frame paints them again.
    std::shared_ptr<GPUImage> render(const World& world, std::int64_t width, std::int64_t height,
                                     std::span<const std::vector<double>> records, const PaintTexture& paint,
                                     std::vector<std::shared_ptr<GPUCommandBuffer>>& passes);

    // Ends the frame the renders since the last call belonged to.
    void endFrame() noexcept;

    // Spare textures kept for later frames: the frame being drawn, the one the GPU may
    // still be reading and the one a movie writer keeps ahead.
    static constexpr std::size_t keptTargets = 3;
    // Textures made so far for frames; flat once frames reuse their spares.
    std::int64_t targetsMade() const { return targetsMade_; }

    const Resources3D& resources() const { return *resources_; }
    const std::optional<Renderer3D>& renderer() const { return renderer_; }
    const FrameResolver& resolver() const { return resolver_; }

private:
    class Store;

    // A spare of the renderer's size that nothing else holds, or a new texture.
    std::shared_ptr<GPUImage> target();

    std::unique_ptr<Resources3D> resources_;
    FrameResolver resolver_;
    std::optional<Renderer3D> renderer_;
    std::vector<std::shared_ptr<GPUImage>> handedOut_; // this frame's textures
    std::vector<std::shared_ptr<GPUImage>> spares_;
    std::int64_t targetsMade_ = 0;
};

} // namespace velbo
