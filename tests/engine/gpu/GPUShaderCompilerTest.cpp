/*
 * Compiles a small fragment shader with an on-disk cache pointed at a temporary folder, then
 * checks what the cache keeps. Equal source and stage reuse one file, another stage adds a second,
 * and a failed compile adds none. The kept file is then damaged in three ways, and the next
 * compile must return the same words and write the original bytes back.
 */
#include "engine/gpu/GPUShaderCompiler.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velbo {
namespace {

namespace fs = std::filesystem;

const std::string fragment = "#version 450\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(0.25); }\n";

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error_code overloads a folder that does not exist gives an empty list instead of an
    // exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) found.push_back(it->path());
    return found;
}

TEST(GPUShaderCompiler, KeepsCompiledShadersOnDiskAndRebuildsDamagedOnes) {
    test::TempDir dir;
    fs::path folder = dir.path() / "shaders";
    GPUShaderCompiler::keepOnDisk(folder);
    // The cache folder is static state shared by the process, so it is put back on every way out
    // of the test.
    ScopeExit restore([] { GPUShaderCompiler::keepOnDisk(GPUShaderCompiler::userFolder().value_or(fs::path())); });

    auto words = GPUShaderCompiler::compile(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "fill.frag");
    const auto kept = entries(folder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(GPUShaderCompiler::compile(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "fill.frag"), words);
    EXPECT_THROW(GPUShaderCompiler::compile(VK_SHADER_STAGE_FRAGMENT_BIT, "#version 450\nvoid main() { x = ; }\n", "broken.frag"),
                 RuzodiError);
    EXPECT_EQ(entries(folder).size(), 1u) << "a source that does not compile is never kept";
    // The same source for another stage is another shader.
    GPUShaderCompiler::compile(VK_SHADER_STAGE_VERTEX_BIT, fragment, "fill.vert");
    EXPECT_EQ(entries(folder).size(), 2u);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::ifstream in(kept[0], std::ios::binary);
    std::string whole{std::istreambuf_iterator<char>(in), {}};
    std::string flipped = whole;
    // Flipping one bit keeps the length, so a size check alone could not notice the damage.
    flipped.back() ^= 0x40;
    const Case cases[] = {
        {"empty", ""},
        {"cut short", whole.substr(0, whole.size() - 3)},
        {"a payload that fails its digest", flipped},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before compile reads it.
        std::ofstream(kept[0], std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(GPUShaderCompiler::compile(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "fill.frag"), words) << c.name;
        std::ifstream again(kept[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), whole) << c.name << " is rebuilt";
    }
}

} // namespace
} // namespace velbo
