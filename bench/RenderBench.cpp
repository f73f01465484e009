// Frames per second of rendering 500 paths, and of 100,000 discs handed over as one
// shape batch, at 1920×1080 (render and readback, no encoding), with where the time
// goes; and laying out and drawing a long paragraph.
#include "engine/output/RuzodiRenderer.hpp"
#include "engine/render2d/TextLayout.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path folder;
    std::shared_ptr<velbo::RuzodiProject> project;
    std::unique_ptr<velbo::RuzodiRenderer> renderer;
    explicit Fixture(fs::path at, std::optional<std::int64_t> width = std::nullopt) : folder(std::move(at)) {
        this->project = std::make_shared<velbo::RuzodiProject>(folder, std::nullopt);
        renderer = std::make_unique<velbo::RuzodiRenderer>(this->project, width);
    }
    ~Fixture() {
        renderer.reset();
        this->project.reset();
    }
};

void renderFrames(Fixture& fixture, benchmark::State& state) {
    int frame = 0;
    std::array<double, 4> totals{};
    for (auto _ : state) {
        auto pixels = fixture.renderer->render(frame++ / 30.0);
        benchmark::DoNotOptimize(pixels->data());
        for (size_t i = 0; i < 4; ++i) totals[i] += fixture.renderer->stages[i];
    }
    double n = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["script_ms"] = totals[0] / n;
    state.counters["decode_ms"] = totals[1] / n;
    state.counters["paint_ms"] = totals[2] / n;
    state.counters["gpu_ms"] = totals[3] / n;
}

void Render500Paths1080p(benchmark::State& state) {
    static Fixture fixture(VELBO_GALLERY);
    renderFrames(fixture, state);
}
BENCHMARK(Render500Paths1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The 640×360 particles stage drawn at 1920×1080.
void Render100kDiscs1080p(benchmark::State& state) {
    static Fixture fixture(VELBO_PARTICLES, 1920);
    renderFrames(fixture, state);
}
BENCHMARK(Render100kDiscs1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

std::string paragraph() {
    std::string text;
    while (text.size() < 2000) text += "Typography sets the voice of a film: the rhythm of its words, the weight of a title. ";
    return text.substr(0, 2000);
}

void ParagraphLayoutCold(benchmark::State& state) {
    std::string text = paragraph();
    for (auto _ : state) {
        velbo::TextLayout layout;
        double y = 0;
        for (const std::string& line : layout.wrap(text, "400.0 28.0px Inter", 0, 900))
            benchmark::DoNotOptimize(layout.line(line, "400.0 28.0px Inter", 0)->path(0, y += 40, "left", "middle", std::nullopt, nullptr));
    }
}
BENCHMARK(ParagraphLayoutCold)->Unit(benchmark::kMillisecond);

void ParagraphLayoutCached(benchmark::State& state) {
    std::string text = paragraph();
    velbo::TextLayout layout;
    auto pieces = layout.wrap(text, "400.0 28.0px Inter", 0, 900);
    for (auto _ : state) {
        double y = 0;
        for (const std::string& line : pieces)
            benchmark::DoNotOptimize(layout.line(line, "400.0 28.0px Inter", 0)->path(0, y += 40, "left", "middle", std::nullopt, nullptr));
    }
}
BENCHMARK(ParagraphLayoutCached)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
