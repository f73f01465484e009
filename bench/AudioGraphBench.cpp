// Offline rendering speed of the audio graph: a 64-voice synth (oscillators with
// automated pitch and envelopes, filters, panners, a bus compressor and a 2-second
// stereo convolution reverb), 60 s at 48 kHz, on one thread and with the convolver's
// helper thread. Real-time factor = seconds of audio per second of wall time and per
// CPU-second (user + system) of the process.
#include "engine/audio/AudioGraph.hpp"
#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>

namespace {

using namespace velbo;

// Builds one fixed synth patch from a seeded random generator and times only its offline render.
// Each voice runs oscillator, envelope gain, filter and panner into a shared bus, which feeds a
// compressor whose output goes to the destination both directly and through the reverb. The
// benchmark builds a fresh graph per iteration, sets the helper switch before rendering, and
// accumulates wall and CPU time across iterations for the counters.
constexpr double kRate = 48000;
constexpr double kSeconds = 60;
constexpr int kVoices = 64;

// One 32-bit draw divided by 2^32 lies in [0, 1). Scaling it by hand gives the same sequence with
// every standard library, which std::uniform_real_distribution does not promise.
double uniform(std::mt19937& rng, double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng()) / 4294967296.0);
}

// All randomness comes from this one generator, so the order of draws is part of the workload:
// adding a voice or a draw changes every later note and the reverb noise too.
std::unique_ptr<AudioGraph> synthGraph(double seconds) {
    std::mt19937 rng(7);
    auto g = std::make_unique<AudioGraph>(2, static_cast<std::int64_t>(seconds * kRate), kRate);
    const std::int64_t bus = g->createNode(NodeKind::gain);
    automate(g->param(bus, ParamCode::gain), AutomationOp::setValue, 0, 0.2, 0);
    for (int v = 0; v < kVoices; ++v) {
        const std::int64_t osc = g->createNode(NodeKind::oscillator);
        g->node<OscillatorGraphNode>(osc, "bench").type = static_cast<OscillatorType>(1 + v % 3);
        const std::int64_t env = g->createNode(NodeKind::gain);
        const std::int64_t filter = g->createNode(NodeKind::biquad);
        const std::int64_t pan = g->createNode(NodeKind::panner);
        automate(g->param(filter, ParamCode::frequency), AutomationOp::setValue, 0, uniform(rng, 400, 4000), 0);
        automate(g->param(filter, ParamCode::q), AutomationOp::setValue, 0, uniform(rng, 0, 6), 0);
        automate(g->param(pan, ParamCode::pan), AutomationOp::setValue, 0, uniform(rng, -0.8, 0.8), 0);
        AudioParam& freq = g->param(osc, ParamCode::frequency);
        AudioParam& gain = g->param(env, ParamCode::gain);
        automate(gain, AutomationOp::setValue, 0, 0, 0);
        // Notes of 0.2 to 1.2 s with short rests: pitch steps with a glide, attack, decay, release.
        for (double t = uniform(rng, 0, 0.5); t < seconds - 1.5;) {
            // Starts stay below seconds - 1.5, so even a 1.2 s note with its 0.05 s release ends
            // before the render does.
            const double length = uniform(rng, 0.2, 1.2);
            // Whole semitones 12 to 47 above 55 Hz, so 110 Hz up to about 831 Hz.
            const double pitch = 55 * std::exp2(std::floor(uniform(rng, 12, 48)) / 12);
            automate(freq, AutomationOp::setValueAtTime, t, pitch * 0.98, 0);
            automate(freq, AutomationOp::exponentialRampToValueAtTime, t + 0.05, pitch, 0);
            automate(gain, AutomationOp::setValueAtTime, t, 0, 0);
            automate(gain, AutomationOp::linearRampToValueAtTime, t + 0.01, 0.5, 0);
            automate(gain, AutomationOp::setTargetAtTime, t + 0.01, 0.25, 0.1);
            // Pins the level where the release ramp begins. The decay only approaches 0.25: after
            // a 0.2 s note it is still near 0.287.
            automate(gain, AutomationOp::setValueAtTime, t + length, 0.25, 0);
            automate(gain, AutomationOp::linearRampToValueAtTime, t + length + 0.05, 0, 0);
            // The shortest rest equals the 0.05 s release, so one note's events finish before the
            // next note's begin.
            t += length + uniform(rng, 0.05, 0.4);
        }
        // Started once and never stopped; the envelope alone makes the rests.
        g->scheduleStart(osc, 0, 0);
        g->connect(osc, env);
        g->connect(env, filter);
        g->connect(filter, pan);
        g->connect(pan, bus);
    }
    const std::int64_t comp = g->createNode(NodeKind::compressor);
    g->connect(bus, comp);
    g->connect(comp, AudioGraph::destinationId);
    // A 2-second stereo reverb tail: decaying noise.
    const std::int64_t reverb = g->createNode(NodeKind::convolver);
    auto ir = std::make_shared<SampleBuffer>(2, static_cast<std::int64_t>(2 * kRate), kRate);
    // The channels draw different noise, and the decay reaches exp(-6), about 0.0025, at the end.
    for (auto& ch : ir->channels)
        for (std::size_t i = 0; i < ch.size(); ++i)
            ch[i] = static_cast<float>(uniform(rng, -1, 1) * std::exp(-3.0 * static_cast<double>(i) / kRate));
    g->setSourceBuffer(reverb, ir);
    const std::int64_t wet = g->createNode(NodeKind::gain);
    automate(g->param(wet, ParamCode::gain), AutomationOp::setValue, 0, 0.3, 0);
    g->connect(comp, reverb);
    g->connect(reverb, wet);
    g->connect(wet, AudioGraph::destinationId);
    return g;
}

double processCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_Synth64Voices60s(benchmark::State& state) {
    const bool helper = state.range(0) != 0;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto graph = synthGraph(kSeconds);
        graph->parallelConvolution = helper;
        state.ResumeTiming();
        // The CPU readings sit inside the wall readings, and both leave out building and
        // destroying the graph.
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        auto out = graph->render();
        cpu += processCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        benchmark::DoNotOptimize(out.data());
    }
    const double n = static_cast<double>(state.iterations());
    // Both sums cover n renders: 3 renders taking 9 s in total give 180 / 9 = 20.
    state.counters["realtime_x_wall"] = kSeconds * n / wall;
    state.counters["realtime_x_cpu"] = kSeconds * n / cpu;
    state.counters["cpu_s_per_audio_s"] = cpu / (kSeconds * n);
    state.SetLabel(helper ? "convolver helper" : "one thread");
}
BENCHMARK(BM_Synth64Voices60s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
