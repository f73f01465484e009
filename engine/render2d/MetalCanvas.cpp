#include "MetalCanvas.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPipeline.hpp"

#include <cmath>
#include <cstring>

namespace velbo {

namespace {

struct CanvasConstants {
    float target[4];
    std::uint32_t blend;
    std::uint32_t pad[3];
};

// The stencil states: the top bit marks the clip, the low seven bits count fans.
GPUStencilState stencil(GPUCompare compare, std::uint8_t read, std::uint8_t write, GPUStencilOperation front, GPUStencilOperation back) {
    return GPUStencilState{true, compare, read, write, front, back};
}
const GPUStencilState winding = stencil(GPUCompare::always, 0xFF, 0xFF, GPUStencilOperation::incrementWrap, GPUStencilOperation::decrementWrap);
const GPUStencilState parity = stencil(GPUCompare::always, 0xFF, 0xFF, GPUStencilOperation::invert, GPUStencilOperation::invert);
const GPUStencilState cover = stencil(GPUCompare::notEqual, 0xFF, 0xFF, GPUStencilOperation::zero, GPUStencilOperation::zero);
const GPUStencilState markClip = stencil(GPUCompare::notEqual, 0x7F, 0xFF, GPUStencilOperation::replace, GPUStencilOperation::replace);
const GPUStencilState inClip = stencil(GPUCompare::equal, 0x80, 0xFF, GPUStencilOperation::keep, GPUStencilOperation::keep);
const GPUStencilState clipWinding = stencil(GPUCompare::equal, 0x80, 0x7F, GPUStencilOperation::incrementWrap, GPUStencilOperation::decrementWrap);
const GPUStencilState clipParity = stencil(GPUCompare::equal, 0x80, 0x7F, GPUStencilOperation::invert, GPUStencilOperation::invert);
const GPUStencilState clipCover = stencil(GPUCompare::notEqual, 0x7F, 0x7F, GPUStencilOperation::zero, GPUStencilOperation::zero);

std::string stage(const std::string& source, const std::string& defines) {
    return "#version 450\n" + defines + "#line 1\n" + source;
}

} // namespace

struct MetalCanvas::Pipelines {
    std::shared_ptr<GPUPipeline> mask, brush, composite, shapes, blendBrush, blendComposite, blendShapes, blur;
};

struct BlurConstants {
    std::int32_t direction[2];
    float sigma;
    std::int32_t radius;
};

MetalCanvas::MetalCanvas(int width, int height) : width_(width), height_(height) {
    GPUDevice& gpu = GPUDevice::shared();
    auto url = ResourceBundle::engine().url("Vector", "glsl");
    if (!url) throw RuzodiError("Missing Vector.glsl resource");
    std::string source = FileData::readText(*url);

    GPURenderPassLayout layout;
    layout.samples = gpu.samples();
    layout.stencil = true;
    layout.resolve = gpu.multisampled();
    layout.readsDestination = true;
    pass_ = &gpu.renderPass(layout);

    GPUPipelineDescription base;
    base.vertexSource = stage(source, "#define PATH_VERTEX\n");
    base.vertexBindings = {{8, false, {{0, GPUFormat::rg32Float, 0}}}};
    base.pushConstantBytes = sizeof(CanvasConstants);
    pipelines_ = std::make_unique<Pipelines>();

    GPUPipelineDescription mask = base;
    mask.name = "canvas.mask";
    mask.colourWrites = false;
    pipelines_->mask = gpu.pipeline(*pass_, mask);

    auto make = [&](const char* name, const char* defines, bool textured, bool blend) {
        GPUPipelineDescription d = base;
        d.name = name;
        d.fragmentSource = stage(source, defines);
        d.resources = {{0, GPUResourceKind::storage, GPUStages::fragment}};
        if (textured) d.resources.push_back({1, GPUResourceKind::texture, GPUStages::fragment});
        if (blend) d.resources.push_back({4, GPUResourceKind::destination, GPUStages::fragment});
        // The blend twins write the combined colour themselves.
        d.blend = blend ? GPUBlend::none : GPUBlend::premultipliedOver;
        return gpu.pipeline(*pass_, d);
    };
    pipelines_->brush = make("canvas.brush", "#define BRUSH\n", false, false);
    pipelines_->composite = make("canvas.composite", "#define COMPOSITE\n", true, false);
    pipelines_->blendBrush = make("canvas.blendBrush", "#define BRUSH\n#define BLEND\n", false, true);
    pipelines_->blendComposite = make("canvas.blendComposite", "#define COMPOSITE\n#define BLEND\n", true, true);

    // Instanced shapes read their instances and the draw's matrix from storage buffers.
    auto shapes = [&](const char* name, bool blend) {
        GPUPipelineDescription d = base;
        d.name = name;
        d.vertexSource = stage(source, "#define SHAPE_VERTEX\n");
        d.vertexBindings.clear();
        d.fragmentSource = stage(source, blend ? "#define SHAPES\n#define BLEND\n" : "#define SHAPES\n");
        d.resources = {{0, GPUResourceKind::storage, GPUStages::vertex},
                       {2, GPUResourceKind::storage, GPUStages::vertex}};
        if (blend) d.resources.push_back({4, GPUResourceKind::destination, GPUStages::fragment});
        d.blend = blend ? GPUBlend::none : GPUBlend::premultipliedOver;
        return gpu.pipeline(*pass_, d);
    };
    pipelines_->shapes = shapes("canvas.shapes", false);
    pipelines_->blendShapes = shapes("canvas.blendShapes", true);

    auto blurSource = ResourceBundle::engine().url("Blur", "glsl");
    if (!blurSource) throw RuzodiError("Missing Blur.glsl resource");
    GPUComputeDescription blur;
    blur.name = "canvas.blur";
    blur.source = stage(FileData::readText(*blurSource), "");
    blur.resources = {{0, GPUResourceKind::texture, GPUStages::compute},
                      {1, GPUResourceKind::storageImage, GPUStages::compute}};
    blur.pushConstantBytes = sizeof(BlurConstants);
    pipelines_->blur = gpu.computePipeline(blur);
}

MetalCanvas::~MetalCanvas() = default;

GPUBufferSlice MetalCanvas::upload(const DisplayList& list, GPUCommandBuffer&) {
    const auto& points = list.points();
    static const DisplayList::Vec2 dummy{0, 0};
    const void* bytes = points.empty() ? &dummy : static_cast<const void*>(points.data());
    size_t size = points.empty() ? sizeof dummy : points.size() * sizeof(DisplayList::Vec2);
    auto buffer = GPUBuffer::make(bytes, size, GPUBufferUsage::vertices);
    if (!buffer) throw RuzodiError("Cannot allocate path vertices");
    return GPUBufferSlice::of(std::move(buffer));
}

void MetalCanvas::encode(const std::vector<DisplayList::Draw>& draws, const GPUBufferSlice& points,
                         const GPURenderTargets& targets, std::array<float, 2> origin, GPUCommandBuffer& commands) {
    GPUDevice& gpu = GPUDevice::shared();
    const GPUImage& target = targets.resolve ? *targets.resolve : *targets.colour;
    CanvasConstants constants{{origin[0], origin[1], static_cast<float>(target.width()), static_cast<float>(target.height())}, 0, {}};
    commands.beginRenderPass(*pass_, targets);
    commands.setViewport(0, 0, static_cast<float>(target.width()), static_cast<float>(target.height()));
    commands.setScissor(0, 0, target.width(), target.height());
    commands.bindVertexBuffer(0, points);

    auto use = [&](const std::shared_ptr<GPUPipeline>& pipeline, std::uint32_t blend) {
        commands.bindPipeline(pipeline);
        constants.blend = blend;
        commands.pushConstants(&constants, sizeof constants);
    };

    std::optional<DisplayList::ClipMask> active;
    for (const DisplayList::Draw& draw : draws) {
        if (draw.clip != active) {
            use(pipelines_->mask, 0);
            if (active) {
                commands.setStencil(cover, 0);
                commands.draw(active->cover.count(), active->cover.start);
            }
            if (draw.clip) {
                commands.setStencil(winding, 128);
                commands.draw(draw.clip->fan.count(), draw.clip->fan.start);
                commands.setStencil(markClip, 128);
                commands.draw(draw.clip->cover.count(), draw.clip->cover.start);
            }
            active = draw.clip;
        }
        std::uint32_t reference = active ? 128 : 0;
        if (draw.batch) {
            encodeBatch(draw, active ? inClip : GPUStencilState{}, reference, targets, use, commands);
            continue;
        }
        GPUStencilState paintState;
        if (!draw.fan.empty()) {
            use(pipelines_->mask, 0);
            commands.setStencil(active ? (draw.evenOdd ? clipParity : clipWinding) : (draw.evenOdd ? parity : winding),
                                reference);
            commands.draw(draw.fan.count(), draw.fan.start);
            paintState = active ? clipCover : cover;
        } else if (active) {
            paintState = inClip;
        }

        bool textured = draw.texture != nullptr;
        if (draw.blend != 0) {
            commands.framebufferBarrier();
            use(textured ? pipelines_->blendComposite : pipelines_->blendBrush, draw.blend);
        } else {
            use(textured ? pipelines_->composite : pipelines_->brush, 0);
        }
        commands.setStencil(paintState, reference);
        GPUBufferSlice uniforms = commands.uniforms(draw.uniforms.data(), draw.uniforms.size() * sizeof(Float4));
        std::vector<GPUBinding> bindings{GPUBinding::storage(0, uniforms)};
        if (textured) bindings.push_back(GPUBinding::texture(1, draw.texture, gpu.linearClamp(), draw.decode));
        if (draw.blend != 0) bindings.push_back(GPUBinding::destination(4, targets.colour));
        commands.bindResources(bindings);
        commands.draw(draw.cover.count(), draw.cover.start);
    }
    commands.endRenderPass();
}

void MetalCanvas::encodeBatch(const DisplayList::Draw& draw, const GPUStencilState& stencilState, std::uint32_t reference,
                              const GPURenderTargets& targets,
                              const std::function<void(const std::shared_ptr<GPUPipeline>&, std::uint32_t)>& use,
                              GPUCommandBuffer& commands) {
    auto count = static_cast<std::uint32_t>(draw.batch->size() / 48);
    if (count == 0) return;
    if (draw.blend != 0) {
        commands.framebufferBarrier();
        use(pipelines_->blendShapes, draw.blend);
    } else {
        use(pipelines_->shapes, 0);
    }
    commands.setStencil(stencilState, reference);
    GPUBufferSlice uniforms = commands.uniforms(draw.uniforms.data(), draw.uniforms.size() * sizeof(Float4));
    std::vector<GPUBinding> bindings{GPUBinding::storage(0, uniforms), GPUBinding::storage(2, GPUBufferSlice::of(draw.batch))};
    if (draw.blend != 0) bindings.push_back(GPUBinding::destination(4, targets.colour));
    commands.bindResources(bindings);
    commands.draw(6, 0, count);
}

std::shared_ptr<FrameSubmission> MetalCanvas::encodeFrame(const DisplayList& list) {
    GPUDevice& gpu = GPUDevice::shared();
    auto submission = std::make_shared<FrameSubmission>();
    submission->commands = gpu.makeCommandBuffer();
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(width_);
    description.height = static_cast<std::uint32_t>(height_);
    description.usage = GPUImageUsage::colourTarget | GPUImageUsage::sampled | GPUImageUsage::transferSource;
    submission->target = GPUImage::make(description);
    if (!mainTargets_) mainTargets_ = GPURenderTargets::make(*pass_, description.width, description.height);
    GPURenderTargets targets = *mainTargets_;
    if (pass_->layout().resolve) targets.resolve = submission->target;
    else targets.colour = submission->target;

    GPUBufferSlice points = upload(list, *submission->commands);
    encode(resolve(list.draws(), points, *submission->commands), points, targets, {0, 0}, *submission->commands);
    submission->pixels = submission->commands->readback(submission->target);
    submission->passes = std::move(passes_);
    passes_.clear();
    return submission;
}

std::shared_ptr<GPUImage> MetalCanvas::layer(const DisplayList& list, GPUCommandBuffer& commands) {
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(list.size().width);
    description.height = static_cast<std::uint32_t>(list.size().height);
    if (description.width == 0 || description.height == 0) throw RuzodiError("Cannot allocate shader input");
    description.mipLevels = GPUImage::fullMipLevels(description.width, description.height);
    description.usage = GPUImageUsage::colourTarget | GPUImageUsage::sampled |
                        GPUImageUsage::transferSource | GPUImageUsage::transferDestination;
    description.srgbView = true;
    auto image = GPUImage::make(description);
    GPURenderTargets targets = GPURenderTargets::make(*pass_, description.width, description.height);
    if (pass_->layout().resolve) targets.resolve = image;
    else targets.colour = image;
    GPUBufferSlice points = upload(list, commands);
    encode(resolve(list.draws(), points, commands), points, targets, {0, 0}, commands);
    commands.generateMipmaps(image);
    return image;
}

std::vector<DisplayList::Draw> MetalCanvas::resolve(const std::vector<DisplayList::Draw>& draws,
                                                    const GPUBufferSlice& points, GPUCommandBuffer& commands) {
    std::vector<DisplayList::Draw> result;
    result.reserve(draws.size());
    for (const DisplayList::Draw& draw : draws) {
        if (draw.blur > 0 || draw.children) result.push_back(filtered(draw, result, points, commands));
        else result.push_back(draw);
    }
    return result;
}

DisplayList::Draw MetalCanvas::filtered(const DisplayList::Draw& draw, const std::vector<DisplayList::Draw>& previous,
                                        const GPUBufferSlice& points, GPUCommandBuffer& commands) {
    Rect tile = draw.sourceRegion.value_or(draw.region);
    if (tile.width > 16384 || tile.height > 16384) throw RuzodiError("Blur tile exceeds Metal texture size");
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(tile.width);
    description.height = static_cast<std::uint32_t>(tile.height);
    description.usage = GPUImageUsage::colourTarget | GPUImageUsage::sampled;
    std::shared_ptr<GPUImage> image;
    try {
        image = GPUImage::make(description);
    } catch (const RuzodiError&) {
        throw RuzodiError("Cannot allocate blur tile");
    }

    std::vector<DisplayList::Draw> content;
    if (draw.children) {
        content = resolve(*draw.children, points, commands);
    } else if (draw.backdrop) {
        for (const DisplayList::Draw& earlier : previous)
            if (!earlier.region.intersection(tile).isNull()) content.push_back(earlier);
    } else {
        DisplayList::Draw plain = draw;
        plain.blend = 0;
        plain.blur = 0;
        content.push_back(std::move(plain));
    }
    GPURenderTargets targets = GPURenderTargets::make(*pass_, description.width, description.height);
    if (pass_->layout().resolve) targets.resolve = image;
    else targets.colour = image;
    encode(content, points, targets, {static_cast<float>(tile.minX()), static_cast<float>(tile.minY())}, commands);

    DisplayList::Draw result = draw;
    result.children.reset();
    result.texture = draw.blur > 0 ? blurred(image, draw.blur, commands) : image;
    result.decode = false;
    if (!draw.sourceRegion) {
        float w = static_cast<float>(tile.width), h = static_cast<float>(tile.height);
        float alpha = draw.backdrop && !draw.uniforms.empty() ? draw.uniforms[0][3] : 1.0f;
        result.uniforms = {Float4{1 / w, 0, static_cast<float>(-tile.minX()) / w, alpha},
                           Float4{0, 1 / h, static_cast<float>(-tile.minY()) / h, 1}, draw.grade};
    }
    // A blurred fill or shadow shows its whole spread, not only what lies inside its
    // path; backdrops are seen through their path.
    if (!draw.backdrop && !draw.children) result.fan = DisplayList::Range{draw.fan.start, draw.fan.start};
    return result;
}

std::shared_ptr<GPUImage> MetalCanvas::blurred(const std::shared_ptr<GPUImage>& tile, double sigma,
                                               GPUCommandBuffer& commands) {
    GPUDevice& gpu = GPUDevice::shared();
    // Large blurs run on a tile scaled down by a power of two, so that σ stays within
    // 8 to 16 pixels there; the blur hides what the smaller tile loses.
    double scale = 1;
    while (sigma / scale > 16) scale *= 2;
    sigma /= scale;
    GPUImageDescription description;
    description.width = std::max(1u, static_cast<std::uint32_t>(std::ceil(tile->width() / scale)));
    description.height = std::max(1u, static_cast<std::uint32_t>(std::ceil(tile->height() / scale)));
    description.format = GPUFormat::rgba8;
    description.usage = GPUImageUsage::storage | GPUImageUsage::sampled;
    std::shared_ptr<GPUImage> across, output;
    try {
        across = GPUImage::make(description);
        output = GPUImage::make(description);
    } catch (const RuzodiError&) {
        throw RuzodiError("Cannot allocate blur output");
    }
    auto radius = static_cast<std::int32_t>(std::ceil(3 * sigma));
    commands.bindPipeline(pipelines_->blur);
    auto pass = [&](const std::shared_ptr<GPUImage>& from, const std::shared_ptr<GPUImage>& to, std::int32_t dx, std::int32_t dy) {
        BlurConstants constants{{dx, dy}, static_cast<float>(sigma), radius};
        commands.bindResources({GPUBinding::texture(0, from, gpu.linearClamp()), GPUBinding::storageImage(1, to)});
        commands.pushConstants(&constants, sizeof constants);
        commands.dispatch((description.width + 15) / 16, (description.height + 15) / 16);
    };
    pass(tile, across, 1, 0);
    pass(across, output, 0, 1);
    commands.transition(output, GPULayout::sampled);
    return output;
}

void MetalCanvas::endEncoding() {
    if (!passes_.empty()) passes_.back()->waitUntilCompleted();
    passes_.clear();
}

std::optional<std::string> FrameSubmission::failure() const {
    for (const auto& pass : passes)
        if (auto error = pass->error()) return error;
    return commands ? commands->error() : std::nullopt;
}

void FrameSubmission::finish() {
    commands->commit();
    commands->waitUntilCompleted();
    if (auto error = failure()) throw RuzodiError(*error);
}

} // namespace velbo
