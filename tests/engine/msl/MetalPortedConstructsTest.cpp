// Constructs that shaders written for Metal use, drawn through the shader engine and
// compared pixel by pixel with what Metal draws.
#include "tests/support/ShaderEngineFixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>

namespace velbo::test {
namespace {

using Floats = std::vector<float>;

// One row of the table: a program and the values it must leave in the target. In the first row,
// pixel 1 samples at 0.375 + 0.1 = 0.475, which is 1.9 texels along and so inside texel 1, giving
// 10. Its second sample at 0.875 falls in texel 3, giving 30. Pixel 3's second sample lies at
// 1.375 and is clamped to the last texel, again 30.
struct DrawCase {
    // Also becomes the test's name once caseName has replaced its punctuation, so two names must
    // still differ after that.
    const char* name;
    // Linear filtering weighs texel centres, which lie at half positions. Sampling 0.9 texels
    // along is 0.4 past the centre of texel 0, so the result is 0.6 * 0 + 0.4 * 10 = 4, where
    // nearest filtering would give 0. In pixel coordinates the same rule turns 0.75 into 2.5.
    const char* source; // a full-screen program with one input
    // Sixteen values, pixel after pixel, so the first four belong to the leftmost pixel. Channels
    // are used as plain numbers and may lie far outside 0…1. The half constants are expected with
    // float precision: M_PI_H - M_PI_F is 0, where pi rounded to 16 bits would leave about
    // -0.00097, more than the tolerance allows.
    Floats expected;    // RGBA of the four pixels of a 4×1 float target
};

// GoogleTest finds this function through the namespace of DrawCase, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.name; }

// The input is 4×1 with red 0, 10, 20, 30 and alpha 1; pixel i has p.pixel.x = i + 0.5 and
// p.uv.x = (i + 0.5) / 4. The uniforms are k = 1.5, v = (1, 2, 3, 4), arr = (5, 6, 7, 8).
const DrawCase draws[] = {
    {"sampler without arguments reads nearest and clamps", R"(
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    constexpr sampler plain;
    return float4(t.sample(plain, float2(p.uv.x + 0.1, 0.5)).r, t.sample(plain, float2(p.uv.x + 0.5, 0.5)).r, 0, 1);
})",
     {0, 20, 0, 1, 10, 30, 0, 1, 20, 30, 0, 1, 30, 30, 0, 1}},
    {"sampler arguments that leave out the filter read nearest", R"(
constexpr sampler wrap(address::repeat);
constexpr sampler braces{filter::linear, address::clamp_to_edge};
constexpr sampler assigned = sampler(coord::normalized);
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    float2 at = float2(p.uv.x + 0.1, 0.5);
    return float4(t.sample(wrap, at).r, t.sample(wrap, at + float2(0.4, 0)).r, t.sample(braces, at).r, t.sample(assigned, at).r);
})",
     {0, 20, 4, 0, 10, 30, 14, 10, 20, 0, 24, 20, 30, 10, 30, 30}},
    {"temporary samplers in calls", R"(
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    float2 at = float2(p.uv.x + 0.1, 0.5);
    return float4(t.sample(sampler(filter::linear), at).r, t.sample(sampler(address::repeat), at + float2(0.4, 0)).r,
                  t.sample(sampler(), at).r, t.sample(sampler(mag_filter::linear, min_filter::nearest), at).r);
})",
     {4, 20, 0, 4, 14, 30, 10, 14, 24, 0, 20, 24, 30, 10, 30, 30}},
    {"pixel coordinates read whole texels with nearest filtering", R"(
constexpr sampler texels(coord::pixel);
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    return float4(t.sample(texels, float2(p.pixel.x + 1.0, 0.5)).r, t.sample(texels, float2(3.0 - floor(p.pixel.x), 0.0)).r,
                  t.sample(texels, float2(-2.0, 7.0)).r, t.sample(texels, float2(p.pixel.x * 0.999, 0)).r);
})",
     {10, 30, 0, 0, 20, 20, 0, 10, 30, 10, 0, 20, 30, 0, 0, 30}},
    {"pixel coordinates filter linearly, also through a parameter", R"(
float tap(texture2d<float> t, sampler s, float2 at) { return t.sample(s, at).r; }
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    constexpr sampler smooth(coord::pixel, filter::linear, address::clamp_to_edge);
    return float4(tap(t, smooth, float2(p.pixel.x + 0.25, 0.5)), tap(t, linearClamp, p.uv),
                  t.sample(sampler(coord::pixel, filter::linear), float2(p.pixel.x - 0.25, 0.5)).r, 1);
})",
     {2.5f, 0, 0, 1, 12.5f, 10, 7.5f, 1, 22.5f, 20, 17.5f, 1, 30, 30, 27.5f, 1}},
    {"half-precision constants", R"(
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    half a = M_PI_H - M_PI_F;
    half b = M_PI_2_H * 2.0h + M_1_PI_H * M_PI_H + M_E_H * 0 + M_LN2_H + M_LOG2E_H * 0;
    return float4(a, b, HALF_MAX, M_SQRT2_H * M_SQRT1_2_H);
})",
     {0, 4.8347398f, 65504, 1, 0, 4.8347398f, 65504, 1, 0, 4.8347398f, 65504, 1, 0, 4.8347398f, 65504, 1}},
    {"the simd header's type names", R"(
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    vector_float4 v = vector_float4(1, 2, 3, 4);
    matrix_float2x2 m = matrix_float2x2(simd_float2(1, 0), simd_float2(0, 2));
    simd_float1 k = 0.5;
    simd::float3 w = simd_float3(p.pixel.x);
    return float4(m * v.xy, k * w.x, v.w);
})",
     {1, 4, 0.25f, 4, 1, 4, 0.75f, 4, 1, 4, 1.25f, 4, 1, 4, 1.75f, 4}},
    {"attributes without meaning here are ignored", R"(
[[stitchable]] half4 tint(half4 c, float k) { return c * k; }
[[visible, gnu::always_inline]] inline float twice(float x [[maybe_unused]]) { return x * 2; }
__attribute__((always_inline)) float thrice(float x) { return x * 3; }
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    [[maybe_unused]] float unused = 1;
    return float4(tint(half4(1, 2, 3, 4), 0.5h).xy, twice(p.pixel.x), thrice(1));
})",
     {0.5f, 1, 1, 3, 0.5f, 1, 3, 3, 0.5f, 1, 5, 3, 0.5f, 1, 7, 3}},
    {"constant arrays inside a function, read with a run-time index", R"(
float pick(int i) {
    constexpr constant float table[4] = {0.5, 1.5, 2.5, 3.5};
    return table[i];
}
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    static constexpr constant float2 offsets[] = {float2(1, 2), float2(3, 4)};
    constant int n = 2;
    int i = int(p.pixel.x);
    return float4(pick(i), offsets[i % n].x, offsets[i / n].y, n);
})",
     {0.5f, 1, 2, 2, 1.5f, 3, 2, 2, 2.5f, 1, 4, 2, 3.5f, 3, 4, 2}},
    {"uniform members passed to constant references", R"(
float twice(constant float& x) { return x * 2; }
float again(constant float& x) { return twice(x) + 1; }
float element(constant float4& v, int i) { return v[i]; }
float whole(constant Uniforms& all) { return all.k; }
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    int i = int(p.pixel.x);
    return float4(twice(u.k), again(u.arr[i]), element(u.v, i), whole(u));
})",
     {3, 11, 1, 1.5f, 3, 13, 2, 1.5f, 3, 15, 3, 1.5f, 3, 17, 4, 1.5f}},
    {"texture2d<half> reads as float", R"(
half4 shade(PassIn p, constant Uniforms& u, texture2d<half> t) {
    half4 c = t.sample(nearestClamp, p.uv);
    return half4(c.r * 0.5h, t.read(uint2(0, 0)).a, 0, 1);
})",
     {0, 1, 0, 1, 5, 1, 0, 1, 10, 1, 0, 1, 15, 1, 0, 1}},
    {"namespaces and qualified names", R"(
namespace fx {
    float gain(float x) { return x * 3; }
    namespace inner {
        constant float bias = 1;
        struct Pair { float a; float b; };
    }
}
using namespace fx;
using fx::inner::Pair;
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    fx::inner::Pair pair = {fx::gain(1), gain(2)};
    Pair other = pair;
    return float4(other.a, pair.b, fx::inner::bias, inner::bias + p.pixel.x);
})",
     {3, 6, 1, 1.5f, 3, 6, 1, 2.5f, 3, 6, 1, 3.5f, 3, 6, 1, 4.5f}},
    {"packed vectors in structs hold values like vectors", R"(
struct Particle { packed_float3 position; float size; packed_float2 pts[2]; };
float3 lift(float3 v) { return v + 1; }
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    Particle a = {float3(1, 2, 3), 4, {float2(5, 6), float2(7, 8)}};
    Particle zero = {};
    a.position.y += p.pixel.x;
    a.position = a.position * 2;
    a.pts[1].x = 9;
    a.position += float3(zero.position) + zero.pts[0].x;
    packed_float3 local = lift(a.position);
    float3 sum = a.position + local;
    return float4(sum.x, a.position.y, a.pts[1].x + a.pts[1][1], length_squared(float2(a.pts[0])) + zero.size);
})",
     {5, 5, 17, 61, 5, 7, 17, 61, 5, 9, 17, 61, 5, 11, 17, 61}},
};

