/*
 * Runs shader programs written in the Metal language through MetalTranslator and checks either the
 * GLSL and bindings that come out or the exact error that stops them. Both kinds of check go
 * through translated(), which builds a ShaderPass, translates its pieces and hands the vertex and
 * fragment GLSL to the Vulkan shader compiler. Accepted programs sit in the programs and language
 * tables, in the mesh source and in the shader guide; rejected ones go through refusal(), which
 * turns the thrown RuzodiError into text to compare. The tables feed parameterised tests, and some
 * tests also pick entries of programs by index.
 */
#include "engine/msl/MetalTranslator.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUShaderCompiler.hpp"
#include "engine/render2d/ShaderPass.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace velbo {
namespace {

const std::string uniforms = "struct Uniforms { float time;\nfloat3 tint;\nfloat amount; };\n";

// Translates a program as the engine does and compiles both stages; returns the translation.
MetalTranslation translated(const std::string& source, std::int64_t inputs, bool paired, bool mesh) {
    ShaderPass pass;
    pass.source = source;
    pass.inputCount = inputs;
    pass.mesh = mesh;
    // The entry points depend on the kind of program. A mesh program has to define meshVertex and
    // meshFragment itself, while a full-screen program supplies just shade() and is entered
    // through passVertex and passFragment, which its own text does not contain.
    MetalTranslation t = MetalTranslator::translate(pass.pieces(uniforms, paired), mesh ? "meshVertex" : "passVertex",
                                                    mesh ? "meshFragment" : "passFragment");
    // Translating without an error is not enough to pass: the generated GLSL also has to be
    // accepted by the compiler. The results are dropped because the tests inspect the GLSL text
    // and the bindings, not the compiled code.
    GPUShaderCompiler::compile(VK_SHADER_STAGE_VERTEX_BIT, t.vertexGLSL, "test.vertex");
    GPUShaderCompiler::compile(VK_SHADER_STAGE_FRAGMENT_BIT, t.fragmentGLSL, "test.fragment");
    return t;
}

// Shorthand for programs built around shade(). An unpaired pass is the default, so a caller that
// wants the second colour output must ask for it.
MetalTranslation fullScreen(const std::string& source, std::int64_t inputs, bool paired = false) {
    return translated(source, inputs, paired, false);
}

// The message a program is refused with, or "" when it translates.
std::string refusal(const std::string& source, bool mesh = false) {
    // The program runs with no inputs and unpaired, whatever its signature says. A case whose
    // shade() takes a texture therefore has to fail inside its own text, before the wrapper's call
    // to shade() is checked. Exceptions other than RuzodiError are not caught here and fail the
    // test.
    try {
        translated(source, 0, false, mesh);
    } catch (const RuzodiError& e) {
        return e.description();
    }
    return "";
}

// A test name from a case's description.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    // GoogleTest accepts only letters, digits and underscores in a parameter name, so "one input"
    // becomes "one_input". Names must stay unique within a table after this replacement: "a b" and
    // "a-b" would both give "a_b". The cast is needed because std::isalnum is undefined for
    // negative char values.
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

// One full-screen program that must be accepted, with the pass settings it is run under and the
// number of colour outputs the translation must report.
struct ProgramCase {
    const char* name;
    // Has to agree with the texture parameters of shade(), because the wrapper calls shade() with
    // a fixed argument list. "every helper" takes textures a and b, so it says 2.
    std::int64_t inputs;
    // Asks for the second colour output. A program returning ShadeOut is valid either way, and the
    // table holds one of each.
    bool paired;
    // Follows the pass rather than the struct: "ShadeOut unpaired" fills both members of ShadeOut
    // and still expects 1, while the paired "two outputs" expects 2.
    std::uint32_t colourOutputs;
    const char* source;
};

// The order matters, because other tests refer to entries by index: 0 is "one input", 4 is "every
// helper" and 6 is "own hash12". Add new programs at the end, or update those indices as well.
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
    {"texture functions and samplers", 1, false, 1, R"(
constexpr sampler custom(coord::normalized, filter::nearest, address::repeat, mip_filter::linear);
float4 tap(texture2d<float> t, sampler s, float2 uv) { return t.sample(s, uv); }
float4 fetch(texture2d<float, access::read> t, uint2 at) { return t.read(at) + t.read(at, 0); }
float4 shade(PassIn q, constant Uniforms& un, texture2d<float> image) {
    constexpr sampler local(filter::linear, s_address::repeat, t_address::clamp_to_edge);
    float2 size = float2(image.get_width(), image.get_height(0));
    float levels = float(image.get_num_mip_levels());
    float4 c = tap(image, custom, q.uv) + image.sample(local, q.uv, level(levels - 1)) +
               image.sample(linearMipClamp, q.uv, bias(0.5)) + image.sample(nearestRepeat, q.uv, gradient2d(float2(0.01), float2(0.01)));
    return c + fetch(image, uint2(q.uv * size));
})"},
    {"own hash12", 0, false, 1, R"(
float hash12(float2 p) { return fract(sin(dot(p, float2(12.9898, 78.233))) * 43758.5453); }
float4 shade(PassIn q, constant Uniforms& un) { return float4(hash12(q.pixel)); })"},
    {"own valueNoise2 with the prelude fbm2", 0, false, 1, R"(
float valueNoise2(float2 p) { return fract(p.x * p.y); }
float4 shade(PassIn q, constant Uniforms& un) { return float4(fbm2(q.uv) + valueNoise2(q.uv)); })"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ProgramCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class MetalProgramTest : public ::testing::TestWithParam<ProgramCase> {};

// Runs once for each entry of programs. Translation comes first, and the checks on outputs and
// bindings make sense only if it succeeded.
TEST_P(MetalProgramTest, TranslatesAndCompiles) {
    const ProgramCase& c = GetParam();
    // Declared outside the try block so that the checks after it can still read the result.
    MetalTranslation t;
    try {
        t = fullScreen(c.source, c.inputs, c.paired);
    } catch (const RuzodiError& e) {
        // FAIL() returns from the test body, so the checks below never run on a
        // default-constructed translation. The description carries the translator's own message,
        // with its place in the source.
        FAIL() << e.description();
    }
    EXPECT_EQ(t.colourOutputs, c.colourOutputs);
    // Only what the program uses is bound; the wrapper always reads info at buffer 1.
    ASSERT_FALSE(t.bindings.empty());
    // The list may begin with the uniforms at 0 or, for a program that does without them, with
    // info at 1. A larger first number would mean info was left out.
    EXPECT_LE(t.bindings[0].binding, 1u);
    // Comparing neighbours with a strict less-than proves two things at once: the list is sorted
    // by binding number, and no number occurs twice. The tests that look at bindings by position
    // rely on that order. With a single binding the loop does nothing.
    for (std::size_t i = 1; i < t.bindings.size(); ++i) EXPECT_LT(t.bindings[i - 1].binding, t.bindings[i].binding);
}

INSTANTIATE_TEST_SUITE_P(Programs, MetalProgramTest, ::testing::ValuesIn(programs), caseName<ProgramCase>);

// Pins the whole binding list of one small program. "one input" reads un, samples image and uses
// linearClamp, and the wrapper adds info, which makes four entries in the order buffer, buffer,
// texture, sampler.
TEST(MetalTranslator, FullScreenBindingsAreTheUniformsInfoInputsAndUsedSamplers) {
    auto t = fullScreen(programs[0].source, 1);
    // An ASSERT rather than an EXPECT, because the lines below index up to element 3 and must not
    // run on a shorter list.
    ASSERT_EQ(t.bindings.size(), 4u);
    EXPECT_EQ(t.bindings[0].kind, MetalBinding::Kind::buffer);
    EXPECT_EQ(t.bindings[1].binding, 1u);
    EXPECT_EQ(t.bindings[2].kind, MetalBinding::Kind::texture);
    // Textures and samplers have their own number ranges above the buffers, so the first input
    // lands exactly on textureBase, however many buffers are bound.
    EXPECT_EQ(t.bindings[2].binding, MetalBinding::textureBase);
    EXPECT_EQ(t.bindings[3].kind, MetalBinding::Kind::sampler);
    EXPECT_EQ(t.bindings[3].binding, MetalBinding::samplerBase); // linearClamp is the first sampler
    // The sampler's settings travel with its binding. The name linearClamp stands for linear
    // filtering without repetition, which is what these two checks read back.
    EXPECT_TRUE(t.bindings[3].sampler.linear);
    EXPECT_FALSE(t.bindings[3].sampler.repeatS);
    // In a full-screen pass these resources are used by the fragment stage alone, info included,
    // so none of them may be flagged for the vertex stage.
    for (const auto& b : t.bindings) {
        EXPECT_FALSE(b.vertex);
        EXPECT_TRUE(b.fragment);
    }
}

// Needs no settings beyond the source, since these programs run with no input and unpaired. The
// name field is what caseName and PrintTo read.
struct LanguageCase {
    const char* name;
    const char* source;
};

// Prints the case's name instead of its bytes, as for ProgramCase.
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

// Each is a whole full-screen program with no input; it must translate and compile.
const LanguageCase language[] = {
    {"macros and conditionals", R"(
#define TAU 6.28318530718
#define SQ(x) ((x) * (x))
#define ROT(a) float2x2(cos(a), sin(a), -sin(a), cos(a))
#define CAT(a, b) a##b
#ifndef OCTAVES
#define OCTAVES 3
#endif
#if 0
this is not Metal
#elif defined(OCTAVES) && OCTAVES > 2
constant int kOctaves = OCTAVES;
#else
#error unreachable
#endif
#undef SQ
#define SQ(x) (x)
float4 shade(PassIn q, constant Uniforms& un) {
    float2 uv = ROT(un.time) * (q.uv * 2 - 1);
    float CAT(to, tal) = 0;
    for (int i = 0; i < kOctaves; i++) total += SQ(sin(uv.x * i * TAU));
    return float4(total);
})"},
    {"structs, arrays and brace initialisers", R"(
struct Ray { float3 origin; float3 dir; };
struct Hit { float t; int id; float3 normal; };
struct Scene { Ray rays[2]; Hit best; };
constant float2 offsets[4] = {float2(0.0), {1.0, 0.0}, float2(0, 1), float2(1)};
constant Hit kMiss = {-1.0, -1};
constexpr constant float kScale = 2.0f;
float sum(float a[4]) { float s = 0; for (int i = 0; i < 4; ++i) s += a[i]; return s; }
float4 shade(PassIn q, constant Uniforms& un) {
    float arr[4] = {1, 2, 3};
    float inferred[] = {1.0, 2.0};
    array<float3, 2> colours = {float3(1), float3(0.5)};
    Ray r = {float3(0), normalize(float3(q.uv, 1))};
    Scene scene = {{r, Ray{float3(1), float3(0, 0, 1)}}, kMiss};
    scene.rays[1].dir.z += 1;
    Hit h = scene.best;
    h.normal.xy = offsets[int(q.pixel.x) & 3] * kScale;
    float3x3 m = {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1)};
    float2 v = {3};
    float4 partial = {1, 2};
    float grid[2][3] = {{1, 2, 3}, {4, 5, 6}};
    float empty[2][3] = {};
    v.x += grid[1][2] + empty[0][1] + partial.w;
    return float4(colours[1] * sum(arr) + inferred[1] + h.t + m[1] + float3(v, 0), 1);
})"},
    {"out parameters, overloads and default arguments", R"(
void bump(thread float& v, float by = 1) { v += by; }
void fill(thread float3& n, thread int& id) { n = float3(0, 0, 1); id = 7; }
float twice(float x) { return x * 2; }
float2 twice(float2 x) { return x * 2; }
int twice(int x) { return x * 2; }
float lengthOf(const thread float3& v) { return length(v); }
float4 shade(PassIn q, constant Uniforms& un) {
    float a = 1;
    bump(a);
    bump(a, 0.5);
    float3 n;
    int id;
    fill(n, id);
    float3 w = float3(1);
    bump(w.y);
    return float4(twice(a) + twice(q.uv).x + float(twice(id)) + lengthOf(n) + w.y);
})"},
    {"implicit conversions", R"(
float half_(float x) { return x / 2; }
float4 shade(PassIn q, constant Uniforms& un) {
    float3 v = 0;
    v = 1;
    int i = q.uv.x * 10;
    uint u = i;
    i *= 1.5;
    i += 2.5;
    float f = i / 2;
    float g = u + i + f;
    bool b = i;
    if (i) g += 1;
    float h = half_(3);
    float2 p = float2(i, u);
    int2 cell = int2(floor(p));
    uint2 texel = uint2(q.pixel);
    half4 c = half4(0.5h);
    short s = 2;
    return float4(v * g + h + float(b) + float(cell.x) + float(texel.y % 2u), 1) * c + s;
})"},
    {"statements", R"(
float4 shade(PassIn q, constant Uniforms& un) {
    float acc = 0;
    int counter = 0;
    for (int i = 0, j = 3; i < 4; i++, j--) {
        acc += i * j;
        if (++counter > 10) break; else continue;
    }
    int k = 0;
    while (k < 3) k += 1;
    do { k--; } while (k > 0);
    for (;;) { if (k++ > 2) break; }
    switch (counter) {
        case 0: acc += 1; break;
        case 1:
        case 2: { acc += 2; break; }
        default: acc -= 1;
    }
    uint sel = uint(counter);
    switch (sel) { case 1: acc = 0; }
    const float limit = q.uv.x;
    if (acc > limit) discard_fragment();
    return acc > 1.0 ? float4(1) : float4(acc, 0, 0, 1);
})"},
    {"built-in functions", R"(
float4 shade(PassIn q, constant Uniforms& un) {
    float2 uv = q.uv;
    float3 v = float3(uv, 0.5);
    bool3 mask = v > 0.5;
    float s = saturate(v.x) + clamp(v.y, 0, 1) + min(v.z, 1) + max(1, v.x) + step(0.5, v.y) + smoothstep(0, 1, v.z);
    s += fmod(-3.5, 2.0) + fmin(1, 2) + fmax(1, 2) + pow(2.0, 3.0) + powr(2.0, 3.0) + exp(1.0) + exp2(1.0) + exp10(1.0);
    s += log(2.0) + log2(2.0) + log10(10.0) + sqrt(4.0) + rsqrt(4.0) + sin(1) + cos(1) + tan(1) + asin(0.5) + acos(0.5);
    s += atan(1.0) + atan2(uv.y, uv.x) + sinh(1.0) + cosh(1.0) + tanh(1.0) + fract(1.5) + floor(1.5) + ceil(1.5);
    s += round(1.5) + trunc(-1.5) + abs(-1) + sign(-2.0) + fabs(-1.0) + fma(1.0, 2.0, 3.0) + rint(2.5);
    s += dot(v, v) + length(v) + length_squared(uv) + distance(uv, float2(1)) + distance_squared(uv, float2(1));
    float3 r = cross(v, float3(0, 1, 0)) + reflect(v, float3(0, 1, 0)) + refract(v, float3(0, 1, 0), 0.5) +
               faceforward(v, v, v) + select(float3(0), float3(1), mask) + mix(v, float3(1), 0.5);
    float2x2 m = float2x2(1, 2, 3, 4);
    s += determinant(m) + transpose(m)[0].y;
    bool checks = any(mask) && !all(mask) || isnan(s) || isinf(s) || all(!mask);
    uint bits = as_type<uint>(s) ^ 0x1Fu;
    s += as_type<float>(bits) + static_cast<float>(bits & 1u) + dfdx(uv.x) + dfdy(uv.y) + fwidth(uv).x;
    s += metal::abs(-1.0) + precise::sin(1.0) + fast::cos(1.0) + M_PI_F + FLT_EPSILON;
    uint packed = pack_float_to_unorm4x8(float4(0.5));
    s += unpack_unorm4x8_to_float(packed).x + min3(1.0, 2.0, 3.0) + max3(1, 2, 3) + median3(1.0, 3.0, 2.0);
    s += float(popcount(packed)) + float(reverse_bits(3)) + float(abs(packed)) + float(abs(int2(-1)).x);
    return float4(r * s, checks ? 1 : 0);
})"},
    {"a header shared with host code", R"(
#ifdef __METAL_VERSION__
#include <simd/simd.h>
typedef struct { vector_float2 size; matrix_float3x3 frame; } Shared;
#else
#import <Foundation/Foundation.h>
#endif
float4 shade(PassIn q, constant Uniforms& un) {
    using namespace metal;
    Shared s = {simd_float2(q.size), matrix_float3x3(1.0)};
    return float4(s.size, s.frame[1].y, __METAL_VERSION__ >= 200 ? 1 : 0);
})"},
    {"reserved GLSL names", R"(
struct filter { float input; float sample; };
float mod(float x, float y) { return x - y * floor(x / y); }
float texture(float output) { return output; }
float4 shade(PassIn q, constant Uniforms& un) {
    filter common = {1, 2};
    float smooth = mod(common.input, 0.5) + texture(common.sample);
    int flat = 2, active = 3, main = 4;
    return float4(smooth + flat + active + main);
})"},
};

class MetalLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

// The returned translation is ignored: these cases ask only whether a language feature survives
// both the translator and the GLSL compiler. They do not check the values the shader would
// compute.
TEST_P(MetalLanguageTest, TranslatesAndCompiles) {
    try {
        fullScreen(GetParam().source, 0);
    } catch (const RuzodiError& e) {
        FAIL() << e.description();
    }
}

INSTANTIATE_TEST_SUITE_P(Language, MetalLanguageTest, ::testing::ValuesIn(language), caseName<LanguageCase>);

// Looks into the generated text for two properties that compiling cannot show: a helper the
// program declares itself replaces the one from the prelude, and calls that omit arguments are
// written out in full, since GLSL has no default arguments.
TEST(MetalTranslator, HelpersTheSourceDeclaresAreLeftOutAndDefaultsAreFilledIn) {
    auto own = fullScreen(programs[6].source, 0);
    // Counts the places where a piece of text occurs. Each search restarts one character after the
    // last match, so overlapping matches count too.
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // The return type in the searched text makes it match a declaration and not a call such as
    // hash12(q.pixel). A count of 2 would mean the prelude's version was emitted beside the
    // program's own, and 0 that neither was.
    EXPECT_EQ(count(own.fragmentGLSL, "float hash12("), 1u);
    auto every = fullScreen(programs[4].source, 2);
    // The source calls fbm2(q.position * 0.01) with one argument, so the remaining three come from
    // the prelude's defaults: 4, 2.0 and 0.5. Changing those defaults in the prelude means
    // changing this text. The GLSL is printed on failure because the search depends on exact
    // spacing.
    EXPECT_NE(every.fragmentGLSL.find("fbm2(q.position * 0.01, 4, 2.0, 0.5)"), std::string::npos) << every.fragmentGLSL;
    // Here the source gives the second argument, 6, so only the last two are filled in. An
    // explicit argument must not be replaced by its default.
    EXPECT_NE(every.fragmentGLSL.find("fbm2(q.uv, 6, 2.0, 0.5)"), std::string::npos);
    // Only what the entry point reaches is emitted.
    EXPECT_EQ(every.vertexGLSL.find("fbm2"), std::string::npos);
}

