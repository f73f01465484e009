/*
 * Runs shader programs from script on real targets and checks the pixels, error texts and cache
 * counters that come out. The script helpers in setUp fill in default options and queue work;
 * flush() then runs the queue in order, contents reads a target back, and endFrame() drops what is
 * left before the next batch. Targets, programs and buffers are looked up separately, so one
 * number can name a program and a target in the same test. Definitions outlive a frame unless
 * released, which lets a test define them once and then try many draws against them.
 */
#include "tests/support/ShaderEngineFixture.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

using Floats = std::vector<float>;

// Programs and targets for the draw tests, sent through the host functions.
const char* setUp = R"(
globalThis.target = (id, w, h, format) => gpu('target', id, {width: w, height: h, pixelWidth: w, pixelHeight: h, format});
globalThis.program = (id, source, options = {}) => gpu('program', id, {fields: options.fields || [], source,
    inputCount: options.inputCount || 0, mesh: !!options.mesh});
globalThis.draw = (id, d) => gpu('draw', id, Object.assign({uniforms: {}, inputs: [], blend: 'replace'}, d));
globalThis.floats = (id, values) => __velboGPUBytes(id, new Float32Array(values));
)";

// Hands back the uniform unchanged, so the source colour of a draw is exactly what the script
// passes. The text is pasted between JavaScript backticks and so must contain none itself.
const char* constant = R"(float4 shade(PassIn p, constant Uniforms& u) { return u.c; })";

class ShaderDrawTest : public ShaderEngineTest {
protected:
    // The base fixture comes first because script() needs its context, and the helpers must exist
    // before program() is called. Program 1 is then there for the tests that need only a flat
    // colour.
    void SetUp() override {
        ShaderEngineTest::SetUp();
        script(setUp);
        script(std::string("program(1, `") + constant + "`, {fields: [{name: 'c', type: 'float4'}]})");
    }
    // Runs the queue and yields the error text for comparison. A failed flush leaves its
    // operations queued, so call endFrame() before queuing anything that should succeed.
    std::string flushFailure() { return errorOf([&] { flush(); }); }
};

TEST_F(ShaderDrawTest, FullScreenProgramsSeeTheirPixelsAndInputs) {
    // Each pixel's uv, position and texel, and its input mirrored left to right.
    script(R"(
        target(2, 4, 2, 'float');
        floats(2, [1, 2, 3, 4, 5, 6, 7, 8]);
        gpu('target', 3, {width: 2, height: 1, pixelWidth: 4, pixelHeight: 2, format: 'float'});
        program(4, `float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t0) {
            float mirrored = t0.sample(nearestClamp, float2(1.0 - p.uv.x, p.uv.y)).r;
            return float4(p.uv.x, p.position.y, p.scale * p.texel.x, mirrored + u.add);
        }`, {fields: [{name: 'add', type: 'float'}], inputCount: 1});
        draw(3, {program: 4, inputs: [2], uniforms: {add: [0.5]}});
    )");
    flush();
    Floats pixels = contents<float>(3);
    // The target is 2 by 1 logical units but 4 by 2 pixels, with four floats each: 4 * 2 * 4 = 32.
    // Values are stored row by row, so row 1 starts at index 4 * 4.
    ASSERT_EQ(pixels.size(), 32u);
    // Row 0: uv.x at pixel centres 1/8, 3/8, …; position in logical units (scale 2).
    EXPECT_FLOAT_EQ(pixels[0], 0.125f);
    EXPECT_FLOAT_EQ(pixels[4 * 3], 0.875f);
    // The first row's centre is at pixel 0.5, and 0.5 / 2 gives 0.25 in logical units; the second
    // row gives 1.5 / 2 = 0.75.
    EXPECT_FLOAT_EQ(pixels[1], 0.25f);
    EXPECT_FLOAT_EQ(pixels[4 * 4 + 1], 0.75f);
    // The scale is 2 and a texel is 1/4 of the width, so the product is 0.5.
    EXPECT_FLOAT_EQ(pixels[2], 0.5f);
    // Pixel 0 samples at 1 - 0.125 = 0.875, which falls in input texel 3. That holds 4, and the
    // uniform adds 0.5. Pixel 3 samples texel 0 instead and gets 1 + 0.5.
    EXPECT_FLOAT_EQ(pixels[3], 4.5f);
    EXPECT_FLOAT_EQ(pixels[4 * 3 + 3], 1.5f);
    EXPECT_FLOAT_EQ(pixels[4 * 4 + 3], 8.5f); // row 1 reads row 1
}

