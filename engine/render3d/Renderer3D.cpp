/*
 * Records a resolved frame as passes on one command buffer of the caller: shadow map, main scene,
 * bloom where wanted, output. The constructor fixes size and sample count and allocates the
 * scene's images, while the shadow map is made when a light first needs it. The shadow pass hands
 * map, matrix and bias to the main pass in a ShadowState, and the main pass leaves its colour in
 * read_. The contents of the shadow map are remembered between frames, so that an unchanged set of
 * casters under an unchanged light is not drawn again.
 */
#include "Renderer3D.hpp"

#include "View3D.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUPipeline.hpp"
#include "engine/gpu/GPURenderPass.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// The larger of two numbers; a number that is not one yields the other.
double larger(double a, double b) {
    // std::max(NaN, 0.11) would return the NaN, because its comparison is false; these tests make
    // it 0.11.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// Runs one pass's recording; a pass that cannot be recorded fails the frame.
template <class Record>
auto recordPass(Record record) {
    // Only a RuzodiError gets the new message; other exceptions pass through unchanged.
    try {
        return record();
    } catch (const RuzodiError& error) {
        throw RuzodiError("Cannot encode 3D pass: " + error.description());
    }
}

} // namespace

// Sizes below 1 become 1, so the images have an extent and the aspect ratio never divides by zero.
Renderer3D::Renderer3D(std::int64_t width, std::int64_t height)
    : width_(std::max<std::int64_t>(width, 1)), height_(std::max<std::int64_t>(height, 1)), gpu_(GPU3D::shared()) {
    GPUDevice& device = GPUDevice::shared();
    // Exactly four samples or one: any other device setting counts as 1. The render pass here and
    // the draws in mainPass() must be given this same number.
    samples_ = device.samples() == VK_SAMPLE_COUNT_4_BIT ? 4 : 1;
    mainPass_ = &GPU3D::renderPass(GPU3D::sceneFormat, samples_, true);
    auto w = static_cast<std::uint32_t>(width_), h = static_cast<std::uint32_t>(height_);
    try {
        // The multisampled colour and depth live only inside the pass (transient).
        GPURenderTargets targets = GPURenderTargets::make(*mainPass_, w, h);
        msaa_ = targets.colour;
        depth_ = targets.depthStencil;
        read_ = colourTarget(w, h);
    } catch (const RuzodiError& error) {
        throw RuzodiError("Cannot allocate 3D render targets: " + error.description());
    }
}

std::shared_ptr<GPUImage> Renderer3D::colourTarget(std::uint32_t width, std::uint32_t height) const {
    GPUImageDescription description;
    description.width = width;
    description.height = height;
    description.format = GPU3D::sceneFormat;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return GPUImage::make(description);
}

// Maps world space into the light's shadow volume, a box centred on the world origin. Only the
// direction of the light's position counts, not its distance.
std::array<float, 16> Renderer3D::directionalLightMatrix(const Light3D& light) {
    double near, far, extent;
    // A near plane that is NaN or below 0.01 takes the second branch. In both branches far ends up
    // at least 0.1 beyond near and the extent at least 0.1, also for NaN, so the divisions by
    // depth and extent below have a usable divisor.
    if (light.shadowNear >= 0.01) {
        near = light.shadowNear;
        far = light.shadowFar >= near + 0.1 ? light.shadowFar : near + 0.1;
        extent = light.shadowExtent >= 0.1 ? light.shadowExtent : 0.1;
    } else {
        near = 0.01;
        far = larger(light.shadowFar, 0.11);
        extent = larger(light.shadowExtent, 0.1);
    }
    double d = light.position.length();
    // A light at the origin, or with a NaN position, has no direction and shines straight down.
    Vec3 dir = d > 1e-6 ? light.position / d : Vec3{0, 1, 0};
    // Near the vertical, cross(up, dir) would shrink towards zero and leave the x axis undefined,
    // so z serves as up instead.
    Vec3 up = std::abs(dir.y) > 0.99 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    Vec3 x = cross(up, dir).normalizedOrSelf();
    Vec3 y = cross(dir, x);
    // Halfway between the planes, so the origin lands at mid-depth: near 1 and far 21 put the eye
    // 11 away, and the projection below gives (11 − 1) / 20 = 0.5.
    Vec3 eye = dir * ((near + far) / 2);
    // Rows (X, −X·eye), (Y, −Y·eye), (dir, −dir·eye), (0, 0, 0, 1), written as columns.
    Matrix4 view = Matrix4::columns({x.x, y.x, dir.x, 0}, {x.y, y.y, dir.y, 0}, {x.z, y.z, dir.z, 0},
                                    {-dot(x, eye), -dot(y, eye), -dot(dir, eye), 1});
    double depth = far - near;
    // Orthographic, with x and y from −extent to extent becoming −1 to 1, and depth 0 at the near
    // plane and 1 at the far one.
    Matrix4 projection = Matrix4::columns({1 / extent, 0, 0, 0}, {0, 1 / extent, 0, 0}, {0, 0, -1 / depth, 0},
                                          {0, 0, -near / depth, 1});
    return (projection * view).narrowed();
}

