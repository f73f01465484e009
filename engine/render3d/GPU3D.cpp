/*
 * Holds the Vulkan objects that all 3D rendering in the process shares: one shader text, samplers,
 * small stock resources, pipelines and baked environment atlases. The singleton loads the text and
 * stock resources when first asked for. Each pipeline is then made on first request, by compiling
 * that same text with different defines, and kept under a packed key; a caller may put its own
 * cache in front to avoid the lock. lock_ guards the pipeline maps, the atlas list and the baker.
 * Faults in the text or the pipelines end the process instead of reaching the caller, and
 * environment gives null until a baker has been set.
 */
#include "GPU3D.hpp"

#include "Geometry.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUPipeline.hpp"
#include "engine/gpu/GPURenderPass.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velbo {

namespace {

constexpr const char* sourceName = "Scene3D.glsl";
// Vulkan guarantees at least 128 bytes of push constants, so a block of this size fits on every
// device.
constexpr std::uint32_t pushBlockBytes = 128;

// A fault of the installation, not of a project: nothing 3D can work without it.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    // abort need not flush streams, so the message is pushed out first. As the function never
    // returns, the catch blocks that end in it need no return value.
    std::fflush(stderr);
    std::abort();
}

// vertex and fragment are names of functions in the shader text. A null fragment marks a program
// that writes depth only.
struct ProgramInfo {
    const char* name;
    const char* vertex;
    const char* fragment;
};

// The rows must stand in the order of the Program enumeration, since info uses the enumerator's
// value as the index. A row out of place would silently pair a program with another one's shaders.
constexpr ProgramInfo programs[GPU3D::programCount] = {
    {"meshPhysical", "meshVertex", "physicalFragment"},
    {"meshPhysicalPBR", "meshPBRVertex", "physicalPBRFragment"},
    {"meshBasic", "meshVertex", "basicFragment"},
    {"meshShadowCatcher", "meshPBRVertex", "shadowCatcherFragment"},
    {"instancedPhysical", "instancedMeshVertex", "instancedPhysicalFragment"},
    {"instancedBasic", "instancedMeshVertex", "instancedBasicFragment"},
    {"sprite", "spriteVertex", "basicFragment"},
    {"sky", "skyVertex", "skyFragment"},
    {"dust", "dustVertex", "dustFragment"},
    {"shadow", "shadowVertex", nullptr},
    {"instancedShadow", "instancedShadowVertex", nullptr},
    {"highPass", "quadVertex", "highPassFragment"},
    {"blur", "quadVertex", "blurFragment"},
    {"composite", "quadVertex", "compositeFragment"},
    {"copy", "quadVertex", "copyFragment"},
    {"output", "quadVertex", "outputFragment"},
    {"outputTransparent", "quadVertex", "outputTransparentFragment"},
    {"grade", "quadVertex", "gradeFragment"},
    {"gradeTransparent", "quadVertex", "gradeTransparentFragment"},
    {"outputGrade", "quadVertex", "outputGradeFragment"},
    {"outputGradeTransparent", "quadVertex", "outputGradeTransparentFragment"},
    {"canvasToTexture3D", "quadVertex", "canvasToTexture3DFragment"},
};

const ProgramInfo& info(GPU3D::Program program) { return programs[static_cast<std::size_t>(program)]; }

bool isShadow(GPU3D::Program p) { return p == GPU3D::Program::shadow || p == GPU3D::Program::instancedShadow; }

// Picks the define that selects a program's part of the shader text. Shadow programs are tested
// first, so they get their own family whatever readsMeshes says of them.
const char* family(GPU3D::Program p) {
    if (isShadow(p)) return "SHADOW_PROGRAM";
    return GPU3D::readsMeshes(p) ? "SCENE_PROGRAM" : "SCREEN_PROGRAM";
}

// A count other than 2, 4 or 8 gives one sample.
VkSampleCountFlagBits sampleBits(std::uint32_t samples) {
    switch (samples) {
    case 2: return VK_SAMPLE_COUNT_2_BIT;
    case 4: return VK_SAMPLE_COUNT_4_BIT;
    case 8: return VK_SAMPLE_COUNT_8_BIT;
    default: return VK_SAMPLE_COUNT_1_BIT;
    }
}

