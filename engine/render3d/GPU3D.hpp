#pragma once

#include "Frame3D.hpp"
#include "Resources3D.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velbo {

class GPUImage;
class GPUPipeline;
class GPURenderPass;
struct View3D;

// The frame's shadow as the draws read it.
struct ShadowState {
    std::shared_ptr<GPUImage> texture;   // the shadow map (depth)
    std::array<float, 16> matrix{};      // world to the map's clip space, column-major
    std::int64_t lightIndex = 0;         // the casting light in the frame's lights
    float bias = 0;                      // the light's shadow bias
    float step = 0;                      // filter radius in texture units (radius ÷ 2048)
};

// What every 3D renderer shares, made once per process on first use: the program source
// (Scene3D.glsl in the engine bundle), samplers, blank textures, the depth states, the
// sprite quad and sky dome, and the caches of pipelines, kernels and environment atlases
// behind one lock. It runs on the engine's one device and queue (GPUDevice::shared()).
// A broken program source or a pipeline that cannot be made stops the process with a
// message that begins "3D: ".
class GPU3D {
public:
    enum class Program : std::uint8_t {
        meshPhysical,
        meshPhysicalPBR,
        meshBasic,
        meshShadowCatcher,
        instancedPhysical,
        instancedBasic,
        sprite,
        sky,
        dust,
        shadow,
        instancedShadow,
        highPass,
        blur,
        composite,
        copy,
        output,
        outputTransparent,
        grade,
        gradeTransparent,
        outputGrade,
        outputGradeTransparent,
        canvasToTexture3D,
    };
    static constexpr std::int64_t programCount = 22;
    static constexpr std::optional<Program> programFromRaw(std::int64_t raw) {
        return enumFromRaw<Program, programCount>(raw);
    }
    // The vertex and fragment functions of the program (no fragment: depth only).
    struct Shaders {
        const char* vertex;
        const char* fragment;
    };
    static Shaders shaders(Program program);
    static const char* name(Program program);
    // Programs 0 to 10 read meshes (three vertex buffers); the others draw one
    // full-screen triangle.
    static bool readsMeshes(Program program) { return static_cast<int>(program) <= 10; }

    enum class ComputeKernel : std::uint8_t { clearAtlas, pmremFace, pmremBlur };
    static const char* name(ComputeKernel kernel);

    enum class Blend : std::uint8_t { none, alpha, additive };

    // Everything a render pipeline depends on: program (bits 0–7), blend (8–9), a depth
    // attachment (10), the sample count (11–15) and the colour format (16–63, the Vulkan
    // format number; 0: none).
    struct PipelineKey {
        std::uint64_t raw = 0;
        static PipelineKey make(Program program, VkFormat format, std::uint32_t samples, bool depth, Blend blend);
        friend bool operator==(PipelineKey, PipelineKey) = default;
    };

    // One renderer's own map in front of the shared one, used without locking.
    struct PipelineCache {
        std::unordered_map<std::uint64_t, std::shared_ptr<GPUPipeline>> map;
    };

    // The depth states, set as dynamic state. "Off" compares always: the test stays
    // enabled, because a disabled test also stops depth writes.
    static constexpr GPUDepthState depthTestOffWriteOff{true, false, VK_COMPARE_OP_ALWAYS};
    static constexpr GPUDepthState depthTestOnWriteOff{true, false, VK_COMPARE_OP_LESS_OR_EQUAL};
    static constexpr GPUDepthState depthTestOffWriteOn{true, true, VK_COMPARE_OP_ALWAYS};
    static constexpr GPUDepthState depthTestOnWriteOn{true, true, VK_COMPARE_OP_LESS_OR_EQUAL};
    static constexpr GPUDepthState depthState(bool test, bool write) {
        return test ? (write ? depthTestOnWriteOn : depthTestOnWriteOff)
                    : (write ? depthTestOffWriteOn : depthTestOffWriteOff);
    }

    static constexpr VkFormat depthFormat = VK_FORMAT_D32_SFLOAT;
    static constexpr VkFormat sceneFormat = VK_FORMAT_R16G16B16A16_SFLOAT;

    static GPU3D& shared();

    VkSampler linearClamp() const { return linearClamp_; }
    VkSampler trilinear() const { return trilinear_; }
    // Depth comparison, less-or-equal, linear, clamped.
    VkSampler shadowSampler() const { return shadowSampler_; }
    // 1 × 1 RGBA8, bound where a colour texture slot has nothing to show.
    const std::shared_ptr<GPUImage>& blank() const { return blank_; }
    // 1 × 1 depth, bound in the shadow-map slot when a frame has no shadow.
    const std::shared_ptr<GPUImage>& blankDepth() const { return blankDepth_; }
    const Resources3D::Mesh& spriteQuad() const { return spriteQuad_; }
    const Resources3D::Mesh& skyDome() const { return skyDome_; }