void Renderer3D::encodeDraw(const Frame3D& frame, const Resources3D& resources, const std::shared_ptr<GPUImage>& target,
                            GPUCommandBuffer& commands) {
    // The shadow pass comes first because the main pass samples its map; without a casting light
    // the state is empty.
    std::optional<ShadowState> shadow = recordPass([&] { return shadowPass(frame, resources, commands); });
    recordPass([&] { mainPass(frame, resources, shadow, commands); });
    if (frame.bloomStrength > 0) recordPass([&] { bloomPasses(frame, commands); });
    recordPass([&] { outputPasses(frame, target, commands); });
}

// The first casting directional light wins; later ones get no map. The index counts in the full
// light list, since ShadowState passes it on.
std::optional<std::size_t> Renderer3D::shadowCaster(const std::vector<Light3D>& lights) {
    for (std::size_t i = 0; i < lights.size(); ++i)
        if (lights[i].kind == Light3D::Kind::directional && lights[i].castShadow) return i;
    return std::nullopt;
}

std::optional<ShadowState> Renderer3D::shadowPass(const Frame3D& frame, const Resources3D& resources,
                                                  GPUCommandBuffer& commands) {
    std::optional<std::size_t> index = shadowCaster(frame.lights);
    if (!index) return std::nullopt;
    const Light3D& caster = frame.lights[*index];

    if (!shadowMap_) {
        GPUImageDescription description;
        description.width = description.height = shadowMapSize;
        description.format = GPU3D::depthFormat;
        description.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        shadowMap_ = GPUImage::make(description);
    }
    std::array<float, 16> matrix = directionalLightMatrix(caster);

    // The casting draws, each with what it draws with.
    struct Cast {
        const Resources3D::Mesh* mesh;
        const Resources3D::InstanceData* instances;
        const Draw3D* draw;
    };
    std::vector<Cast> casts;
    ShadowContents contents;
    contents.matrix = matrix;
    for (const Draw3D& draw : frame.draws) {
        const Material3D& m = draw.material;
        // Shadow-only materials and shadow catchers receive shadows without casting them.
        if (draw.kind != Draw3D::Kind::mesh || !draw.castShadow || m.kind == Material3D::Kind::shadow || m.shadowCatcher)
            continue;
        auto mesh = resources.meshes.find(draw.geometry);
        if (mesh == resources.meshes.end()) continue;
        const Resources3D::InstanceData* instances = nullptr;
        if (draw.instances != 0) {
            auto found = resources.instances.find(draw.instances);
            // A draw whose instances are gone or number none is skipped, not drawn once as a plain
            // mesh.
            if (found == resources.instances.end() || found->second.count < 1) continue;
            instances = &found->second;
        }
        casts.push_back({&mesh->second, instances, &draw});
        // The key for reuse: buffers, counts and placement of each caster, in draw order. Material
        // colours are left out, so changing one keeps the map.
        contents.casters.push_back({mesh->second.position, mesh->second.index,
                                    instances ? instances->transforms : nullptr, mesh->second.count,
                                    instances ? instances->count : 1, draw.world.narrowed()});
    }

    ShadowState shadow;
    shadow.texture = shadowMap_;
    shadow.matrix = matrix;
    shadow.lightIndex = static_cast<std::int64_t>(*index);
    shadow.bias = static_cast<float>(caster.shadowBias);
    // Turns a radius in texels into texture coordinates: 2 becomes two texels' share of the map's
    // width. Bias and step are filled in before the reuse test, so they follow the light without a
    // redraw.
    shadow.step = static_cast<float>(caster.shadowRadius * (1.0 / shadowMapSize));
    if (shadowContents_ && shadowContents_->drawn() && shadowContents_->matrix == contents.matrix &&
        shadowContents_->casters == contents.casters)
        return shadow;
    // Forgotten before recording starts: if a call below throws, the half-recorded map must not
    // match a later frame.
    shadowContents_.reset();

    GPURenderPassLayout layout;
    layout.colourFormat = VK_FORMAT_UNDEFINED;
    layout.depthFormat = GPU3D::depthFormat;
    // The depth is the result of this pass and has to survive its end to be sampled.
    layout.keepDepth = true;
    GPURenderTargets targets;
    targets.depthStencil = shadowMap_;
    commands.beginRenderPass(GPUDevice::shared().renderPass(layout), targets);
    GPU3D::sceneViewport(commands, shadowMapSize, shadowMapSize);
    commands.setDepth(GPU3D::depthTestOnWriteOn);

    std::shared_ptr<GPUPipeline> bound;
    // Two matrices of 64 bytes fill the 128 bytes of push constants that Vulkan guarantees at
    // minimum.
    struct {
        std::array<float, 16> shadowMatrix;
        std::array<float, 16> model;
    } block;
    block.shadowMatrix = matrix;
    for (const Cast& cast : casts) {
        const Resources3D::InstanceData* instances = cast.instances;
        auto pipeline = gpu_.shadowPipeline(instances != nullptr, &pipelineCache_);
        // Plain and instanced casters use different pipelines; rebinding happens only where
        // neighbours in the list differ.
        if (pipeline != bound) {
            commands.bindPipeline(pipeline);
            bound = pipeline;
        }
        if (instances) commands.bindResources({GPUBinding::storage(0, GPUBufferSlice::of(instances->transforms))});
        block.model = cast.draw->world.narrowed();
        commands.pushConstants(&block, sizeof block);
        cast.mesh->bindVertices(commands);
        auto count = static_cast<std::uint32_t>(cast.mesh->count);
        auto copies = instances ? static_cast<std::uint32_t>(instances->count) : 1u;
        if (cast.mesh->index) {
            commands.bindIndexBuffer(GPUBufferSlice::of(cast.mesh->index));
            commands.drawIndexed(count, copies);
        } else {
            commands.draw(count, 0, copies);
        }
    }
    commands.endRenderPass();
    ++shadowPassesDrawn_;

    contents.drawnBy = commands.weak_from_this();
    // The flag is shared with the handler, so completion can be noted even after this renderer or
    // these contents are gone.
    contents.ran = std::make_shared<std::atomic<bool>>(false);
    commands.addCompletedHandler([ran = contents.ran](GPUCommandBuffer&) { ran->store(true); });
    shadowContents_ = std::move(contents);
    return shadow;
}

