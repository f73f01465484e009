// Where the time of opening and checking a project goes, in one process.
#include "engine/runtime/CompiledCache.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

std::string projectFolder() {
    const char* folder = std::getenv("VELBO_BENCH_PROJECT");
    return folder ? folder : "tests/fixtures/three-scenes";
}

// Every project module transpiled (the library comes precompiled with the build):
// the TypeScript compiler is loaded once per open.
void OpenCold(benchmark::State& state) {
    for (auto _ : state) {
        velbo::CompiledCache::shared().removeAll();
        velbo::RuzodiProject project(projectFolder(), std::nullopt);
        benchmark::DoNotOptimize(project.frameCount());
    }
}
BENCHMARK(OpenCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every module found in the compiled cache: evaluation only.
void OpenWarm(benchmark::State& state) {
    { velbo::RuzodiProject warmUp(projectFolder(), std::nullopt); }
    for (auto _ : state) {
        velbo::RuzodiProject project(projectFolder(), std::nullopt);
        benchmark::DoNotOptimize(project.frameCount());
    }
}
BENCHMARK(OpenWarm)->Unit(benchmark::kMillisecond);

void CheckAllFrames(benchmark::State& state) {
    velbo::RuzodiProject project(projectFolder(), std::nullopt);
    for (auto _ : state) project.check();
    state.counters["frames"] = static_cast<double>(project.frameCount());
}
BENCHMARK(CheckAllFrames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
