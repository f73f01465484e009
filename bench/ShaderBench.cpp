// Cost of a script shader program before its first draw: translating the paper effect
// (the largest built-in program) from Metal to GLSL, and compiling it into a pipeline.
#include "engine/msl/MetalTranslator.hpp"
#include "engine/runtime/PaperShaders.hpp"
#include "engine/render2d/ShaderPass.hpp"

#include <benchmark/benchmark.h>

namespace {

using velbo::ShaderPass;

ShaderPass paperPass() {
    ShaderPass pass;
    pass.source = velbo::PaperShaders::sizingSource() + "\n" + velbo::PaperShaders::paperSource();
    pass.inputCount = 2;
    for (const char* name : {"isImage", "clip", "fit", "zoom", "rotation", "offsetX", "offsetY", "originX", "originY",
                             "angle", "seed", "crumples", "crumpleCount", "wrinkles", "wrinkleSize", "folds",
                             "foldOffsetX", "foldOffsetY", "foldSizeX", "foldSizeY", "roughness", "roughnessSize",
                             "roughnessRows", "fiber", "fiberSize", "drops", "distortion", "blending"})
        pass.fields.push_back({name, "float"});
    for (const char* name : {"colorBack", "colorPaper", "colorShadow"}) pass.fields.push_back({name, "float4"});
    return pass;
}

void translatePaper(benchmark::State& state) {
    ShaderPass pass = paperPass();
    std::string declaration = pass.arguments({}).declaration;
    for (auto _ : state) {
        auto t = velbo::MetalTranslator::translate(pass.pieces(declaration, false), "passVertex", "passFragment");
        benchmark::DoNotOptimize(t.fragmentGLSL.data());
    }
}
BENCHMARK(translatePaper)->Unit(benchmark::kMillisecond);

// A fresh cache each time: translation, shaderc and pipeline creation.
void compilePaper(benchmark::State& state) {
    ShaderPass pass = paperPass();
    std::string declaration = pass.arguments({}).declaration;
    for (auto _ : state) {
        ShaderPass::Cache cache(64, 64);
        benchmark::DoNotOptimize(pass.pipeline(cache, VK_FORMAT_R8G8B8A8_UNORM, std::nullopt, declaration, "normal"));
    }
}
BENCHMARK(compilePaper)->Unit(benchmark::kMillisecond);

// What every later draw pays: the cache lookup under the whole source.
void cachedPaper(benchmark::State& state) {
    ShaderPass pass = paperPass();
    std::string declaration = pass.arguments({}).declaration;
    ShaderPass::Cache cache(64, 64);
    pass.pipeline(cache, VK_FORMAT_R8G8B8A8_UNORM, std::nullopt, declaration, "normal");
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.pipeline(cache, VK_FORMAT_R8G8B8A8_UNORM, std::nullopt, declaration, "normal"));
}
BENCHMARK(cachedPaper)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
