// Mixing throughput of a 10-minute plan: seconds of audio mixed per second, by CPU time
// (user + system) and by wall time, on one thread.
//
// The plan: eight clips (an AAC music bed over the whole programme and an MP3 at
// 44.1 kHz, both too long to hold in memory and so streamed; a short looped WAV; three
// voice clips, an ambience and an effects bed), fades, a ducked music bed, and six
// impulses.
#include "bench/ProcessTime.hpp"
#include "engine/audio/AudioFile.hpp"
#include "engine/audio/AudioMixer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velbo;

constexpr double programme = 600;

struct Files {
    fs::path folder;
    Files() {
        folder = fs::temp_directory_path() / ("velbo-bench-audio-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        make("bed.m4a", "sine=f=220:r=48000:d=600", "-ac 2 -c:a aac -b:a 160k");
        make("song.mp3", "sine=f=330:r=44100:d=200", "-ac 2 -c:a libmp3lame -b:a 192k");
        make("loop.wav", "sine=f=110:r=48000:d=8", "-ac 2 -c:a pcm_s16le");
        make("voice.wav", "sine=f=440:r=48000:d=120", "-ac 1 -c:a pcm_s16le");
        make("ambience.wav", "sine=f=550:r=48000:d=300", "-ac 2 -c:a pcm_s16le");
        make("hits.flac", "sine=f=660:r=48000:d=60", "-ac 2 -c:a flac");
    }
    ~Files() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void make(const std::string& name, const std::string& source, const std::string& codec) const {
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' " + codec + " '" + (folder / name).string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make " + name);
    }
    fs::path operator/(const char* name) const { return folder / name; }
};

const Files& files() {
    static const Files f;
    return f;
}

AudioPlan::Clip clip(const char* name, AudioLane lane, double start, double duration) {
    AudioPlan::Clip c;
    c.lane = lane;
    c.url = files() / name;
    c.start = start;
    c.duration = duration;
    return c;
}

AudioPlan plan() {
    AudioPlan p;
    p.clips.push_back(clip("bed.m4a", AudioLane::music, 0, 600));
    p.clips.back().fadeIn = 2;
    p.clips.back().fadeOut = 5;
    p.clips.back().duckDB = 9;
    p.clips.push_back(clip("song.mp3", AudioLane::music, 100, 200));
    p.clips.back().gain = 0.5;
    p.clips.back().fadeOut = 3;
    p.clips.push_back(clip("loop.wav", AudioLane::effects, 0, 600));
    p.clips.back().loop = true;
    p.clips.back().gain = 0.25;
    for (double start : {30.0, 250.0, 470.0}) {
        p.clips.push_back(clip("voice.wav", AudioLane::voice, start, 120));
        p.clips.back().fadeIn = 0.5;
        p.clips.back().fadeOut = 0.5;
    }
    p.clips.push_back(clip("ambience.wav", AudioLane::master, 150, 300));
    p.clips.back().fadeIn = 4;
    p.clips.push_back(clip("hits.flac", AudioLane::effects, 400, 60));
    const char* kinds[] = {"click", "chime", "whoosh", "pop", "thud", "doubleclick"};
    for (int i = 0; i < 6; ++i) p.effects.push_back(AudioEffect{kinds[i], 20.0 + 95 * i, {}, {}, {}});
    p.speech = std::make_shared<Speech>(Speech{{{30 * 48000, 150 * 48000}, {250 * 48000, 370 * 48000}, {470 * 48000, 590 * 48000}}});
    return p;
}


// Mixes the whole programme per iteration; opening the files is part of the work (their
// lengths are known after the first open, as in any session).
void mixProgramme(benchmark::State& state, const std::set<AudioLane>& stems) {
    AudioPlan p = plan();
    { AudioMixer warm(p, 0, programme); } // every file's length, counted once
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        double c0 = velbo::bench::processSeconds();
        auto w0 = std::chrono::steady_clock::now();
        AudioMixer mixer(p, 0, programme, stems);
        double sum = 0;
        while (!mixer.finished()) {
            auto block = mixer.read(AudioMixer::defaultBlock);
            sum += block[0];
        }
        benchmark::DoNotOptimize(sum);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        cpu += velbo::bench::processSeconds() - c0;
    }
    double audio = programme * static_cast<double>(state.iterations());
    state.counters["x_realtime_cpu"] = audio / cpu;
    state.counters["x_realtime_wall"] = audio / wall;
}

void BM_MixTenMinutes(benchmark::State& state) { mixProgramme(state, {}); }
void BM_MixTenMinutesWithStems(benchmark::State& state) {
    mixProgramme(state, {AudioLane::master, AudioLane::voice, AudioLane::music, AudioLane::effects});
}

// The first open of a plan: each file decoded once to count its frames.
void BM_FirstOpen(benchmark::State& state) {
    AudioPlan p = plan();
    for (auto _ : state) {
        AudioFile::forgetCachedFiles();
        AudioMixer mixer(p, 0, programme);
        benchmark::DoNotOptimize(mixer.count());
    }
}

BENCHMARK(BM_MixTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MixTenMinutesWithStems)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
