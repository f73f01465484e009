#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velbo {

// Scripts write shader programs in the Metal Shading Language; there is no Metal
// compiler here, so the programs are parsed and rewritten as GLSL 450 for shaderc.

// One piece of the program text. Errors inside a piece name the piece and count
// lines and columns from its own start, so a script's error points into its source.
struct MetalSourcePiece {
    std::string name;
    std::string text;
};

// A constexpr sampler of the program, made by the engine as a Vulkan sampler.
struct MetalSamplerState {
    bool linear = true;     // min and mag filter; nearest otherwise
    bool mipLinear = false; // linear mip filter; without it only level 0 is read
    bool repeatS = false;   // repeat along s; clamp to edge otherwise
    bool repeatT = false;
};

// Descriptor set 0: [[buffer(n)]] at binding n (a std430 uniform block or readonly storage buffer),
// [[texture(n)]] at binding textureBase + n (a texture2D), samplers from samplerBase on.
struct MetalBinding {
    enum class Kind { buffer, texture, sampler };
    static constexpr std::uint32_t textureBase = 32;
    static constexpr std::uint32_t samplerBase = 64;

    Kind kind = Kind::buffer;
    std::uint32_t index = 0;   // the Metal index (buffer, texture) or the sampler's order
    std::uint32_t binding = 0; // binding in set 0
    bool vertex = false;       // used by the vertex stage
    bool fragment = false;     // used by the fragment stage
    MetalSamplerState sampler; // for Kind::sampler
    // A buffer read as one value (constant T&) small enough for a uniform block. Helper
    // invocations of lavapipe read storage buffers as zero, which breaks derivatives of
    // anything computed from uniforms along primitive edges; uniform blocks are read right.
    bool uniformBlock = false;
    static constexpr std::uint32_t uniformBlockLimit = 65536;
};

struct MetalTranslation {
    std::string vertexGLSL;
    std::string fragmentGLSL;
    std::vector<MetalBinding> bindings; // sorted by binding
    std::uint32_t colourOutputs = 1;    // colour attachments the fragment stage writes
};

class MetalTranslator {
public:
    // Translates the pieces, joined in order, into one GLSL source per stage for the
    // given entry points. Throws RuzodiError "<piece>:<line>:<column>: error: <what>".
    static MetalTranslation translate(const std::vector<MetalSourcePiece>& pieces,
                                      const std::string& vertexEntry,
                                      const std::string& fragmentEntry);
};

} // namespace velbo