// Image 1 is the input and image 2 receives the drawing. The array holds four floats for each of
// the four texels, of which only red varies and alpha is 1. It calls the target helper that the
// test defines first, so it can't run on its own.
const char* const setUp = R"(
target(1, 4, 1, 'float');
__velboGPUBytes(1, new Float32Array([0, 0, 0, 1,  10, 0, 0, 1,  20, 0, 0, 1,  30, 0, 0, 1]));
target(2, 4, 1, 'float');
)";

// Joins the engine fixture, which supplies script, flush and contents, with GoogleTest's parameter
// interface, which supplies GetParam.
class MetalPortedConstructsTest : public ShaderEngineTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(MetalPortedConstructsTest, DrawsWhatMetalDraws) {
    const DrawCase& c = GetParam();
    // Placed on globalThis so that the separate script call after it can find it. Logical and
    // pixel sizes are equal, so one unit is one pixel and p.pixel.x runs 0.5, 1.5, 2.5, 3.5.
    script("globalThis.target = (id, w, h, format) => gpu('target', id, {width: w, height: h, pixelWidth: w, pixelHeight: h, format});");
    // Must follow the definition of target above, and must create both images before the draw that
    // names them.
    script(setUp);
    std::string source = c.source;
    // The program text is pasted between backticks, which lets it span lines and hold quotes, but
    // a case must not contain a backtick, a backslash or a dollar sign followed by a brace, as
    // JavaScript would interpret them. The uniform values match the fields by name. The replace
    // blend stores the returned numbers as they are; mixing by alpha would spoil rows whose fourth
    // value is 4 or 30.
    script("gpu('program', 3, {fields: [{name: 'k', type: 'float'}, {name: 'v', type: 'float4'}, {name: 'arr', type: 'float[4]'}], "
           "inputCount: 1, mesh: false, source: `" + source + "`});"
           "gpu('draw', 2, {program: 3, inputs: [1], blend: 'replace', uniforms: {k: [1.5], v: [1, 2, 3, 4], arr: [5, 6, 7, 8]}});");
    // Comparing the error text with an empty string, instead of only checking for success, prints
    // the message when a program is refused.
    std::string error = errorOf([&] { flush(); });
    ASSERT_EQ(error, "");
    Floats pixels = contents<float>(2);
    // Stops the test before the loop could index past the end of the shorter list.
    ASSERT_EQ(pixels.size(), c.expected.size());
    // The tolerance is 1e-4 up to a magnitude of 1 and grows with the value beyond it: 30 may be
    // off by 0.003 and 65504 by about 6.6, while an expected 0 still allows 1e-4. Dividing the
    // index by 4 gives the pixel, and the remainder gives the channel.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(pixels[i], c.expected[i], 1e-4f * std::max(1.0f, std::fabs(c.expected[i]))) << "pixel " << i / 4 << " channel " << i % 4;
}

