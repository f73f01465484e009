#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// GLSL 450 to SPIR-V for Vulkan 1.3 with shaderc, in process.
struct GPUShaderCompiler {
    // Throws RuzodiError with the compiler's messages when the source does not compile.
    static std::vector<std::uint32_t> compile(VkShaderStageFlagBits stage, const std::string& source,
                                              const std::string& name);

    // Compiled shaders kept on disk between runs: starting glslang and compiling a
    // renderer's shaders costs more CPU than a small render. Off until a folder is given; an empty one
    // turns it off again.
    static void keepOnDisk(std::filesystem::path folder);
    static std::optional<std::filesystem::path> userFolder();
};

} // namespace velbo
