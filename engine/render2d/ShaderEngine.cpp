/*
 * Keeps script-defined render targets, shader programs and data buffers by id, and turns queued
 * instructions into GPU work. enqueue parses an instruction's JSON: targets and programs enter
 * their maps at once, while clears, layers, draws and uploads wait in operations_. flush runs that
 * queue in order on one command buffer and looks ids up only then, so a queued draw sees the
 * definitions its ids have at that moment. endFrame empties the queue and drops released ids; what
 * was not released stays for later frames. flush has to come before endFrame, or the queued work
 * is lost.
 */
#include "ShaderEngine.hpp"

#include "MetalCanvas.hpp"

#include "engine/base/JSONReader.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"

#include <cmath>
#include <cstring>

namespace velbo {

namespace {

constexpr std::size_t pipelineCountLimit = 64;
constexpr std::int64_t maximumTargetSide = 16384;

// The numbers given to r are positions in keys, here as in the decoders below, so the list and the
// reads must change together. Sizes are checked by enqueue, not here.
ShaderEngine::Target decodeTarget(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"width", "height", "pixelWidth", "pixelHeight", "format"};
    JSONRecord r(JSONReader::object(json, path), path, keys);
    ShaderEngine::Target t;
    t.width = r.integer(0);
    t.height = r.integer(1);
    t.pixelWidth = r.integer(2);
    t.pixelHeight = r.integer(3);
    t.format = r.text(4);
    return t;
}

ShaderPass decodeProgram(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"fields", "source", "inputCount", "mesh"};
    static const JSONKeys fieldKeys{"name", "type"};
    JSONRecord r(JSONReader::object(json, path), path, keys);
    ShaderPass pass;
    pass.fields = r.record(0, [](JSONValue list, const JSONPath& at) {
        return JSONReader::list(list, at, [](JSONValue item, const JSONPath& here) {
            JSONRecord f(JSONReader::object(item, here), here, fieldKeys);
            return ShaderPass::Field{f.text(0), f.text(1)};
        });
    });
    pass.source = r.text(1);
    pass.inputCount = r.integer(2);
    pass.mesh = r.flag(3);
    return pass;
}

ShaderEngine::Layer decodeLayer(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"width", "height", "decode", "cmds"};
    JSONRecord r(JSONReader::object(json, path), path, keys);
    ShaderEngine::Layer layer;
    layer.width = r.number(0);
    layer.height = r.number(1);
    layer.decode = r.flag(2);
    layer.cmds = r.record(3, [](JSONValue list, const JSONPath& at) { return Command::decodeList(list, at); });
    return layer;
}

ShaderEngine::Draw::Mesh decodeMesh(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"vertices", "vertexCount", "indices", "indexCount", "instances", "instanceCount",
                               "depthWrite"};
    JSONRecord r(JSONReader::object(json, path), path, keys);
    // The braces fill Mesh in the order its fields are declared, so a new field must take the same
    // place in the struct, in keys and here.
    return {r.integer(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4), r.integer(5), r.flag(6)};
}

ShaderEngine::Draw decodeDraw(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"program", "uniforms", "inputs", "second", "blend", "mesh"};
    JSONRecord r(JSONReader::object(json, path), path, keys);
    ShaderEngine::Draw d;
    d.program = r.integer(0);
    // Uniform names are free, so there is no key list: each member becomes a list of numbers under
    // its own name. The 0 only gives the callback something to return.
    r.record(1, [&](JSONValue object, const JSONPath& at) {
        JSONReader::object(object, at);
        object.forEachMember([&](std::string_view name, JSONValue value) {
            JSONPath here = at.member(name);
            d.uniforms[std::string(name)] = JSONReader::numbers(value, here);
        });
        return 0;
    });
    d.inputs = r.record(2, [](JSONValue list, const JSONPath& at) {
        return JSONReader::list(list, at, [](JSONValue item, const JSONPath& here) {
            return JSONReader::integer(item, here);
        });
    });
    d.second = r.optionalInteger(3);
    d.blend = r.text(4);
    d.mesh = r.optionalRecord(5, decodeMesh);
    return d;
}

} // namespace

ShaderEngine::ShaderEngine() : pipelines_(static_cast<std::size_t>(-1), pipelineCountLimit) {}

void ShaderEngine::enqueue(const std::string& kind, std::int64_t id, const std::string& json) {
    auto decode = [&](auto&& decoder) {
        auto document = JSONDocument::parse(json);
        return decoder(document->root(), JSONPath{});
    };
    if (kind == "target") {
        Target t = decode(decodeTarget);
        if (t.width < 1 || t.height < 1 || t.pixelWidth < 1 || t.pixelWidth > maximumTargetSide || t.pixelHeight < 1 ||
            t.pixelHeight > maximumTargetSide)
            throw RuzodiError("Invalid Metal target size");
        // Defining an id again puts a fresh Target in the map, without texture, depth or
        // initialized mark, rather than altering the old one.
        targets_[id] = std::make_shared<Target>(std::move(t));
    } else if (kind == "program") {
        shaders_[id] = decode(decodeProgram);
    } else if (kind == "clear") {
        std::vector<double> numbers = decode(JSONReader::numbers);
        // Missing components become 0 and numbers after the fourth are ignored: [1, 0.5] gives {1,
        // 0.5, 0, 0}.
        numbers.resize(std::max<std::size_t>(numbers.size(), 4), 0);
        operations_.push_back({id, Clear{{numbers[0], numbers[1], numbers[2], numbers[3]}}});
    } else if (kind == "layer") {
        operations_.push_back({id, decode(decodeLayer)});
    } else if (kind == "draw") {
        operations_.push_back({id, decode(decodeDraw)});
    } else {
        throw RuzodiError("Unknown GPU instruction " + kind);
    }
}

