/*
 * Compiles GLSL to SPIR-V words and, when a cache folder is open, reuses results from earlier
 * runs. compile() looks up a digest of the stage, source and compiler settings, checks that the
 * stored bytes look like SPIR-V, and otherwise compiles and stores the result. The compiler and
 * the disk cache are function-local statics shared by all calls, so keepOnDisk() affects only the
 * compilations that come after it.
 */
#include "engine/gpu/GPUShaderCompiler.hpp"

#include "engine/base/DiskCache.hpp"
#include "engine/base/RuzodiError.hpp"

#include <shaderc/shaderc.h>

#include <cstring>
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

// The member initialisers run before the constructor body, so options exists when the settings are
// applied. The target and optimisation level set here are also spelled out in diskKey(); change
// both together, or old cache entries will be taken for new output.
struct Compiler {
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    Compiler() {
        shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
        shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
    }
};

std::vector<std::uint32_t> compileNow(VkShaderStageFlagBits stage, const std::string& source,
                                      const std::string& name) {
    // One compiler for the process, kept: the first compile pays for glslang's start.
    static Compiler shared;
    // The unique_ptr releases the result on every path, including the throws below.
    std::unique_ptr<shaderc_compilation_result, decltype(&shaderc_result_release)> result(
        shaderc_compile_into_spv(shared.compiler, source.data(), source.size(), kindOf(stage), name.c_str(), "main",
                                 shared.options),
        &shaderc_result_release);
    if (!result) throw RuzodiError("Cannot compile shader " + name);
    if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
        // Copied into a string because the message text belongs to the result, which is released
        // as the exception leaves.
        std::string message = shaderc_result_get_error_message(result.get());
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        throw RuzodiError(message.empty() ? "Cannot compile shader " + name : message);
    }
    auto bytes = shaderc_result_get_length(result.get());
    const auto* words = reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result.get()));
    // The length is in bytes, so it is divided by four to give the word count: 1000 bytes make 250
    // words.
    return std::vector<std::uint32_t>(words, words + bytes / sizeof(std::uint32_t));
}

DiskCache& diskCache() {
    static DiskCache cache("compiled shader");
    return cache;
}

constexpr std::uintmax_t diskCacheLimit = 64ull * 1024 * 1024;

// What the output depends on besides the source: the compiler's SPIR-V version, the
// target and the optimisation level.
Digest diskKey(VkShaderStageFlagBits stage, const std::string& source) {
    // The SPIR-V version and revision are part of the key, so a compiler reporting different ones
    // misses the old entries.
    unsigned int version = 0, revision = 0;
    shaderc_get_spv_version(&version, &revision);
    // The zero character separates this header from the source. A fragment shader's header ends in
    // "stage 16", so the same text compiled for another stage gets another key. The shader's name
    // is left out, which lets identical sources share an entry.
    std::string text = "spv " + std::to_string(version) + "." + std::to_string(revision) +
                       " vulkan1.3 performance stage " + std::to_string(stage) + '\0';
    text += source;
    return Sha256::digest(text);
}

std::optional<std::vector<std::uint32_t>> spirvOf(const std::string& bytes) {
    constexpr std::uint32_t magic = 0x07230203;
    // A SPIR-V module opens with a five-word header, hence at least 20 bytes, and consists of
    // whole words; an entry of 22 bytes is rejected.
    if (bytes.size() < 20 || bytes.size() % sizeof(std::uint32_t) != 0) return std::nullopt;
    std::vector<std::uint32_t> words(bytes.size() / sizeof(std::uint32_t));
    std::memcpy(words.data(), bytes.data(), bytes.size());
    if (words[0] != magic) return std::nullopt;
    return words;
}

} // namespace

void GPUShaderCompiler::keepOnDisk(std::filesystem::path folder) { diskCache().open(std::move(folder), diskCacheLimit); }

std::optional<std::filesystem::path> GPUShaderCompiler::userFolder() { return DiskCache::userFolder("shaders"); }

std::vector<std::uint32_t> GPUShaderCompiler::compile(VkShaderStageFlagBits stage, const std::string& source,
                                                      const std::string& name) {
    auto& disk = diskCache();
    if (!disk.isOpen()) return compileNow(stage, source, name);
    Digest key = diskKey(stage, source);
    // An entry that fails the check in spirvOf() counts as a miss, so the shader is compiled again
    // and stored under the same key.
    if (auto kept = disk.find(key))
        if (auto words = spirvOf(*kept)) return *words;
    // A source that does not compile throws here and is never kept.
    auto words = compileNow(stage, source, name);
    disk.store(key, std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(std::uint32_t)));
    return words;
}

} // namespace velbo
