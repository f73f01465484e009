// Repeated transpiles in one process, with the compiler loaded once.
#include "engine/runtime/TSXCompiler.hpp"

#include "engine/base/FileData.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void TranspileRepeated(benchmark::State& state) {
    const char* file = std::getenv("VELBO_BENCH_TSX");
    std::string source = velbo::FileData::readText(file ? file : "bench.tsx");
    velbo::TSXCompiler compiler;
    compiler.transpile(source, "bench.tsx"); // the first call warms the compiler up
    for (auto _ : state) benchmark::DoNotOptimize(compiler.transpile(source, "bench.tsx"));
}
BENCHMARK(TranspileRepeated)->Unit(benchmark::kMillisecond);

void LoadCompiler(benchmark::State& state) {
    for (auto _ : state) velbo::TSXCompiler compiler;
}
BENCHMARK(LoadCompiler)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
