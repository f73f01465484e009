// Frames per second of rendering 500 paths, and of 100,000 discs handed over as one
// shape batch, at 1920×1080 (render and readback, no encoding), with where the time
// goes; the 3D example (examples/orbit) at 1920×1080 and 1280×720, whole frames and
// the 3D frame's passes; and laying out and drawing a long paragraph.
#include "bench/ProcessTime.hpp"
#include "engine/output/RuzodiRenderer.hpp"
#include "engine/render2d/TextLayout.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/base/JSONReader.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/render3d/MeshRenderer.hpp"

#include <nlohmann/json.hpp>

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

// ---- The 3D example ------------------------------------------------------------

// Whole frames of the example: script, 2D painting, the 3D frame, readback.
void Orbit3D(benchmark::State& state) {
    static std::map<std::int64_t, std::unique_ptr<Fixture>> fixtures;
    auto& fixture = fixtures[state.range(0)];
    if (!fixture) {
        fixture = std::make_unique<Fixture>(VELBO_ORBIT, state.range(0));
        fixture->renderer->render(0); // the environment bake and pipelines, once
    }
    renderFrames(*fixture, state);
}
BENCHMARK(Orbit3D)->Arg(1920)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);


// The example's world at 2 s, as its script describes it.
velbo::World orbitWorld() {
    velbo::RuzodiProject project(VELBO_ORBIT, std::nullopt);
    nlohmann::json frame = nlohmann::json::parse(project.frameJSON(2));
    std::function<const nlohmann::json*(const nlohmann::json&)> find = [&](const nlohmann::json& j) -> const nlohmann::json* {
        if (j.is_object()) {
            if (j.value("op", "") == "scene3d") return &j["scene3d"];
            for (const auto& [key, value] : j.items())
                if (const auto* found = find(value)) return found;
        } else if (j.is_array()) {
            for (const auto& value : j)
                if (const auto* found = find(value)) return found;
        }
        return nullptr;
    };
    const nlohmann::json* world = find(frame);
    if (!world) throw std::runtime_error("the example has no 3D world");
    auto document = velbo::JSONDocument::parse(world->dump());
    return velbo::World::decode(document->root(), velbo::JSONPath{});
}

// The 3D frame alone, rendered and waited for, in four variants whose differences give
// the passes: everything; no shadow; no bloom; no draws, no shadow, no bloom (the output
// passes and the frame's fixed costs). Counters: the whole frame's wall and CPU time, and
// shadow, main, bloom and output ms from the quickest run of each variant.
void Orbit3DPasses(benchmark::State& state) {
    static const velbo::World full = orbitWorld();
    velbo::World noShadow = full, noBloom = full, bare = full;
    for (auto& light : noShadow.lights) light.castShadow = false;
    noBloom.bloom.strength = 0;
    bare.lights.clear();
    bare.draws.clear();
    bare.bloom.strength = 0;
    auto width = state.range(0), height = state.range(0) * 9 / 16;
    velbo::MeshRenderer mesh;
    auto paint = [](const velbo::World::Texture& texture, velbo::GPUCommandBuffer& commands) {
        velbo::GPUImageDescription description;
        description.width = static_cast<std::uint32_t>(texture.w.value_or(1));
        description.height = static_cast<std::uint32_t>(texture.h.value_or(1));
        description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        auto image = velbo::GPUImage::make(description);
        commands.clear(image, {1, 1, 1, 1});
        return image;
    };
    std::vector<std::vector<double>> records;
    auto once = [&](const velbo::World& world) {
        std::vector<std::shared_ptr<velbo::GPUCommandBuffer>> passes;
        auto started = std::chrono::steady_clock::now();
        mesh.render(world, width, height, records, paint, passes);
        for (auto& pass : passes) pass->waitUntilCompleted();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    // The environment bake, pipelines and caches, once.
    once(full);
    once(noShadow);
    once(noBloom);
    once(bare);
    // The quickest of each variant: the machine is shared, and the least disturbed run
    // is the one whose differences mean something.
    std::array<double, 4> best{1e30, 1e30, 1e30, 1e30};
    double cpu = 0, fullWall = 0;
    for (auto _ : state) {
        double cpu0 = velbo::bench::processSeconds();
        double t = once(full);
        cpu += velbo::bench::processSeconds() - cpu0;
        fullWall += t;
        best[0] = std::min(best[0], t);
        best[1] = std::min(best[1], once(noShadow));
        best[2] = std::min(best[2], once(noBloom));
        best[3] = std::min(best[3], once(bare));
    }
    double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = fullWall / n;
    state.counters["frame_cpu_s"] = cpu / n;
    state.counters["best_ms"] = best[0];
    state.counters["shadow_ms"] = best[0] - best[1];
    state.counters["bloom_ms"] = best[0] - best[2];
    state.counters["output_ms"] = best[3];
    state.counters["main_ms"] = best[1] + best[2] - best[0] - best[3];
}
BENCHMARK(Orbit3DPasses)->Arg(1920)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(8);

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
