#include "engine/msl/MetalTranslator.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUShaderCompiler.hpp"
#include "engine/render2d/ShaderPass.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace velbo {
namespace {

const std::string uniforms = "struct Uniforms { float time;\nfloat3 tint;\nfloat amount; };\n";

// Translates a full-screen program and compiles both stages; returns the translation.
MetalTranslation fullScreen(const std::string& source, std::int64_t inputs, bool paired = false) {
    ShaderPass pass;
    pass.source = source;
    pass.inputCount = inputs;
    MetalTranslation t = MetalTranslator::translate(pass.pieces(uniforms, paired), "passVertex", "passFragment");
    GPUShaderCompiler::compile(VK_SHADER_STAGE_VERTEX_BIT, t.vertexGLSL, "test.vertex");
    GPUShaderCompiler::compile(VK_SHADER_STAGE_FRAGMENT_BIT, t.fragmentGLSL, "test.fragment");
    return t;
}

struct ProgramCase {
    const char* name;
    std::int64_t inputs;
    bool paired;
    std::uint32_t colourOutputs;
    const char* source;
};

const ProgramCase programs[] = {
    {"one input", 1, false, 1, R"(
float4 shade(PassIn q, constant Uniforms& un, texture2d<float> image) {
    float4 c = image.sample(linearClamp, q.uv);
    return float4(c.rgb * un.tint * (0.5 + 0.5 * sin(un.time)), c.a);
})"},
    {"no input", 0, false, 1, R"(
float4 shade(PassIn q, constant Uniforms& un) {
    return float4(q.uv, un.amount, 1.0);
})"},
    {"two outputs", 1, true, 2, R"(
ShadeOut shade(PassIn q, constant Uniforms& un, texture2d<float> image) {
    ShadeOut o;
    o.c0 = image.sample(nearestClamp, q.uv);
    o.c1 = float4(1.0 - o.c0.rgb, 1.0);
    return o;
})"},
    {"ShadeOut unpaired", 0, false, 1, R"(
ShadeOut shade(PassIn q, constant Uniforms& un) {
    return ShadeOut{float4(q.texel, q.scale, 1.0), float4(0.0)};
})"},
    {"every helper", 2, false, 1, R"(
float4 shade(PassIn q, constant Uniforms& un, texture2d<float> a, texture2d<float> b) {
    float3 lin = srgbToLinear(a.sample(linearRepeat, q.uv).rgb);
    float n = fbm2(q.position * 0.01) + fbm2(q.uv, 6) + fbm2(q.uv, 3, 2.5, 0.4);
    float h = hash12(q.pixel) + hash22(q.uv).y + valueNoise2(q.uv * 10.0) + _velboHash12(q.uv);
    float4 m = b.sample(linearMipRepeatClamp, q.uv, level(0.0));
    return float4(linearToSrgb(lin * n + h * 0.01), m.a);
})"},
    {"own hash12", 0, false, 1, R"(
float hash12(float2 p) { return fract(sin(dot(p, float2(12.9898, 78.233))) * 43758.5453); }
float4 shade(PassIn q, constant Uniforms& un) { return float4(hash12(q.pixel)); })"},
    {"own valueNoise2 with the prelude fbm2", 0, false, 1, R"(
float valueNoise2(float2 p) { return fract(p.x * p.y); }
float4 shade(PassIn q, constant Uniforms& un) { return float4(fbm2(q.uv) + valueNoise2(q.uv)); })"},
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class MetalProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(MetalProgramTest, TranslatesAndCompiles) {
    const ProgramCase& c = GetParam();
    MetalTranslation t;
    try {
        t = fullScreen(c.source, c.inputs, c.paired);
    } catch (const RuzodiError& e) {
        FAIL() << e.description();
    }
    EXPECT_EQ(t.colourOutputs, c.colourOutputs);
    // Only what the program uses is bound; the wrapper always reads info at buffer 1.
    ASSERT_FALSE(t.bindings.empty());
    EXPECT_LE(t.bindings[0].binding, 1u);
    for (std::size_t i = 1; i < t.bindings.size(); ++i) EXPECT_LT(t.bindings[i - 1].binding, t.bindings[i].binding);
}

INSTANTIATE_TEST_SUITE_P(Programs, MetalProgramTest, ::testing::ValuesIn(programs),
                         [](const auto& param) {
                             std::string n;
                             for (char ch : std::string(param.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

TEST(MetalTranslator, FullScreenBindingsAreTheUniformsInfoInputsAndUsedSamplers) {
    auto t = fullScreen(programs[0].source, 1);
    ASSERT_EQ(t.bindings.size(), 4u);
    EXPECT_EQ(t.bindings[0].kind, MetalBinding::Kind::buffer);
    EXPECT_EQ(t.bindings[1].binding, 1u);
    EXPECT_EQ(t.bindings[2].kind, MetalBinding::Kind::texture);
    EXPECT_EQ(t.bindings[2].binding, MetalBinding::textureBase);
    EXPECT_EQ(t.bindings[3].kind, MetalBinding::Kind::sampler);
    EXPECT_EQ(t.bindings[3].binding, MetalBinding::samplerBase); // linearClamp is the first sampler
    EXPECT_TRUE(t.bindings[3].sampler.linear);
    EXPECT_FALSE(t.bindings[3].sampler.repeatS);
    for (const auto& b : t.bindings) {
        EXPECT_FALSE(b.vertex);
        EXPECT_TRUE(b.fragment);
    }
}

} // namespace
} // namespace velbo
