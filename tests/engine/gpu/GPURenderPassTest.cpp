/*
 * Draws small scenes through different render pass layouts and checks individual pixels of the
 * result. The fill tests pass triangle fans and cover rectangles to StencilCoverScene, with
 * renderNow handling submission and waiting. The later tests build their passes by hand to cover
 * destination reads, depth testing and depth that outlives its pass. Expected pixels are in B, G,
 * R, A byte order, so a red of 1 appears in the third byte. Every test must commit and wait before
 * it looks at pixels.
 */
#include "engine/gpu/GPURenderPass.hpp"

#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/StencilCoverScene.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using test::GPUTest;
using test::StencilCoverScene;

using Pixel = std::array<std::uint8_t, 4>;

// Renders the fills in a command buffer of its own and returns once the GPU has finished, so the
// caller can read the pixels at once. A command error is reported with EXPECT because the ASSERT
// macros need a function that returns void.
std::shared_ptr<GPUPixelBuffer> renderNow(StencilCoverScene& scene, const std::vector<StencilCoverScene::Fill>& fills) {
    auto commands = GPUDevice::shared().makeCommandBuffer();
    auto pixels = scene.render(*commands, fills);
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_FALSE(commands->error());
    return pixels;
}

// One fill rule with the result it should give at the pentagram's centre. The name also becomes
// the suffix of the test's name.
struct FillCase {
    const char* name;
    bool evenOdd;
    bool centreFilled;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FillCase; without it, failures would print the raw bytes of the struct.
void PrintTo(const FillCase& fill, std::ostream* out) { *out << fill.name; }

class StencilCoverTest : public GPUTest, public ::testing::WithParamInterface<FillCase> {};

// A pentagram's centre has winding number 2: filled by non-zero, empty by even-odd.
// Its points have winding 1 under both rules; outside is never painted.
TEST_P(StencilCoverTest, PentagramFollowsTheFillRule) {
    StencilCoverScene scene(64, 64);
    // With centre (32, 32) and radius 30 the star lies within 2 to 62 on both axes, which is
    // exactly the cover rectangle.
    StencilCoverScene::Fill fill{StencilCoverScene::fan(StencilCoverScene::pentagram(32, 32, 30)),
                                 {2, 2, 62, 62},
                                 {0.6f, 0.4f, 0.2f, 0.8f}, // premultiplied
                                 GetParam().evenOdd};
    auto pixels = renderNow(scene, {fill});
    ASSERT_EQ(pixels->width(), 64u);
    ASSERT_EQ(pixels->height(), 64u);
    ASSERT_EQ(pixels->bytesPerRow(), 64u * 4);

    // The colour times 255, with no further multiplication by alpha: 0.2, 0.4, 0.6 and 0.8 become
    // 51, 102, 153 and 204.
    const Pixel paint{51, 102, 153, 204}; // B, G, R, A
    const Pixel clear{0, 0, 0, 0};
    EXPECT_EQ(pixels->pixel(32, 33), GetParam().centreFilled ? paint : clear);
    EXPECT_EQ(pixels->pixel(32, 10), paint);  // top point
    EXPECT_EQ(pixels->pixel(1, 1), clear);    // outside the cover
    EXPECT_EQ(pixels->pixel(10, 40), clear);  // inside the cover, outside the star

    // 4× multisampling leaves partly covered pixels along the edges, premultiplied.
    int partial = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            Pixel p = pixels->pixel(x, y);
            // Alpha 204 means all four samples are covered; one covered sample averages to about
            // 51.
            if (p[3] > 0 && p[3] < 204) ++partial;
            // Red is the largest colour channel, and in premultiplied form it may not exceed
            // alpha. Averaging keeps this: one sample of four gives about 38 against 51.
            EXPECT_LE(p[2], p[3]);
        }
    EXPECT_GT(partial, 20);
}

