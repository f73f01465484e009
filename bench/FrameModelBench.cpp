// Decoding frame descriptions and the path work the painter asks of every frame.
#include "engine/base/HeapSettings.hpp"
#include "engine/model/Frame.hpp"
#include "engine/model/Path.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// A frame of `count` nodes shaped like a busy scene: text, shapes with paints and
// shadows, canvases with commands, as JSON.stringify writes them.
std::string frameJSON(int count) {
    std::string nodes;
    for (int i = 0; i < count; ++i) {
        if (i) nodes += ',';
        std::string at = R"J("x":)J" + std::to_string(i % 640) + R"J(.5,"y":)J" + std::to_string(i % 360) +
                         R"J(.25,"w":120,"h":48)J";
        switch (i % 4) {
        case 0:
            nodes += R"J({"kind":"txt",)J" + at + R"J(,"text":"Label number )J" + std::to_string(i) +
                     R"J(","fontSize":24,"fontWeight":600,"fill":"#ffffffd9","opacity":0.8,"textAlign":"center"})J";
            break;
        case 1:
            nodes += R"J({"kind":"rect",)J" + at + R"J(,"radii":[8,8,8,8],"linearGrad":{"angle":90,"stops":[{"o":0,"c":"#123456"},{"o":1,"c":"rgba(10,20,30,0.5)"}]},"shadows":[{"color":"#0008","blur":12,"ox":0,"oy":4}],"stroke":"#fff","lineWidth":2,"rotation":12.5})J";
            break;
        case 2:
            nodes += R"J({"kind":"path",)J" + at + R"J(,"d":"M0 0 C10 20 30 40 50 60 L70 80 Q90 100 110 120 Z","fill":"hsl(200, 50%, 40%)","lineDash":[4,2],"scaleX":1.5,"scaleY":1.5})J";
            break;
        default:
            nodes += R"J({"kind":"canvas",)J" + at + R"J(,"drawCmds":[{"op":"fill","path":{"box":[0,0,10,10,2]},"paint":{"color":"red"},"alpha":0.5},{"op":"group","group":{"x":4,"rotate":0.3,"clip":{"circle":[0,0,5]}},"children":[{"op":"stroke","path":{"d":"M0 0 L10 10"},"paint":{"color":"#0f0"},"lineWidth":3,"dash":[2,2]}]}]})J";
        }
    }
    return R"J({"tSecs":1.5,"width":1920,"height":1080,"layers":[{"sceneId":"main","root":{"kind":"layout","x":0,"y":0,"w":1920,"h":1080,"children":[)J" +
           nodes + "]}}]}";
}

void DecodeFrame(benchmark::State& state) {
    std::string json = frameJSON(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velbo::Frame::decodeText(json));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.counters["bytes"] = static_cast<double>(json.size());
}
BENCHMARK(DecodeFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The JSON parse alone, to tell it from building the records.
void ParseFrame(benchmark::State& state) {
    std::string json = frameJSON(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velbo::JSONDocument::parse(json));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(ParseFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// A long wave of cubic segments, 2 units apart, that never crosses itself.
velbo::Path wavyPath(int segments) {
    velbo::Path path;
    auto at = [](double x) { return velbo::Point{x, 40 * std::sin(x / 25)}; };
    path.moveTo(at(0));
    for (int i = 0; i < segments; ++i) {
        double x = i * 2.0;
        velbo::Point a = at(x + 0.7), b = at(x + 1.3), end = at(x + 2);
        path.cubicTo({a.x, a.y + 3}, {b.x, b.y - 3}, end);
    }
    return path;
}

// A scribble that crosses itself everywhere: the worst case for merging stroke pieces.
velbo::Path scribble(int segments) {
    velbo::Path path;
    path.moveTo({0, 0});
    for (int i = 0; i < segments; ++i) {
        double x = i * 0.2;
        path.cubicTo({x + 0.05, 30 * std::sin(i * 0.1)}, {x + 0.15, -30 * std::cos(i * 0.1)}, {x + 0.2, 0});
    }
    return path;
}

void StrokeScribble(benchmark::State& state) {
    velbo::HeapSettings::keepFreedMemory();
    velbo::Path path = scribble(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(path.stroked(3, velbo::Path::LineCap::butt, velbo::Path::LineJoin::miter, 10, 0.17));
}
BENCHMARK(StrokeScribble)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

// As in the renderer, which turns this on when it decodes its first frame.
void FlattenPath(benchmark::State& state) {
    velbo::HeapSettings::keepFreedMemory();
    velbo::Path path = wavyPath(10000);
    for (auto _ : state) benchmark::DoNotOptimize(path.flattened(0.17));
}
BENCHMARK(FlattenPath)->Unit(benchmark::kMillisecond);

void StrokePath(benchmark::State& state) {
    velbo::HeapSettings::keepFreedMemory();
    velbo::Path path = wavyPath(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(path.stroked(3, velbo::Path::LineCap::round, velbo::Path::LineJoin::round, 10, 0.17));
}
BENCHMARK(StrokePath)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Long polylines of line segments as a chart or a trace draws them in a 640 × 360
// frame: a random walk, a plot of noisy samples, and a circle traced round and round.
velbo::Path polyline(int kind, int segments) {
    velbo::Path path;
    std::uint64_t seed = 12345;
    auto random = [&] { // uniform in [0, 1)
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    velbo::Point p{320, 180};
    for (int i = 0; i <= segments; ++i) {
        double t = static_cast<double>(i) / segments;
        if (kind == 0) p = {std::clamp(p.x + random() * 2 - 1, 0.0, 640.0), std::clamp(p.y + random() * 2 - 1, 0.0, 360.0)};
        else if (kind == 1) p = {640 * t, 180 + 40 * std::sin(t * 60) + 20 * (random() - 0.5)};
        else p = {320 + (100 + 50 * t) * std::cos(i * 0.01), 180 + (100 + 50 * t) * std::sin(i * 0.01)};
        if (i == 0) path.moveTo(p);
        else path.lineTo(p);
    }
    return path;
}

void StrokeLongPolyline(benchmark::State& state) {
    velbo::HeapSettings::keepFreedMemory();
    velbo::Path path = polyline(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(path.stroked(2, velbo::Path::LineCap::butt, velbo::Path::LineJoin::miter, 10, 0.01));
}
BENCHMARK(StrokeLongPolyline)->ArgsProduct({{0, 1, 2}, {10000, 100000, 1000000}})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
