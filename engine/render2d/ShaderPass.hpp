#pragma once

#include "engine/msl/MetalTranslator.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velbo {

// One GPU program a script defines: its uniform declarations, its Metal source, how
// many input textures a draw names, and whether it draws meshes.
struct ShaderPass {
    struct Field {
        std::string name;
        std::string type;
    };

    std::vector<Field> fields;
    std::string source;
    std::int64_t inputCount = 0;
    bool mesh = false;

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