// A mesh program with its own structs and entry points. Both stages use buffer 0 and texture 0,
// but buffers 1 and 2 are read by the vertex stage alone, and the stages use different samplers.
// The varyings mix flat, integer, matrix and no-perspective members, so passing data between the
// stages is covered as well.
const char* const meshSource = R"(
struct Vertex { float3 position; float weight; float2 uv; };
struct Instance { float4x4 transform; float3 tint; uint id; };
struct Varyings {
    float4 position [[position]];
    float2 uv;
    float3 tint [[flat]];
    uint id;
    float2x2 frame;
    float fog [[center_no_perspective]];
};
vertex Varyings meshVertex(uint vid [[vertex_id]], ushort iid [[instance_id]], constant Uniforms& u [[buffer(0)]],
                           device const Vertex* vertices [[buffer(1)]], constant Instance* instances [[buffer(2)]],
                           texture2d<float> height [[texture(0)]]) {
    Vertex v = vertices[vid];
    Varyings out;
    float h = height.sample(linearClamp, v.uv).r;
    out.position = instances[iid].transform * float4(v.position + float3(0, h, 0), 1.0);
    out.uv = v.uv;
    out.tint = instances[iid].tint * u.tint * v.weight;
    out.id = instances->id + instances[iid].id;
    out.fog = out.position.z;
    out.frame = float2x2(1.0);
    return out;
}
struct Colours { float4 colour [[color(0)]]; float depth [[depth(any)]]; };
fragment Colours meshFragment(Varyings in [[stage_in]], float4 frag [[position]], bool front [[front_facing]],
                              constant Uniforms& u [[buffer(0)]], texture2d<float> height [[texture(0)]]) {
    if (in.id == 3) discard_fragment();
    float4 c = height.sample(linearRepeat, in.uv);
    return Colours{float4(in.tint * c.rgb * (front ? 1 : 0.5), 1.0) * in.fog * u.time * in.frame[1].y, frag.z};
})";

