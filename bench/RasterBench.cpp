// The CPU canvas drawing the export benchmark's scene (bench/fixtures/shapes): 500
// rotated rounded rectangles and circles in solid colours over black, and a line of
// text as glyph paths, at 1920×1080. The list is built once; each iteration draws it.
// Counters: CPU seconds per frame (all threads) beside the wall time.
#include "bench/ProcessTime.hpp"
#include "engine/render2d/RasterCanvas.hpp"
#include "engine/render2d/TextLayout.hpp"

#include <benchmark/benchmark.h>


#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace velbo;


DisplayList shapesScene(double t) {
    constexpr int width = 1920, height = 1080;
    const char* colours[] = {"#e53e3e", "#dd6b20", "#d69e2e", "#38a169", "#3182ce", "#805ad5", "#d53f8c", "#edf2f7"};
    DisplayList list({0, 0, width, height});
    Path background;
    background.addRect({0, 0, width, height});
    list.add(background, Paint::solid("#000000"), DrawingState{});
    for (int i = 0; i < 500; ++i) {
        double speed = 40 + (i % 7) * 15;
        double x = std::fmod(i * 0.7548777 + t * speed / 1900, 1.0) * 1900 - 950;
        double y = std::fmod(i * 0.5698403 + t * speed * 0.6 / 1060, 1.0) * 1060 - 530;
        double rotation = std::fmod(t * (30 + (i % 5) * 20) + i * 11, 360.0);
        DisplayList::SimpleShape shape;
        double w = i % 2 == 0 ? 70 : 44, h = i % 2 == 0 ? 40 : 44;
        shape.rect = Rect{-w / 2, -h / 2, w, h};
        if (i % 2 == 0) shape.radii = {10, 10, 10, 10};
        else shape.kind = DisplayList::SimpleShape::Kind::ellipse;
        DrawingState state;
        state.matrix = AffineTransform::rotation(rotation * std::numbers::pi / 180)
                           .concatenating(AffineTransform::translation(width / 2.0 + x, height / 2.0 + y));
        list.shape(shape, Paint::solid(colours[i % 8]), state);
    }
    static TextLayout layout;
    auto line = layout.line("Five hundred shapes, 1.25 s", "56px Inter", 0);
    list.add(line->path(960, 980, "center", std::nullopt, std::nullopt,
                        [](const std::shared_ptr<const PixelBuffer>&, const Rect&) {}),
             Paint::solid("#ffffff"), DrawingState{});
    return list;
}

// Argument: threads (0: one per core).
void Raster500Shapes1080p(benchmark::State& state) {
    static const DisplayList list = shapesScene(1.25);
    if (!RasterCanvas::draws(list)) {
        state.SkipWithError("the CPU canvas does not draw the scene");
        return;
    }
    RasterCanvas canvas(1920, 1080, static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> pixels(size_t(1920) * 1080 * 4);
    canvas.draw(list, pixels.data(), 1920 * 4); // first frame: scratch grows
    double cpu = velbo::bench::processSeconds();
    for (auto _ : state) {
        canvas.draw(list, pixels.data(), 1920 * 4);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["cpu_s_per_frame"] = (velbo::bench::processSeconds() - cpu) / static_cast<double>(state.iterations());
}
BENCHMARK(Raster500Shapes1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

BENCHMARK_MAIN();
