// The encoder of one shader draw: outputs, depth, uniforms, inputs and the draw call.
#include "ShaderEngine.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"

namespace velbo {

namespace {

// Up to this many bytes of uniforms go with the pass's own arena; more get a buffer.
constexpr std::size_t inlineUniformBytes = 4096;

std::string outputsError() { return "GPU outputs must be distinct, equal-sized fragment targets"; }

} // namespace

// Checks program, inputs and second output and gets the pipeline before it changes the targets,
// then prepares the outputs, opens the pass, binds resources and records one draw. If it throws
// after that, t and s may already be changed; flush puts them back from its snapshot.
void ShaderEngine::encode(const Draw& d, Target& t, GPUCommandBuffer& commands) {
    GPUDevice& gpu = GPUDevice::shared();
    auto found = shaders_.find(d.program);
    if (found == shaders_.end() || static_cast<std::int64_t>(d.inputs.size()) != found->second.inputCount)
        throw RuzodiError("Invalid GPU program or texture count");
    const ShaderPass& program = found->second;

    // The textures are held here before writable can replace one. A draw into target 5 that also
    // lists 5 as an input therefore samples the old texture while it renders into a new one.
    std::vector<std::shared_ptr<GPUImage>> inputs;
    std::vector<bool> decoded;
    for (std::int64_t id : d.inputs) {
        auto input = targets_.find(id);
        if (input == targets_.end() || !input->second->initialized || !input->second->texture)
            throw RuzodiError("Missing GPU output " + std::to_string(id));
        inputs.push_back(input->second->texture);
        decoded.push_back(input->second->decode);
    }

    ShaderPass::Arguments arguments = program.arguments(d.uniforms);

    Target* s = nullptr;
    if (d.second) {
        s = &target(*d.second);
        // Both outputs share one pass, so their pixel sizes must match: 512x512 with 512x256
        // throws. Mesh programs can't have a second output, which is why loadSecond below needs no
        // mesh case.
        if (program.mesh || s == &t || s->pixelWidth != t.pixelWidth || s->pixelHeight != t.pixelHeight)
            throw RuzodiError(outputsError());
    }
    // A pipeline and a pass that disagree on the vertex stage and the depth buffer
    // cannot draw together.
    if (program.mesh != d.mesh.has_value())
        throw RuzodiError("GPU program #" + std::to_string(d.program) +
                          (program.mesh ? " is a mesh program" : " is not a mesh program"));

    // The formats given here must be the ones set in layout below, since a pipeline only fits a
    // pass with the same attachment formats.
    auto compiled = program.pipeline(pipelines_, t.pixelFormat(),
                                     s ? std::optional<GPUFormat>(s->pixelFormat()) : std::nullopt,
                                     arguments.declaration, d.blend);

    GPURenderPassLayout layout;
    GPURenderTargets targets;
    layout.colourFormat = t.pixelFormat();
    targets.colour = writable(t, inputs);
    // Must follow writable, which resets initialized when it supplies a new texture; there would
    // be nothing to load. Such a texture is cleared to t.color instead. A non-mesh "replace" draw
    // drops the old pixels too, while a mesh keeps them because it may not cover the whole target.
    layout.loadColour = t.initialized && (program.mesh || d.blend != "replace");
    if (s) {
        layout.secondFormat = s->pixelFormat();
        targets.second = writable(*s, inputs);
        layout.loadSecond = s->initialized && d.blend != "replace";
    }
    if (d.mesh) {
        layout.depthFormat = GPUFormat::depth32Float;
        layout.keepDepth = true;
        // Read before the next line allocates, as a new depth buffer has nothing to load.
        // keepDepth stores the result, so later mesh draws into this target test against it until
        // a clear or layer drops it.
        layout.loadDepth = t.depth != nullptr;
        if (!t.depth) t.depth = t.allocate(GPUFormat::depth32Float, false);
        targets.depthStencil = t.depth;
    }

    // Inputs are read inside the pass; they must rest ready for sampling first.
    for (const auto& input : inputs) commands.transition(input, GPULayout::sampled);
    auto f = [](double v) { return static_cast<float>(v); };
    std::array<float, 4> clearColour{f(t.color[0]), f(t.color[1]), f(t.color[2]), f(t.color[3])};
    std::array<float, 4> secondClear{};
    if (s) secondClear = {f(s->color[0]), f(s->color[1]), f(s->color[2]), f(s->color[3])};
    try {
        commands.beginRenderPass(gpu.renderPass(layout), targets, clearColour, secondClear);
    } catch (const RuzodiError&) {
        throw RuzodiError("Cannot encode shader");
    }
    // Errors past this point end the pass before they are thrown.
    bool open = true;
    ScopeExit endPass([&] {
        try {
            if (open) commands.endRenderPass();
        } catch (...) {
            // The buffer is dropped with the error that got here.
        }
    });
    commands.bindPipeline(compiled->pipeline);

    // Words are four bytes: 1024 of them make 4096 and still go inline, 1025 make 4100 and get a
    // buffer.
    std::size_t bytes = arguments.words.size() * 4;
    GPUBufferSlice uniforms;
    if (bytes <= inlineUniformBytes) {
        uniforms = commands.uniforms(arguments.words.data(), bytes);
    } else {
        try {
            uniforms = GPUBufferSlice::of(GPUBuffer::make(arguments.words.data(), bytes,
                                                          GPUBufferUsage::storage | GPUBufferUsage::uniforms));
        } catch (const RuzodiError&) {
            throw RuzodiError("Cannot upload shader parameters");
        }
        ++parameterBuffers_;
    }

    // Keys are the buffer indices the program's bindings ask for: 0 uniforms, 1 vertices or,
    // without a mesh, the target's sizes, 2 instances.
    std::map<std::uint32_t, GPUBufferSlice> buffers{{0, uniforms}};
    const Draw::Mesh* mesh = d.mesh ? &*d.mesh : nullptr;
    std::shared_ptr<GPUBuffer> indices;
    if (mesh) {
        if (mesh->instanceCount < 1 || mesh->vertexCount < 0 || mesh->indexCount < 0)
            throw RuzodiError("Invalid mesh dimensions");
        auto buffer = [&](std::int64_t id) {
            auto at = buffers_.find(id);
            if (at == buffers_.end()) throw RuzodiError("Missing mesh buffer " + std::to_string(id));
            return GPUBufferSlice::of(at->second);
        };
        // An id of 0 or below means the draw has no such buffer; a binding that asks for it gets
        // empty_.
        if (mesh->vertices > 0) buffers[1] = buffer(mesh->vertices);
        if (mesh->instances >= 1) buffers[2] = buffer(mesh->instances);
        if (mesh->indexCount != 0) {
            auto at = buffers_.find(mesh->indices);
            // Indices take four bytes, so a 12-byte buffer holds three and an indexCount of 4 is
            // refused.
            if (at == buffers_.end() || static_cast<std::int64_t>(at->second->size() / 4) < mesh->indexCount)
                throw RuzodiError("Missing or short mesh index buffer");
            indices = at->second;
        }
    } else {
        // For a 200x100 target with 400x200 pixels this is {400, 200, 200, 100}.
        float info[4] = {f(static_cast<double>(t.pixelWidth)), f(static_cast<double>(t.pixelHeight)),
                         f(static_cast<double>(t.width)), f(static_cast<double>(t.height))};
        buffers[1] = commands.uniforms(info, sizeof info);
    }

    // Every binding the program uses gets something: what the draw names, else an
    // empty buffer or the blank texture.
    if (!empty_) {
        std::vector<std::byte> zeros(256);
        empty_ = GPUBuffer::make(zeros.data(), zeros.size(),
                                 GPUBufferUsage::storage | GPUBufferUsage::uniforms);
    }
    std::vector<GPUBinding> bindings;
    // index is in the draw's own terms, a key of buffers or a position in inputs; binding is the
    // slot handed to the GPU.
    for (const MetalBinding& binding : compiled->bindings) {
        switch (binding.kind) {
        case MetalBinding::Kind::buffer: {
            auto given = buffers.find(binding.index);
            GPUBufferSlice slice = given != buffers.end() ? given->second : GPUBufferSlice::of(empty_);
            bindings.push_back(binding.uniformBlock ? GPUBinding::uniform(binding.binding, std::move(slice))
                                                    : GPUBinding::storage(binding.binding, std::move(slice)));
            break;
        }
        case MetalBinding::Kind::texture:
            if (binding.index < inputs.size())
                bindings.push_back(GPUBinding::sampledImage(binding.binding, inputs[binding.index], decoded[binding.index]));
            else
                bindings.push_back(GPUBinding::sampledImage(binding.binding, gpu.blank()));
            break;
        case MetalBinding::Kind::sampler: {
            const MetalSamplerState& state = binding.sampler;
            bindings.push_back(GPUBinding::separateSampler(
                binding.binding, gpu.sampler({state.linear, state.mipLinear, state.repeatS, state.repeatT})));
            break;
        }
        }
    }
    if (!bindings.empty()) commands.bindResources(bindings);

    if (mesh) {
        // lessOrEqual lets a later fragment of equal depth win. With depthWrite off the mesh is
        // still hidden by nearer geometry but doesn't hide what is drawn after it.
        commands.setDepth({true, mesh->depthWrite, GPUCompare::lessOrEqual});
        auto instances = static_cast<std::uint32_t>(mesh->instanceCount);
        if (indices) {
            commands.bindIndexBuffer(GPUBufferSlice::of(indices));
            commands.drawIndexed(static_cast<std::uint32_t>(mesh->indexCount), instances);
        } else {
            commands.draw(static_cast<std::uint32_t>(mesh->vertexCount), 0, instances);
        }
    } else {
        // No vertex data is supplied, so the vertex stage has to place the three corners itself.
        commands.draw(3);
    }
    t.initialized = true;
    if (s) s->initialized = true;
    // Turned off first so that endPass doesn't end the pass again. Ending it here lets an error
    // from endRenderPass reach the caller, where endPass would swallow it.
    open = false;
    commands.endRenderPass();
}

} // namespace velbo
