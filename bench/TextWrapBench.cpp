// Breaking a long paragraph into lines: 8,000 and 50,000 words in a wide (1200 px) and
// a narrow (100 px) box. The time of a line should be that of its own text, so the
// CPU time per word stays the same across lengths and boxes.
#include "bench/ProcessTime.hpp"
#include "engine/render2d/TextLayout.hpp"


#include <benchmark/benchmark.h>

#include <string>

namespace {


std::string words(int count) {
    static const char* vocabulary[] = {"Typography", "sets",   "the",    "voice", "of",     "a",   "film:",   "rhythm",
                                       "its",        "words,", "weight", "title", "office", "AVA", "Toward", "flying"};
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += vocabulary[(i * 7 + i / 16) % 16];
    }
    return text;
}

void Wrap(benchmark::State& state) {
    const std::string font = "400.0 28.0px Inter";
    std::string text = words(static_cast<int>(state.range(0)));
    double width = static_cast<double>(state.range(1));
    double cpu = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        velbo::TextLayout layout; // no wrapping cached from the last round
        layout.font(font);
        double cpu0 = velbo::bench::processSeconds();
        lines = layout.wrap(text, font, 0, width).size();
        cpu += velbo::bench::processSeconds() - cpu0;
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu / n;
    state.counters["cpu_us_per_word"] = cpu / n / static_cast<double>(state.range(0)) * 1e6;
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(Wrap)
    ->ArgNames({"words", "width"})
    ->Args({8000, 1200})
    ->Args({8000, 100})
    ->Args({50000, 1200})
    ->Args({50000, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// One word of 50,000 kerned characters (nowhere safe to break without shaping again)
// in the narrow box: also in time proportional to its length.
void WrapLongWord(benchmark::State& state) {
    const std::string font = "400.0 28.0px Inter";
    std::string text;
    while (text.size() < 50000) text += "AVAWAToTaYo";
    double cpu = 0;
    for (auto _ : state) {
        velbo::TextLayout layout;
        layout.font(font);
        double cpu0 = velbo::bench::processSeconds();
        benchmark::DoNotOptimize(layout.wrap(text, font, 0, 100));
        cpu += velbo::bench::processSeconds() - cpu0;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(WrapLongWord)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

BENCHMARK_MAIN();