void ShaderEngine::enqueueUpload(std::int64_t id, std::vector<std::byte> bytes) {
    operations_.push_back({id, Upload{std::move(bytes)}});
}

// Only notes the id, because operations already queued may still name it when flush runs.
void ShaderEngine::release(std::int64_t id) { retired_.push_back(id); }

void ShaderEngine::fail(const std::string& message) { failure_ = message; }

ShaderEngine::Target& ShaderEngine::target(std::int64_t id) {
    auto found = targets_.find(id);
    if (found == targets_.end()) throw RuzodiError("Unknown GPU target " + std::to_string(id));
    return *found->second;
}

std::shared_ptr<GPUImage> ShaderEngine::texture(std::int64_t id) const {
    auto found = targets_.find(id);
    if (found == targets_.end() || !found->second->initialized || !found->second->texture)
        throw RuzodiError("Missing GPU output " + std::to_string(id));
    return found->second->texture;
}

void ShaderEngine::flush(MetalCanvas& canvas, const Paint& paint) {
    // Checked before the empty queue, so a recorded failure is reported even when nothing was
    // queued.
    if (failure_) throw RuzodiError(*failure_);
    if (operations_.empty()) return;
    std::shared_ptr<GPUCommandBuffer> commands;
    try {
        commands = GPUDevice::shared().makeCommandBuffer();
    } catch (const RuzodiError&) {
        throw RuzodiError("Cannot create shader command buffer");
    }
    // An error drops the buffer uncommitted and keeps the queue. Nothing it encoded
    // runs, so the targets go back to what they held: a target marked written by
    // work that never ran would hand out a texture without content.
    std::vector<std::pair<std::shared_ptr<Target>, Target>> before;
    before.reserve(targets_.size());
    for (const auto& [id, t] : targets_) before.emplace_back(t, *t);
    try {
        for (const Operation& operation : operations_) run(operation, canvas, paint, *commands);
    } catch (...) {
        // Writes through the shared pointer into the same Target objects, so the map sees the old
        // state again without being changed itself.
        for (auto& [t, state] : before) *t = std::move(state);
        throw;
    }
    canvas.passes().push_back(commands);
    commands->commit();
    operations_.clear();
}

void ShaderEngine::run(const Operation& operation, MetalCanvas& canvas, const Paint& paint,
                       GPUCommandBuffer& commands) {
    std::int64_t id = operation.id;
    if (const auto* clear = std::get_if<Clear>(&operation.work)) {
        Target& t = target(id);
        t.color = clear->colour;
        // Dropping the depth buffer makes the next mesh draw allocate a new one instead of testing
        // against old depths.
        t.depth.reset();
        auto texture = writable(t, {});
        GPURenderPassLayout layout;
        layout.colourFormat = texture->format();
        auto f = [](double v) { return static_cast<float>(v); };
        try {
            GPURenderTargets targets;
            targets.colour = texture;
            // A pass without draws is enough, as beginning it clears the texture. The colour also
            // stays in t.color, which encode clears to whenever it doesn't load old content.
            commands.beginRenderPass(GPUDevice::shared().renderPass(layout), targets,
                                     {f(t.color[0]), f(t.color[1]), f(t.color[2]), f(t.color[3])});
            commands.endRenderPass();
        } catch (const RuzodiError&) {
            throw RuzodiError("Cannot clear shader target");
        }
        t.initialized = true;
    } else if (const auto* layer = std::get_if<Layer>(&operation.work)) {
        Target& t = target(id);
        // Written as negated comparisons so that NaN is rejected along with zero and negative
        // sizes.
        if (!(layer->width > 0) || !(layer->height > 0)) throw RuzodiError("Empty shader input");
        DisplayList list = paint(*layer, t.pixelWidth, t.pixelHeight);
        t.texture = canvas.layer(list, commands);
        t.decode = layer->decode;
        t.initialized = true;
        t.depth.reset();
    } else if (const auto* upload = std::get_if<Upload>(&operation.work)) {
        // The id decides what an upload is: a known target is filled with pixels, any other id
        // names a data buffer.
        if (auto found = targets_.find(id); found != targets_.end()) {
            found->second->upload(upload->bytes, commands);
            return;
        }
        std::shared_ptr<GPUBuffer> buffer;
        try {
            // How draws will use the bytes is not known yet, hence the combined usages. A new
            // buffer replaces the old one, whose bytes stay as they were for draws encoded earlier
            // in the queue.
            buffer = GPUBuffer::make(upload->bytes.data(), upload->bytes.size(),
                                     GPUBufferUsage::storage | GPUBufferUsage::uniforms |
                                         GPUBufferUsage::indices | GPUBufferUsage::vertices);
        } catch (const RuzodiError&) {
            throw RuzodiError("Cannot allocate Metal buffer");
        }
        buffers_[id] = std::move(buffer);
    } else if (const auto* draw = std::get_if<Draw>(&operation.work)) {
        encode(*draw, target(id), commands);
    }
}

void ShaderEngine::endFrame() noexcept {
    failure_.reset();
    operations_.clear();
    for (std::int64_t id : retired_) {
        // retired_ doesn't record what an id stood for, so it is erased from all three maps; erase
        // does nothing where it is absent.
        targets_.erase(id);
        shaders_.erase(id);
        buffers_.erase(id);
    }
    retired_.clear();
}

} // namespace velbo