// The generated names must be unique and free of spaces and punctuation, as they become part of
// the test names.
INSTANTIATE_TEST_SUITE_P(Rules, StencilCoverTest,
                         ::testing::Values(FillCase{"NonZero", false, true}, FillCase{"EvenOdd", true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(GPUTest, CoverResetsTheStencilForTheNextFill) {
    StencilCoverScene scene(32, 32);
    auto square = StencilCoverScene::fan({{4, 4}, {28, 4}, {28, 28}, {4, 28}});
    // The same square twice in one fan: winding 2 (filled), parity 0 (empty).
    auto twice = square;
    twice.insert(twice.end(), square.begin(), square.end());
    // The first fill is red and even-odd, the second blue and non-zero. The second cover ends at x
    // = 16, so the pixel at x = 24 shows the first fill's result alone.
    auto pixels = renderNow(scene, {{twice, {4, 4, 28, 28}, {1, 0, 0, 1}, true},
                                    {square, {0, 0, 16, 32}, {0, 0, 1, 1}, false}});
    EXPECT_EQ(pixels->pixel(24, 16), (Pixel{0, 0, 0, 0}));     // even-odd left it empty
    EXPECT_EQ(pixels->pixel(8, 16), (Pixel{255, 0, 0, 255}));  // second fill, inside its cover
    // The cover starts at x = 0 but the square only at x = 4, so the stencil is zero here and the
    // cover must not paint.
    EXPECT_EQ(pixels->pixel(2, 16), (Pixel{0, 0, 0, 0}));      // cover but no fan
}

// Devices without 4× multisampling draw with one sample and no resolve.
TEST_F(GPUTest, SingleSampleFillHasHardEdges) {
    StencilCoverScene scene(32, 32, VK_SAMPLE_COUNT_1_BIT);
    auto pixels = renderNow(scene, {{StencilCoverScene::fan(StencilCoverScene::pentagram(16, 16, 15)),
                                     {0, 0, 32, 32},
                                     {1, 1, 1, 1}}});
    int painted = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            std::uint8_t alpha = pixels->pixel(x, y)[3];
            // With one sample a pixel is either fully covered or not at all, and the opaque white
            // paint turns that into 255 or 0.
            ASSERT_TRUE(alpha == 0 || alpha == 255) << x << "," << y;
            painted += alpha == 255;
        }
    // The centre has winding number 2, so white here also shows that a Fill given without a rule
    // uses non-zero.
    EXPECT_EQ(pixels->pixel(16, 16), (Pixel{255, 255, 255, 255}));
    EXPECT_GT(painted, 100);
}

TEST_F(GPUTest, EmptyFrameIsTransparent) {
    StencilCoverScene scene(16, 8);
    // Even with no fills the pass has to clear and resolve its target, otherwise the pixels would
    // be undefined.
    auto pixels = renderNow(scene, {});
    for (std::size_t i = 0; i < pixels->byteCount(); ++i) ASSERT_EQ(pixels->data()[i], 0) << i;
}

// Blend modes read the destination through an input attachment, per sample.
TEST_F(GPUTest, DrawsReadTheDestinationThroughAnInputAttachment) {
    GPURenderPassLayout layout;
    // The fragment shader declares subpassInputMS, which requires a multisampled attachment, so
    // this layout relies on the device offering more than one sample.
    layout.samples = gpu().samples();
    layout.resolve = true;
    layout.readsDestination = true;
    const GPURenderPass& pass = gpu().renderPass(layout);
    GPUPipelineDescription description;
    description.name = "test.invert";
    // One oversized triangle covers the whole target: its corners at 3 lie outside clip space and
    // are cut away.
    description.vertexSource = R"(#version 450
void main() {
    vec2 corners[3] = vec2[](vec2(-1, -1), vec2(3, -1), vec2(-1, 3));
    gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
)";
    // Using gl_SampleID makes the shader run once for each sample, so every sample inverts its own
    // stored value. Subtracting from alpha instead of 1 is how a premultiplied colour is inverted.
    description.fragmentSource = R"(#version 450
layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInputMS destination;
layout(location = 0) out vec4 colour;
void main() { vec4 d = subpassLoad(destination, gl_SampleID); colour = vec4(d.a - d.rgb, d.a); }
)";
    description.resources = {{0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, VK_SHADER_STAGE_FRAGMENT_BIT}};
    auto pipeline = gpu().pipeline(pass, description);

    GPURenderTargets targets = GPURenderTargets::make(pass, 8, 8);
    // The multisampled colour image is what the draws read and write; this single-sample image
    // receives the resolve and is the one read back.
    targets.resolve = StencilCoverScene::makeTarget(8, 8);
    auto commands = gpu().makeCommandBuffer();
    commands->beginRenderPass(pass, targets, {0.2f, 0.4f, 0.6f, 1.0f});
    commands->bindPipeline(pipeline);
    // The image bound as input is the same one the pass is drawing to, so this single binding
    // serves all three draws.
    commands->bindResources({GPUBinding::destination(0, targets.colour)});
    commands->draw(3);
    // Within a render pass, Vulkan does not order a draw's attachment writes before a later draw's
    // input attachment reads without a barrier. The first draw needs none because it reads the
    // clear colour.
    commands->framebufferBarrier();
    commands->draw(3); // inverts again, reading the first draw's result
    commands->framebufferBarrier();
    commands->draw(3);
    commands->endRenderPass();
    auto pixels = commands->readback(targets.resolve);
    commands->commit();
    commands->waitUntilCompleted();
    // Red goes 0.2, 0.8, 0.2, 0.8, and 0.8 * 255 = 204. An even number of inversions would end at
    // the clear colour and look as if nothing had been drawn.
    EXPECT_EQ(pixels->pixel(4, 4), (Pixel{102, 153, 204, 255})); // three inversions of (0.2, 0.4, 0.6)
}

} // namespace
} // namespace velbo

