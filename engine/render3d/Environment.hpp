#pragma once

#include "Frame3D.hpp"
#include "GeometryData.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velbo {

class GPU3D;
class GPUImage;

// Environment lighting without image files: one of four small synthetic rooms (a box
// with bright panels and a point light) rendered into the six faces of a cube around
// the origin and filtered into a pre-filtered radiance atlas (768 × 1024 RGBA16F, 11
// levels; coarser levels stand for rougher surfaces), laid out as Scene3D.glsl reads it.
namespace Environment {

// What one preset room draws: mesh draws on geometry handle 1 (the one box), lit by
// point lights.
struct PresetScene {
    std::vector<Draw3D> draws;
    std::vector<Light3D> lights;
    std::vector<GeometryData> geometries;
};

struct Panel {
    Vec3F color;
    Vec3 position;
    Vec3 size;
};
struct PointLight {
    Vec3 color;
    Vec3 position;
    double distance = 0;
};

PresetScene roomDraws();
PresetScene studioDraws();
PresetScene obsidianDraws();
PresetScene sunsetDraws();
PresetScene presetDraws(Vec3F roomColor, Vec3 roomScale, const std::vector<Panel>& panels,
                        const std::vector<PointLight>& lights);
PresetScene scene(EnvironmentPreset3D preset);

// Blur sigmas of levels 5 to 10.
inline constexpr std::array<double, 6> extraSigmas{0.125, 0.215, 0.35, 0.446, 0.526, 0.582};
inline constexpr int levels = 11;
inline constexpr int maxSamples = 20;
// Face size and blur sigma of a level (0 to 10).
int levelSize(int level);
double levelSigma(int level);

// The block of one half of a level blur, as the pmremBlur kernel reads it (128 bytes).
struct BlurBlock {
    float x = 0, y = 0, size = 0, unused0 = 0;
    float samples = 0, latitudinal = 0, dTheta = 0, mip = 0;
    float poleX = 0, poleY = 0, poleZ = 0, unused1 = 0;
    std::array<float, 20> weights{};
};
static_assert(sizeof(BlurBlock) == 128);

// The block for blurring input level `input` into output level `output` by `sigma`.
// The tap count 1 + ⌊3σ/dθ⌋ is kept to 20 (the weights stop there).
BlurBlock blurBlock(int input, int output, double sigma, bool latitudinal, Vec3 pole);

// The ten pole axes of the level blurs.
Vec3 poleAxis(int index);

// A freshly baked atlas, ready for sampling; waits for the GPU on the context's queue.
std::shared_ptr<GPUImage> bake(GPU3D& gpu, EnvironmentPreset3D preset, double sigma);

// Makes `bake` the shared context's baker.
void install();

} // namespace Environment

} // namespace velbo
