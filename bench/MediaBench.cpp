// Encoding and decoding rates of the movie writer and the video reader at 1920×1080.
#include "engine/base/OutputFile.hpp"
#include "engine/base/PixelBuffer.hpp"
#include "engine/media/MovieWriter.hpp"
#include "engine/media/TemporaryMedia.hpp"
#include "engine/media/VideoStream.hpp"
#include "engine/media/YUVConverter.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velbo::MovieWriter;
using velbo::PixelBuffer;

constexpr int W = 1920, H = 1080, FPS = 30;

// Moving gradients and circles: smooth areas with edges, like a drawn frame.
const std::vector<PixelBuffer>& frames() {
    static const std::vector<PixelBuffer> all = [] {
        std::vector<PixelBuffer> out;
        for (int n = 0; n < 16; ++n) {
            PixelBuffer p(W, H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    std::uint8_t* px = p.row(y) + static_cast<size_t>(x) * 4;
                    double cx = W / 2 + 400 * std::cos(n * 0.2), cy = H / 2 + 200 * std::sin(n * 0.3);
                    bool inside = std::hypot(x - cx, y - cy) < 220 || ((x / 96 + y / 96 + n) % 7 == 0);
                    px[0] = static_cast<std::uint8_t>(inside ? 240 : (x + n * 6) * 255 / (W + 96));
                    px[1] = static_cast<std::uint8_t>(inside ? 80 : y * 255 / H);
                    px[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + 2 * y + n * 12) / 90.0));
                    px[3] = 255;
                }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all;
}

MovieWriter::Settings settings(std::int64_t count) {
    MovieWriter::Settings s;
    s.width = W;
    s.height = H;
    s.fps = FPS;
    s.frameCount = count;
    return s;
}

fs::path writeMovie(std::int64_t count) {
    fs::path file = velbo::TemporaryMedia::url(velbo::TemporaryMedia::Format::mp4);
    MovieWriter::writeFile(file, settings(count), [](std::int64_t n) { return frames()[static_cast<size_t>(n) % frames().size()]; });
    return file;
}

// Frames handed over as a renderer would (a new buffer each), converted and encoded.
void EncodeOnly1080p(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    frames();
    for (auto _ : state) {
        fs::path file = writeMovie(count);
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EncodeOnly1080p)->Arg(150)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// A renderer that needs 40 ms per frame (25 fps) feeding the writer: with the frame
// being encoded while the next is drawn, the export runs at the slower of the two.
void ExportWithSlowRenderer1080p(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    frames();
    for (auto _ : state) {
        fs::path file = velbo::TemporaryMedia::url(velbo::TemporaryMedia::Format::mp4);
        MovieWriter::writeFile(file, settings(count), [](std::int64_t n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return frames()[static_cast<size_t>(n) % frames().size()];
        });
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ExportWithSlowRenderer1080p)->Arg(100)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// BGRA to YUV 4:2:0 of one frame: on one thread, and in bands on the pool.
void ConvertYUV1080p(benchmark::State& state) {
    frames();
    velbo::YUVConverter converter(W, H, static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> y(size_t(W) * H), u(size_t(W) * H / 4), v(size_t(W) * H / 4);
    std::uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {W, W / 2, W / 2};
    for (auto _ : state) converter.convert(velbo::PixelFrame::view(frames()[0]), planes, strides);
}
BENCHMARK(ConvertYUV1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sequential reading of a 1080p movie to upright BGRA pictures.
void Decode1080p(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    fs::path file = writeMovie(count);
    for (auto _ : state) {
        velbo::VideoStream stream(file);
        for (std::int64_t n = 0; n < count; ++n) benchmark::DoNotOptimize(stream.frame(static_cast<double>(n) / FPS));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
    fs::remove(file);
}
BENCHMARK(Decode1080p)->Arg(150)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
