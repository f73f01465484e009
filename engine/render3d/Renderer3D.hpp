#pragma once

#include "Frame3D.hpp"
#include "GPU3D.hpp"
#include "Resources3D.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velbo {

class GPUBuffer;
class GPUCommandBuffer;
class GPUImage;
class GPURenderPass;

// Renders 3D frames of one size into the caller's textures, on the caller's command
// buffer (recorded, never committed): a shadow pass when the first directional light
// that casts one exists (a 2048² depth map), the main pass (4× multisampled,
// half-float, resolved into `read`), the bloom chain when it is on, and the output
// passes that tone-map and grade into the target. The shadow map is drawn again only
// when what it shows changes: the light's matrix or the casting draws (their meshes,
// instances and matrices); a film whose casters stand still draws it once. Targets are made once and kept for
// the renderer's life; the shadow map, bloom targets and the two-step intermediate when
// a frame first needs them. One caller at a time.
class Renderer3D {
public:
    struct BloomTargets {
        std::shared_ptr<GPUImage> bright;
        std::array<std::shared_ptr<GPUImage>, 5> horizontal;
        std::array<std::shared_ptr<GPUImage>, 5> vertical;
    };
    struct Size {
        std::uint32_t width = 1;
        std::uint32_t height = 1;
        friend bool operator==(Size, Size) = default;
    };
    // One Gaussian of the bloom: its radius in texels and the weights of offsets 0 to 11
    // (exp(−½ i²/r²) · 0.39894 / r below the radius, 0 from it on).
    struct BloomKernel {
        float radius = 0;
        std::array<float, 12> weights{};
    };

    static constexpr std::uint32_t shadowMapSize = 2048;

    // Sizes below 1 count as 1. Throws "Cannot allocate 3D render targets" when the
    // device refuses them.
    Renderer3D(std::int64_t width, std::int64_t height);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // Encodes the frame into `target` (any colour format, this renderer's size, usable as
    // attachment). Throws "Cannot encode 3D pass: …" when a pass cannot be recorded;
    // then the caller must not commit the buffer, and nothing is drawn.
    void encodeDraw(const Frame3D& frame, const Resources3D& resources, const std::shared_ptr<GPUImage>& target,
                    GPUCommandBuffer& commands);

    // The light that casts the frame's shadow: the first directional one that casts.
    static std::optional<std::size_t> shadowCaster(const std::vector<Light3D>& lights);

    // World to the light's clip space for a directional light: an orthographic box
    // centred on the world origin, 2·extent wide and high, far − near deep along the
    // light's direction (near, far and extent kept to their minimums).
    static std::array<float, 16> directionalLightMatrix(const Light3D& light);

    // Five Gaussians, radii 3, 5, 7, 9 and 11.
    static const std::array<BloomKernel, 5>& bloomKernels();
    // The bright target's size, then the five levels: halves rounded half away from zero,
    // never below 1 (the bright target and level 0 share a size).
    static std::array<Size, 6> bloomSizes(std::int64_t width, std::int64_t height);
    const BloomTargets& ensureBloomTargets();

    // What the renderer has made so far.
    const std::shared_ptr<GPUImage>& read() const { return read_; }
    const std::shared_ptr<GPUImage>& written() const { return written_; }
    const std::shared_ptr<GPUImage>& shadowMap() const { return shadowMap_; }
    // Shadow passes recorded so far (frames that reused the map drew none).
    std::int64_t shadowPassesDrawn() const { return shadowPassesDrawn_; }
    const std::optional<BloomTargets>& bloom() const { return bloom_; }
    const GPU3D::PipelineCache& pipelineCache() const { return pipelineCache_; }

private:
    // What the shadow map holds: the light's matrix and each casting draw, in order;
    // the buffers are held so that a new mesh never passes for an old one.
    struct ShadowCaster {
        std::shared_ptr<GPUBuffer> positions;
        std::shared_ptr<GPUBuffer> indices;
        std::shared_ptr<GPUBuffer> instances;
        std::int64_t count = 0;
        std::int64_t copies = 0;
        std::array<float, 16> model{};
        friend bool operator==(const ShadowCaster&, const ShadowCaster&) = default;
    };
    struct ShadowContents {
        std::array<float, 16> matrix{};
        std::vector<ShadowCaster> casters;
        // The buffer that drew it, and whether it ran: a buffer dropped uncommitted drew
        // nothing.
        std::weak_ptr<GPUCommandBuffer> drawnBy;
        std::shared_ptr<std::atomic<bool>> ran;
        bool drawn() const;
    };

    std::optional<ShadowState> shadowPass(const Frame3D& frame, const Resources3D& resources,
                                          GPUCommandBuffer& commands);
    void mainPass(const Frame3D& frame, const Resources3D& resources, const std::optional<ShadowState>& shadow,
                  GPUCommandBuffer& commands);
    void bloomPasses(const Frame3D& frame, GPUCommandBuffer& commands);
    void outputPasses(const Frame3D& frame, const std::shared_ptr<GPUImage>& target, GPUCommandBuffer& commands);
    // One full-screen triangle into `target` from `sources`, with the parameter block.
    void fullScreen(GPU3D::Program program, const std::shared_ptr<GPUImage>& target,
                    std::initializer_list<std::shared_ptr<GPUImage>> sources, const void* block, std::size_t size,
                    GPUCommandBuffer& commands, GPU3D::Blend blend = GPU3D::Blend::none, bool load = false);
    std::shared_ptr<GPUImage> colourTarget(std::uint32_t width, std::uint32_t height) const;

    std::int64_t width_;
    std::int64_t height_;
    GPU3D& gpu_;
    GPU3D::PipelineCache pipelineCache_;
    std::uint32_t samples_;
    const GPURenderPass* mainPass_ = nullptr;
    std::shared_ptr<GPUImage> msaa_;
    std::shared_ptr<GPUImage> depth_;
    std::shared_ptr<GPUImage> read_;
    std::shared_ptr<GPUImage> written_;
    std::optional<BloomTargets> bloom_;
    std::shared_ptr<GPUImage> shadowMap_;
    std::optional<ShadowContents> shadowContents_;
    std::int64_t shadowPassesDrawn_ = 0;
};

} // namespace velbo
