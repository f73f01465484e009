// The CPU half of the 3D renderer: building procedural meshes and cutting outlines into
// triangles. "Time" is wall time, "CPU" the process's user and system time, per build.
// The heap keeps freed memory, as it does in the product once a frame has been decoded.
#include "engine/base/HeapSettings.hpp"
#include "engine/render3d/Earcut.hpp"
#include "engine/render3d/Geometry.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using velbo::Vec2;
using velbo::Vec3;

constexpr double pi = 3.141592653589793;

// A wandering 3D path: a helix with a slow wobble, `count` points.
std::vector<Vec3> path(int count) {
    std::vector<Vec3> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        double a = 0.05 * i;
        out[static_cast<std::size_t>(i)] = {std::cos(a) * (3 + std::sin(a / 7)), 0.01 * i, std::sin(a) * 3};
    }
    return out;
}

// A ring of `count` points round a centre, wavy so that it is concave everywhere;
// clockwise when asked.
std::vector<Vec2> ring(int count, Vec2 centre, double radius, bool clockwise) {
    std::vector<Vec2> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        double a = 2 * pi * i / count * (clockwise ? -1 : 1);
        double r = radius * (i % 2 ? 0.9 : 1.0) * (1 + 0.05 * std::sin(9 * a));
        out[static_cast<std::size_t>(i)] = {centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
    }
    return out;
}

// 10,000 points: an outer ring of 8,000 and 20 holes of 100 round inside it.
struct Holed {
    std::vector<Vec2> points;
    std::vector<std::size_t> holes;
    Holed() {
        points = ring(8000, {0, 0}, 1000, false);
        for (int k = 0; k < 20; ++k) {
            double a = 2 * pi * k / 20;
            holes.push_back(points.size());
            std::vector<Vec2> hole = ring(100, {500 * std::cos(a), 500 * std::sin(a)}, 60, true);
            points.insert(points.end(), hole.begin(), hole.end());
        }
    }
};

void BuildTube(benchmark::State& state) {
    std::vector<Vec3> points = path(10000);
    const auto tubular = state.range(0);
    std::size_t vertices = 0;
    for (auto _ : state) {
        velbo::GeometryData mesh = velbo::Geometry::tube(points, false, tubular, 0.2, 64);
        vertices = mesh.vertexCount();
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
}
// 10,000 path points; tubular segments 64 and 2048 (the most a shape allows), 64 round.
BENCHMARK(BuildTube)->Arg(64)->Arg(2048)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void TriangulateWithHoles(benchmark::State& state) {
    Holed shape;
    std::size_t triangles = 0;
    for (auto _ : state) {
        std::vector<std::int64_t> t = velbo::Earcut::triangulate(shape.points, shape.holes);
        triangles = t.size() / 3;
        benchmark::DoNotOptimize(t);
    }
    state.counters["points"] = static_cast<double>(shape.points.size());
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(TriangulateWithHoles)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void TriangulateOutline(benchmark::State& state) {
    std::vector<Vec2> outline = ring(10000, {0, 0}, 1000, false);
    for (auto _ : state) benchmark::DoNotOptimize(velbo::Earcut::triangulate(outline));
}
BENCHMARK(TriangulateOutline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A 10,000-point outline made solid with 4 bevel steps.
void ExtrudeOutline(benchmark::State& state) {
    std::vector<Vec2> outline = ring(10000, {0, 0}, 1000, false);
    std::size_t vertices = 0;
    for (auto _ : state) {
        velbo::GeometryData mesh = velbo::Geometry::extrude(outline, {4, 20, 2, 2});
        vertices = mesh.vertexCount();
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(ExtrudeOutline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BuildSphere(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velbo::Geometry::sphere(1, 256, 128));
}
BENCHMARK(BuildSphere)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    velbo::HeapSettings::keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
