/*
 * Turns a draw's uniform values into a Metal struct and matching words, and turns a script's
 * program into a GPU pipeline. arguments() produces both halves of the uniform block in one walk
 * over the fields, so that text and data agree on the layout. The struct text is what pipeline()
 * takes as its declaration, where it is compiled into the program and is part of the cache key. On
 * a miss the Metal text is translated to GLSL, built into a pipeline with its bindings, and
 * stored. A failure throws before anything is stored.
 */
#include "ShaderPass.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPipeline.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string_view>

namespace velbo {

namespace {

// Components and alignment count 4-byte words. A vec3 has 3 components but takes 4 words, as
// float3 does in Metal; a mat3 is three such columns, so its 9 components take 12 words.
struct UniformType {
    std::string_view name;
    std::string_view metal;
    std::size_t components;
    std::size_t alignment;
    bool padThirds; // a zero word after every third component
};

// Several script names may map to one Metal type. The name is matched whole, after any array size
// has been split off.
constexpr std::array<UniformType, 13> uniformTypes{{
    {"float", "float", 1, 1, false},       {"int", "int", 1, 1, false},
    {"uint", "uint", 1, 1, false},         {"vec2", "float2", 2, 2, false},
    {"float2", "float2", 2, 2, false},     {"vec3", "float3", 3, 4, true},
    {"float3", "float3", 3, 4, true},      {"vec4", "float4", 4, 4, false},
    {"float4", "float4", 4, 4, false},     {"mat3", "float3x3", 9, 4, true},
    {"float3x3", "float3x3", 9, 4, true},  {"mat4", "float4x4", 16, 4, false},
    {"float4x4", "float4x4", 16, 4, false},
}};

constexpr std::size_t maximumWords = 65536;
constexpr std::int64_t maximumInputs = 31;
constexpr std::int64_t maximumCount = 16384;

// Atomic, so that pipelines compiled on different threads can raise it without a data race.
std::atomic<std::size_t> compileCount{0};

std::uint32_t floatWord(double value, const std::string& name) {
    // Values from 2^128 − 2^103 up round to infinity in single precision.
    constexpr double overflow = 340282356779733661637539395458142568448.0;
    // The comparison is negated so that NaN, which compares false with everything, is refused
    // along with the infinities.
    if (!(std::fabs(value) < overflow)) throw RuzodiError("Non-finite Metal uniform " + name);
    float single = static_cast<float>(value);
    std::uint32_t word;
    std::memcpy(&word, &single, sizeof word);
    return word;
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN and values outside the 32-bit range give
// 0. The check comes before the cast because converting an out-of-range double is undefined.
// Negative numbers are stored in two's complement: -1 becomes 0xFFFFFFFF.
std::uint32_t intWord(double value) {
    double whole = std::trunc(value);
    if (!(whole > -2147483649.0 && whole < 2147483648.0)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(whole));
}

// As intWord, for 0 to 4294967295. A value such as -0.5 cuts to negative zero and passes the
// check; -1 is out of range and gives 0 as well.
std::uint32_t uintWord(double value) {
    double whole = std::trunc(value);
    if (!(whole > -1.0 && whole < 4294967296.0)) return 0;
    return static_cast<std::uint32_t>(whole);
}

// An unknown name gives no value instead of throwing, so that pipeline() can choose when to report
// it.
std::optional<GPUBlend> blendNamed(const std::string& name) {
    if (name == "replace") return GPUBlend::none;
    if (name == "normal") return GPUBlend::premultipliedOver;
    if (name == "add") return GPUBlend::additive;
    if (name == "screen") return GPUBlend::screen;
    if (name == "multiply") return GPUBlend::multiply;
    if (name == "max") return GPUBlend::maximum;
    return std::nullopt;
}

} // namespace

// Walks the fields in order, writing each as a struct member and as words, with zeros inserted
// wherever Metal would pad. With a float a and a vec3 b, a is word 0, words 1 to 3 are padding, b
// fills words 4 to 6 and word 7 completes the float3: 8 words in all.
ShaderPass::Arguments ShaderPass::arguments(const std::map<std::string, std::vector<double>>& uniforms) const {
    Arguments result;
    std::string members;
    std::vector<std::uint32_t>& words = result.words;
    // Past the limit the words are only counted, so that a huge block fails with its
    // own error without being built, while later fields are still checked.
    std::size_t count = 0;
    auto append = [&](std::uint32_t word) {
        if (count < maximumWords) words.push_back(word);
        ++count;
    };

    for (const Field& field : fields) {
        std::vector<std::string_view> pieces;
        std::string_view type = field.type;
        // Splits the type at its opening brackets: "float[3]" gives "float" and "3]", while a
        // plain "float" gives one piece.
        while (!type.empty()) {
            std::size_t bracket = type.find('[');
            std::string_view piece = type.substr(0, bracket);
            if (!piece.empty()) pieces.push_back(piece);
            if (bracket == std::string_view::npos) break;
            type.remove_prefix(bracket + 1);
        }
        std::int64_t elements = 1;
        bool array = false;
        if (pieces.size() == 2) {
            // The last character is the closing bracket of the size and is cut off before parsing.
            std::string_view text = pieces[1].substr(0, pieces[1].size() - 1);
            auto parsed = NumberText::parseInteger(text);
            if (!parsed || *parsed < 1 || *parsed > maximumCount) throw RuzodiError("Invalid uniform " + field.name);
            elements = *parsed;
            array = true;
        }
        const UniformType* found = nullptr;
        if (!pieces.empty())
            for (const UniformType& candidate : uniformTypes)
                if (candidate.name == pieces[0]) found = &candidate;
        if (!found) throw RuzodiError("Unsupported Metal uniform type " + field.type);

        while (count % found->alignment != 0) append(0);
        members += std::string(found->metal) + " " + field.name;
        if (array) members += "[" + std::to_string(elements) + "]";
        members += ";\n";

        static const std::vector<double> none;
        auto values = uniforms.find(field.name);
        const std::vector<double>& given = values == uniforms.end() ? none : values->second;
        std::size_t total = static_cast<std::size_t>(elements) * found->components;
        for (std::size_t i = 0; i < total; ++i) {
            // Values the draw leaves out are zero, and those beyond the field's size are ignored.
            double v = i < given.size() ? given[i] : 0;
            if (found->name == "int") append(intWord(v));
            else if (found->name == "uint") append(uintWord(v));
            else append(floatWord(v, field.name));
            // Fills the fourth word of a float3 or of a float3x3 column, also between the elements
            // of an array.
            if (found->padThirds && i % 3 == 2) append(0);
        }
    }
    // Without fields the struct still gets one member, and the padding below brings its block to
    // four words.
    if (fields.empty()) {
        members = "float reserved;";
        append(0);
    }
    while (count % 4 != 0) append(0);
    // Tested after all fields, so an invalid or unsupported field is reported before the size is.
    if (count > maximumWords || inputCount > maximumInputs) throw RuzodiError("Oversized Metal pass arguments");
    result.declaration = "struct Uniforms { " + members + " };\n";
    return result;
}

// Looks the program up by its key, or translates and compiles it. The steps are ordered so that
// translation errors come first, then compiler errors, then an unknown blend.
std::shared_ptr<const ShaderPass::Compiled> ShaderPass::pipeline(Cache& cache, GPUFormat format,
                                                                 std::optional<GPUFormat> second,
                                                                 const std::string& declaration,
                                                                 const std::string& blend) const {
    // Whatever the compiled result depends on has to stand in this key, or a draw could get a
    // pipeline made for other settings. A missing second format counts as 0.
    std::string key = std::string(mesh ? "true" : "false") + "|" + std::to_string(static_cast<int>(format)) + "|" +
                      std::to_string(second ? static_cast<int>(*second) : 0) + "|" + std::to_string(inputCount) + "|" +
                      blend + "|" + declaration + "|" + source;
    if (auto* hit = cache.find(key)) return *hit;
    // Counted before the translation, so failed attempts count too; as they are not stored, the
    // next call with the same key tries again.
    ++compileCount;

    GPUDevice& gpu = GPUDevice::shared();
    MetalTranslation translation = MetalTranslator::translate(pieces(declaration, second.has_value()),
                                                              mesh ? "meshVertex" : "passVertex",
                                                              mesh ? "meshFragment" : "passFragment");
    auto blending = blendNamed(blend);

    GPURenderPassLayout layout;
    layout.colourFormat = format;
    if (second) layout.secondFormat = *second;
    // Only mesh programs get a depth attachment, and its contents are kept after the pass.
    if (mesh) {
        layout.depthFormat = GPUFormat::depth32Float;
        layout.keepDepth = true;
    }
    GPUPipelineDescription description;
    description.name = "program_source";
    description.vertexSource = translation.vertexGLSL;
    description.fragmentSource = translation.fragmentGLSL;
    // An unknown blend is stood in for by none, just to let the compile run; the pipeline built
    // that way is dropped by the throw below.
    description.blend = blending.value_or(GPUBlend::none);
    description.keepModules = false;
    for (const MetalBinding& binding : translation.bindings) {
        GPUResourceKind type = binding.kind == MetalBinding::Kind::buffer
                                   ? (binding.uniformBlock ? GPUResourceKind::uniforms : GPUResourceKind::storage)
                               : binding.kind == MetalBinding::Kind::texture ? GPUResourceKind::sampledImage
                                                                             : GPUResourceKind::sampler;
        // A binding marked for neither stage is made visible to both.
        GPUStages stages = binding.vertex && binding.fragment ? GPUStages::vertex | GPUStages::fragment
                           : binding.fragment                 ? GPUStages::fragment
                           : binding.vertex                   ? GPUStages::vertex
                                                              : GPUStages::vertex | GPUStages::fragment;
        description.resources.push_back({binding.binding, type, stages});
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->pipeline = std::make_shared<GPUPipeline>(gpu.renderPass(layout), description);
    // Checked once the program has compiled, so a compile error comes first.
    if (!blending) throw RuzodiError("Unsupported shader blend " + blend);
    // Moved only now, because the loop above still reads the bindings.
    compiled->bindings = std::move(translation.bindings);
    compiled->colourOutputs = translation.colourOutputs;
    cache.store(key, compiled);
    return compiled;
}

std::size_t ShaderPass::compilations() { return compileCount.load(); }

} // namespace velbo
