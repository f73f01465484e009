/*
 * Tests translated Metal programs on a real Vulkan device, to show that buffer layouts, arithmetic
 * and orientation survive the translation. Each test wraps shader source in a ShaderPass,
 * translates its pieces to GLSL, fills buffers word by word as Metal would lay them out, and hands
 * both to a shared draw function. The shaders compare what they read with known values and answer
 * in colours, so a wrong offset or rounding rule shows up as a wrong pixel.
 */
#include "engine/msl/MetalTranslator.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUPipeline.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/render2d/ShaderPass.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/StencilCoverScene.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace velbo {
namespace {

using test::GPUTest;
using Pixel = std::array<std::uint8_t, 4>; // B, G, R, A

// Draws a translated program into a 2×2 target with its buffers (uniform blocks or
// storage buffers, as translated) bound by their Metal index, and reads the pixels back.
std::shared_ptr<GPUPixelBuffer> draw(GPUDevice& gpu, const MetalTranslation& t,
                                     const std::map<std::uint32_t, std::vector<std::uint32_t>>& buffers,
                                     std::uint32_t vertices, std::uint32_t instances) {
    GPURenderPassLayout layout;
    const GPURenderPass& pass = gpu.renderPass(layout);
    GPUPipelineDescription description;
    // The name is derived from the hash of both sources, so different programs get different names
    // unless their hashes collide.
    description.name = "test.msl." + std::to_string(std::hash<std::string>()(t.fragmentGLSL + t.vertexGLSL));
    description.vertexSource = t.vertexGLSL;
    description.fragmentSource = t.fragmentGLSL;
    for (const auto& b : t.bindings) {
        // Only buffers are handled below; a program that used a texture would fail this check.
        EXPECT_EQ(b.kind, MetalBinding::Kind::buffer);
        VkShaderStageFlags stages = (b.vertex ? VK_SHADER_STAGE_VERTEX_BIT : 0) | (b.fragment ? VK_SHADER_STAGE_FRAGMENT_BIT : 0);
        description.resources.push_back(
            {b.binding, b.uniformBlock ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, stages});
    }
    auto pipeline = gpu.pipeline(pass, description);
    std::vector<GPUBinding> bindings;
    for (const auto& b : t.bindings) {
        // Two numberings meet here: index is the Metal buffer number the test uses, and binding is
        // the slot in the translated GLSL. The lookup throws if the program uses a buffer the test
        // did not supply.
        const auto& words = buffers.at(b.index);
        // Both usages are requested because the translation, not the test, decides whether a block
        // is bound as uniform or storage. Sizes are in bytes, four to a word.
        auto buffer = GPUBuffer::make(words.data(), words.size() * 4,
                                      VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        auto slice = GPUBufferSlice::of(buffer);
        bindings.push_back(b.uniformBlock ? GPUBinding::uniform(b.binding, slice) : GPUBinding::storage(b.binding, slice));
    }
    auto commands = gpu.makeCommandBuffer();
    GPURenderTargets targets;
    targets.colour = test::StencilCoverScene::makeTarget(2, 2);
    // Clearing to zero makes pixels that no triangle covers read as 0 in all four channels, alpha
    // included.
    commands->beginRenderPass(pass, targets, {0, 0, 0, 0});
    commands->bindPipeline(pipeline);
    commands->bindResources(bindings);
    commands->draw(vertices, 0, instances);
    commands->endRenderPass();
    // The copy is only recorded here. The pixels may be read once the commands have been committed
    // and waited for, so this order must stay.
    auto pixels = commands->readback(targets.colour);
    commands->commit();
    commands->waitUntilCompleted();
    return pixels;
}

// Copies the bit pattern of a float into a word; a cast would convert the value instead, turning
// 0.5 into 0.
std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The uniform words follow Metal's layout: float3 and float3x3 columns take four words.
TEST_F(GPUTest, TranslatedProgramsReadMetalLayoutsAndKeepMetalArithmetic) {
    ShaderPass pass;
    // The arithmetic picks values where GLSL's habits could differ. fmod keeps the sign of the
    // dividend, so fmod(-3.5, 2.0) is -1.5, while GLSL's mod gives 0.5. Halves round away from
    // zero, and 0.49999997 must give 0, which adding 0.5 and flooring in float would turn into 1.
    // Integer division truncates: -7 / 2 is -3 with remainder -1.
    pass.source = R"(
float4 shade(PassIn q, constant Uniforms& un) {
    bool layout = un.a == 1.0 && all(un.b == float3(2, 3, 4)) && un.c == 5.0 && all(un.d[1] == float2(8, 9)) &&
                  all(un.m[2] == float3(16, 17, 18)) && un.m[1].y == 14.0 && un.i == -7 && un.k == 4000000000u;
    bool arithmetic = fmod(-3.5, 2.0) == -1.5 && fmod(3.5, -2.0) == 1.5 && round(2.5) == 3.0 && round(-2.5) == -3.0 &&
                      round(0.49999997) == 0.0 && un.i / 2 == -3 && un.i % 2 == -1 && all(int2(un.i, 7) % int2(4, -4) == int2(-3, 3));
    return float4(layout && arithmetic ? 1 : 0, q.pixel.x < 1 ? 1 : 0, q.pixel.y < 1 && q.uv.y < 0.5 ? 1 : 0, 1);
})";
    std::string declaration = "struct Uniforms { float a;\nfloat3 b;\nfloat c;\nfloat2 d[2];\nfloat3x3 m;\nint i;\nuint k;\n };\n";
    auto t = MetalTranslator::translate(pass.pieces(declaration, false), "passVertex", "passFragment");
    // In words, a is at 0, b at 4 to 6, c at 8, d at 10 to 13, the matrix columns at 16, 20 and
    // 24, i at 28 and k at 29. The last two words pad the struct to a multiple of 16 bytes.
    std::vector<std::uint32_t> words(32, 0);
    words[0] = bits(1);
    for (int i = 0; i < 3; ++i) words[4 + i] = bits(2.0f + float(i));
    words[8] = bits(5);
    for (int i = 0; i < 4; ++i) words[10 + i] = bits(6.0f + float(i));
    // Numbers the elements from 10 column by column, so the last column holds 16, 17, 18 and
    // m[1].y is 10 + 3 + 1 = 14.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) words[16 + column * 4 + row] = bits(10.0f + float(column * 3 + row));
    words[28] = static_cast<std::uint32_t>(-7);
    words[29] = 4000000000u;
    std::vector<std::uint32_t> info = {bits(2), bits(2), bits(2), bits(2)};
    auto pixels = draw(gpu(), t, {{0, words}, {1, info}}, 3, 1);
    // Bytes are in B, G, R, A order. Red is 255 everywhere only if the layout and arithmetic
    // checks both hold, green marks the left column and blue the top row, so a mirrored image
    // would fail.
    EXPECT_EQ(pixels->pixel(0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixels->pixel(1, 0), (Pixel{255, 0, 255, 255}));
    EXPECT_EQ(pixels->pixel(0, 1), (Pixel{0, 255, 255, 255}));
    EXPECT_EQ(pixels->pixel(1, 1), (Pixel{0, 0, 255, 255}));
    test::expectNoValidationErrors();
}

// Vertices and instances are read from buffers by id in Metal's struct layout, and
// Metal's clip space (y up) lands the top half of the clip square on the top row.
TEST_F(GPUTest, TranslatedMeshProgramsReadBuffersByIdWithYUp) {
    ShaderPass pass;
    pass.mesh = true;
    // The fragment repeats each input in a channel: red is the weight times the scale, green the
    // tint's green, and blue tests that the integer flags arrive unchanged as 7.
    pass.source = R"(
struct Vertex { float3 position; float weight; };
struct Instance { float3 tint; uint flags; float2 offset; };
struct Varyings { float4 position [[position]]; float weight; float3 tint [[flat]]; uint flags; };
vertex Varyings meshVertex(uint vid [[vertex_id]], uint iid [[instance_id]], constant Uniforms& u [[buffer(0)]],
                           device const Vertex* vertices [[buffer(1)]], constant Instance* instances [[buffer(2)]]) {
    Varyings out;
    out.position = float4(vertices[vid].position.xy + instances[iid].offset, vertices[vid].position.z, 1.0);
    out.weight = vertices[vid].weight * u.scale;
    out.tint = instances[iid].tint;
    out.flags = instances[iid].flags;
    return out;
}
fragment float4 meshFragment(Varyings in [[stage_in]]) {
    return float4(in.weight, in.tint.g, in.flags == 7u ? 1.0 : 0.0, 1.0);
})";
    auto t = MetalTranslator::translate(pass.pieces("struct Uniforms { float scale; };\n", false), "meshVertex", "meshFragment");
    // Two triangles over the top half (y from 0 to 1), eight words per vertex.
    const float corners[6][2] = {{-1, 0}, {1, 0}, {1, 1}, {-1, 0}, {1, 1}, {-1, 1}};
    std::vector<std::uint32_t> vertexWords;
    for (const auto& c : corners) {
        // The float3 fills words 0 to 2 and its pad word 3, so the weight of 0.5 is word 4.
        // Alignment to 16 bytes rounds the vertex up to 8 words.
        std::uint32_t v[8] = {bits(c[0]), bits(c[1]), bits(0.5f), 0, bits(0.5f), 0, 0, 0};
        vertexWords.insert(vertexWords.end(), v, v + 8);
    }
    // Instance 0 is moved off the target; instance 1 draws.
    std::vector<std::uint32_t> instanceWords = {bits(0), bits(0), bits(0), 0, 0, bits(5), bits(5), 0,
                                                bits(0), bits(1), bits(0), 0, 7, 0, 0,       0};
    // The scale of 2 brings the weight of 0.5 to exactly 1, so red reads 255.
    std::vector<std::uint32_t> uniformWords = {bits(2), 0, 0, 0};
    auto pixels = draw(gpu(), t, {{0, uniformWords}, {1, vertexWords}, {2, instanceWords}}, 6, 2);
    // White on the top row proves the upward y axis; without that handling it would land on the
    // bottom row. The bottom row keeps its cleared value, which also shows that the shifted
    // instance 0 drew nothing there.
    EXPECT_EQ(pixels->pixel(0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixels->pixel(1, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixels->pixel(0, 1), (Pixel{0, 0, 0, 0}));
    test::expectNoValidationErrors();
}

} // namespace
} // namespace velbo
