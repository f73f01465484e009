// Frames per second of rendering 500 paths at 1920×1080 (render and readback, no
// encoding), with where the time goes; and laying out and drawing a long paragraph.
#include "engine/render2d/RuzodiRenderer.hpp"
#include "engine/render2d/TextLayout.hpp"
#include "engine/runtime/RuzodiProject.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// 500 paths: stars, rounded rectangles and circles with gradients and strokes, moving with time.
const char* projectSource = R"TS(
const shapes = [];
for (let i = 0; i < 500; i++) shapes.push(i);
export default { title: 'Paths', width: 1920, height: 1080, duration: 10, fps: 30,
  scenes: [{ id: 'a', name: 'A', start: 0, duration: 10 }] };
(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 1920, height: 1080, layers: [
  { sceneId: 'a', root: { kind: 'rect', x: 0, y: 0, w: 1920, h: 1080, fill: '#101418', children: shapes.map((i) => {
    const x = ((i * 97) % 1800) - 900, y = ((i * 53) % 1000) - 500, r = t * 30 + i;
    if (i % 3 === 0) return { kind: 'path', x, y, w: 80, h: 80, rotation: r, fill: '#ffb000',
      d: 'M0,-40 L12,-12 L40,-12 L18,6 L26,36 L0,18 L-26,36 L-18,6 L-40,-12 L-12,-12 Z' };
    if (i % 3 === 1) return { kind: 'rect', x, y, w: 90, h: 50, radii: [12], rotation: r, stroke: '#fff', lineWidth: 3,
      linearGrad: { angle: 30, stops: [{ o: 0, c: '#2b6cb0' }, { o: 1, c: '#9f7aea' }] } };
    return { kind: 'circle', x, y, w: 60, h: 60, radialGrad: { rx: 30, stops: [{ o: 0, c: '#fff' }, { o: 1, c: '#f005' }] } };
  }) } }] });
)TS";

struct Fixture {
    fs::path folder;
    std::shared_ptr<velbo::RuzodiProject> project;
    std::unique_ptr<velbo::RuzodiRenderer> renderer;
    Fixture() {
        folder = fs::temp_directory_path() / ("velbo-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        std::ofstream(folder / "project.ts") << projectSource;
        this->project = std::make_shared<velbo::RuzodiProject>(folder, std::nullopt);
        renderer = std::make_unique<velbo::RuzodiRenderer>(this->project);
    }
    ~Fixture() {
        renderer.reset();
        this->project.reset();
        fs::remove_all(folder);
    }
};

void Render500Paths1080p(benchmark::State& state) {
    static Fixture fixture;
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
BENCHMARK(Render500Paths1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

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
