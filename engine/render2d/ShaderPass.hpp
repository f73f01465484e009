#pragma once

#include "engine/base/LRUCache.hpp"
#include "engine/msl/MetalTranslator.hpp"

#include "engine/gpu/GPUVocabulary.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

class GPUPipeline;

// One GPU program a script defines: its uniform declarations, its Metal source, how
// many input textures a draw names, and whether it draws meshes.
struct ShaderPass {
    struct Field {
        std::string name;
        std::string type;
    };

    // A draw's uniform block: the Uniforms struct in Metal and its words in that layout.
    struct Arguments {
        std::string declaration;
        std::vector<std::uint32_t> words;
    };

    // A compiled program for one output format, second format, declaration and blend:
    // the pipeline and the bindings its stages use in descriptor set 0.
    struct Compiled {
        std::shared_ptr<GPUPipeline> pipeline;
        std::vector<MetalBinding> bindings;
        std::uint32_t colourOutputs = 1;
    };
    using Cache = LRUCache<std::string, std::shared_ptr<const Compiled>>;

    std::vector<Field> fields;
    std::string source;
    std::int64_t inputCount = 0;
    bool mesh = false;

    // Packs a draw's uniform values (name → numbers) by `fields`; throws "Invalid uniform
    // <name>", "Unsupported Metal uniform type <type>", "Non-finite Metal uniform <name>"
    // or "Oversized Metal pass arguments".
    Arguments arguments(const std::map<std::string, std::vector<double>>& uniforms) const;

    // The program's pipeline rendering into `format` (and `second`, for a draw with two
    // outputs) with `blend`, from `cache` or compiled and stored there. Translation and
    // compiler errors are thrown unchanged; an unknown blend throws "Unsupported shader
    // blend <blend>". Pixel formats stand in the key by their numeric values.
    std::shared_ptr<const Compiled> pipeline(Cache& cache, GPUFormat format, std::optional<GPUFormat> second,
                                             const std::string& declaration, const std::string& blend) const;

    // Compilations started by pipeline() in this process (cache misses).
    static std::size_t compilations();

    // The fixed prelude (samplers, PassIn, ShadeOut, hashing) plus every helper the
    // source does not declare itself.
    static std::string prelude(const std::string& source);

    // The complete Metal program: prelude, the Uniforms declaration, the source and,
    // for a full-screen program, the wrapper that calls shade().
    std::string shader(const std::string& declaration, bool paired) const;

    // The same text in named pieces for the translator, so errors in the script's
    // source are reported as "program_source:<line>:<column>".
    std::vector<MetalSourcePiece> pieces(const std::string& declaration, bool paired) const;
};

} // namespace velbo