// Checks how the resource indices of a mesh program turn into binding numbers, and that a resource
// shared by both stages yields one entry flagged for both.
TEST(MetalTranslator, MeshProgramsBindBuffersAndTexturesPerStage) {
    MetalTranslation t;
    try {
        // The fourth argument selects the mesh entry points; the single input stands for the
        // height texture.
        t = translated(meshSource, 1, false, true);
    } catch (const RuzodiError& e) {
        FAIL() << e.description();
    }
    // Colours has two members, but only the one marked color(0) counts as an output. The depth
    // member is written separately, as the last check below shows.
    EXPECT_EQ(t.colourOutputs, 1u);
    // Mirrors the fields of MetalBinding that are compared, so the expected list can be written as
    // a table.
    struct Expected {
        std::uint32_t binding;
        MetalBinding::Kind kind;
        bool vertex;
        bool fragment;
    };
    // Buffers keep their Metal index, and texture 0 becomes 32. Sampler numbers follow a fixed
    // place per predefined sampler, not the order of use: linearClamp, used in the vertex stage,
    // is 64 and linearRepeat, used in the fragment stage, is 66. The unused 65 stays a gap. The
    // numbers are spelled out here, so moving a base fails this test.
    const Expected expected[] = {{0, MetalBinding::Kind::buffer, true, true},     {1, MetalBinding::Kind::buffer, true, false},
                                 {2, MetalBinding::Kind::buffer, true, false},    {32, MetalBinding::Kind::texture, true, true},
                                 {64, MetalBinding::Kind::sampler, true, false}, {66, MetalBinding::Kind::sampler, false, true}};
    // Stops the test on a length mismatch, because both the loop and the check of element 5 index
    // into the list.
    ASSERT_EQ(t.bindings.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(t.bindings[i].binding, expected[i].binding);
        // The index is added to the message because the same comparison runs for six rows and the
        // values alone would not tell which one failed.
        EXPECT_EQ(t.bindings[i].kind, expected[i].kind) << i;
        EXPECT_EQ(t.bindings[i].vertex, expected[i].vertex) << i;
        EXPECT_EQ(t.bindings[i].fragment, expected[i].fragment) << i;
    }
    // Element 5 is linearRepeat at binding 66, which has to repeat in both directions.
    EXPECT_TRUE(t.bindings[5].sampler.repeatS && t.bindings[5].sampler.repeatT);
    // Clip space has y pointing up in Metal and down in Vulkan, so the vertex stage has to negate
    // y after the program's own position is written. Without it the image would be upside down.
    EXPECT_NE(t.vertexGLSL.find("gl_Position.y = -gl_Position.y;"), std::string::npos);
    // The member marked depth(any) has to reach GLSL's built-in depth output, or the value the
    // program computes would be lost.
    EXPECT_NE(t.fragmentGLSL.find("gl_FragDepth"), std::string::npos);
}

