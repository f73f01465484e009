/*
 * Assembles the full Metal text of a program around the script's source. pieces() fixes the order:
 * prelude, uniforms, source, and for a full-screen program the wrapper. That order matters because
 * Metal needs names declared before use: the source uses the prelude's types and helpers, and the
 * wrapper calls the source's shade() with the Uniforms struct. shader() joins the same pieces into
 * one string, so both forms hold the same program.
 */
#include "engine/render2d/ShaderPass.hpp"

namespace velbo {

namespace {

// Samplers named with two address modes give the one for s first and then the one for t. PassIn
// must keep the members that the wrapper fills in. The hash has a private name so that the noise
// helpers keep working when a source declares a hash12 of its own.
const char* const fixedPrelude = R"(#include <metal_stdlib>
using namespace metal;

constexpr sampler linearClamp(filter::linear, mip_filter::none, address::clamp_to_edge);
constexpr sampler nearestClamp(filter::nearest, mip_filter::none, address::clamp_to_edge);
constexpr sampler linearRepeat(filter::linear, mip_filter::none, address::repeat);
constexpr sampler nearestRepeat(filter::nearest, mip_filter::none, address::repeat);
constexpr sampler linearClampRepeat(filter::linear, mip_filter::none, s_address::clamp_to_edge, t_address::repeat);
constexpr sampler linearRepeatClamp(filter::linear, mip_filter::none, s_address::repeat, t_address::clamp_to_edge);
constexpr sampler linearMipClamp(filter::linear, mip_filter::linear, address::clamp_to_edge);
constexpr sampler linearMipRepeat(filter::linear, mip_filter::linear, address::repeat);
constexpr sampler linearMipClampRepeat(filter::linear, mip_filter::linear, s_address::clamp_to_edge, t_address::repeat);
constexpr sampler linearMipRepeatClamp(filter::linear, mip_filter::linear, s_address::repeat, t_address::clamp_to_edge);

struct PassIn {
    float2 uv;
    float2 pixel;
    float2 position;
    float2 size;
    float2 texel;
    float scale;
};

struct ShadeOut {
    float4 c0 [[color(0)]];
    float4 c1 [[color(1)]];
};

typedef PassIn ShaderIn;

static inline float _velboHash12(float2 p) {
    float3 p3 = fract(float3(p.x, p.y, p.x) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}
)";

// `declaration` is the text looked for in the source, and `text` is what the prelude adds when it
// is not found. The opening bracket at its end keeps longer names with the same beginning from
// matching.
struct Helper {
    const char* declaration;
    const char* text;
};

const Helper helpers[] = {
    {"float3 srgbToLinear(", R"(
static inline float3 srgbToLinear(float3 c) {
    return select(pow((c + 0.055) / 1.055, float3(2.4)), c / 12.92, c <= 0.04045);
}
)"},
    {"float3 linearToSrgb(", R"(
static inline float3 linearToSrgb(float3 c) {
    c = max(c, 0.0);
    return select(1.055 * pow(c, float3(1.0 / 2.4)) - 0.055, 12.92 * c, c <= 0.0031308);
}
)"},
    {"float hash12(", R"(
static inline float hash12(float2 p) {
    return _velboHash12(p);
}
)"},
    {"float2 hash22(", R"(
static inline float2 hash22(float2 p) {
    float3 p3 = fract(float3(p.x, p.y, p.x) * float3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yzx + 33.33);
    return fract(float2((p3.x + p3.y) * p3.z, (p3.x + p3.z) * p3.y));
}
)"},
    {"float valueNoise2(", R"(
static inline float valueNoise2(float2 p) {
    float2 i = floor(p);
    float2 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    float a = _velboHash12(i);
    float b = _velboHash12(i + float2(1.0, 0.0));
    float c = _velboHash12(i + float2(0.0, 1.0));
    float d = _velboHash12(i + float2(1.0, 1.0));
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}
)"},
    {"float fbm2(", R"(
static inline float fbm2(float2 p, int octaves = 4, float lacunarity = 2.0, float gain = 0.5) {
    float val = 0.0;
    float amp = 0.5;
    for (int i = 0; i < octaves; i++) {
        val += amp * valueNoise2(p);
        p *= lacunarity;
        amp *= gain;
    }
    return val;
}
)"},
};

// A plain substring search, so return type, spacing, name and bracket have to match as written.
bool declares(const std::string& source, const char* declaration) { return source.find(declaration) != std::string::npos; }

// Writes the entry points of a full-screen program. One triangle covers the target: vertices 0, 1
// and 2 have uv (0,0), (2,0) and (0,2) and land at (-1,1), (3,1) and (-1,-3), so uv runs from 0 to
// 1 over the visible part, starting at the top left.
std::string wrapper(std::int64_t inputCount, bool paired, bool shadeOut) {
    std::string textures;
    std::string arguments;
    // Each input becomes a parameter and an argument of the same name. Two inputs give t0 and t1
    // at texture indices 0 and 1, so shade() has to take them in that order after the PassIn and
    // the uniforms.
    for (std::int64_t i = 0; i < inputCount; ++i) {
        std::string n = std::to_string(i);
        textures += ",\n                             texture2d<float> t" + n + " [[texture(" + n + ")]]";
        arguments += ", t" + n;
    }
    // info.x and info.y are the size, and info.x / info.z is the scale: 800 over 400 gives 2,
    // which puts pixel 100.5 at position 50.25. When shade() returns a ShadeOut but the draw has
    // one output, only c0 is passed on.
    return std::string(R"(
struct QuadOutput {
    float4 pos [[position]];
    float2 uv;
};

vertex QuadOutput passVertex(uint vid [[vertex_id]]) {
    float2 uv = float2(vid == 1 ? 2.0 : 0.0, vid == 2 ? 2.0 : 0.0);
    QuadOutput out;
    out.pos = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
    out.uv = uv;
    return out;
}

fragment )") +
           (paired ? "ShadeOut" : "float4") +
           R"( passFragment(QuadOutput q [[stage_in]],
                             constant Uniforms& u [[buffer(0)]],
                             constant float4& info [[buffer(1)]])" +
           textures + R"() {
    float scale = info.x / info.z;
    PassIn pin;
    pin.uv = q.uv;
    pin.pixel = q.pos.xy;
    pin.position = q.pos.xy / scale;
    pin.size = info.xy;
    pin.texel = 1.0 / info.xy;
    pin.scale = scale;
    return shade(pin, u)" +
           arguments + ")" + (!paired && shadeOut ? ".c0" : "") + ";\n}\n";
}

} // namespace