// Whole texel coordinates read exactly that texel at every width: 1 ÷ 49 × 49 is below 1 in
// float, so scaling the coordinates to 0…1 would read the texel before.
TEST_F(ShaderEngineTest, PixelCoordinatesReadTheNamedTexelAtAnyWidth) {
    // Each texel's red holds its own index, so the output shows which texel was read. The
    // coordinate is floored on purpose: it lies exactly on the texel's left edge, where the
    // slightest rounding down selects the neighbour, while a coordinate at the centre would hide
    // the error. The sampler names no filter and so reads nearest, and the program has no uniform
    // fields.
    script(R"(
const n = 49;
gpu('target', 1, {width: n, height: 1, pixelWidth: n, pixelHeight: 1, format: 'float'});
__velboGPUBytes(1, new Float32Array(Array.from({length: n}, (_, i) => [i, 0, 0, 1]).flat()));
gpu('target', 2, {width: n, height: 1, pixelWidth: n, pixelHeight: 1, format: 'float'});
gpu('program', 3, {fields: [], inputCount: 1, mesh: false, source: `
float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t) {
    return float4(t.sample(sampler(coord::pixel), float2(floor(p.pixel.x), 0)).r, 0, 0, 1);
}`});
gpu('draw', 2, {program: 3, inputs: [1], blend: 'replace', uniforms: {}});
)");
    ASSERT_EQ(errorOf([&] { flush(); }), "");
    Floats pixels = contents<float>(2);
    // 49 pixels of four channels, 196 floats in all. The loop below looks only at red.
    ASSERT_EQ(pixels.size(), 49u * 4u);
    // Exact comparison is right here: whole numbers up to 48 have exact float forms, and reading
    // the wrong texel would be off by at least 1.
    for (std::size_t i = 0; i < 49; ++i) EXPECT_EQ(pixels[i * 4], float(i)) << "pixel " << i;
}

