#include "engine/gpu/GPUShaderCompiler.hpp"

#include "engine/base/RuzodiError.hpp"

#include <shaderc/shaderc.h>

#include <memory>

namespace velbo {

namespace {

shaderc_shader_kind kindOf(VkShaderStageFlagBits stage) {
    switch (stage) {
    case VK_SHADER_STAGE_VERTEX_BIT: return shaderc_vertex_shader;
    case VK_SHADER_STAGE_FRAGMENT_BIT: return shaderc_fragment_shader;
    case VK_SHADER_STAGE_COMPUTE_BIT: return shaderc_compute_shader;
    default: throw RuzodiError("Unsupported shader stage");
    }
}

struct Compiler {
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    Compiler() {
        shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
        shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
    }
};

} // namespace

std::vector<std::uint32_t> GPUShaderCompiler::compile(VkShaderStageFlagBits stage, const std::string& source,
                                                      const std::string& name) {
    // One compiler for the process, kept: the first compile pays for glslang's start.
    static Compiler shared;
    std::unique_ptr<shaderc_compilation_result, decltype(&shaderc_result_release)> result(
        shaderc_compile_into_spv(shared.compiler, source.data(), source.size(), kindOf(stage), name.c_str(), "main",
                                 shared.options),
        &shaderc_result_release);
    if (!result) throw RuzodiError("Cannot compile shader " + name);
    if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
        std::string message = shaderc_result_get_error_message(result.get());
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        throw RuzodiError(message.empty() ? "Cannot compile shader " + name : message);
    }
    auto bytes = shaderc_result_get_length(result.get());
    const auto* words = reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result.get()));
    return std::vector<std::uint32_t>(words, words + bytes / sizeof(std::uint32_t));
}

} // namespace velbo
