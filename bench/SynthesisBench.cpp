// Score synthesis of a whole project: its score asked of the script, every part rendered
// through the offline audio runtime and the native graph, and each written to a
// temporary file. Reported as CPU-seconds and wall seconds per second of sound.
#include "engine/bindings/AudioHost.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/runtime/JSContext.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace {

double processCPU() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Synthesis(benchmark::State& state) {
    const char* folder = std::getenv("VELBO_BENCH_PROJECT");
    if (!folder) {
        state.SkipWithError("VELBO_BENCH_PROJECT names no project");
        return;
    }
    velbo::RuzodiProject project(folder, std::nullopt);
    velbo::JSValue sound = project.film().property("sound");
    const double duration = project.duration();
    std::size_t clips = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = processCPU();
        const auto wallStart = std::chrono::steady_clock::now();
        clips = project.audioHost().synthesize(sound, duration, std::nullopt).size();
        cpu += processCPU() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    const double sound_s = duration * double(state.iterations());
    state.counters["clips"] = double(clips);
    state.counters["sound_s"] = duration;
    state.counters["cpu_ms_per_sound_s"] = 1000 * cpu / sound_s;
    state.counters["wall_ms_per_sound_s"] = 1000 * wall / sound_s;
}
BENCHMARK(Synthesis)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