    // The pipeline of the key: from `cache` when it has it, else from the shared table
    // (made there on first use, under the lock), then kept in `cache` too.
    std::shared_ptr<GPUPipeline> pipeline(Program program, VkFormat format, std::uint32_t samples, bool depth,
                                          Blend blend, PipelineCache* cache);
    // The depth-only pipeline of the shadow pass.
    std::shared_ptr<GPUPipeline> shadowPipeline(bool instanced, PipelineCache* cache);
    // Always a new pipeline; reached through the cached lookups above.
    std::shared_ptr<GPUPipeline> makePipeline(Program program, VkFormat format, std::uint32_t samples, bool depth,
                                              Blend blend);
    // The kernel's compute pipeline, made on first request.
    std::shared_ptr<GPUPipeline> compute(ComputeKernel kernel);
    // Pipelines in the shared table.
    std::size_t pipelineCount();

    // The render pass a pipeline of that colour format, sample count and depth is made
    // for (one subpass: any pass with the same attachments can use the pipeline).
    static const GPURenderPass& renderPass(VkFormat format, std::uint32_t samples, bool depth);

    // Scene passes draw with y up, as the matrices are written: the viewport flips it once.
    static void sceneViewport(GPUCommandBuffer& commands, std::uint32_t width, std::uint32_t height);

    // The environment atlas of (preset, sigma): the cached one, made the most recently
    // used, or a fresh bake (outside the lock; when two threads bake the same pair the
    // first stored wins). At most `environmentLimit` atlases are kept, the least recently
    // used going first. Without a baker there is no atlas (null). The baker returns the
    // atlas (RGBA16F, 768 × 1024, laid out as Scene3D.glsl reads it) ready for sampling,
    // since renderers on several threads share it.
    using Baker = std::function<std::shared_ptr<GPUImage>(GPU3D& gpu, EnvironmentPreset3D preset, double sigma)>;
    static constexpr std::size_t environmentLimit = 32;
    std::shared_ptr<GPUImage> environment(EnvironmentPreset3D preset, double sigma);
    void setEnvironmentBaker(Baker baker);

    // Records the draws into a render pass the caller has begun (colour `format` with
    // `samples`, depth attached): orders them, chooses programs, pipelines, depth and
    // face states, and binds the frame's blocks, lights, environment, shadow map and
    // samplers with each draw's own blocks and maps. Records only; allocates no GPU
    // objects besides uniform space of the command buffer.
    void encode(GPUCommandBuffer& commands, const std::vector<Draw3D>& draws, const View3D& camera,
                const std::vector<Light3D>& lights, const std::shared_ptr<GPUImage>& environment,
                float environmentIntensity, float time, const Resources3D* resources, VkFormat format,
                std::uint32_t samples, const std::optional<ShadowState>& shadow, PipelineCache* cache);

    GPU3D(const GPU3D&) = delete;
    GPU3D& operator=(const GPU3D&) = delete;

private:
    GPU3D();
    // The program's stage source: the defines that select it, then the file.
    std::string stageSource(const char* stage, const char* family, const char* entry) const;
    std::shared_ptr<GPUPipeline> lookup(PipelineKey key, PipelineCache* cache,
                                        const std::function<std::shared_ptr<GPUPipeline>()>& make);
    std::shared_ptr<GPUPipeline> makeShadowPipeline(bool instanced);
    void requireFunction(const char* function, const std::string& what) const;

    std::string source_;
    VkSampler linearClamp_ = VK_NULL_HANDLE;
    VkSampler trilinear_ = VK_NULL_HANDLE;
    VkSampler shadowSampler_ = VK_NULL_HANDLE;
    std::shared_ptr<GPUImage> blank_;
    std::shared_ptr<GPUImage> blankDepth_;
    // Bound as instance data for draws without instances, which never read it.
    std::shared_ptr<GPUBuffer> noInstances_;
    Resources3D::Mesh spriteQuad_;
    Resources3D::Mesh skyDome_;

    // Equal when both fields are (a NaN sigma equals nothing, so it is baked each time).
    struct EnvironmentKey {
        EnvironmentPreset3D preset;
        double sigma;
        friend bool operator==(const EnvironmentKey&, const EnvironmentKey&) = default;
    };
    struct Environment {
        EnvironmentKey key;
        std::shared_ptr<GPUImage> atlas;
    };

    std::mutex lock_; // guards the tables below and the baker
    std::unordered_map<std::uint64_t, std::shared_ptr<GPUPipeline>> pipelines_;
    std::map<ComputeKernel, std::shared_ptr<GPUPipeline>> computes_;
    std::vector<Environment> environments_; // least to most recently used
    Baker baker_;
};

} // namespace velbo
