// One 3D frame on the shared GPU device: 120 physical meshes on a ground plane under a
// shadow-casting sun, a point light and a sky, 4× multisampled, with bloom and the
// graded output. Process CPU-seconds (every thread: lavapipe rasterises on the CPU)
// are reported per frame beside wall time; the machine is shared, so CPU-seconds are
// the figure to compare. A second benchmark records the same frame without running it:
// the cost of ordering and encoding the draws.
#include "bench/ProcessTime.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/render3d/Geometry.hpp"
#include "engine/render3d/Renderer3D.hpp"

#include <benchmark/benchmark.h>


#include <cmath>

namespace {

using namespace velbo;


// Uniform scale s on the diagonal and the translation in the fourth column, so a point p lands at
// s·p + (x, y, z).
Matrix4 at(double x, double y, double z, double s = 1) {
    return Matrix4::columns({s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, s, 0}, {x, y, z, 1});
}

// The draws in frame name their meshes by the ids that addMesh returned, so frame has to be
// encoded together with this same resources object.
struct Scene {
    Resources3D resources;
    Frame3D frame;

    Scene(std::int64_t width, std::int64_t height) {
        std::int64_t sphere = resources.addMesh(Geometry::sphere(0.5, 32, 16));
        std::int64_t box = resources.addMesh(Geometry::box(0.8, 0.8, 0.8));
        std::int64_t plane = resources.addMesh(Geometry::plane(40, 40));
        frame.width = width;
        frame.height = height;
        // Looking down at the grid from above and behind.
        double c = std::cos(0.5), s = std::sin(0.5);
        // A tilt of 0.5 rad about x. The third column is (0, 0.479, 0.878), so the view along
        // local -z drops 0.479 per unit: from height 9 it meets the ground after about 18.8 units,
        // near z = -2.5, inside the grid's -6 to 5.7.
        frame.cameraWorld = Matrix4::columns({1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}, {0, 9, 14, 1});
        frame.fov = 45;
        frame.bloomStrength = 0.6f;
        frame.bloomThreshold = 0.9f;
        frame.vignette = 0.2f;

        Light3D sun;
        sun.kind = Light3D::Kind::directional;
        sun.position = {3, 6, 2};
        sun.color = {2, 1.9, 1.7};
        sun.castShadow = true;
        sun.shadowExtent = 12;
        Light3D lamp;
        lamp.kind = Light3D::Kind::point;
        lamp.position = {-3, 2, 3};
        lamp.color = {8, 5, 3};
        lamp.distance = 20;
        Light3D hemisphere;
        hemisphere.kind = Light3D::Kind::hemisphere;
        hemisphere.position = {0, 1, 0};
        hemisphere.color = {0.3, 0.35, 0.45};
        hemisphere.ground = {0.1, 0.08, 0.06};
        frame.lights = {sun, lamp, hemisphere};

        Draw3D sky;
        sky.kind = Draw3D::Kind::sky;
        sky.sky.top = {0.2f, 0.35f, 0.8f};
        sky.sky.mid = {0.7f, 0.75f, 0.85f};
        sky.sky.bottom = {0.3f, 0.3f, 0.3f};
        frame.draws.push_back(sky);
        Draw3D ground;
        ground.geometry = plane;
        ground.material.kind = Material3D::Kind::physical;
        ground.material.color = {0.6f, 0.6f, 0.6f};
        // A quarter turn about x: local y goes to world -z and local z to world +y, so a plane
        // built in x and y lies flat at y = 0.
        ground.world = Matrix4::columns({1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1});
        ground.receiveShadow = true;
        ground.id = 1;
        frame.draws.push_back(ground);
        for (int i = 0; i < 120; ++i) {
            Draw3D d;
            // Odd i is a sphere, even i a box. A row holds 12, an even number, so each column
            // keeps one shape.
            d.geometry = i % 2 ? sphere : box;
            d.material.kind = Material3D::Kind::physical;
            d.material.id = 2 + i % 6;
            // Colour, roughness, metalness and clearcoat repeat with different periods, which
            // keeps neighbours unlike. Red runs from 0.2 to 0.8 and blue from 0.8 down to 0.4.
            d.material.color = {0.2f + 0.1f * float(i % 7), 0.3f, 0.8f - 0.1f * float(i % 5)};
            d.material.roughness = 0.2f + 0.1f * float(i % 8);
            d.material.metalness = i % 3 == 0 ? 1.0f : 0.0f;
            d.material.clearcoat = i % 4 == 0 ? 1.0f : 0.0f;
            // Twelve columns by ten rows; i / 12 is integer division. For i = 25 that is column 1,
            // row 2: x = -6.1, z = -3.4.
            d.world = at(-7.5 + (i % 12) * 1.4, 0.5, -6 + (i / 12) * 1.3);
            d.castShadow = d.receiveShadow = true;
            // Ids run from 2 to 121, clear of the ground's 1.
            d.id = 2 + i;
            frame.draws.push_back(d);
        }
    }
};

// Usage covers drawing and sampling but no transfer, so the frame times hold no readback of this
// image.
std::shared_ptr<GPUImage> target(std::int64_t width, std::int64_t height) {
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(width);
    description.height = static_cast<std::uint32_t>(height);
    description.format = VK_FORMAT_R8G8B8A8_UNORM;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return GPUImage::make(description);
}

// Call after the timing loop, when iterations() is the full count. cpu is the sum over the loop:
// 1.2 s over 40 iterations reports 0.03.
void perFrame(benchmark::State& state, double cpu) {
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_s_per_frame"] = cpu / double(state.iterations());
}

void Frame3DRendered(benchmark::State& state) {
    std::int64_t width = state.range(0), height = state.range(1);
    Scene scene(width, height);
    Renderer3D renderer(width, height);
    auto output = target(width, height);
    auto frame = [&] {
        auto commands = GPUDevice::shared().makeCommandBuffer();
        renderer.encodeDraw(scene.frame, scene.resources, output, *commands);
        commands->commit();
        // Waiting keeps one frame in flight and puts its rasterising between the two CPU readings;
        // otherwise that work would spill into later iterations.
        commands->waitUntilCompleted();
    };
    frame(); // pipelines and targets made before timing
    double cpu = 0;
    for (auto _ : state) {
        double start = velbo::bench::processSeconds();
        frame();
        cpu += velbo::bench::processSeconds() - start;
    }
    perFrame(state, cpu);
}
// Wall time sets the iteration count and the fps rate. The default, the main thread's CPU time,
// would miss the time spent blocked in the wait.
BENCHMARK(Frame3DRendered)->Args({640, 360})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void Frame3DRecorded(benchmark::State& state) {
    Scene scene(640, 360);
    Renderer3D renderer(640, 360);
    auto output = target(640, 360);
    {
        // Pipelines made before timing.
        auto commands = GPUDevice::shared().makeCommandBuffer();
        // Encoding alone does the warm-up: this command buffer is dropped at the end of the block
        // without a commit.
        renderer.encodeDraw(scene.frame, scene.resources, output, *commands);
    }
    double cpu = 0;
    for (auto _ : state) {
        double start = velbo::bench::processSeconds();
        auto commands = GPUDevice::shared().makeCommandBuffer();
        renderer.encodeDraw(scene.frame, scene.resources, output, *commands);
        // Read before commands leaves scope, so letting go of the buffer counts in the wall time
        // but not in this sum.
        cpu += velbo::bench::processSeconds() - start;
    }
    perFrame(state, cpu);
}
BENCHMARK(Frame3DRecorded)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Expands to main, which has to be at global scope, outside the unnamed namespace.
BENCHMARK_MAIN();