namespace velbo {
namespace {

// Quads at a depth given by push constants: rect (x0, y0, x1, y1) in clip space, depth, colour.
const char* depthQuadVertex = R"(#version 450
layout(push_constant) uniform Quad { vec4 rect; vec4 depth; vec4 colour; } quad;
void main() {
    vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
    gl_Position = vec4(mix(quad.rect.xy, quad.rect.zw, corners[gl_VertexIndex]), quad.depth.x, 1.0);
}
)";

// Must match the shaders' Quad block byte for byte: three vec4 of 16 bytes, 48 in total. The
// shader reads only depth[0]; the other three floats keep colour at offset 32, where the block
// expects it.
struct DepthQuad {
    std::array<float, 4> rect;
    std::array<float, 4> depth;
    std::array<float, 4> colour;
};

TEST_F(GPUTest, DepthTestKeepsTheNearerSurface) {
    GPURenderPassLayout layout;
    layout.colourFormat = VK_FORMAT_B8G8R8A8_UNORM;
    layout.samples = gpu().samples();
    layout.depthFormat = VK_FORMAT_D32_SFLOAT;
    layout.resolve = true;
    const GPURenderPass& pass = gpu().renderPass(layout);
    GPUPipelineDescription description;
    description.name = "test.depth";
    description.vertexSource = depthQuadVertex;
    description.fragmentSource = R"(#version 450
layout(push_constant) uniform Quad { vec4 rect; vec4 depth; vec4 colour; } quad;
layout(location = 0) out vec4 colour;
void main() { colour = quad.colour; }
)";
    description.pushConstantBytes = sizeof(DepthQuad);
    auto pipeline = gpu().pipeline(pass, description);

