/*
 * Turns a frame's list of 3D draws into commands. DrawPlan3D first reduces the draws to steps that
 * already carry program, blend, depth and face states, mesh and parameter blocks; encode uploads
 * the blocks the whole frame shares and then walks the steps once. It remembers the last pipeline,
 * depth state and resource set and records those again only on a change, while face state, draw
 * block and push block are recorded for each step.
 */
#include "DrawPlan3D.hpp"
#include "GPU3D.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUPipeline.hpp"

namespace velbo {

namespace {

GPUBinding image(std::uint32_t binding, const Resources3D::TextureView& view) {
    GPUBinding b = GPUBinding::sampledImage(binding, view.image);
    b.unorm = view.unorm;
    return b;
}

// What a draw's resource set holds besides the frame's bindings: a draw whose maps,
// instances and uniform buffer match the bound set only moves its draw block's offset.
struct BoundSet {
    std::array<Resources3D::TextureView, 5> maps;
    std::shared_ptr<GPUBuffer> transforms, colors, drawBuffer;
    // Buffers compare by address, not by content. The set shares ownership of them, so an address
    // cannot be reused while it is remembered.
    bool operator==(const BoundSet&) const = default;
};

bool sameDepth(const GPUDepthState& a, const GPUDepthState& b) {
    return a.test == b.test && a.write == b.write && a.compare == b.compare;
}

} // namespace

void GPU3D::encode(GPUCommandBuffer& commands, const std::vector<Draw3D>& draws, const View3D& camera,
                   const std::vector<Light3D>& lights, const std::shared_ptr<GPUImage>& environment,
                   float environmentIntensity, float time, const Resources3D* resources, VkFormat format,
                   std::uint32_t samples, const std::optional<ShadowState>& shadow, PipelineCache* cache) {
    std::vector<DrawPlan3D::Step> steps =
        DrawPlan3D::make(draws, camera, resources, shadow.has_value(), spriteQuad_, skyDome_);
    if (steps.empty()) return;

    // The frame's blocks, once; every draw's set names them.
    FrameU frameBlock = DrawPlan3D::frameBlock(camera, lights.size(), shadow, environment != nullptr,
                                               environmentIntensity, time);
    std::vector<LightU> lightBlocks = DrawPlan3D::lightBlocks(lights, camera.view);
    GPUBufferSlice frameSlice = commands.uniforms(&frameBlock, sizeof frameBlock);
    GPUBufferSlice lightSlice = commands.uniforms(lightBlocks.data(), lightBlocks.size() * sizeof(LightU));
    Resources3D::TextureView blankView{blank_, false};
    Resources3D::TextureView environmentView{environment ? environment : blank_, false};
    Resources3D::TextureView shadowView{shadow ? shadow->texture : blankDepth_, false};

    std::optional<BoundSet> bound;
    std::shared_ptr<GPUPipeline> lastPipeline;
    std::optional<GPUDepthState> lastDepth;

    for (const DrawPlan3D::Step& step : steps) {
        const Draw3D& draw = draws[step.draw];
        // Format and sample count must be those of the pass the caller began; depth is true
        // because that pass has a depth attachment.
        auto pipeline = this->pipeline(step.program, format, samples, true, step.blend, cache);
        if (pipeline != lastPipeline) {
            commands.bindPipeline(pipeline);
            lastPipeline = pipeline;
            // Forgetting the set makes the comparison below fail, so the first draw after a
            // pipeline change binds its resources again.
            bound.reset();
        }
        // Depth is dynamic state that a pipeline change leaves in place, so lastDepth, unlike
        // bound, is not reset above.
        if (!lastDepth || !sameDepth(*lastDepth, step.depth)) {
            commands.setDepth(step.depth);
            lastDepth = step.depth;
        }
        commands.setFaces(step.cull, step.frontFace);

        GPUBufferSlice drawSlice = commands.uniforms(&step.drawBlock, sizeof step.drawBlock);
        BoundSet wanted{{blankView, blankView, blankView, blankView, blankView}, noInstances_, noInstances_,
                     drawSlice.buffer};
        if (step.readsMaps && resources) {
            const Material3D& m = draw.material;
            // An empty view leaves the blank in its slot, so a missing map still has an image to
            // bind.
            auto take = [&](std::size_t slot, const std::optional<Resources3D::TextureView>& view) {
                if (view) wanted.maps[slot] = *view;
            };
            take(0, resources->texture(m.map));
            take(1, resources->linearTexture(m.normalMap));
            take(2, resources->linearTexture(m.roughnessMap));
            take(3, resources->linearTexture(m.metalnessMap));
            take(4, resources->texture(m.emissiveMap));
        }
        if (step.instances) {
            wanted.transforms = step.instances->transforms;
            // Binding 4 needs a buffer even when the instances have no colours; the transforms
            // fill the slot.
            wanted.colors = step.instances->colors ? step.instances->colors : step.instances->transforms;
        }
        // An empty bound differs from every set, which covers the first draw. Of two successive
        // draws with equal pipeline, maps and instances, whose blocks lie in one uniform buffer,
        // the second only passes its new offset.
        if (bound != wanted) {
            commands.bindResources({GPUBinding::uniform(0, frameSlice),
                                    GPUBinding::dynamicUniform(1, drawSlice),
                                    GPUBinding::storage(2, lightSlice),
                                    GPUBinding::storage(3, GPUBufferSlice::of(wanted.transforms)),
                                    GPUBinding::storage(4, GPUBufferSlice::of(wanted.colors)),
                                    image(5, environmentView),
                                    image(6, wanted.maps[0]),
                                    image(7, wanted.maps[1]),
                                    image(8, wanted.maps[2]),
                                    image(9, wanted.maps[3]),
                                    image(10, wanted.maps[4]),
                                    image(11, shadowView),
                                    GPUBinding::separateSampler(12, linearClamp_),
                                    GPUBinding::separateSampler(13, trilinear_),
                                    GPUBinding::separateSampler(14, shadowSampler_)});
            bound = wanted;
        } else {
            commands.setDynamicOffsets({static_cast<std::uint32_t>(drawSlice.offset)});
        }
        commands.pushConstants(step.block.data(), sizeof step.block);

        const Resources3D::Mesh& mesh = *step.mesh;
        mesh.bindVertices(commands);
        // The number counts indices when the mesh has an index buffer and vertices when it has
        // none.
        auto count = static_cast<std::uint32_t>(mesh.count);
        auto copies = step.instances ? static_cast<std::uint32_t>(step.instances->count) : 1u;
        if (mesh.index) {
            commands.bindIndexBuffer(GPUBufferSlice::of(mesh.index));
            commands.drawIndexed(count, copies);
        } else {
            commands.draw(count, 0, copies);
        }
    }
}

} // namespace velbo
