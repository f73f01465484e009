#include "ShaderPass.hpp"

#include "engine/base/RuzodiError.hpp"

// Placeholder until the program text assembly lands.
namespace velbo {

std::string ShaderPass::prelude(const std::string&) { return ""; }

std::string ShaderPass::shader(const std::string& declaration, bool) const { return declaration + source; }

std::vector<MetalSourcePiece> ShaderPass::pieces(const std::string& declaration, bool) const {
    return {{"program_source", declaration + source}};
}

} // namespace velbo