// Positions, normals, texture coordinates and tangents, each from its own buffer.
std::vector<GPUVertexBinding> meshVertexLayout() {
    // Each binding feeds the shader location of the same number. The strides are tightly packed
    // floats of 4 bytes: three make 12, two make 8 and four make 16.
    return {{12, false, {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}}},
            {12, false, {{1, VK_FORMAT_R32G32B32_SFLOAT, 0}}},
            {8, false, {{2, VK_FORMAT_R32G32_SFLOAT, 0}}},
            {16, false, {{3, VK_FORMAT_R32G32B32A32_SFLOAT, 0}}}};
}

// The bindings of the scene programs (see Scene3D.glsl).
std::vector<GPUResourceSlot> sceneResources() {
    constexpr VkShaderStageFlags both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // Binding 1 is dynamic, so one descriptor set can serve many draws, each with its own offset
    // into the buffer. These numbers must agree with the bindings declared in the shader text.
    std::vector<GPUResourceSlot> slots{{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, both},
                                       {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, both},
                                       {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT},
                                       {3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT},
                                       {4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT}};
    // Seven sampled images take bindings 5 to 11, and the three samplers follow at 12 to 14.
    for (std::uint32_t b = 5; b <= 11; ++b) slots.push_back({b, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT});
    for (std::uint32_t b = 12; b <= 14; ++b) slots.push_back({b, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT});
    return slots;
}

GPUBlend vulkanBlend(GPU3D::Blend blend) {
    switch (blend) {
    case GPU3D::Blend::none: return GPUBlend::none;
    case GPU3D::Blend::alpha: return GPUBlend::alphaOver;
    case GPU3D::Blend::additive: return GPUBlend::alphaAdditive;
    }
    return GPUBlend::none;
}

} // namespace

// The fragment name is null for the two shadow programs.
GPU3D::Shaders GPU3D::shaders(Program program) { return {info(program).vertex, info(program).fragment}; }

const char* GPU3D::name(Program program) { return info(program).name; }

const char* GPU3D::name(ComputeKernel kernel) {
    switch (kernel) {
    case ComputeKernel::clearAtlas: return "clearAtlas";
    case ComputeKernel::pmremFace: return "pmremFace";
    case ComputeKernel::pmremBlur: return "pmremBlur";
    }
    return "";
}

GPU3D::PipelineKey GPU3D::PipelineKey::make(Program program, VkFormat format, std::uint32_t samples, bool depth,
                                            Blend blend) {
    // Packs the program into bits 0 to 7, the blend into 8 and 9, depth into 10, samples into 11
    // to 15 and the format from 16 up. Program 3, blend 1, depth on, 4 samples and format 37 give
    // 3 + 256 + 1024 + 8192 + 2424832 = 2434307. Fields must stay within their widths, or two
    // different pipelines would share a key.
    std::uint64_t raw = static_cast<std::uint64_t>(program) | static_cast<std::uint64_t>(blend) << 8 |
                        (depth ? 1u << 10 : 0u) | static_cast<std::uint64_t>(samples & 0x1F) << 11 |
                        static_cast<std::uint64_t>(format) << 16;
    return {raw};
}

// The first caller constructs the object while other threads wait. The constructor must not reach
// shared() again, because re-entering the initialization of a static is undefined.
GPU3D& GPU3D::shared() {
    // Never released, like the device it sits on.
    static GPU3D* gpu = new GPU3D();
    return *gpu;
}