std::string ShaderPass::prelude(const std::string& source) {
    std::string text = fixedPrelude;
    // fbm2 needs value noise; when the source brings its own valueNoise2 (declared after
    // the prelude) the helper keeps the prelude's noise under a private name.
    bool ownNoise = declares(source, "float valueNoise2(");
    for (const Helper& h : helpers) {
        // A helper the source declares is left out, since defining the same function twice would
        // not compile.
        if (declares(source, h.declaration)) continue;
        std::string helper = h.text;
        if (ownNoise && std::string(h.declaration) == "float fbm2(") {
            // Index 4 is the valueNoise2 entry and must follow it if the table is reordered. The
            // 11 characters replaced are the name alone, so the brackets and arguments after it
            // stay.
            std::string noise = helpers[4].text;
            noise.replace(noise.find("valueNoise2"), 11, "_velboValueNoise2");
            helper.replace(helper.find("valueNoise2(p)"), 11, "_velboValueNoise2");
            helper = noise + helper;
        }
        text += helper;
    }
    return text;
}

std::vector<MetalSourcePiece> ShaderPass::pieces(const std::string& declaration, bool paired) const {
    std::vector<MetalSourcePiece> list = {{"prelude", prelude(source)}, {"uniforms", declaration}, {"program_source", source + "\n"}};
    // A mesh program gets no wrapper: its source has to define meshVertex and meshFragment, the
    // entry points pipeline() asks for.
    if (!mesh) list.push_back({"wrapper", wrapper(inputCount, paired, source.find("ShadeOut shade") != std::string::npos)});
    return list;
}

std::string ShaderPass::shader(const std::string& declaration, bool paired) const {
    std::string text;
    for (const auto& piece : pieces(declaration, paired)) text += piece.text;
    return text;
}

} // namespace velbo