TEST_F(ShaderDrawTest, DerivativesOfUniformsHoldAcrossTheWholeTarget) {
    // The full-screen triangle may be split by the rasteriser; values read from the
    // uniforms must stay right in the helper invocations along that seam.
    script(R"(
        target(2, 64, 64, 'float');
        program(3, `float4 shade(PassIn p, constant Uniforms& u) {
            return float4(fwidth(u.k * p.uv.x) * 64.0, fwidth(p.uv.x) * 64.0, 0, 1);
        }`, {fields: [{name: 'k', type: 'float'}]});
        draw(2, {program: 3, uniforms: {k: [2]}});
    )");
    flush();
    Floats pixels = contents<float>(2);
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    // Moving one pixel right changes uv.x by 1/64 and moving down changes nothing, so fwidth * 64
    // is 1, or 2 once multiplied by k. The second channel has no uniform in it and serves as the
    // control. ASSERT stops at the first bad pixel instead of reporting up to 4096 of them.
    for (std::size_t i = 0; i < 64u * 64u; ++i) {
        ASSERT_NEAR(pixels[i * 4], 2.0f, 1e-3f) << "pixel " << i % 64 << "," << i / 64;
        ASSERT_NEAR(pixels[i * 4 + 1], 1.0f, 1e-3f);
    }
}

TEST_F(ShaderDrawTest, ScriptProgramsLeaveNoShaderModulesOnTheDevice) {
    // A script may make a new program every frame; only the bounded pipeline cache keeps them.
    script("target(2, 4, 4, 'unorm')");
    // Taken before the loop, so that any module left behind by the three programs shows up in the
    // final comparison.
    std::size_t before = GPUDevice::shared().cachedShaderModules();
    for (int i = 0; i < 3; ++i) {
        // The loop index is part of the source text, so each round redefines program 3 with code
        // that differs from the round before.
        script("program(3, `float4 shade(PassIn p, constant Uniforms& u) { return float4(" + std::to_string(i) +
               ".0 / 4.0, 0, 0, 1); }`); draw(2, {program: 3})");
        flush();
        // The shade returns i / 4, which in bytes is 0, 63.75 and 127.5. These round to 0, 64 and
        // 128, that is i * 64, and prove that the new source ran and not the previous one.
        EXPECT_EQ(contents<std::uint8_t>(2)[0], std::uint8_t(i * 64));
        endFrame();
    }
    EXPECT_EQ(GPUDevice::shared().cachedShaderModules(), before);
}

