/*
 * Builds four small synthetic box rooms and bakes one of them into a pre-filtered radiance atlas
 * on the GPU. A preset becomes a list of draws and lights around the origin; bake renders that
 * list once per cube face and copies the faces into level 0 of the atlas. It then derives each
 * coarser level from the one before it, with a blur in two halves that goes from atlas a to
 * scratch atlas b and back to a. The steps depend on each other, so each batch of GPU work is
 * waited for before the next is recorded. The level size, sigma and pole helpers fix the layout
 * and strength that the blur passes use.
 */
#include "Environment.hpp"

#include "GPU3D.hpp"
#include "Geometry.hpp"
#include "View3D.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPURenderPass.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velbo::Environment {

namespace {

constexpr std::uint32_t atlasWidth = 768;
constexpr std::uint32_t atlasHeight = 1024;
constexpr std::uint32_t faceSize = 256;

// The offset sits in the last column, so in a product the rightmost matrix acts on a point first.
Matrix4 translate(Vec3 p) { return Matrix4::columns({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {p.x, p.y, p.z, 1}); }
Matrix4 scale(Vec3 s) { return Matrix4::columns({s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1}); }
// A positive angle turns +z towards +x: at a quarter turn the x axis lands on -z and the z axis on
// +x.
Matrix4 rotateY(double a) {
    double c = std::cos(a), s = std::sin(a);
    return Matrix4::columns({c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1});
}

// Geometry 1 is the single unit box from withBox, so the box's size and place come entirely from
// `world`.
Draw3D boxDraw(std::int64_t id, std::int64_t material, Material3D::Kind kind, Vec3F color, Material3D::Side side,
               const Matrix4& world) {
    Draw3D draw;
    draw.kind = Draw3D::Kind::mesh;
    draw.geometry = 1;
    draw.id = id;
    draw.world = world;
    draw.material.id = material;
    draw.material.kind = kind;
    draw.material.color = color;
    draw.material.side = side;
    return draw;
}

Light3D pointLight(Vec3 color, Vec3 position, double distance) {
    Light3D light;
    light.kind = Light3D::Kind::point;
    light.color = color;
    light.position = position;
    light.distance = distance;
    return light;
}

PresetScene withBox() {
    PresetScene scene;
    scene.geometries.push_back(Geometry::box(1, 1, 1));
    return scene;
}

std::shared_ptr<GPUImage> image(std::uint32_t width, std::uint32_t height, VkFormat format, VkImageUsageFlags usage) {
    GPUImageDescription description;
    description.width = width;
    description.height = height;
    description.format = format;
    description.usage = usage;
    return GPUImage::make(description);
}

// Commits the work so far, waits for it and starts the next buffer; every step of a bake
// reads what the one before wrote.
void submit(std::shared_ptr<GPUCommandBuffer>& commands) {
    commands->commit();
    commands->waitUntilCompleted();
    commands = GPUDevice::shared().makeCommandBuffer();
}

// Records and finishes one direction of the blur. `input` picks the level read from `source`,
// `output` the tile written in `target`. `commands` is passed by reference because submit replaces
// it with a new buffer.
void halfBlur(GPU3D& gpu, const std::shared_ptr<GPUImage>& source, const std::shared_ptr<GPUImage>& target, int input,
              int output, double sigma, bool latitudinal, Vec3 pole, std::shared_ptr<GPUCommandBuffer>& commands) {
    BlurBlock block = blurBlock(input, output, sigma, latitudinal, pole);
    commands->bindPipeline(gpu.compute(GPU3D::ComputeKernel::pmremBlur));
    commands->bindResources({GPUBinding::sampledImage(0, source), GPUBinding::storageImage(1, target),
                             GPUBinding::separateSampler(2, gpu.linearClamp())});
    // The block is 128 bytes, exactly the push constant size Vulkan guarantees on every device, so
    // it has no room to grow.
    commands->pushConstants(&block, sizeof block);
    // A level is a tile of 3 × 2 faces, hence 3s by 2s pixels. Groups are counted in steps of 16
    // pixels, rounded up; level 1 (s = 128) takes 24 × 16 groups.
    auto s = static_cast<std::uint32_t>(levelSize(output));
    commands->dispatch((3 * s + 15) / 16, (2 * s + 15) / 16);
    submit(commands);
}

} // namespace

PresetScene roomDraws() {
    PresetScene scene = withBox();
    using K = Material3D::Kind;
    using S = Material3D::Side;
    // The room is seen from inside, so its back sides are the ones drawn.
    scene.draws.push_back(boxDraw(0, 1, K::physical, {1, 1, 1}, S::back,
                                  translate({-0.757, 13.219, 0.717}) * scale({31.713, 28.305, 28.591})));
    struct Box {
        Vec3 position;
        double angle;
        Vec3 scale;
    };
    static const Box boxes[] = {
        {{-10.906, 2.009, 1.846}, -0.195, {2.328, 7.905, 4.651}}, {{-5.607, -0.754, -0.758}, 0.994, {1.97, 1.534, 3.955}},
        {{6.167, 0.857, 7.803}, 0.561, {3.927, 6.285, 3.687}},    {{-2.017, 0.018, 6.124}, 0.333, {2.002, 4.566, 2.064}},
        {{2.291, -0.756, -2.621}, -0.286, {1.546, 1.552, 1.496}}, {{-2.193, -0.369, -5.547}, 0.516, {3.875, 3.487, 2.986}},
    };
    std::int64_t id = 2;
    // Scaling comes first, along the box's own axes, then the turn, then the move. Scaling after
    // the turn would skew the box. The six boxes share material 2 and take ids 2 to 7.
    for (const Box& b : boxes)
        scene.draws.push_back(boxDraw(id++, 2, K::physical, {1, 1, 1}, S::front,
                                      translate(b.position) * rotateY(b.angle) * scale(b.scale)));
    struct Light {
        float intensity;
        Vec3 position;
        Vec3 scale;
    };
    static const Light panels[] = {
        {50, {-16.116, 14.37, 8.208}, {0.1, 2.428, 2.739}},  {50, {-16.109, 18.021, -8.207}, {0.1, 2.425, 2.751}},
        {17, {14.904, 12.198, -1.832}, {0.15, 4.265, 6.331}}, {43, {-0.462, 8.89, 14.52}, {4.38, 5.441, 0.088}},
        {20, {3.235, 11.486, -12.541}, {2.5, 2, 0.1}},        {100, {0, 20, 0}, {1, 0.1, 1}},
    };
    for (const Light& p : panels) {
        // Ids run on from the boxes, 8 to 13, and id - 5 gives each panel its own material, 3 to
        // 8, clear of materials 1 and 2 above. The intensities lie far above 1, so the target
        // format must hold values beyond that range.
        scene.draws.push_back(boxDraw(id, id - 5, K::basic, {p.intensity, p.intensity, p.intensity}, S::front,
                                      translate(p.position) * scale(p.scale)));
        ++id;
    }
    scene.lights.push_back(pointLight({900, 900, 900}, {0.418, 16.199, 0.3}, 28));
    return scene;
}

// The room is scaled but not moved, so it surrounds the origin and panels must lie within half its
// size. With a height of 26 the ceiling is at 13, and a panel at 12.5 hangs just below it.
PresetScene presetDraws(Vec3F roomColor, Vec3 roomScale, const std::vector<Panel>& panels,
                        const std::vector<PointLight>& lights) {
    PresetScene scene = withBox();
    scene.draws.push_back(boxDraw(1, 1, Material3D::Kind::physical, roomColor, Material3D::Side::back, scale(roomScale)));
    std::int64_t id = 2;
    for (const Panel& p : panels) {
        // The draw id doubles as the material id. The room holds 1, so panels count from 2 and no
        // two share a material.
        scene.draws.push_back(boxDraw(id, id, Material3D::Kind::basic, p.color, Material3D::Side::front,
                                      translate(p.position) * scale(p.size)));
        ++id;
    }
    for (const PointLight& l : lights) scene.lights.push_back(pointLight(l.color, l.position, l.distance));
    return scene;
}

PresetScene studioDraws() {
    return presetDraws({0.12f, 0.12f, 0.14f}, {32, 26, 32},
                       {{{48, 49, 52}, {0, 12.5, 0}, {14, 0.15, 7}},
                        {{22, 23, 25}, {0, 9, 13}, {10, 4, 0.15}},
                        {{16, 26, 48}, {14.5, 4, 2}, {0.15, 9, 8}},
                        {{44, 30, 16}, {-14.5, 4, -2}, {0.15, 9, 8}}},
                       {{{320, 325, 340}, {0, 11, 2}, 34}});
}

PresetScene obsidianDraws() {
    return presetDraws({0.015f, 0.015f, 0.022f}, {32, 26, 32},
                       {{{24, 26, 36}, {0, 12.5, -1}, {10, 0.12, 2.2}},
                        {{26, 12, 54}, {-14.5, 5, 3}, {0.15, 10, 7}},
                        {{10, 26, 46}, {14.5, 4, -3}, {0.15, 8, 7}},
                        {{14, 8, 30}, {0, 9, -14.5}, {12, 2.5, 0.15}}},
                       {{{60, 58, 85}, {0, 10, 0}, 32}});
}

PresetScene sunsetDraws() {
    return presetDraws({0.14f, 0.11f, 0.16f}, {34, 28, 34},
                       {{{95, 46, 12}, {14.5, 4.5, 6}, {0.15, 5.5, 6.5}},
                        {{36, 17, 6}, {10, 1.5, 13.5}, {14, 4, 0.15}},
                        {{10, 16, 36}, {0, 13.5, 0}, {22, 0.15, 22}},
                        {{10, 15, 34}, {-14.5, 7, -5}, {0.15, 10, 12}}},
                       {{{520, 290, 110}, {8, 8, 5}, 38}});
}

PresetScene scene(EnvironmentPreset3D preset) {
    switch (preset) {
    case EnvironmentPreset3D::studio: return studioDraws();
    case EnvironmentPreset3D::obsidian: return obsidianDraws();
    case EnvironmentPreset3D::sunset: return sunsetDraws();
    // The room case leaves the switch, so a value outside the four presets also ends up with the
    // room.
    case EnvironmentPreset3D::room: break;
    }
    return roomDraws();
}

// Halves from 256 at level 0 to 16 at level 4, then stays at 16: levels 5 to 10 differ only in
// blur. The level must not be negative, since it is a shift count.
int levelSize(int level) { return level <= 4 ? 256 >> level : 16; }

double levelSigma(int level) {
    if (level <= 0) return 0;
    // Doubles with each level, from 1/128 at level 1 to 1/16 at level 4, and the table carries on
    // from there with 0.125.
    if (level <= 4) return 1.0 / levelSize(level);
    return extraSigmas[static_cast<std::size_t>(std::min(level, 10) - 5)];
}

// The axes are the corners of a regular dodecahedron, one from each opposite pair. They have
// length √3, not 1.
Vec3 poleAxis(int index) {
    constexpr double phi = 1.618033988749895, inv = 0.6180339887498948;
    static const Vec3 axes[10] = {{-phi, inv, 0}, {phi, inv, 0}, {-inv, 0, phi}, {inv, 0, phi}, {0, phi, -inv},
                                  {0, phi, inv},  {-1, 1, -1},   {1, 1, -1},     {-1, 1, 1},    {1, 1, 1}};
    // The double remainder also brings negative indices into range: -1 gives 9.
    return axes[((index % 10) + 10) % 10];
}

BlurBlock blurBlock(int input, int output, double sigma, bool latitudinal, Vec3 pole) {
    double dTheta, sigmaPixels;
    std::int64_t samples;
    if (std::isfinite(sigma)) {
        double pixels = levelSize(input) - 1;
        // The angle between taps follows the input's face size. From level 0, dθ = π/510 ≈
        // 0.00616; a sigma of 1/128 is then about 1.27 steps, and 1 + ⌊3.8⌋ gives 4 taps.
        dTheta = std::numbers::pi / (2 * pixels);
        sigmaPixels = sigma / dTheta;
        // A huge sigma would ask for more taps than the kernel takes (and than an integer
        // holds): the weights and the kernel both stop at 20.
        double taps = 1 + std::floor(3 * sigmaPixels);
        samples = taps >= maxSamples ? maxSamples : static_cast<std::int64_t>(std::max(taps, 1.0));
    } else {
        // An infinite sigma means an even average around the full circle: the centre and 19 taps
        // on either side make 39, spaced 2π/39 apart. Every x below becomes 0, so all weights are
        // 1 and the sum is 39.
        dTheta = 2 * std::numbers::pi / 39;
        samples = maxSamples;
        sigmaPixels = sigma / dTheta;
    }
    std::array<double, 20> w{};
    double sum = 0;
    for (std::size_t j = 0; j < w.size(); ++j) {
        double x = static_cast<double>(j) / sigmaPixels;
        w[j] = std::exp(-(x * x) / 2);
        // The centre counts once and every other tap twice, as one weight serves both sides.
        // Entries from `samples` on are filled in but left out of the sum, so the taps in use add
        // up to 1.
        if (j == 0) sum += w[j];
        else if (static_cast<std::int64_t>(j) < samples) sum += 2 * w[j];
    }
    BlurBlock block;
    int s = levelSize(output);
    // Levels 0 to 4 stack at x = 0, with y = 0, 512, 768, 896 and 960. Levels 5 to 10 continue to
    // the right of level 4 at y = 960, in steps of 48 pixels from x = 48 to 288.
    block.x = static_cast<float>(3 * s * std::max(0, output - 4));
    block.y = static_cast<float>(1024 - 4 * s);
    block.size = static_cast<float>(s);
    block.samples = static_cast<float>(samples);
    block.latitudinal = latitudinal ? 1 : 0;
    block.dTheta = static_cast<float>(dTheta);
    // For levels 0 to 4 this is the base-2 logarithm of the face size, 8 down to 4. It keeps
    // falling for the later levels although their size stays 16, which keeps them apart.
    block.mip = static_cast<float>(8 - input);
    block.poleX = static_cast<float>(pole.x);
    block.poleY = static_cast<float>(pole.y);
    block.poleZ = static_cast<float>(pole.z);
    for (std::size_t j = 0; j < w.size(); ++j) block.weights[j] = static_cast<float>(w[j] / sum);
    return block;
}

std::shared_ptr<GPUImage> bake(GPU3D& gpu, EnvironmentPreset3D preset, double sigma) {
    // Readable by transfers too, for inspection.
    const VkImageUsageFlags atlasUsage =
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    std::shared_ptr<GPUImage> a = image(atlasWidth, atlasHeight, GPU3D::sceneFormat, atlasUsage);
    std::shared_ptr<GPUImage> b = image(atlasWidth, atlasHeight, GPU3D::sceneFormat, atlasUsage);

    PresetScene presetScene = scene(preset);
    // The preset's box is the first mesh added to this fresh set, matching the handle 1 that the
    // draws name.
    Resources3D resources;
    for (const GeometryData& geometry : presetScene.geometries) resources.addMesh(geometry);

    std::shared_ptr<GPUImage> face = image(faceSize, faceSize, GPU3D::sceneFormat,
                                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    std::shared_ptr<GPUImage> depth = image(faceSize, faceSize, GPU3D::depthFormat,
                                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);

    auto commands = GPUDevice::shared().makeCommandBuffer();
    for (const auto& atlas : {a, b}) {
        commands->bindPipeline(gpu.compute(GPU3D::ComputeKernel::clearAtlas));
        commands->bindResources({GPUBinding::storageImage(1, atlas)});
        commands->dispatch(atlasWidth / 16, atlasHeight / 16);
    }
    // The faces write into the cleared atlas.
    submit(commands);

    // A 90° square view spans exactly one cube face, so the six views together cover every
    // direction.
    const Matrix4 projection = View3D::perspective(90, 1, 0.1, 100);
    struct FaceAxes {
        Vec3 forward, up, right;
    };
    static const FaceAxes faces[6] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    const GPURenderPass& pass = GPU3D::renderPass(GPU3D::sceneFormat, 1, true);
    for (int f = 0; f < 6; ++f) {
        const FaceAxes& axes = faces[f];
        Vec3 back = -axes.forward;
        // The camera looks along its negative z axis, so the third column is the reversed forward
        // direction. Right, up and back form a right-handed set for all six faces, and the zero
        // offset keeps the camera at the origin.
        Matrix4 world = Matrix4::columns({axes.right.x, axes.right.y, axes.right.z, 0}, {axes.up.x, axes.up.y, axes.up.z, 0},
                                         {back.x, back.y, back.z, 0}, {0, 0, 0, 1});
        View3D camera{world.inverse(), projection};
        GPURenderTargets targets;
        targets.colour = face;
        targets.depthStencil = depth;
        commands->beginRenderPass(pass, targets, {0, 0, 0, 1});
        GPU3D::sceneViewport(*commands, faceSize, faceSize);
        gpu.encode(*commands, presetScene.draws, camera, presetScene.lights, nullptr, 1, 0, &resources,
                   GPU3D::sceneFormat, 1, std::nullopt, nullptr);
        commands->endRenderPass();

        // Positive axes fill the top row and negative ones the row below: f = 4 (-y) goes to (256,
        // 256). Together they fill the level 0 tile that blurBlock places at y = 0.
        std::int32_t corner[2] = {(f % 3) * 256, f < 3 ? 0 : 256};
        commands->bindPipeline(gpu.compute(GPU3D::ComputeKernel::pmremFace));
        commands->bindResources({GPUBinding::sampledImage(0, face), GPUBinding::storageImage(1, a),
                                 GPUBinding::separateSampler(2, gpu.linearClamp())});
        commands->pushConstants(corner, sizeof corner);
        commands->dispatch(16, 16);
        // The single face and depth images are drawn over for the next face, so this copy has to
        // finish first.
        submit(commands);
    }

    // Optional extra softening of level 0. It happens before the loop, so every coarser level
    // inherits it on top of its own sigma.
    if (sigma > 0) {
        const Vec3 up{0, 1, 0};
        halfBlur(gpu, a, b, 0, 0, sigma, true, up, commands);
        halfBlur(gpu, b, a, 0, 0, sigma, false, up, commands);
    }
    for (int i = 1; i < levels; ++i) {
        double s1 = levelSigma(i), s0 = levelSigma(i - 1);
        // Variances of successive Gaussian blurs add, so only the difference is applied. From
        // level 4 to 5 that is √(0.125² - 0.0625²) ≈ 0.108. It needs sigmas that rise with the
        // level.
        double step = std::sqrt(s1 * s1 - s0 * s0);
        // Runs from axis 9 at level 1 to axis 0 at level 10, so the directional error of the
        // two-part blur does not pile up around one pole.
        Vec3 pole = poleAxis((10 - i) % 10);
        // The first half reads the finished level i - 1 from a; the second reads the half-blurred
        // level i from b, hence i for both input and output. Level i is then complete in a, ready
        // for the next round.
        halfBlur(gpu, a, b, i - 1, i, step, true, pole, commands);
        halfBlur(gpu, b, a, i, i, step, false, pole, commands);
    }
    // Renderers on several threads sample it: it leaves the bake ready for that.
    commands->transition(a, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // No further buffer is needed, so this commits and waits directly instead of calling submit.
    // The wait also lets the scratch images go out of scope after the GPU is done with them.
    commands->commit();
    commands->waitUntilCompleted();
    return a;
}

void install() { GPU3D::shared().setEnvironmentBaker(&bake); }

} // namespace velbo::Environment
