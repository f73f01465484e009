// The Studio's playback: presenting a 4K frame in a 720p frame host (CPU and wall time
// per present), and the memory of a 10-minute sound streamed through a voice.
//
//   velbo-bench-studio-playback                      the benchmarks
//   velbo-bench-studio-playback --grab in.png dir    dir/host-wide.png and dir/host-tall.png:
//                                                    in.png shown in a wide and a tall host
#include "bench/ProcessTime.hpp"
#include "studio/model/AudioVoice.hpp"
#include "studio/runtime/ManualClock.hpp"
#include "studio/views/FrameHost.hpp"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velbo {
namespace {

namespace fs = std::filesystem;

// Resident memory of this process, MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// CPU seconds of every thread of this process.

DrawnFrame frameOf(const QImage& image, std::int64_t index) {
    const QImage bgra = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto pixels = std::make_shared<PixelBuffer>(bgra.width(), bgra.height());
    for (int y = 0; y < bgra.height(); ++y) std::memcpy(pixels->row(y), bgra.constScanLine(y), pixels->stride());
    return DrawnFrame{pixels, {}, index, false};
}

void presentUHDInHD(benchmark::State& state) {
    QImage gradient(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < gradient.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(gradient.scanLine(y));
        for (int x = 0; x < gradient.width(); ++x) row[x] = qRgb(x * 255 / 3840, y * 255 / 2160, 128);
    }
    const DrawnFrame frame = frameOf(gradient, 0);
    auto view = std::make_shared<FrameView>();
    FrameHost host(view);
    host.resize(1280, 720);
    // The host's paint into a target like the window's backing store.
    QImage target(1280, 720, QImage::Format_ARGB32_Premultiplied);
    std::int64_t index = 0;
    const double cpuBefore = velbo::bench::processSeconds();
    for (auto _ : state) {
        DrawnFrame next = frame; // shares the pixels, as the pump's frames do
        next.index = ++index;
        view->show(std::move(next));
        host.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
    // Qt scales on helper threads too: the process's CPU time counts them.
    state.counters["process_cpu_ms"] = (velbo::bench::processSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(presentUHDInHD)->Unit(benchmark::kMillisecond);

// Ten minutes of AAC streamed through one voice on the null sink, a quarter second at a
// time with the decoder ahead: the resident growth stays bounded.
void streamTenMinutes(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("velbo-bench-voice-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "ten-minutes.m4a";
    const std::string command = "ffmpeg -v error -y -f lavfi -i 'sine=f=441:r=48000:d=600' -ac 2 -c:a aac '" +
                                file.string() + "'";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("ffmpeg could not make the sound");
        return;
    }
    double growth = 0, played = 0, cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = velbo::bench::processSeconds();
        const double before = residentMiB();
        auto clock = std::make_shared<ManualClock>();
        auto output = SoundOutput::null(clock);
        auto voice = AudioVoice::prepare(file, AudioLane::music, output);
        voice->play();
        double peak = before;
        while (voice->isPlaying()) {
            for (int i = 0; i < 2000 && voice->decodedAhead() < 0.3 && voice->currentTime() < voice->duration() - 0.3; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const std::int64_t target = output->handedFrames() + SoundOutput::rate / 4;
            clock->advance(0.25);
            for (int i = 0; i < 2000 && output->handedFrames() < target - 1; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            peak = std::max(peak, residentMiB());
        }
        growth = peak - before;
        played = voice->currentTime();
        cpu = velbo::bench::processSeconds() - cpuBefore;
    }
    state.counters["resident_growth_MiB"] = growth;
    state.counters["played_s"] = played;
    state.counters["process_cpu_s"] = cpu; // every thread: the decoder's work included
    fs::remove_all(dir);
}
BENCHMARK(streamTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

int grab(const fs::path& in, const fs::path& dir) {
    QImage image(QString::fromStdString(in.string()));
    if (image.isNull()) return 1;
    auto view = std::make_shared<FrameView>();
    view->show(frameOf(image, 0));
    for (auto [name, size] : {std::pair{"host-wide.png", QSize(960, 300)}, std::pair{"host-tall.png", QSize(300, 480)}}) {
        FrameHost host(view);
        host.resize(size);
        if (!host.grab().save(QString::fromStdString((dir / name).string()))) return 1;
    }
    return 0;
}

} // namespace
} // namespace velbo

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--grab") return velbo::grab(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