GPU3D::GPU3D() {
    GPUDevice* device = nullptr;
    try {
        device = &GPUDevice::shared();
    } catch (const RuzodiError&) {
        fatal("Velbo: no Vulkan device or command queue");
    }

    auto url = ResourceBundle::engine().url("Scene3D", "glsl");
    if (!url) fatal("3D: Scene3D.glsl is missing from the resources");
    try {
        source_ = FileData::readText(*url);
    } catch (const RuzodiError& error) {
        fatal("3D: " + url->string() + " could not be read: " + error.description());
    }

    try {
        linearClamp_ = device->linearClamp();
        trilinear_ = device->trilinear();
        GPUSamplerDescription compare;
        // Sampling then returns the result of a depth comparison instead of the stored depth.
        // Against blankDepth_, which is cleared to the far plane, the test passes for every depth
        // up to that plane.
        compare.compareLessOrEqual = true;
        shadowSampler_ = device->sampler(compare);
        blank_ = device->blank();

        // Cleared to the far plane and left ready for sampling.
        GPUImageDescription depth;
        depth.format = depthFormat;
        depth.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        blankDepth_ = GPUImage::make(depth);
        GPURenderPassLayout layout;
        layout.colourFormat = VK_FORMAT_UNDEFINED;
        layout.depthFormat = depthFormat;
        // Without this the pass could discard the cleared depth, and sampling the image would read
        // undefined contents.
        layout.keepDepth = true;
        auto commands = device->makeCommandBuffer();
        GPURenderTargets targets;
        targets.depthStencil = blankDepth_;
        // The pass draws nothing; beginning and ending it performs the clear.
        commands->beginRenderPass(device->renderPass(layout), targets);
        commands->endRenderPass();
        commands->commit();
        // Waiting here lets a failed clear be found through error() before the image is used by
        // anyone.
        commands->waitUntilCompleted();
        if (auto error = commands->error()) throw RuzodiError(*error);

        // Sixteen floats, 64 bytes, are the size of one instance's matrix.
        const std::array<float, 16> zeros{};
        noInstances_ = GPUBuffer::make(zeros.data(), sizeof zeros, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        spriteQuad_ = Resources3D::Mesh(Geometry::spriteQuad());
        skyDome_ = Resources3D::Mesh(Geometry::sphere(300, 48, 24));
    } catch (const RuzodiError& error) {
        fatal("3D: " + error.description());
    }
}

std::string GPU3D::stageSource(const char* stage, const char* familyName, const char* entry) const {
    std::string defines = "#version 450\n#define STAGE_" + std::string(stage) + "\n#define " + familyName +
                          "\n#define ENTRY " + entry + "\n#define ENTRY_" + entry + "\n#line 1\n";
    return defines + source_;
}

void GPU3D::requireFunction(const char* function, const std::string& what) const {
    // This is a plain text search, so the function must be written as void, one space, the name
    // and the bracket directly after it. It turns a misspelt name into a clear message before
    // compiling.
    if (source_.find("void " + std::string(function) + "(") == std::string::npos)
        fatal(what + ": " + sourceName + " has no function " + function);
}

const GPURenderPass& GPU3D::renderPass(VkFormat format, std::uint32_t samples, bool depth) {
    GPURenderPassLayout layout;
    layout.colourFormat = format;
    layout.samples = sampleBits(samples);
    layout.depthFormat = depth ? depthFormat : VK_FORMAT_UNDEFINED;
    // Only a colour target with several samples is resolved: 4 samples with a colour format
    // resolve, while a depth-only pass never does.
    layout.resolve = format != VK_FORMAT_UNDEFINED && samples > 1;
    return GPUDevice::shared().renderPass(layout);
}

void GPU3D::sceneViewport(GPUCommandBuffer& commands, std::uint32_t width, std::uint32_t height) {
    // The negative height turns the picture over, since Vulkan's clip space has y pointing down.
    // At height 600, y = 1 lands on row 0 and y = -1 on row 600. The flip also reverses the
    // winding of triangles on screen, which matters for face culling.
    commands.setViewport(0, static_cast<float>(height), static_cast<float>(width), -static_cast<float>(height));
}

std::shared_ptr<GPUPipeline> GPU3D::lookup(PipelineKey key, PipelineCache* cache,
                                           const std::function<std::shared_ptr<GPUPipeline>()>& make) {
    // The caller's cache is read and filled without the lock, so it must not be used by two
    // threads at once.
    if (cache) {
        if (auto found = cache->map.find(key.raw); found != cache->map.end()) return found->second;
    }
    std::shared_ptr<GPUPipeline> pipeline;
    {
        // Made under the lock, so that two threads never make the same pipeline twice.
        std::lock_guard hold(lock_);
        // The reference stays valid while make runs because the lock keeps other threads from
        // changing the map. make must not come back through lookup, compute or environment, which
        // take the same lock.
        auto& entry = pipelines_[key.raw];
        if (!entry) entry = make();
        pipeline = entry;
    }
    if (cache) cache->map.emplace(key.raw, pipeline);
    return pipeline;
}

std::shared_ptr<GPUPipeline> GPU3D::pipeline(Program program, VkFormat format, std::uint32_t samples, bool depth,
                                             Blend blend, PipelineCache* cache) {
    // The key holds every argument given to makePipeline. A new argument that changes the pipeline
    // must enter the key too, or callers would receive one made for other settings.
    return lookup(PipelineKey::make(program, format, samples, depth, blend), cache,
                  [&] { return makePipeline(program, format, samples, depth, blend); });
}

std::shared_ptr<GPUPipeline> GPU3D::shadowPipeline(bool instanced, PipelineCache* cache) {
    Program program = instanced ? Program::instancedShadow : Program::shadow;
    // These fixed values must match the ones makeShadowPipeline passes on, so that the key
    // describes the pipeline really made.
    return lookup(PipelineKey::make(program, VK_FORMAT_UNDEFINED, 1, true, Blend::none), cache,
                  [&] { return makeShadowPipeline(instanced); });
}

std::shared_ptr<GPUPipeline> GPU3D::makePipeline(Program program, VkFormat format, std::uint32_t samples, bool depth,
                                                 Blend blend) {
    const ProgramInfo& p = info(program);
    std::string what = std::string("3D: pipeline ") + p.name;
    requireFunction(p.vertex, what);
    if (p.fragment) requireFunction(p.fragment, what);

    GPUPipelineDescription description;
    description.name = std::string("3d.") + p.name;
    description.vertexSource = stageSource("VERTEX", family(program), p.vertex);
    if (p.fragment) description.fragmentSource = stageSource("FRAGMENT", family(program), p.fragment);
    if (readsMeshes(program)) description.vertexBindings = meshVertexLayout();
    description.pushConstantBytes = pushBlockBytes;
    // Without a colour format there is no attachment to blend into, so the description keeps its
    // default.
    if (format != VK_FORMAT_UNDEFINED) description.blend = vulkanBlend(blend);
    if (isShadow(program)) {
        // The plain shadow program declares no resources and gets its data from vertex buffers and
        // push constants alone.
        if (program == Program::instancedShadow)
            description.resources = {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT}};
    } else if (readsMeshes(program)) {
        description.resources = sceneResources();
        // The pipeline key has no field for the material's side, so one pipeline has to serve
        // front, back and double-sided draws.
        description.dynamicFaces = true;
        if (program == Program::dust) description.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    } else {
        // composite reads five images at bindings 0 to 4 and the other screen programs one at
        // binding 0. The sampler sits at 5 for both, clear of the largest set.
        std::uint32_t inputs = program == Program::composite ? 5 : 1;
        for (std::uint32_t b = 0; b < inputs; ++b)
            description.resources.push_back({b, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT});
        description.resources.push_back({5, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT});
    }

    GPUDevice& device = GPUDevice::shared();
    try {
        // Compiled (and kept on the device) first, so that a fault in the source is told
        // apart from a pipeline the device refuses.
        device.shaderModule(VK_SHADER_STAGE_VERTEX_BIT, description.vertexSource, sourceName);
        if (p.fragment) device.shaderModule(VK_SHADER_STAGE_FRAGMENT_BIT, description.fragmentSource, sourceName);
    } catch (const RuzodiError& error) {
        fatal(std::string("3D: ") + sourceName + " did not compile: " + error.description());
    }
    try {
        return std::make_shared<GPUPipeline>(renderPass(format, samples, depth), description);
    } catch (const RuzodiError& error) {
        fatal(what + ": " + error.description());
    }
}

