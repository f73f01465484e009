/*
 * Paints flat-coloured polygons by counting triangles in the stencil buffer instead of cutting the
 * shapes up exactly. The constructor builds one render pass and two pipelines, one that only
 * writes the stencil and one that paints colour. `encode` draws every fill as a mask followed at
 * once by its cover, with all fills sharing one stencil, and `render` adds a readback. A polygon
 * such as the one from `pentagram` has to go through `fan` before it can be used as a fill.
 */
#include "tests/support/StencilCoverScene.hpp"

#include "engine/gpu/GPUDevice.hpp"

#include <cmath>
#include <numbers>

namespace velbo::test {

namespace {

// Maps pixels to clip space: in a target 200 wide, x = 50 becomes 50 / 200 * 2 - 1 = -0.5.
const char* vertexSource = R"(#version 450
layout(location = 0) in vec2 point;
layout(push_constant) uniform Draw { vec4 target; vec4 colour; } draw;
void main() { gl_Position = vec4(point / draw.target.xy * 2.0 - 1.0, 0.0, 1.0); }
)";

const char* fragmentSource = R"(#version 450
layout(push_constant) uniform Draw { vec4 target; vec4 colour; } draw;
layout(location = 0) out vec4 colour;
void main() { colour = draw.colour; }
)";

// Triangles facing one way add and the others subtract, so parts of a fan outside the polygon
// cancel to zero. Wrapping keeps -1 as 255, which still counts as covered; clamping at 0 would
// lose it.
const GPUStencilState winding{true, VK_COMPARE_OP_ALWAYS, 0xFF, 0xFF, VK_STENCIL_OP_INCREMENT_AND_WRAP,
                              VK_STENCIL_OP_DECREMENT_AND_WRAP};
// Each triangle flips all eight bits, so one layer leaves 255 and two layers leave 0.
const GPUStencilState parity{true, VK_COMPARE_OP_ALWAYS, 0xFF, 0xFF, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INVERT};
// Compares with the reference 0 set in `encode`; writing zero where it paints lets the next fill
// start from an empty count.
const GPUStencilState cover{true, VK_COMPARE_OP_NOT_EQUAL, 0xFF, 0xFF, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO};

} // namespace

StencilCoverScene::StencilCoverScene(std::uint32_t width, std::uint32_t height, VkSampleCountFlagBits samples)
    : width_(width), height_(height) {
    GPUDevice& gpu = GPUDevice::shared();
    GPURenderPassLayout layout;
    // The MAX_ENUM value is no real sample count; here it means "use the device's".
    layout.samples = samples == VK_SAMPLE_COUNT_FLAG_BITS_MAX_ENUM ? gpu.samples() : samples;
    layout.stencil = true;
    layout.resolve = layout.samples != VK_SAMPLE_COUNT_1_BIT;
    pass_ = &gpu.renderPass(layout);
    targets_ = GPURenderTargets::make(*pass_, width, height);

    GPUPipelineDescription description;
    description.vertexSource = vertexSource;
    description.vertexBindings = {{8, false, {{0, VK_FORMAT_R32G32_SFLOAT, 0}}}};
    // Two vec4 of 16 bytes each, matching the `Draw` block in both shaders and the eight floats
    // pushed in `encode`.
    description.pushConstantBytes = 32;
    description.name = "test.mask";
    description.colourWrites = false;
    // Made before the description is altered for the cover below. It has no fragment shader
    // because it only updates the stencil.
    mask_ = gpu.pipeline(*pass_, description);
    description.name = "test.cover";
    description.colourWrites = true;
    description.fragmentSource = fragmentSource;
    description.blend = GPUBlend::premultipliedOver;
    cover_ = gpu.pipeline(*pass_, description);
}

std::shared_ptr<GPUImage> StencilCoverScene::makeTarget(std::uint32_t width, std::uint32_t height) {
    GPUImageDescription description;
    description.width = width;
    description.height = height;
    // Drawn or resolved into, sampled by shaders, and copied from for a readback.
    description.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    return GPUImage::make(description);
}

std::shared_ptr<GPUImage> StencilCoverScene::encode(GPUCommandBuffer& commands, const std::vector<Fill>& fills) {
    // One points buffer for the frame: every fan, then every cover.
    std::vector<std::array<float, 2>> points;
    for (const auto& fill : fills) points.insert(points.end(), fill.fan.begin(), fill.fan.end());
    // With fans of 3 and 6 points the covers start at 9: the fans are drawn from 0 and 3, the
    // covers from 9 and 15.
    std::size_t coverStart = points.size();
    for (const auto& fill : fills) {
        auto [x0, y0, x1, y1] = fill.cover;
        points.insert(points.end(), {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}});
    }
    // Vulkan does not allow a buffer of size zero, so an empty list of fills still gets one point,
    // which is never drawn.
    if (points.empty()) points.push_back({0, 0});
    auto buffer = GPUBuffer::make(points.data(), points.size() * sizeof(points[0]), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);

    // A copy, so that putting in this call's target leaves the member as it was.
    GPURenderTargets targets = targets_;
    auto target = makeTarget(width_, height_);
    (pass_->layout().resolve ? targets.resolve : targets.colour) = target;
    commands.beginRenderPass(*pass_, targets);
    commands.bindVertexBuffer(0, GPUBufferSlice::of(buffer));
    std::uint32_t fanStart = 0;
    for (std::size_t i = 0; i < fills.size(); ++i) {
        const Fill& fill = fills[i];
        std::array<float, 8> constants{float(width_), float(height_), 0, 0,
                                       fill.colour[0], fill.colour[1], fill.colour[2], fill.colour[3]};
        // The mask has to come right before its own cover: two masks in a row would mix their
        // counts. The cover rectangle must enclose the whole fan, or counts left outside it leak
        // into later fills.
        commands.bindPipeline(mask_);
        commands.pushConstants(constants.data(), sizeof constants);
        commands.setStencil(fill.evenOdd ? parity : winding, 0);
        commands.draw(std::uint32_t(fill.fan.size()), fanStart);
        fanStart += std::uint32_t(fill.fan.size());
        commands.bindPipeline(cover_);
        commands.pushConstants(constants.data(), sizeof constants);
        commands.setStencil(cover, 0);
        commands.draw(6, std::uint32_t(coverStart + 6 * i));
    }
    commands.endRenderPass();
    return target;
}

std::shared_ptr<GPUPixelBuffer> StencilCoverScene::render(GPUCommandBuffer& commands, const std::vector<Fill>& fills) {
    return commands.readback(encode(commands, fills));
}

std::vector<std::array<float, 2>> StencilCoverScene::fan(const std::vector<std::array<float, 2>>& polygon) {
    std::vector<std::array<float, 2>> triangles;
    // Five points give the triangles 0-1-2, 0-2-3 and 0-3-4. Writing `i + 1 <` instead of
    // subtracting from the size keeps an empty polygon from underflowing; fewer than three points
    // give no triangles.
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i)
        triangles.insert(triangles.end(), {polygon[0], polygon[i], polygon[i + 1]});
    return triangles;
}

std::vector<std::array<float, 2>> StencilCoverScene::pentagram(float cx, float cy, float radius) {
    std::vector<std::array<float, 2>> points;
    for (int i = 0; i < 5; ++i) {
        // Steps of 144 degrees from (cx, cy - radius). Under the even-odd rule the centre stays
        // empty, under non-zero winding it is filled.
        double angle = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5; // every second corner
        points.push_back({cx + radius * float(std::cos(angle)), cy + radius * float(std::sin(angle))});
    }
    return points;
}

} // namespace velbo::test