// Buffers of structs with packed members are read in Metal's packed layout (a packed_float3
// takes 12 bytes, aligned to 4) beside a float3's padded one (16 bytes), and references
// bind to values inside buffers. Two instances of a quad over the left half; the second
// is moved onto the right half.
TEST_F(ShaderEngineTest, PackedVectorsInBuffersTakeMetalsLayout) {
    // In the first program a vertex is 6 words: position in words 0 and 1, colour in 2 to 4,
    // weight in 5. An unpacked float3 colour would start at word 4 instead and shift everything
    // after it. An instance is 8 words: scale with its pad in 0 to 3, offset in 4 to 6, and gain
    // in 7, directly after the packed offset. The second program steps through bare packed_float3
    // corners, 3 words each, and returns their z of 0.5 as red.
    script(R"(
gpu('target', 2, {width: 2, height: 1, pixelWidth: 2, pixelHeight: 1, format: 'float'});
gpu('target', 3, {width: 2, height: 1, pixelWidth: 2, pixelHeight: 1, format: 'float'});
gpu('program', 4, {fields: [], inputCount: 0, mesh: true, source: `
struct Vertex { packed_float2 position; packed_float3 colour; float weight; };
struct Instance { float3 scale; packed_float3 offset; float gain; };
struct Varyings { float4 position [[position]]; float4 colour; };
float weightOf(device const Vertex& v) { return v.weight; }
float3 shifted(device const packed_float3& by, float3 p) { return p + by; }
vertex Varyings meshVertex(uint vid [[vertex_id]], uint iid [[instance_id]], device const Vertex* vertices [[buffer(1)]],
                           device const Instance* instances [[buffer(2)]]) {
    Varyings out;
    float3 p = shifted(instances[iid].offset, float3(vertices[vid].position, 0.5)) * instances[iid].scale;
    out.position = float4(p, 1.0);
    out.colour = float4(vertices[vid].colour * instances[iid].gain, weightOf(vertices[vid]));
    return out;
}
[[early_fragment_tests]] fragment float4 meshFragment(Varyings in [[stage_in]]) { return in.colour; }`});
gpu('program', 5, {fields: [], inputCount: 0, mesh: true, source: `
struct Instance { float3 scale; packed_float3 offset; float gain; };
struct Varyings { float4 position [[position]]; float depth; };
vertex Varyings meshVertex(uint vid [[vertex_id]], uint iid [[instance_id]], constant packed_float3* corners [[buffer(1)]],
                           device const Instance* instances [[buffer(2)]]) {
    float3 c = corners[vid];
    return Varyings{float4(c + instances[iid].offset, 1.0), c.z};
}
fragment float4 meshFragment(Varyings in [[stage_in]]) { return float4(in.depth, 0, 0, 1); }`});
const quad = [[-1, -1], [0, -1], [0, 1], [-1, -1], [0, 1], [-1, 1]];
// Six words a vertex: position, colour, weight.
__velboGPUBytes(10, new Float32Array(quad.flatMap(([x, y]) => [x, y, 0.1, 0.2, 0.3, 0.7])));
// Eight words an instance: scale and the pad after it, offset, gain.
__velboGPUBytes(11, new Float32Array([1, 1, 1, 0, 5, 5, 0, 1,  1, 1, 1, 0, 1, 0, 0, 2]));
// Three words a corner.
__velboGPUBytes(12, new Float32Array(quad.flatMap(([x, y]) => [x, y, 0.5])));
const mesh = (vertices) => ({vertices, vertexCount: 6, indices: 0, indexCount: 0, instances: 11, instanceCount: 2, depthWrite: false});
gpu('draw', 2, {program: 4, uniforms: {}, inputs: [], blend: 'replace', mesh: mesh(10)});
gpu('draw', 3, {program: 5, uniforms: {}, inputs: [], blend: 'replace', mesh: mesh(12)});
)");
    ASSERT_EQ(errorOf([&] { flush(); }), "");
    // One row for each target, two pixels in each. The left pixel stays 0 because instance 0 is
    // shifted by 5, outside the clip range. The right pixel comes from instance 1, whose gain of 2
    // doubles the colour (0.1, 0.2, 0.3) to (0.2, 0.4, 0.6), while the weight of 0.7 passes
    // through unscaled as alpha.
    const Floats expected[] = {{0, 0, 0, 0, 0.2f, 0.4f, 0.6f, 0.7f}, {0, 0, 0, 0, 0.5f, 0, 0, 1}};
    // The ids 2 and 3 double as positions in the expected list, less 2, so new targets must keep
    // the numbering consecutive.
    for (int target = 2; target <= 3; ++target) {
        Floats pixels = contents<float>(target);
        const Floats& want = expected[target - 2];
        ASSERT_EQ(pixels.size(), want.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], want[i], 1e-5f) << "target " << target << " value " << i;
    }
}

// GoogleTest accepts only letters, digits and underscores here, so everything else becomes an
// underscore: "texture2d<half> reads as float" turns into texture2d_half__reads_as_float.
std::string caseName(const ::testing::TestParamInfo<DrawCase>& info) {
    std::string n;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

// Runs the parameterised test once for each row, so a new row needs no further registration. It
// has to come after both the table and caseName, and GoogleTest rejects two rows that end up with
// the same name.
INSTANTIATE_TEST_SUITE_P(Constructs, MetalPortedConstructsTest, ::testing::ValuesIn(draws), caseName);

} // namespace
} // namespace velbo::test