    GPURenderTargets targets = GPURenderTargets::make(pass, 16, 16);
    targets.resolve = test::StencilCoverScene::makeTarget(16, 16);
    auto commands = gpu().makeCommandBuffer();
    commands->beginRenderPass(pass, targets);
    commands->bindPipeline(pipeline);
    // Red at 0.25 passes against the cleared depth and is stored. Green at 0.75 then fails on the
    // left but passes on the right, where the cleared depth remains.
    commands->setDepth({true, true, VK_COMPARE_OP_LESS_OR_EQUAL});
    // Near red on the left half first, then far green over everything: green only on the right.
    for (const DepthQuad& quad : {DepthQuad{{-1, -1, 0, 1}, {0.25f}, {1, 0, 0, 1}},
                                  DepthQuad{{-1, -1, 1, 1}, {0.75f}, {0, 1, 0, 1}}}) {
        // Pushed anew before each draw, since both quads share one pipeline and differ only in
        // these constants.
        commands->pushConstants(&quad, sizeof quad);
        commands->draw(6);
    }
    commands->endRenderPass();
    auto pixels = commands->readback(targets.resolve);
    commands->commit();
    commands->waitUntilCompleted();
    // Clip x from -1 to 0 maps to pixels 0 to 7 of 16, so x = 4 lies in the red half and x = 12
    // outside it. Without the depth test the later green would cover both.
    EXPECT_EQ(pixels->pixel(4, 8), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixels->pixel(12, 8), (Pixel{0, 255, 0, 255}));
}

// A shadow-map style pass: depth only, kept, then sampled by a later pass.
TEST_F(GPUTest, KeptDepthIsSampledByALaterPass) {
    GPURenderPassLayout depthLayout;
    // An undefined colour format gives a pass with no colour attachment.
    depthLayout.colourFormat = VK_FORMAT_UNDEFINED;
    depthLayout.depthFormat = VK_FORMAT_D32_SFLOAT;
    // The depth has to survive the end of the pass, because the second pass samples it.
    depthLayout.keepDepth = true;
    const GPURenderPass& depthPass = gpu().renderPass(depthLayout);
    GPUPipelineDescription depthOnly;
    depthOnly.name = "test.depthOnly";
    // No fragment source is set: depth comes from rasterisation, and there is no colour to write.
    depthOnly.vertexSource = depthQuadVertex;
    depthOnly.pushConstantBytes = sizeof(DepthQuad);
    auto writeDepth = gpu().pipeline(depthPass, depthOnly);

    GPURenderPassLayout showLayout;
    const GPURenderPass& showPass = gpu().renderPass(showLayout);
    auto showDepth = test::imagePipeline(showPass, "test.showDepth", "vec4(texture(image, uv).r, 0.0, 0.0, 1.0)");

    GPURenderTargets depthTargets = GPURenderTargets::make(depthPass, 8, 8);
    auto commands = gpu().makeCommandBuffer();
    commands->beginRenderPass(depthPass, depthTargets);
    commands->bindPipeline(writeDepth);
    commands->setDepth({true, true, VK_COMPARE_OP_LESS});
    // Covers only the left half, so the right half keeps the clear value; the colour is left at
    // zero because no shader in this pipeline uses it.
    DepthQuad left{{-1, -1, 0, 1}, {0.6f}, {}};
    commands->pushConstants(&left, sizeof left);
    commands->draw(6);
    commands->endRenderPass();

    GPURenderTargets showTargets;
    showTargets.colour = test::StencilCoverScene::makeTarget(8, 8);
    commands->beginRenderPass(showPass, showTargets);
    commands->bindPipeline(showDepth);
    // Nearest filtering returns stored depths unmixed, and Vulkan does not guarantee linear
    // filtering for this depth format.
    commands->bindResources({GPUBinding::texture(0, depthTargets.depthStencil, gpu().nearestClamp())});
    commands->draw(3);
    commands->endRenderPass();
    auto pixels = commands->readback(showTargets.colour);
    commands->commit();
    commands->waitUntilCompleted();
    // The show shader puts depth in red, the third byte: 0.6 * 255 = 153.
    EXPECT_EQ(pixels->pixel(1, 4), (Pixel{0, 0, 153, 255})); // depth 0.6
    EXPECT_EQ(pixels->pixel(6, 4), (Pixel{0, 0, 255, 255})); // cleared to 1
}

} // namespace
} // namespace velbo
