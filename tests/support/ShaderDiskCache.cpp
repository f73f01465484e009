#include "engine/gpu/GPUShaderCompiler.hpp"

namespace {

// Each suite runs in a process of its own: like the command line, they keep compiled
// shaders in the cache folder (the tests' own, from XDG_CACHE_HOME) instead of compiling
// the renderer's shaders again in every process.
const bool sharedShaders = [] {
    if (auto folder = velbo::GPUShaderCompiler::userFolder()) velbo::GPUShaderCompiler::keepOnDisk(*folder);
    return true;
}();

} // namespace