std::shared_ptr<GPUPipeline> GPU3D::makeShadowPipeline(bool instanced) {
    return makePipeline(instanced ? Program::instancedShadow : Program::shadow, VK_FORMAT_UNDEFINED, 1, true,
                        Blend::none);
}

std::shared_ptr<GPUPipeline> GPU3D::compute(ComputeKernel kernel) {
    // The lock is held through the whole compilation, so a second thread asking for the same
    // kernel waits and then finds it finished.
    std::lock_guard hold(lock_);
    auto& entry = computes_[kernel];
    if (entry) return entry;
    const char* function = name(kernel);
    if (source_.find("void " + std::string(function) + "(") == std::string::npos)
        fatal(std::string("3D: missing kernel ") + function);

    GPUComputeDescription description;
    description.name = std::string("3d.") + function;
    description.source = stageSource("COMPUTE", "KERNEL", function);
    // The output image is at binding 1 for every kernel, so clearAtlas, which reads nothing,
    // leaves binding 0 unused.
    if (kernel == ComputeKernel::clearAtlas) {
        description.resources = {{1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT}};
    } else {
        description.resources = {{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT},
                                 {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT},
                                 {2, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_COMPUTE_BIT}};
        description.pushConstantBytes = kernel == ComputeKernel::pmremFace ? 8 : pushBlockBytes;
    }
    GPUDevice& device = GPUDevice::shared();
    try {
        device.shaderModule(VK_SHADER_STAGE_COMPUTE_BIT, description.source, sourceName);
    } catch (const RuzodiError& error) {
        fatal(std::string("3D: ") + sourceName + " did not compile: " + error.description());
    }
    try {
        entry = std::make_shared<GPUPipeline>(description);
    } catch (const RuzodiError& error) {
        fatal(std::string("3D: kernel ") + function + ": " + error.description());
    }
    // The returned pointer is copied before the lock is released.
    return entry;
}