// Every Metal example of the shader guide is a program that translates and compiles.
TEST(MetalTranslator, TheGuidesExamplesTranslate) {
    // The path is built from VELBO_SOURCE_DIR, so the test does not depend on the working
    // directory. If the file cannot be opened the text stays empty, no example is found, and the
    // count at the end fails the test.
    std::ifstream file(std::string(VELBO_SOURCE_DIR) + "/docs/shaders.md");
    std::stringstream text;
    text << file.rdbuf();
    std::string guide = text.str();
    int examples = 0;
    for (std::size_t at = guide.find("```metal\n"); at != std::string::npos; at = guide.find("```metal\n", at + 1)) {
        std::size_t start = at + 9;
        // The program ends at the next fence. If there is none, the length becomes huge and substr
        // stops at the end of the text.
        std::string source = guide.substr(start, guide.find("```", start) - start);
        // Snippets naming neither shade nor meshVertex are fragments of programs with no entry
        // point, so they are skipped and not counted.
        if (source.find("shade") == std::string::npos && source.find("meshVertex") == std::string::npos) continue;
        bool mesh = source.find("meshVertex") != std::string::npos;
        std::int64_t inputs = 0;
        // Derives the number of inputs from the text, one for each occurrence of texture2d<float>.
        // A full-screen example must therefore name that type exactly once per input; using it
        // again in a helper would raise the count. For mesh examples the loop does not run, and 1
        // is passed below instead.
        for (std::size_t t = source.find("texture2d<float>"); !mesh && t != std::string::npos; t = source.find("texture2d<float>", t + 1)) ++inputs;
        try {
            // A full-screen example that returns ShadeOut is run as a paired pass, so both of its
            // outputs are translated.
            translated(source, mesh ? 1 : inputs, source.find("ShadeOut shade") != std::string::npos, mesh);
        } catch (const RuzodiError& e) {
            // Records the failure without leaving the test, unlike FAIL(), so that one broken
            // example does not hide the others.
            ADD_FAILURE() << e.description() << "\n" << source;
        }
        // Reached after a failed translation too, so the final count says how many examples were
        // found, not how many passed.
        ++examples;
    }
    // Keeps the test from passing on nothing, for instance when the fences in the guide are
    // written differently. Adding or removing a complete example in the guide means changing this
    // number.
    EXPECT_EQ(examples, 3);
}

