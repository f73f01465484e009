#pragma once

#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUPipeline.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/gpu/GPURenderPass.hpp"

#include <array>
#include <memory>
#include <vector>

namespace velbo::test {

// A minimal stencil-then-cover painter on the GPU layer: each fill's triangle fan is
// counted into the stencil (non-zero winding or even-odd parity), then its cover
// rectangle is painted where the count is not zero, resetting it. Multisampled with
// the device's sample count and resolved into a BGRA8 target.
class StencilCoverScene {
public:
    struct Fill {
        std::vector<std::array<float, 2>> fan; // three points per triangle, in pixels
        std::array<float, 4> cover;            // min x, min y, max x, max y
        std::array<float, 4> colour;           // premultiplied RGBA
        bool evenOdd = false;
    };

    // With the device's sample count unless told otherwise; one sample draws without resolve.
    StencilCoverScene(std::uint32_t width, std::uint32_t height, VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_FLAG_BITS_MAX_ENUM);

    // Records the fills into a new target image on `commands`.
    std::shared_ptr<GPUImage> encode(GPUCommandBuffer& commands, const std::vector<Fill>& fills);
    // Records the fills and a readback; the pixels are there once `commands` completes.
    std::shared_ptr<GPUPixelBuffer> render(GPUCommandBuffer& commands, const std::vector<Fill>& fills);

    // The triangle fan of a closed polygon, from its first point.
    static std::vector<std::array<float, 2>> fan(const std::vector<std::array<float, 2>>& polygon);
    // A five-pointed star drawn as one self-crossing polygon: its centre has winding 2.
    static std::vector<std::array<float, 2>> pentagram(float cx, float cy, float radius);

    static std::shared_ptr<GPUImage> makeTarget(std::uint32_t width, std::uint32_t height);

private:
    std::uint32_t width_;
    std::uint32_t height_;
    const GPURenderPass* pass_;
    GPURenderTargets targets_;
    std::shared_ptr<GPUPipeline> mask_;
    std::shared_ptr<GPUPipeline> cover_;
};

} // namespace velbo::test