std::size_t GPU3D::pipelineCount() {
    std::lock_guard hold(lock_);
    // Counts graphics and shadow pipelines, not the compute kernels, which live in a map of their
    // own.
    return pipelines_.size();
}

void GPU3D::setEnvironmentBaker(Baker baker) {
    std::lock_guard hold(lock_);
    // Atlases already cached stay as they are; the new baker serves only later misses.
    baker_ = std::move(baker);
}

std::shared_ptr<GPUImage> GPU3D::environment(EnvironmentPreset3D preset, double sigma) {
    const EnvironmentKey key{preset, sigma};
    // Under the lock: the cached atlas, made the most recently used.
    auto take = [&]() -> std::shared_ptr<GPUImage> {
        // The list runs from least to most recently used. With A, B, C stored, a hit on A moves it
        // to the back and leaves B, C, A, so B is the next to be dropped.
        auto found = std::find_if(environments_.begin(), environments_.end(),
                                  [&](const Environment& e) { return e.key == key; });
        if (found == environments_.end()) return nullptr;
        Environment entry = std::move(*found);
        environments_.erase(found);
        environments_.push_back(std::move(entry));
        return environments_.back().atlas;
    };
    // A copy is taken so that it can be called after the lock is released, even if another thread
    // replaces baker_ meanwhile. The baker is handed this object and may then call methods that
    // lock.
    Baker baker;
    {
        std::lock_guard hold(lock_);
        if (auto atlas = take()) return atlas;
        baker = baker_;
    }
    if (!baker) return nullptr;
    // Baked outside the lock: it waits on the GPU.
    std::shared_ptr<GPUImage> atlas = baker(*this, preset, sigma);
    std::lock_guard hold(lock_);
    // Two threads may have baked the same atlas at once. The one stored first wins and the later
    // copy is dropped, so both callers share a single image.
    if (auto first = take()) return first;
    while (environments_.size() >= environmentLimit) environments_.erase(environments_.begin());
    // Room was made before adding. A dropped atlas lives on for as long as a caller still holds
    // its pointer.
    environments_.push_back({key, atlas});
    return atlas;
}

} // namespace velbo