// Absurd nesting fails with an error instead of exhausting the stack.
TEST(MetalTranslator, DeepNestingIsRefusedCleanly) {
    // Leaves both the function body and the return expression open, so the cases that use it
    // append an expression and close it with "; }". Macro definitions go in front of it, because a
    // directive has to start its own line.
    const std::string head = "float4 shade(PassIn q, constant Uniforms& un) { float x = 0; return ";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const int n = 2500; // beyond every limit
    // Pairs a program with the message that must stop it. The sizes are chosen to pass one
    // particular limit: the chain case nests 100 levels holding 901 additions each, about 90,000
    // in one expression, though no single chain or nesting depth is extreme. The #if case has no
    // shade() at all, since it must be refused while preprocessing.
    const std::pair<std::string, std::string> cases[] = {
        {head + repeat("(", n) + "1" + repeat(")", n) + "; }", "nesting is too deep"},
        {head + repeat("x = ", n) + "1; }", "nesting is too deep"},
        {head + "q.uv" + repeat(".xy", n) + ".x; }", "expression is too deeply nested"},
        {"#define F(x) x\n" + head + repeat("F(", n) + "1" + repeat(")", n) + "; }", "macro expansion is nested too deeply"},
        {"#if " + repeat("(", n) + "1" + repeat(")", n) + "\n#endif\n", "preprocessor expression is nested too deeply"},
        // Long operator chains inside each other: each chain is allowed, the tree they
        // make together is not.
        {head + repeat("(x" + repeat(" + x", 900) + " + ", 100) + "1" + repeat(")", 100) + "; }", "expression is too long"},
        // Each macro twice the one before: refused long before 2^40 tokens.
        {[] {
             // The lambda is called on the spot to build the definitions inside the table. M0 has
             // to be defined outside the loop as the base: M1 is "M0 + M0", M2 then holds four x,
             // and M40 would hold 2^40.
             std::string defines = "#define M0 x\n";
             for (int i = 1; i <= 40; ++i)
                 defines += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " + M" + std::to_string(i - 1) + "\n";
             return defines;
         }() + head + "M40; }",
         "macro expansion is too large"},
        {"#define F0(a) a\n" + [] {
             // The same doubling through function-like macros, which also copy their argument:
             // F1(x) gives two x and F2(x) four. Nesting stays at 40 levels, so it is the size of
             // the result that must be refused, not its depth.
             std::string defines;
             for (int i = 1; i <= 40; ++i)
                 defines += "#define F" + std::to_string(i) + "(a) F" + std::to_string(i - 1) + "(a) + F" + std::to_string(i - 1) + "(a)\n";
             return defines;
         }() + head + "F40(x); }",
         "macro expansion is too large"},
    };
    for (const auto& [source, message] : cases) {
        std::string error = refusal(source);
        // Searches for the message instead of comparing the whole text, because the position
        // inside a generated program says little. A program that is wrongly accepted yields "", in
        // which nothing is found, so the check fails then too.
        EXPECT_NE(error.find("error: " + message), std::string::npos) << error;
    }
}

// Has no name field, so caseName cannot be used with it.
struct RefusalCase {
    const char* source; // the body of shade(), from line 2 of program_source
    const char* message;
};

// Identifies a failing case by the message it expects.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.message; }