bool Renderer3D::ShadowContents::drawn() const {
    // The flag covers buffers that have finished, and possibly been freed. One dropped uncommitted
    // leaves it false and the weak pointer empty, so the map is drawn again; so is one whose
    // buffer is still recording.
    if (ran->load()) return true;
    // Committed and not yet finished: work committed later runs after it.
    auto commands = drawnBy.lock();
    return commands && commands->status() != GPUCommandBuffer::Status::recording;
}

void Renderer3D::mainPass(const Frame3D& frame, const Resources3D& resources, const std::optional<ShadowState>& shadow,
                          GPUCommandBuffer& commands) {
    std::shared_ptr<GPUImage> environment;
    if (frame.environment) {
        environment = gpu_.environment(frame.environmentPreset, *frame.environment);
        // Sampled inside the pass, so ready before it begins.
        if (environment) commands.transition(environment, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    double aspect = static_cast<double>(width_) / static_cast<double>(height_);
    // The view matrix is the inverse of the camera's placement in the world.
    View3D camera{frame.cameraWorld.inverse(), View3D::perspective(frame.fov, aspect, frame.near, frame.far)};

    GPURenderTargets targets;
    targets.depthStencil = depth_;
    // With multisampling the pass draws into msaa_ and resolves into read_; otherwise it draws
    // into read_ directly. Either way the finished colour is in read_.
    if (msaa_) {
        targets.colour = msaa_;
        targets.resolve = read_;
    } else {
        targets.colour = read_;
    }
    // Black in both cases; alpha 0 leaves uncovered pixels see-through for a transparent frame.
    std::array<float, 4> clear{0, 0, 0, frame.transparent ? 0.0f : 1.0f};
    commands.beginRenderPass(*mainPass_, targets, clear);
    GPU3D::sceneViewport(commands, static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
    gpu_.encode(commands, frame.draws, camera, frame.lights, environment, frame.environmentIntensity, frame.time,
                &resources, GPU3D::sceneFormat, samples_, shadow, &pipelineCache_);
    commands.endRenderPass();
}

} // namespace velbo
