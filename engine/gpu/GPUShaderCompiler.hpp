#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velbo {

// GLSL 450 to SPIR-V for Vulkan 1.3 with shaderc, in process.
struct GPUShaderCompiler {
    // Throws RuzodiError with the compiler's messages when the source does not compile.
    static std::vector<std::uint32_t> compile(VkShaderStageFlagBits stage, const std::string& source,
                                              const std::string& name);
};

} // namespace velbo