// Columns count from 1 and include the two leading spaces: in "  return float4(foo);" the name foo
// starts at column 17. The hash12 case also expects a position in the prelude, 46:21, so adding or
// removing lines above hash12 there means updating it.
const RefusalCase refusals[] = {
    {"  return float4(foo);", "program_source:2:17: error: use of undeclared identifier 'foo'"},
    {"  double d = 1;", "program_source:2:3: error: type 'double' is not supported"},
    {"  float x = 1;\n  float* p = &x;", "program_source:3:8: error: pointers are only supported as buffer parameters"},
    {"  threadgroup float x[4];", "program_source:2:3: error: threadgroup memory is not supported"},
    {"  un.time = 2;", "program_source:2:11: error: cannot assign to 'un': writing to buffers is not supported"},
    {"  atomic_int a;", "program_source:2:3: error: type 'atomic_int' is not supported"},
    {"  return hash12(1, 2);", "program_source:2:10: error: no matching function for call to 'hash12'\n"
     "prelude:46:21: note: candidate function not viable: requires 1 argument, but 2 were provided"},
    {"  float2 a = float3(1);", "program_source:2:14: error: cannot convert 'float3' to 'float2'"},
    {"  return 0 }", "program_source:2:12: error: expected ';'"},
    {"  return float4(q.uv.xz, 0, 1);", "program_source:2:22: error: illegal vector component name 'xz'"},
    {"  return float4(q.nope);", "program_source:2:19: error: no member named 'nope' in 'PassIn'"},
    {"  const float k = 1;\n  k = 2;", "program_source:3:5: error: cannot assign to variable 'k' with const-qualified type 'const float'"},
    {"  return float4(1, 2, 3);", "program_source:2:10: error: no matching constructor for initialization of 'float4'"},
    {"  float3 a = 1; a.x.y = 2;", "program_source:2:21: error: member reference base type 'float' is not a structure or union"},
    {"  float4 c = float4(1) + float3(1);", "program_source:2:24: error: invalid operands to binary expression ('float4' and 'float3')"},
    {"  break;", "program_source:2:3: error: 'break' statement not in loop or switch statement"},
    {"  texture2d<int> t;", "program_source:2:13: error: textures of 'int' are not supported; use texture2d<float> or texture2d<half>"},
    {"  texture3d<float> t;", "program_source:2:3: error: type 'texture3d' is not supported"},
    {"  int a[2] = {1, 2, 3};", "program_source:2:21: error: excess elements in array initializer"},
    {"  float x = as_type<float>(float2(1));", "program_source:2:13: error: as_type from 'float2' to 'float' is not supported"},
    {"  float x = bar(1);", "program_source:2:13: error: use of undeclared identifier 'bar'"},
    {"  device float x = 1;", "program_source:2:3: error: variables in the device address space must be declared at program scope"},
    {"  constant float k = q.uv.x;", "program_source:2:27: error: initializer of 'k' is not a constant expression"},
    {"  constexpr sampler s(coord::pixel, address::repeat);", "program_source:2:46: error: samplers with pixel coordinates must clamp to edge"},
    {"  float4 c = float4(sampler(coord::pixel, mip_filter::linear) == 0);",
     "program_source:2:55: error: samplers with pixel coordinates cannot filter between mipmaps"},
    {"  simd_double3 d;", "program_source:2:3: error: type 'simd_double3' is not supported"},
    {"  packed_float4x4 m;", "program_source:2:3: error: type 'packed_float4x4' is not supported"},
};

class MetalRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MetalRefusalTest, NamesThePlaceInTheSource) {
    std::string source = std::string("float4 shade(PassIn q, constant Uniforms& un) {\n") + GetParam().source + "\n  return 0;\n}\n";
    // Compares the whole text, so the position, the wording, any notes and the absence of further
    // errors are all fixed.
    EXPECT_EQ(refusal(source), GetParam().message);
}

// No name generator is given, so the tests are named by index and inserting a case renames those
// after it.
INSTANTIATE_TEST_SUITE_P(Refusals, MetalRefusalTest, ::testing::ValuesIn(refusals));

