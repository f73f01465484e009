#pragma once

#include "DisplayList.hpp"
#include "ShaderPass.hpp"

#include "engine/base/FrameScope.hpp"
#include "engine/model/Command.hpp"

#include "engine/gpu/GPUVocabulary.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velbo {

class GPUBuffer;
class GPUCommandBuffer;
class GPUImage;
class MetalCanvas;

// The project's script-defined GPU work: offscreen render targets, shader programs and
// data buffers. The script defines and queues through three host functions (installed
// by the bindings layer) while it describes a frame; the painter runs the queue on one
// command buffer committed ahead of the frame's, and `gpuTarget` commands sample the
// targets' textures.
class ShaderEngine : public FrameParticipant {
public:
    using Colour = std::array<double, 4>;

    // One render target. Its texture is made on demand and kept across frames.
    class Target {
    public:
        std::int64_t width = 1;
        std::int64_t height = 1;
        std::int64_t pixelWidth = 1;
        std::int64_t pixelHeight = 1;
        std::string format;
        std::shared_ptr<GPUImage> texture;
        // The texture is sampled through its sRGB view (a layer drawn with decode).
        bool decode = false;
        std::shared_ptr<GPUImage> depth;
        Colour color{0, 0, 0, 0};
        bool initialized = false;

        // RGBA8 for "display" and "unorm", RGBA32 float for "float", else RGBA16 float.
        GPUFormat pixelFormat() const;
        // A new texture of the pixel size: render target (colour, or depth for a depth
        // format) and sampled; `shared` ones are filled from the CPU. Throws "Cannot
        // allocate Metal texture <w>x<h>".
        std::shared_ptr<GPUImage> allocate(GPUFormat format, bool shared) const;
        // Replaces the texture with one filled from 32-bit floats: one per pixel (grey,
        // alpha 1) or four. Throws "Expected R or RGBA floating-point texture".
        void upload(const std::vector<std::byte>& bytes, GPUCommandBuffer& commands);
    };

    struct Layer {
        double width = 0;
        double height = 0;
        bool decode = false;
        std::vector<Command> cmds;
    };

    struct Draw {
        struct Mesh {
            std::int64_t vertices = 0;
            std::int64_t vertexCount = 0;
            std::int64_t indices = 0;
            std::int64_t indexCount = 0;
            std::int64_t instances = 0;
            std::int64_t instanceCount = 0;
            bool depthWrite = false;
        };
        std::int64_t program = 0;
        std::map<std::string, std::vector<double>> uniforms;
        std::vector<std::int64_t> inputs;
        std::optional<std::int64_t> second;
        std::string blend;
        std::optional<Mesh> mesh;
    };

    // One queued operation and the id of the target or buffer it writes.
    struct Clear {
        Colour colour;
    };
    struct Upload {
        std::vector<std::byte> bytes;
    };
    struct Operation {
        std::int64_t id = 0;
        std::variant<Clear, Layer, Upload, Draw> work;
    };

    // Draws a layer's commands for a target of that pixel size.
    using Paint = std::function<DisplayList(const Layer& layer, std::int64_t pixelWidth, std::int64_t pixelHeight)>;

    ShaderEngine();

    // Decodes one instruction: "target" and "program" take effect now, "clear", "layer"
    // and "draw" are queued. Throws "Unknown GPU instruction <kind>", "Invalid Metal
    // target size" and decoding errors.
    void enqueue(const std::string& kind, std::int64_t id, const std::string& json);
    // What __velboGPUBytes queues for a copy of the script's bytes.
    void enqueueUpload(std::int64_t id, std::vector<std::byte> bytes);
    // What __velboGPURelease does: the id goes at the end of the frame.
    void release(std::int64_t id);
    // What a host function records instead of throwing into the script.
    void fail(const std::string& message);

    // Runs the queue on one command buffer appended to the canvas's passes and
    // committed. Throws the recorded failure (until the frame ends), or the first error
    // of an operation, which leaves the queue as it was.
    void flush(MetalCanvas& canvas, const Paint& paint);

    // Throws "Unknown GPU target <id>".
    Target& target(std::int64_t id);
    // The texture of a written target; throws "Missing GPU output <id>".
    std::shared_ptr<GPUImage> texture(std::int64_t id) const;

    // The texture a pass renders into: the target's own unless its format differs or
    // the pass samples it, else a new one (and the target is no longer initialized).
    std::shared_ptr<GPUImage> writable(Target& target, const std::vector<std::shared_ptr<GPUImage>>& inputs);
    // Encodes one draw into `target` on `commands`.
    void encode(const Draw& draw, Target& target, GPUCommandBuffer& commands);

    // For inspection.
    const std::vector<Operation>& operations() const { return operations_; }
    const std::optional<std::string>& failure() const { return failure_; }
    bool hasBuffer(std::int64_t id) const { return buffers_.count(id) != 0; }
    bool hasProgram(std::int64_t id) const { return shaders_.count(id) != 0; }
    bool hasTarget(std::int64_t id) const { return targets_.count(id) != 0; }
    std::size_t cachedPipelines() const { return pipelines_.count(); }
    // Draws whose uniforms were too large to go inline and got a buffer of their own.
    std::size_t parameterBuffers() const { return parameterBuffers_; }

private:
    void beginFrame(const FrameSettings&) override {}
    // End of frame: no failure, no queue, released ids gone.
    void endFrame() noexcept override;
    void run(const Operation& operation, MetalCanvas& canvas, const Paint& paint, GPUCommandBuffer& commands);

    std::map<std::int64_t, std::shared_ptr<Target>> targets_;
    std::map<std::int64_t, ShaderPass> shaders_;
    std::map<std::int64_t, std::shared_ptr<GPUBuffer>> buffers_;
    ShaderPass::Cache pipelines_;
    std::vector<Operation> operations_;
    std::vector<std::int64_t> retired_;
    std::optional<std::string> failure_;
    std::shared_ptr<GPUBuffer> empty_;
    std::size_t parameterBuffers_ = 0;
};

} // namespace velbo