TEST_F(ShaderDrawTest, PairedDrawsWriteBothOutputs) {
    script(R"(
        target(2, 2, 2, 'unorm'); target(3, 2, 2, 'float'); target(5, 4, 4, 'unorm');
        gpu('clear', 3, [0, 0, 0, 1]);
        program(4, `ShadeOut shade(PassIn p, constant Uniforms& u) {
            ShadeOut o; o.c0 = float4(1, 0, 0, 1); o.c1 = float4(0, 0.25, 0, 0.5); return o;
        }`);
        draw(2, {program: 4, second: 3});
        draw(5, {program: 4});
    )");
    flush();
    EXPECT_EQ(contents<std::uint8_t>(2)[0], 255);
    Floats second = contents<float>(3);
    // The clear left alpha at 1, so finding 0.5 shows that the draw itself wrote this target. The
    // values are exact in binary, which allows comparison without a tolerance.
    EXPECT_EQ(Floats(second.begin(), second.begin() + 4), (Floats{0, 0.25f, 0, 0.5f}));
    // Without a second output a ShadeOut shade feeds its first colour.
    auto single = contents<std::uint8_t>(5);
    EXPECT_EQ(std::vector<std::uint8_t>(single.begin(), single.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));

    // A second output is refused when it is the first target again, has another size (2x2 against
    // 4x4), is not defined, or accompanies a mesh program. Program 6 has a source that cannot
    // compile, yet the message is about outputs, so that check comes before compilation.
    expectFlushFailures({
        {"draw(2, {program: 4, second: 2})", "GPU outputs must be distinct, equal-sized fragment targets"},
        {"draw(2, {program: 4, second: 5})", "GPU outputs must be distinct, equal-sized fragment targets"},
        {"draw(2, {program: 4, second: 9})", "Unknown GPU target 9"},
        {"program(6, 'x', {mesh: true}); draw(2, {program: 6, second: 3, mesh: {vertices: 0, vertexCount: 3, "
         "indices: 0, indexCount: 0, instances: 0, instanceCount: 1, depthWrite: false}})",
         "GPU outputs must be distinct, equal-sized fragment targets"},
    });
}

// Fetches its vertices and instances by index from raw buffers, so the uploads must match the
// structs: four floats for a vertex, eight for an instance. The offset is added to the whole
// position; its w must be 0 to keep w at 1. Clip space is 2 wide, so an x offset of 1 moves a
// shape by half the target.
const char* meshProgram = R"(
struct Vertex { float4 position; };
struct Instance { float4 offset; float4 colour; };
struct Varyings { float4 position [[position]]; float4 colour; };
vertex Varyings meshVertex(uint vid [[vertex_id]], uint iid [[instance_id]], constant Uniforms& u [[buffer(0)]],
                           device const Vertex* vertices [[buffer(1)]], device const Instance* instances [[buffer(2)]]) {
    Varyings out;
    out.position = vertices[vid].position + instances[iid].offset;
    out.colour = instances[iid].colour * u.gain;
    return out;
}
fragment float4 meshFragment(Varyings in [[stage_in]]) { return in.colour; })";