TEST(MetalTranslator, RefusesWhatGLSLCannotExpress) {
    // Several programs lack an entry point because the error must come before one is looked up.
    // The shade() with one parameter fails in the wrapper, which passes two arguments, so its
    // expected position, 26:12, belongs to the wrapper's text and moves with it.
    const std::pair<const char*, const char*> cases[] = {
        {"template<typename T> T id(T x) { return x; }", "program_source:1:1: error: templates are not supported"},
        {"kernel void k() {}", "program_source:1:1: error: kernel functions are not supported"},
        {"float f(float x) { return f(x); }", "program_source:1:27: error: recursive function calls are not supported ('f' calls itself)"},
        {"float g(float x);\nfloat h(float x) { return g(x); }\nfloat g(float x) { return h(x); }\nfloat4 shade(PassIn q, constant Uniforms& un) { return g(1); }",
         "program_source:2:27: error: recursive function calls are not supported ('g')"},
        {"float g(float x);\nfloat4 shade(PassIn q, constant Uniforms& un) { return g(1); }",
         "program_source:2:56: error: function 'g' is declared but never defined"},
        {"float4 shade(PassIn q, constant Uniforms& un, texture2d<float> t) { t.write(float4(1), uint2(0)); return 0; }",
         "program_source:1:71: error: writing to textures is not supported"},
        {"float4 shade(PassIn q) { return 1; }", "wrapper:26:12: error: no matching function for call to 'shade'\n"
                                                "program_source:1:8: note: candidate function not viable: requires 1 argument, but 2 were provided"},
        {"void f(thread float& x) {}\nfloat4 shade(PassIn q, constant Uniforms& un) { f(1.0); return 1; }",
         "program_source:2:49: error: no matching function for call to 'f'\n"
         "program_source:1:6: note: candidate function not viable: expects an lvalue for 1st argument"},
        {"struct V { float4 p [[position]]; };\nvertex V meshVertex(V in [[stage_in]]) { return in; }\nfragment float4 meshFragment() { return 1; }",
         "program_source:2:23: error: vertex inputs with [[stage_in]] are not supported; read the vertex buffers by [[vertex_id]]"},
        {"fragment float4 meshFragment() { return 1; }", "program_source:1:1: error: no vertex function named 'meshVertex'"},
        {"float4 shade(PassIn q, constant Uniforms& un) { return (q.uv.x > 0.5 ? linearClamp : nearestClamp) == 0; }",
         "program_source:1:70: error: choosing a texture or sampler with '?:' is not supported"},
        // The preprocessor: expanded tokens keep the place of the macro's use.
        {"#define BAD(x) undefinedThing\nfloat4 shade(PassIn q, constant Uniforms& un) { return BAD(1); }",
         "program_source:2:56: error: use of undeclared identifier 'undefinedThing'"},
        {"#define TWICE(x) ((x) * 2)\nfloat4 shade(PassIn q, constant Uniforms& un) { return float4(TWICE(q.uv, 1)); }",
         "program_source:2:63: error: too many arguments provided to function-like macro invocation"},
        {"#if 1\nfloat4 shade(PassIn q, constant Uniforms& un) { return 1; }", "program_source:1:1: error: unterminated conditional directive"},
        {"#endif", "program_source:1:2: error: #endif without #if"},
        {"#foo", "program_source:1:2: error: invalid preprocessing directive"},
        // What stays refused names the construct.
        {"namespace fx = metal;", "program_source:1:14: error: namespace aliases are not supported"},
        {"constant bool kFast [[function_constant(0)]] = true;", "program_source:1:23: error: attribute 'function_constant' is not supported"},
        {"[[mesh]] void f() {}", "program_source:1:3: error: attribute 'mesh' is not supported"},
        {"struct P { packed_float3 a; };\nfloat4 shade(PassIn q, constant Uniforms& un) { P p = {}; p.a.xy = 1; return 1; }",
         "program_source:2:66: error: cannot assign to several components of a packed vector at once"},
        {"struct P { packed_float3 a; };\nfloat4 shade(PassIn q, constant Uniforms& un) { P p = {}; p.a++; return 1; }",
         "program_source:2:62: error: incrementing a whole packed vector is not supported"},
        {"struct P { packed_float3 a; };\nvoid f(thread float3& v) {}\nfloat4 shade(PassIn q, constant Uniforms& un) { P p = {}; f(p.a); return 1; }",
         "program_source:3:59: error: no matching function for call to 'f'\n"
         "program_source:2:6: note: candidate function not viable: no known conversion from 'packed_float3' to 'float3' for 1st argument"},
        {"float twice(constant float& x) { return x * 2; }\nfloat4 shade(PassIn q, constant Uniforms& un) { float t = 1; return twice(t); }",
         "program_source:2:69: error: no matching function for call to 'twice'\n"
         "program_source:1:7: note: candidate function not viable: address space mismatch in 1st argument ('float'), parameter type must be 'constant float &'"},
        // GLSL would hold a half as 32 bits and move every later member of the buffer.
        {"struct V { float w; half4 c; };\nvertex float4 meshVertex(uint i [[vertex_id]], device const V* vs [[buffer(1)]]) { return vs[i].w; }\n"
         "fragment float4 meshFragment() { return 1; }",
         "program_source:1:27: error: buffers of 16-bit and 8-bit types are not supported"},
        {"float4 shade(PassIn q, constant Uniforms& un) { return 1; }\n/* open", "program_source:2:1: error: unterminated /* comment"},
    };
    for (const auto& [source, message] : cases) {
        // Any source containing "mesh" is run as a mesh program, which selects meshVertex and
        // meshFragment as entry points. The [[mesh]] case is caught by this too, without effect on
        // its message, because the attribute itself is refused.
        bool mesh = std::string(source).find("mesh") != std::string::npos;
        EXPECT_EQ(refusal(source, mesh), message) << source;
    }
}

} // namespace
} // namespace velbo
