/*
 * Drives the shared GPU3D context on a real device: which pipelines it makes, how it keys and
 * keeps them, how long it keeps environment atlases, and what its atlas kernels write. The context
 * outlives each test, so counts are taken relative to it, or inside a baker the test installs, and
 * the fixture takes that baker out again. The atlas helpers record into one command buffer in call
 * order, and nothing they write can be read until readBack has committed it and waited. The last
 * test passes a baked atlas through Renderer3D to check that lookup agrees with the layout the
 * kernels write.
 */
#include "engine/render3d/GPU3D.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUPipeline.hpp"
#include "engine/render3d/Geometry.hpp"
#include "engine/render3d/Renderer3D.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/Render3D.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <set>
#include <thread>

namespace velbo {
namespace {

using P = GPU3D::Program;

class GPU3DTest : public test::GPUTest {
protected:
    // The bakers below capture locals of the test body by reference. They must leave the shared
    // context here, or a later test that asks for an environment would call into a dead stack
    // frame.
    void TearDown() override {
        GPU3D::shared().setEnvironmentBaker({});
        test::GPUTest::TearDown();
    }
};

TEST_F(GPU3DTest, EveryProgramAndKernelBuildsOnTheDevice) {
    GPU3D& gpu = GPU3D::shared();
    std::uint32_t samples = GPUDevice::shared().samples() == VK_SAMPLE_COUNT_4_BIT ? 4 : 1;
    // Counted here, not on the shared context, which other tests in this process also fill.
    std::set<GPUPipeline*> built;
    for (std::int64_t raw = 0; raw < GPU3D::programCount; ++raw) {
        // The dereference holds because raw stays within 0 to programCount - 1, the range for
        // which programFromRaw returns a value.
        P program = *GPU3D::programFromRaw(raw);
        SCOPED_TRACE(GPU3D::name(program));
        std::shared_ptr<GPUPipeline> pipeline;
        // The two shadow programs have their own entry point, where a flag picks the instanced
        // one. Programs that read meshes are built with the device's sample count and alpha
        // blending, all others with one sample and no blending.
        if (program == P::shadow || program == P::instancedShadow) {
            pipeline = gpu.shadowPipeline(program == P::instancedShadow, nullptr);
        } else if (GPU3D::readsMeshes(program)) {
            pipeline = gpu.pipeline(program, GPU3D::sceneFormat, samples, true, GPU3D::Blend::alpha, nullptr);
        } else {
            // This relies on the order of the enum: programs numbered from output upwards draw to
            // an 8-bit target, those before it to the scene format.
            bool toTarget = raw >= static_cast<std::int64_t>(P::output);
            pipeline = gpu.pipeline(program, toTarget ? VK_FORMAT_R8G8B8A8_UNORM : GPU3D::sceneFormat, 1, false,
                                    GPU3D::Blend::none, nullptr);
        }
        EXPECT_NE(pipeline, nullptr);
        built.insert(pipeline.get());
    }
    // A set holds each pointer once, so a full count means that no two programs were handed the
    // same pipeline.
    EXPECT_EQ(built.size(), static_cast<std::size_t>(GPU3D::programCount));
    EXPECT_GE(gpu.pipelineCount(), static_cast<std::size_t>(GPU3D::programCount));
    for (auto kernel : {GPU3D::ComputeKernel::clearAtlas, GPU3D::ComputeKernel::pmremFace, GPU3D::ComputeKernel::pmremBlur})
        EXPECT_EQ(gpu.compute(kernel), gpu.compute(kernel)) << GPU3D::name(kernel);
}

TEST_F(GPU3DTest, ProgramsAndKeys) {
    EXPECT_EQ(GPU3D::programFromRaw(21), P::canvasToTexture3D);
    EXPECT_EQ(GPU3D::programFromRaw(22), std::nullopt);
    EXPECT_EQ(GPU3D::programFromRaw(-1), std::nullopt);
    EXPECT_STREQ(GPU3D::shaders(P::meshShadowCatcher).vertex, "meshPBRVertex");
    EXPECT_EQ(GPU3D::shaders(P::instancedShadow).fragment, nullptr);

    using Key = GPU3D::PipelineKey;
    // The low bits hold the program (shadow is 9), bit 10 the flag (1024), and the sample count
    // starts at bit 11 (1 × 2048). 0xC00 is 1024 + 2048.
    EXPECT_EQ(Key::make(P::shadow, VK_FORMAT_UNDEFINED, 1, true, GPU3D::Blend::none).raw, 9u + 0xC00);
    EXPECT_EQ(Key::make(P::copy, GPU3D::sceneFormat, 1, false, GPU3D::Blend::additive).raw,
              std::uint64_t(GPU3D::sceneFormat) * 65536 + 2048 + 14 + 512);
    // The format starts at bit 16, above 4 samples × 2048 = 8192, the flag's 1024, alpha
    // blending's 256 and program 2. Additive blending adds 512 instead of 256, as the copy key
    // shows.
    EXPECT_EQ(Key::make(P::meshBasic, GPU3D::sceneFormat, 4, true, GPU3D::Blend::alpha).raw,
              std::uint64_t(GPU3D::sceneFormat) * 65536 + 4 * 2048 + 1024 + 256 + 2);
    // The sample count keeps to its five bits.
    EXPECT_EQ(Key::make(P::meshBasic, VK_FORMAT_UNDEFINED, 33, false, GPU3D::Blend::none).raw, 2048u + 2);
}

TEST_F(GPU3DTest, PipelinesAreMadeOnceAndKeptInTheRenderersCache) {
    GPU3D& gpu = GPU3D::shared();
    GPU3D::PipelineCache cache;
    auto plain = gpu.shadowPipeline(false, nullptr);
    // The shared context already has this pipeline. Passing a cache must still enter it there,
    // under the same raw key that PipelineKey::make gives.
    EXPECT_EQ(gpu.shadowPipeline(false, &cache), plain);
    EXPECT_EQ(cache.map.at(9 + 0xC00), plain);

    // Asked for by two threads at once: one pipeline.
    std::shared_ptr<GPUPipeline> first, second;
    // Neither thread goes on until both have arrived, which makes it likely that they ask before
    // either has finished building.
    std::latch start(2);
    auto ask = [&](std::shared_ptr<GPUPipeline>& out) {
        start.arrive_and_wait();
        out = gpu.pipeline(P::grade, VK_FORMAT_B8G8R8A8_UNORM, 1, false, GPU3D::Blend::none, nullptr);
    };
    // std::thread copies its arguments, so std::ref is needed for the results to reach first and
    // second. They are read only after both joins.
    std::thread a(ask, std::ref(first)), b(ask, std::ref(second));
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    // Counted once the threads are done, so that the cached request below can be shown to add
    // nothing.
    std::size_t made = gpu.pipelineCount();
    EXPECT_EQ(gpu.pipeline(P::grade, VK_FORMAT_B8G8R8A8_UNORM, 1, false, GPU3D::Blend::none, &cache), first);
    EXPECT_EQ(gpu.pipelineCount(), made);
}

// The environment tests compare images by pointer only, so the content is left unset.
std::shared_ptr<GPUImage> tinyImage() {
    GPUImageDescription description;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    return GPUImage::make(description);
}

TEST_F(GPU3DTest, EnvironmentAtlasesAreKeptForTheLast32PairsUsed) {
    GPU3D& gpu = GPU3D::shared();
    EXPECT_EQ(gpu.environment(EnvironmentPreset3D::room, 0), nullptr); // nothing bakes yet
    std::vector<std::pair<EnvironmentPreset3D, double>> baked;
    gpu.setEnvironmentBaker([&](GPU3D&, EnvironmentPreset3D preset, double sigma) {
        baked.emplace_back(preset, sigma);
        return tinyImage();
    });

    auto room = gpu.environment(EnvironmentPreset3D::room, 0.3);
    EXPECT_EQ(gpu.environment(EnvironmentPreset3D::room, 0.3), room);
    // Sigma is compared exactly: a difference of 1e-7 already makes another pair with its own
    // atlas.
    EXPECT_NE(gpu.environment(EnvironmentPreset3D::room, 0.3000001), room);
    EXPECT_NE(gpu.environment(EnvironmentPreset3D::studio, 0.3), room);
    EXPECT_EQ(baked.size(), 3u);

    // 29 more pairs fill the 32; using the room pair keeps it; the 33rd pair evicts the
    // least recently used (0.3000001), which then bakes again.
    for (int i = 0; i < 29; ++i) gpu.environment(EnvironmentPreset3D::sunset, i);
    // This call matters for its side effect as well. Room at 0.3 was the oldest entry, and using
    // it moves it to the newest place, leaving 0.3000001 as the next to go.
    EXPECT_EQ(gpu.environment(EnvironmentPreset3D::room, 0.3), room);
    gpu.environment(EnvironmentPreset3D::obsidian, 1);
    // 3 + 29 + 1 = 33 bakes: the room request in between was answered from the store.
    EXPECT_EQ(baked.size(), 33u);
    EXPECT_EQ(gpu.environment(EnvironmentPreset3D::room, 0.3), room);
    EXPECT_EQ(baked.size(), 33u);
    gpu.environment(EnvironmentPreset3D::room, 0.3000001);
    EXPECT_EQ(baked.size(), 34u);

    // A sigma that is not a number equals nothing: baked every time.
    double nan = std::numeric_limits<double>::quiet_NaN();
    gpu.environment(EnvironmentPreset3D::room, nan);
    gpu.environment(EnvironmentPreset3D::room, nan);
    EXPECT_EQ(baked.size(), 36u);
}

TEST_F(GPU3DTest, TwoThreadsBakingOnePairBothGetTheFirstStored) {
    GPU3D& gpu = GPU3D::shared();
    // Each bake waits inside the baker for the other, so this test finishes only if environment()
    // lets two threads bake at the same time. If it held a lock while baking, both would wait
    // forever.
    std::latch baking(2);
    std::atomic<int> bakes{0};
    gpu.setEnvironmentBaker([&](GPU3D&, EnvironmentPreset3D, double) {
        ++bakes;
        baking.arrive_and_wait(); // both are inside before either stores
        return tinyImage();
    });
    std::shared_ptr<GPUImage> first, second;
    std::thread a([&] { first = gpu.environment(EnvironmentPreset3D::studio, 2); });
    std::thread b([&] { second = gpu.environment(EnvironmentPreset3D::studio, 2); });
    a.join();
    b.join();
    EXPECT_EQ(bakes.load(), 2);
    EXPECT_EQ(first, second);
    // This must come from the store: a third bake would count down a latch that is already at
    // zero, which std::latch does not allow.
    EXPECT_EQ(gpu.environment(EnvironmentPreset3D::studio, 2), first);
}

// --- The atlas kernels and the programs' lookup -----------------------------------

float halfToFloat(std::uint16_t h) {
    int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -value : value;
}

// Level 0 takes the top 768 × 512, three by two faces of 256. Level 1 follows at y = 512 with
// faces of 128, and level 2 starts at y = 768. The kernels need storage usage, clear() and
// readback the two transfer usages.
std::shared_ptr<GPUImage> atlasImage() {
    GPUImageDescription description;
    description.width = 768;
    description.height = 1024;
    description.format = GPU3D::sceneFormat;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    return GPUImage::make(description);
}

// The clear is only recorded here. The face holds its colour for commands recorded later in the
// same buffer, so copyFace has to come after it.
std::shared_ptr<GPUImage> faceImage(std::array<float, 4> colour, GPUCommandBuffer& commands) {
    GPUImageDescription description;
    description.width = description.height = 256;
    description.format = GPU3D::sceneFormat;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    auto face = GPUImage::make(description);
    commands.clear(face, colour);
    return face;
}

void clearAtlas(const std::shared_ptr<GPUImage>& atlas, GPUCommandBuffer& commands) {
    commands.bindPipeline(GPU3D::shared().compute(GPU3D::ComputeKernel::clearAtlas));
    commands.bindResources({GPUBinding::storageImage(1, atlas)});
    // Groups cover 16 × 16 texels: 48 × 16 = 768 and 64 × 16 = 1024, the whole atlas.
    commands.dispatch(48, 64);
}

void copyFace(const std::shared_ptr<GPUImage>& face, int index, const std::shared_ptr<GPUImage>& atlas,
              GPUCommandBuffer& commands) {
    GPU3D& gpu = GPU3D::shared();
    // Faces 0 to 2 fill the upper row and 3 to 5 the lower one. Face 4 gives column 4 % 3 = 1, so
    // its corner is (256, 256).
    std::int32_t corner[2] = {(index % 3) * 256, index < 3 ? 0 : 256};
    commands.bindPipeline(gpu.compute(GPU3D::ComputeKernel::pmremFace));
    commands.bindResources({GPUBinding::sampledImage(0, face), GPUBinding::storageImage(1, atlas),
                            GPUBinding::separateSampler(2, gpu.linearClamp())});
    commands.pushConstants(corner, sizeof corner);
    commands.dispatch(16, 16);
}

struct Atlas {
    std::vector<float> rgba;
    std::array<float, 4> at(int x, int y) const {
        const float* p = rgba.data() + (static_cast<std::size_t>(y) * 768 + static_cast<std::size_t>(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// The copy to readable memory must be recorded before the commit, and its bytes are valid only
// after the wait. The command buffer is spent afterwards, so callers record all their work first.
Atlas readBack(const std::shared_ptr<GPUImage>& atlas, std::shared_ptr<GPUCommandBuffer> commands) {
    auto bytes = commands->readbackBytes(atlas);
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_FALSE(commands->error());
    Atlas out;
    out.rgba.resize(768 * 1024 * 4);
    const auto* halves = reinterpret_cast<const std::uint16_t*>(bytes->contents());
    for (std::size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = halfToFloat(halves[i]);
    return out;
}

TEST_F(GPU3DTest, FacesLandInTheirSquaresAndABlurKeepsAUniformLevelUniform) {
    GPU3D& gpu = GPU3D::shared();
    auto commands = GPUDevice::shared().makeCommandBuffer();
    auto source = atlasImage(), target = atlasImage();
    commands->clear(source, {0.25f, 0.5f, 1.0f, 1.0f}); // level 0 uniform (and the rest)
    // The clear has to precede the face copy and the blur, as it would wipe what they write. The
    // zeros it leaves let the checks below detect a kernel writing outside its area.
    clearAtlas(target, *commands);
    copyFace(faceImage({3, 2, 1, 1}, *commands), 4, target, *commands);

    // Level 1 from level 0: the latitudinal half with the weights of sigma 1/128.
    struct {
        // The layout must match the shader's push constants byte for byte. The unused floats put
        // samples at byte 16 and weights at byte 48, and the block comes to 128 bytes, the size
        // Vulkan guarantees for push constants.
        float origin[2] = {0, 512};
        float size = 128, unused0 = 0;
        float samples, latitudinal = 1, dTheta, mip = 8;
        float pole[3] = {1, 1, 1};
        float unused1 = 0;
        float weights[20] = {};
    } block;
    double dTheta = 3.141592653589793 / (2 * 255);
    double sigmaPixels = (1.0 / 128) / dTheta;
    // sigmaPixels is about 1.27, so 3 × 1.27 = 3.8 truncates to 3 and samples becomes 4: the
    // centre and three steps outwards.
    block.samples = static_cast<float>(1 + static_cast<int>(3 * sigmaPixels));
    block.dTheta = static_cast<float>(dTheta);
    double weights[20], sum = 0;
    for (int j = 0; j < 20; ++j) {
        weights[j] = std::exp(-(j / sigmaPixels) * (j / sigmaPixels) / 2);
        // Steps other than the centre count twice because the blur takes them on both sides. Only
        // those below samples enter the sum, about 1 + 2 × 1.08 = 3.16. Dividing by it makes the
        // used weights add up to 1, which keeps a uniform level uniform.
        if (j < block.samples) sum += j == 0 ? weights[j] : 2 * weights[j];
    }
    for (int j = 0; j < 20; ++j) block.weights[j] = static_cast<float>(weights[j] / sum);
    commands->bindPipeline(gpu.compute(GPU3D::ComputeKernel::pmremBlur));
    commands->bindResources({GPUBinding::sampledImage(0, source), GPUBinding::storageImage(1, target),
                             GPUBinding::separateSampler(2, gpu.linearClamp())});
    commands->pushConstants(&block, sizeof block);
    // Level 1 is 3 × 128 = 384 wide and 2 × 128 = 256 high, so 24 × 16 groups cover it.
    commands->dispatch(384 / 16, 256 / 16);

    Atlas out = readBack(target, commands);
    // The first and last texel of level 1 and one inside it, so a dispatch that is too small or
    // shifted shows up.
    for (auto [x, y] : {std::pair{0, 512}, {200, 600}, {383, 767}}) {
        auto texel = out.at(x, y);
        EXPECT_NEAR(texel[0], 0.25f, 2e-3) << x << "," << y;
        EXPECT_NEAR(texel[1], 0.5f, 2e-3) << x << "," << y;
        EXPECT_NEAR(texel[2], 1.0f, 4e-3) << x << "," << y;
    }
    // Blue is the source's largest channel, which makes any spill easiest to see.
    EXPECT_EQ(out.at(384, 600)[2], 0); // right of level 1: untouched
    EXPECT_EQ(out.at(0, 800)[2], 0);   // level 2
    // Face 4 sits in the middle of the lower half of level 0.
    EXPECT_EQ(out.at(256, 256)[0], 3);
    EXPECT_EQ(out.at(511, 511)[1], 2);
    // The nearest texels in the squares of faces 3 and 5 must still be zero.
    EXPECT_EQ(out.at(255, 256)[0], 0);
    EXPECT_EQ(out.at(512, 256)[0], 0);
}

TEST_F(GPU3DTest, AMirrorSphereReflectsTheAtlasFaceAboveItAtItsTop) {
    // An atlas whose upward face (+y, face 1) is red and all others blue, at level 0.
    GPU3D& gpu = GPU3D::shared();
    gpu.setEnvironmentBaker([](GPU3D&, EnvironmentPreset3D, double) {
        auto commands = GPUDevice::shared().makeCommandBuffer();
        auto atlas = atlasImage();
        clearAtlas(atlas, *commands);
        for (int face = 0; face < 6; ++face)
            copyFace(faceImage(face == 1 ? std::array<float, 4>{1, 0, 0, 1} : std::array<float, 4>{0, 0, 1, 1}, *commands),
                     face, atlas, *commands);
        commands->commit();
        // The renderer samples the atlas from work of its own, so the baker hands it over only
        // when it is filled.
        commands->waitUntilCompleted();
        return atlas;
    });
    Resources3D resources;
    std::int64_t sphere = resources.addMesh(Geometry::sphere(1, 64, 32));
    Frame3D frame;
    frame.width = frame.height = 64;
    frame.cameraWorld = test::lookAt({0, 0, 4}, {});
    frame.environment = 0.0;
    Draw3D draw;
    draw.geometry = sphere;
    draw.material.kind = Material3D::Kind::physical;
    // A smooth full metal shows only what it reflects, so the pixel colours come straight from the
    // atlas.
    draw.material.metalness = 1;
    draw.material.roughness = 0;
    frame.draws.push_back(draw);
    Renderer3D renderer(64, 64);
    auto out = test::render(renderer, frame, resources);
    out.save("mirror-sphere");
    // The point lies on the unit sphere, as 0.75² + 0.66² is about 1. Seen from z = 4, the ray
    // there reflects to about (0, 0.94, -0.34), which points mostly up and so hits face 1. The
    // lower point mirrors this and hits the downward face.
    auto upper = test::project(frame, {0, 0.75, 0.66});
    auto lower = test::project(frame, {0, -0.75, 0.66});
    auto red = out.at(static_cast<int>(upper[0]), static_cast<int>(upper[1]));
    auto blue = out.at(static_cast<int>(lower[0]), static_cast<int>(lower[1]));
    EXPECT_GT(red[0], 120);
    EXPECT_LT(red[2], 60);
    EXPECT_GT(blue[2], 120);
    EXPECT_LT(blue[0], 60);
}

} // namespace
} // namespace velbo