// All colours are opaque, so under normal blending a pixel shows the last fragment that passed the
// depth test. That makes the colours a record of the depth order, within one draw and between the
// two.
TEST_F(ShaderDrawTest, MeshProgramsDrawInstancesWithDepth) {
    // A full-target quad at depth 0.5 as two triangles (indexed), two instances: the
    // first red at depth 0.5, the second green, shifted nearer (0.25) and to the right
    // half. The second draw, blue at depth 0.75, is hidden by the kept depth buffer.
    script(std::string("program(2, `") + meshProgram + R"(`, {mesh: true, fields: [{name: 'gain', type: 'float'}]});
        target(3, 4, 2, 'unorm');
        floats(10, [-1, -1, 0.5, 1,  1, -1, 0.5, 1,  1, 1, 0.5, 1,  -1, 1, 0.5, 1]);
        __velboGPUBytes(11, new Uint32Array([0, 1, 2, 0, 2, 3]));
        floats(12, [0, 0, 0, 0,  1, 0, 0, 1,   1, 0, -0.25, 0,  0, 1, 0, 1]);
        floats(13, [0, 0, 0.25, 0,  0, 0, 1, 1]);
        const mesh = (instances, instanceCount, depthWrite) => ({vertices: 10, vertexCount: 4, indices: 11, indexCount: 6,
            instances, instanceCount, depthWrite});
        draw(3, {program: 2, uniforms: {gain: [1]}, blend: 'normal', mesh: mesh(12, 2, true)});
        draw(3, {program: 2, uniforms: {gain: [1]}, blend: 'normal', mesh: mesh(13, 1, true)});
    )");
    flush();
    auto bytes = contents<std::uint8_t>(3);
    auto at = [&](int x, int y) {
        // Rows are stored one after another with four bytes to a pixel: (1, 1) in this 4-wide
        // target starts at byte (1 * 4 + 1) * 4 = 20.
        std::size_t i = static_cast<std::size_t>(y * 4 + x) * 4;
        return std::vector<int>{bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    };
    // The left half is covered by red at 0.5 and blue at 0.75, the right half also by green at
    // 0.25. Blue covers the full target and is drawn last, so it would show everywhere if the
    // second draw began with a fresh depth buffer.
    EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(1, 1), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(3, 0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(2, 1), (std::vector<int>{0, 255, 0, 255}));
}

TEST_F(ShaderDrawTest, MeshDrawsCheckTheirBuffers) {
    script(std::string("program(2, `") + meshProgram + R"(`, {mesh: true, fields: [{name: 'gain', type: 'float'}]});
        target(3, 2, 2, 'unorm');
        floats(10, [-1, -1, 0, 1,  3, -1, 0, 1,  -1, 3, 0, 1]);
        __velboGPUBytes(11, new Uint8Array(10));
        globalThis.mesh = (m) => ({program: 2, uniforms: {gain: [1]}, mesh: Object.assign({vertices: 10, vertexCount: 3,
            indices: 0, indexCount: 0, instances: 0, instanceCount: 1, depthWrite: false}, m)});)");
    // Uploads have to run before buffers 10 and 11 exist for the cases below. They are not
    // released, so they remain after endFrame().
    flush();
    endFrame();
    // Id 0 means that no buffer is wanted, while 7, 8 and 9 are ids that were never uploaded.
    // Three 32-bit indices need 12 bytes, more than the 10 in buffer 11; two need 8 and fit. An
    // empty text marks a draw that must succeed.
    expectFlushFailures({
        {"draw(3, mesh({instanceCount: 0}))", "Invalid mesh dimensions"},
        {"draw(3, mesh({vertexCount: -1}))", "Invalid mesh dimensions"},
        {"draw(3, mesh({indexCount: -1}))", "Invalid mesh dimensions"},
        {"draw(3, mesh({vertices: 7}))", "Missing mesh buffer 7"},
        {"draw(3, mesh({instances: 8}))", "Missing mesh buffer 8"},
        {"draw(3, mesh({indices: 11, indexCount: 3}))", "Missing or short mesh index buffer"},
        {"draw(3, mesh({indices: 9, indexCount: 1}))", "Missing or short mesh index buffer"},
        // Ten bytes hold two 32-bit indices.
        {"draw(3, mesh({indices: 11, indexCount: 2}))", ""},
        // No vertex or instance buffer: nothing is bound and the draw still runs.
        {"draw(3, mesh({vertices: 0, instances: 0}))", ""},
        // A program's mesh flag must match the draw.
        {"draw(3, {program: 2, uniforms: {gain: [1]}})", "GPU program #2 is a mesh program"},
        {"draw(3, {program: 1, uniforms: {c: [1, 1, 1, 1]}, mesh: mesh({}).mesh})", "GPU program #1 is not a mesh program"},
    });
}

// With source s and destination d, normal is s + d * (1 - s.a), so red is 0.2 + 0.4 * 0.5 = 0.4.
// Screen is s + d - s * d: 0.6 - 0.08 = 0.52. Multiply is s * d + d * (1 - s.a) for colour, 0.08 +
// 0.2 = 0.28, but takes its alpha as normal does. Add may pass 1, since a float target does not
// clamp.
TEST_F(ShaderDrawTest, BlendsCombineWithWhatTheTargetHolds) {
    struct Case {
        std::string blend;
        Floats expected;
    };
    // Destination (0.4, 0.2, 0.6, 0.8), source (0.2, 0.3, 0.1, 0.5), premultiplied.
    const Case cases[] = {
        {"replace", {0.2f, 0.3f, 0.1f, 0.5f}},   {"normal", {0.4f, 0.4f, 0.4f, 0.9f}},
        {"add", {0.6f, 0.5f, 0.7f, 1.3f}},       {"screen", {0.52f, 0.44f, 0.64f, 0.9f}},
        {"multiply", {0.28f, 0.16f, 0.36f, 0.9f}}, {"max", {0.4f, 0.3f, 0.6f, 0.8f}},
    };
    for (const Case& c : cases) {
        // Redefining and clearing the target in every round gives each blend the same destination,
        // whatever the round before left there.
        script("target(2, 1, 1, 'float'); gpu('clear', 2, [0.4, 0.2, 0.6, 0.8]); draw(2, {program: 1, blend: '" +
               c.blend + "', uniforms: {c: [0.2, 0.3, 0.1, 0.5]}})");
        flush();
        Floats got = contents<float>(2);
        ASSERT_EQ(got.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.blend << " " << i;
        endFrame();
    }
    // Blend names are matched with their case. The name is accepted when queued and refused only
    // when the draw is flushed.
    script("draw(2, {program: 1, blend: 'Normal', uniforms: {c: [0, 0, 0, 0]}})");
    EXPECT_EQ(flushFailure(), "Unsupported shader blend Normal");
}

TEST_F(ShaderDrawTest, ReplaceClearsWhileOtherBlendsLoad) {
    // The program leaves the left column untouched.
    script(R"(
        program(2, `float4 shade(PassIn p, constant Uniforms& u) {
            if (p.pixel.x < 1.0) discard_fragment();
            return float4(0, 0, 1, 1);
        }`);
        target(3, 2, 1, 'unorm'); gpu('clear', 3, [0, 1, 0, 1]);
        target(4, 2, 1, 'unorm'); gpu('clear', 4, [0, 1, 0, 1]);
        draw(3, {program: 2, blend: 'replace'});
        draw(4, {program: 2, blend: 'normal'});
    )");
    flush();
    using Bytes = std::vector<std::uint8_t>;
    // Replace starts from the target's clear colour, which is its last clear.
    EXPECT_EQ(contents<std::uint8_t>(3), (Bytes{0, 255, 0, 255, 0, 0, 255, 255}));
    // The same bytes arrive by another way: normal loads the green already stored, keeps it where
    // the fragment is discarded, and covers it with opaque blue elsewhere.
    EXPECT_EQ(contents<std::uint8_t>(4), (Bytes{0, 255, 0, 255, 0, 0, 255, 255}));
    endFrame();
    // Reading its own target, a pass renders into a new texture that starts as the
    // clear colour, and reads the old one.
    script(R"(
        target(5, 2, 1, 'float'); floats(5, [0.5, 0.25]); gpu('clear', 6, []);
        program(7, `float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t0) {
            if (p.pixel.x < 1.0) discard_fragment();
            return t0.sample(nearestClamp, float2(0.25, 0.5)) * 2.0;
        }`, {inputCount: 1});
        draw(5, {program: 7, inputs: [5], blend: 'normal'});
    )");
    // Target 6 was never defined, so its clear fails the whole flush, including the upload to
    // target 5 queued ahead of it.
    EXPECT_EQ(flushFailure(), "Unknown GPU target 6");
    // Nothing of a failed flush runs, and its targets stay as they were.
    EXPECT_EQ(errorOf([&] { engine.texture(5); }), "Missing GPU output 5");
    // Drops the failed queue with its bad clear. Target 5 and program 7 are definitions and stay,
    // so only the upload and the draw have to be sent again.
    endFrame();
    script("floats(5, [0.5, 0.25]); draw(5, {program: 7, inputs: [5], blend: 'normal'})");
    flush();
    // Target 5 was never cleared, so its clear colour is transparent black, and the discarded
    // pixel shows that and not the uploaded 0.5. The other pixel reads the old texel (0.5, 0.5,
    // 0.5, 1) and doubles it; alpha 2 survives because the format is float.
    EXPECT_EQ(contents<float>(5), (Floats{0, 0, 0, 0, 1, 1, 1, 2}));
}

TEST_F(ShaderDrawTest, UniformBlocksAndPipelinesAreSharedOrSeparate) {
    // 1024 words go with the pass; 1028 get a buffer of their own. Both arrive.
    script(R"(
        program(2, `float4 shade(PassIn p, constant Uniforms& u) { return float4(u.a[1023], u.a[0], 0, 1); }`,
            {fields: [{name: 'a', type: 'float[1024]'}]});
        program(3, `float4 shade(PassIn p, constant Uniforms& u) { return float4(u.a[1027], u.a[0], 0, 1); }`,
            {fields: [{name: 'a', type: 'float[1028]'}]});
        target(4, 1, 1, 'float'); target(5, 1, 1, 'float');
        const a = new Array(1028).fill(0); a[0] = 2; a[1023] = 3; a[1027] = 4;
        draw(4, {program: 2, uniforms: {a}}); draw(5, {program: 3, uniforms: {a}});
    )");
    flush();
    // 1024 floats are 4096 bytes, the most Metal takes as inline bytes; 1028 floats are 4112. Only
    // the second draw therefore needs a buffer.
    EXPECT_EQ(engine.parameterBuffers(), 1u);
    EXPECT_EQ(contents<float>(4), (Floats{3, 2, 0, 1}));
    EXPECT_EQ(contents<float>(5), (Floats{4, 2, 0, 1}));
    endFrame();

    // Two blends compile two pipelines; the same program under another id compiles nothing.
    std::size_t before = ShaderPass::compilations();
    script(std::string("target(6, 1, 1, 'half'); program(8, `") + constant +
           "`, {fields: [{name: 'c', type: 'float4'}]});"
           "draw(6, {program: 1, blend: 'normal', uniforms: {c: [1, 0, 0, 1]}});"
           "draw(6, {program: 1, blend: 'add', uniforms: {c: [1, 0, 0, 1]}});"
           "draw(6, {program: 8, blend: 'normal', uniforms: {c: [1, 0, 0, 1]}});");
    flush();
    // Program 8 repeats the source and fields of program 1, so its normal draw reuses that
    // pipeline. Only the difference counts, as the counter already includes earlier compilations.
    EXPECT_EQ(ShaderPass::compilations() - before, 2u);
    // A failed compilation caches nothing and reports the translator's own error.
    script("program(9, 'float4 shade(PassIn p, constant Uniforms& u) { return nope; }'); draw(6, {program: 9})");
    std::size_t cached = engine.cachedPipelines();
    // rfind with position 0 returns 0 only when the text starts with the prefix. The rest is the
    // compiler's wording and is left unchecked.
    EXPECT_EQ(flushFailure().rfind("program_source:", 0), 0u);
    EXPECT_EQ(engine.cachedPipelines(), cached);
}

TEST_F(ShaderDrawTest, InputsMustBeWrittenTargets) {
    script(R"(
        program(2, `float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t0) { return t0.sample(linearClamp, p.uv); }`,
            {inputCount: 1});
        target(3, 2, 2, 'unorm'); target(4, 2, 2, 'unorm');
        const many = [];
        for (let i = 0; i < 32; i++) { target(100 + i, 1, 1, 'unorm'); floats(100 + i, [1]); many.push(100 + i); }
        program(5, `float4 shade(PassIn p, constant Uniforms& u) { return float4(1); }`, {inputCount: 32});)");
    // Writes the 32 small targets so that they are valid inputs. Targets 3 and 4 are defined but
    // hold nothing yet, which the first case relies on.
    flush();
    endFrame();
    // As an input, a target that was never written fails just like an unknown id. Program 5 gets
    // 32 written inputs, matching its declared count, so only their number can be at fault. In the
    // last case input 3 is unwritten too, but the unknown output is reported first.
    expectFlushFailures({
        {"draw(3, {program: 2, inputs: [4]})", "Missing GPU output 4"},
        {"draw(3, {program: 2, inputs: [9]})", "Missing GPU output 9"},
        {"draw(3, {program: 2, inputs: []})", "Invalid GPU program or texture count"},
        {"draw(3, {program: 5, inputs: many})", "Oversized Metal pass arguments"},
        {"draw(9, {program: 2, inputs: [3]})", "Unknown GPU target 9"},
    });
}

} // namespace
} // namespace velbo::test
