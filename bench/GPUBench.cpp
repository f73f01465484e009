// One 1920×1080 frame on the shared GPU device: stencil-then-cover fills with 4×
// multisampling, resolve and readback to CPU memory.
#include "engine/gpu/GPUDevice.hpp"
#include "tests/support/StencilCoverScene.hpp"

#include <benchmark/benchmark.h>

#include <deque>

namespace {

using velbo::GPUDevice;
using velbo::test::StencilCoverScene;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;

// A full-frame background and a grid of 96 overlapping stars, half of them even-odd.
std::vector<StencilCoverScene::Fill> frameFills() {
    std::vector<StencilCoverScene::Fill> fills;
    fills.push_back({StencilCoverScene::fan({{0, 0}, {width, 0}, {width, height}, {0, height}}),
                     {0, 0, width, height},
                     {0.1f, 0.1f, 0.12f, 1.0f}});
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 12; ++column) {
            float cx = 80.0f + column * 160.0f, cy = 70.0f + row * 135.0f, r = 110.0f;
            float a = 0.6f;
            fills.push_back({StencilCoverScene::fan(StencilCoverScene::pentagram(cx, cy, r)),
                             {cx - r, cy - r, cx + r, cy + r},
                             {a * (column / 12.0f), a * (row / 8.0f), a * 0.5f, a},
                             (row + column) % 2 == 1});
        }
    return fills;
}

// The scene and one frame's recording, shared by the benchmarks.
struct Frames {
    StencilCoverScene scene{width, height};
    std::vector<StencilCoverScene::Fill> fills = frameFills();

    struct Frame {
        std::shared_ptr<velbo::GPUCommandBuffer> commands;
        std::shared_ptr<velbo::GPUPixelBuffer> pixels;
    };
    Frame record() {
        auto commands = GPUDevice::shared().makeCommandBuffer();
        auto pixels = scene.render(*commands, fills);
        return {commands, pixels};
    }
};

void countFrames(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void FillResolveReadback(benchmark::State& state) {
    Frames frames;
    for (auto _ : state) {
        auto frame = frames.record();
        frame.commands->commit();
        frame.commands->waitUntilCompleted();
        benchmark::DoNotOptimize(frame.pixels->data()[0]);
    }
    countFrames(state);
}
BENCHMARK(FillResolveReadback)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two frames in flight, as an exporter keeps them: record the next while the last renders.
void TwoFramesInFlight(benchmark::State& state) {
    Frames frames;
    std::deque<Frames::Frame> inFlight;
    for (auto _ : state) {
        inFlight.push_back(frames.record());
        inFlight.back().commands->commit();
        if (inFlight.size() == 2) {
            inFlight.front().commands->waitUntilCompleted();
            benchmark::DoNotOptimize(inFlight.front().pixels->data()[0]);
            inFlight.pop_front();
        }
    }
    GPUDevice::shared().waitIdle();
    countFrames(state);
}
BENCHMARK(TwoFramesInFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recording alone: the CPU cost of one frame's commands.
void RecordOnly(benchmark::State& state) {
    Frames frames;
    for (auto _ : state) benchmark::DoNotOptimize(frames.record());
}
BENCHMARK(RecordOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
