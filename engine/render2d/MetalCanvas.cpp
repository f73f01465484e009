/*
 * Turns a display list into GPU passes. encodeFrame chooses between a single-sampled frame and one
 * drawn with the stencil pass, uploads the points, lets resolve replace blurred and grouped draws
 * by textured tiles, and has encode record what remains. The tiles go into the same command buffer
 * ahead of the pass that samples them, so resolve has to finish before encode opens that pass.
 * Pipelines, stencil attachments and frame targets are kept between frames and shared by these
 * steps.
 */
#include "MetalCanvas.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPipeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

// Pushed again at each pipeline switch. `target` holds the origin of the target in list
// coordinates, then its width and height in pixels; the padding brings the block to 32 bytes.
struct CanvasConstants {
    float target[4];
    std::uint32_t blend;
    std::uint32_t pad[3];
};

// The stencil states: the top bit marks the clip, the low seven bits count fans.
GPUStencilState stencil(GPUCompare compare, std::uint8_t read, std::uint8_t write, GPUStencilOperation front, GPUStencilOperation back) {
    return GPUStencilState{true, compare, read, write, front, back};
}
// Front triangles add one and back triangles subtract one. Wrapping makes their order irrelevant:
// 0 minus 1 is 255, and a later plus 1 returns it to 0.
const GPUStencilState winding = stencil(GPUCompare::always, 0xFF, 0xFF, GPUStencilOperation::incrementWrap, GPUStencilOperation::decrementWrap);
// Each triangle flips the bits, so a pixel covered an even number of times is back at its old
// value.
const GPUStencilState parity = stencil(GPUCompare::always, 0xFF, 0xFF, GPUStencilOperation::invert, GPUStencilOperation::invert);
// Used with reference 0: it paints where a count is left and zeroes it in the same step, so the
// next path counts from a clean stencil.
const GPUStencilState cover = stencil(GPUCompare::notEqual, 0xFF, 0xFF, GPUStencilOperation::zero, GPUStencilOperation::zero);
// With reference 128 the masked comparison is against 0, so pixels with a nonzero count pass and
// are replaced by 128, the clip bit with an empty count.
const GPUStencilState markClip = stencil(GPUCompare::notEqual, 0x7F, 0xFF, GPUStencilOperation::replace, GPUStencilOperation::replace);
const GPUStencilState inClip = stencil(GPUCompare::equal, 0x80, 0xFF, GPUStencilOperation::keep, GPUStencilOperation::keep);
// Only pixels with the clip bit count, and the write mask protects that bit. From 128 a decrement
// stores 255 (low bits 127, top bit kept), and an increment then brings it back to 128.
const GPUStencilState clipWinding = stencil(GPUCompare::equal, 0x80, 0x7F, GPUStencilOperation::incrementWrap, GPUStencilOperation::decrementWrap);
const GPUStencilState clipParity = stencil(GPUCompare::equal, 0x80, 0x7F, GPUStencilOperation::invert, GPUStencilOperation::invert);
// Clears the low seven bits only, so pixels inside the clip return to 128. Outside the clip
// nothing was counted, so nothing is painted there.
const GPUStencilState clipCover = stencil(GPUCompare::notEqual, 0x7F, 0x7F, GPUStencilOperation::zero, GPUStencilOperation::zero);

// GLSL wants #version ahead of everything else. The defines choose the variant, and #line makes
// the numbers in compile errors match the resource file again.
std::string stage(const std::string& source, const std::string& defines) {
    return "#version 450\n" + defines + "#line 1\n" + source;
}

} // namespace

struct MetalCanvas::Pipelines {
    std::shared_ptr<GPUPipeline> mask, blur;
    // Keyed by pass, program and whether the draw blends. Map nodes do not move, so references
    // handed out by pipeline() stay valid when more pipelines are added.
    std::map<std::tuple<const GPURenderPass*, Program, bool>, std::shared_ptr<GPUPipeline>> programs;
    std::string source;
};

struct BlurConstants {
    std::int32_t direction[2];
    float sigma;
    std::int32_t radius;
};

namespace {

// Runs of stencil draws wrapped for offscreen drawing in a single-sample frame may
// cover at most this share of the target; beyond it the frame is drawn multisampled.
constexpr double tiledShare = 0.5;
constexpr size_t keptStencilTargets = 8;
constexpr std::uint32_t stencilBin = 64;
// Enough for the frames a movie has in flight at once, read in place by its encoder.
constexpr size_t keptFrameTargets = 6;

// The 8-byte binding is one Vec2 of two floats, the element type of the list's points.
GPUPipelineDescription pathBase(const std::string& source) {
    GPUPipelineDescription base;
    base.vertexSource = stage(source, "#define PATH_VERTEX\n");
    base.vertexBindings = {{8, false, {{0, GPUFormat::rg32Float, 0}}}};
    base.pushConstantBytes = sizeof(CanvasConstants);
    return base;
}

// The stroke of an ellipse other than a circle: its band needs the exact distance.
bool ellipseBand(const DisplayList::Draw& draw) {
    // By the ShapeInstance layout these are the kind (2 for an ellipse, hence above 1.5), half the
    // stroke width, and half the width against half the height. The draw must hold a shape, as it
    // is dereferenced unchecked.
    const auto& s = *draw.shape;
    return s[0][3] > 1.5 && s[1][3] > 0 && s[2][2] != s[2][3];
}

} // namespace

MetalCanvas::MetalCanvas(int width, int height) : width_(width), height_(height) {
    GPUDevice& gpu = GPUDevice::shared();
    auto url = ResourceBundle::engine().url("Vector", "glsl");
    if (!url) throw RuzodiError("Missing Vector.glsl resource");
    pipelines_ = std::make_unique<Pipelines>();
    pipelines_->source = FileData::readText(*url);

    GPURenderPassLayout layout;
    layout.samples = gpu.samples();
    layout.stencil = true;
    layout.resolve = gpu.multisampled();
    layout.readsDestination = true;
    pass_ = &gpu.renderPass(layout);
    // The second pass exists only beside multisampling. The other methods test single_ to learn
    // whether a frame may be drawn without multisampling at all.
    if (gpu.multisampled()) {
        GPURenderPassLayout single;
        single.readsDestination = true;
        single_ = &gpu.renderPass(single);
    }
    frameUsage_ = GPUImageUsage::colourTarget | GPUImageUsage::sampled | GPUImageUsage::transferSource;
    // A single-sampled frame is drawn straight into this image, and its blending draws bind that
    // same image as the destination they read.
    if (single_) frameUsage_ |= GPUImageUsage::destination;
    hostReadableFrames_ = gpu.hostReadable(frameUsage_);

    GPUPipelineDescription mask = pathBase(pipelines_->source);
    mask.name = "canvas.mask";
    mask.colourWrites = false;
    pipelines_->mask = gpu.pipeline(*pass_, mask);
    // These two are built ahead of the first frame; the other programs are made by pipeline() when
    // a draw first asks for them.
    pipeline(*pass_, Program::brush, false);
    pipeline(*pass_, Program::composite, false);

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

const std::shared_ptr<GPUPipeline>& MetalCanvas::pipeline(const GPURenderPass& pass, Program program, bool blend) {
    // A first request inserts an empty slot, and `made` refers to it, so the assignment at the end
    // fills the map. If building throws, the slot stays empty and the next request tries again.
    auto& made = pipelines_->programs[{&pass, program, blend}];
    if (made) return made;
    const std::string& source = pipelines_->source;
    bool single = &pass == single_;
    std::string defines = std::string(blend ? "#define BLEND\n" : "") + (single ? "#define SINGLE\n" : "");
    GPUPipelineDescription d = pathBase(source);
    std::string name = single ? "canvas.single." : "canvas.";
    switch (program) {
    case Program::brush:
        name += "brush";
        d.fragmentSource = stage(source, "#define BRUSH\n" + defines);
        d.resources = {{0, GPUResourceKind::storage, GPUStages::fragment}};
        break;
    case Program::composite:
        name += "composite";
        d.fragmentSource = stage(source, "#define COMPOSITE\n" + defines);
        d.resources = {{0, GPUResourceKind::storage, GPUStages::fragment},
                       {1, GPUResourceKind::texture, GPUStages::fragment}};
        break;
    case Program::shapes:
    case Program::simple:
    case Program::ellipseBands: {
        // Instanced quads read their instances from a storage buffer; shape batches
        // their draw's matrix too, simple shapes their paint.
        bool simple = program != Program::shapes;
        bool bands = program == Program::ellipseBands;
        name += simple ? (bands ? "ellipseBands" : "simple") : "shapes";
        d.vertexSource = stage(source, simple ? "#define SIMPLE_VERTEX\n" : "#define SHAPE_VERTEX\n");
        // The quads have no vertex buffer: their draws ask for six vertices per instance, and the
        // instance data comes from storage binding 2.
        d.vertexBindings.clear();
        d.fragmentSource = stage(source, std::string(simple ? "#define SIMPLE\n" : "#define SHAPES\n") +
                                             (bands ? "#define ELLIPSE_BANDS\n" : "") + defines);
        d.resources = {{0, GPUResourceKind::storage, simple ? GPUStages::fragment : GPUStages::vertex},
                       {2, GPUResourceKind::storage, GPUStages::vertex}};
        break;
    }
    }
    if (blend) {
        name = "blend." + name;
        // The combined colour depends on what is already in the target, so these variants also
        // read the colour attachment, through binding 4.
        d.resources.push_back({4, GPUResourceKind::destination, GPUStages::fragment});
    }
    d.name = name;
    // The blend twins write the combined colour themselves.
    d.blend = blend ? GPUBlend::none : GPUBlend::premultipliedOver;
    made = GPUDevice::shared().pipeline(pass, d);
    return made;
}

GPURenderTargets MetalCanvas::stencilTargets(std::uint32_t width, std::uint32_t height) {
    // Sizes rounded up to whole bins, so that tiles whose size changes a little from
    // frame to frame (a line of text that counts) find the same attachments again.
    auto bins = [](std::uint32_t side) { return std::min((side + stencilBin - 1) / stencilBin * stencilBin, 16384u); };
    // A side of 65 becomes 128, while 64 stays 64. Without a resolve step the caller puts its own
    // image in as the colour attachment, so the size must then stay exact.
    if (pass_->layout().resolve) width = bins(width), height = bins(height);
    std::pair<std::uint32_t, std::uint32_t> size{width, height};
    for (auto it = stencilTargets_.begin(); it != stencilTargets_.end(); ++it) {
        if (it->first != size) continue;
        // Most recently used last.
        std::rotate(it, it + 1, stencilTargets_.end());
        // Handed out as a copy, so that the caller can set its resolve or colour image without
        // changing the kept entry.
        return stencilTargets_.back().second;
    }
    // Hits move to the back, so the front entry is the one unused for longest.
    if (stencilTargets_.size() >= keptStencilTargets) stencilTargets_.erase(stencilTargets_.begin());
    stencilTargets_.emplace_back(size, GPURenderTargets::make(*pass_, width, height));
    return stencilTargets_.back().second;
}

std::shared_ptr<GPUImage> MetalCanvas::frameTarget(const GPUImageDescription& description) {
    // Drawing over a released target again spares the fresh pages a new one faults in
    // on every frame; the pass clears it, so what it held does not matter. Held only
    // here, nothing can take it meanwhile: frames reach targets through this canvas.
    for (const auto& kept : frameTargets_)
        if (kept.use_count() == 1) return kept;
    auto made = GPUImage::make(description);
    // Once the list is full a new target is still handed out but not kept, and goes away with its
    // last holder.
    if (frameTargets_.size() < keptFrameTargets) frameTargets_.push_back(made);
    return made;
}

GPUBufferSlice MetalCanvas::upload(const std::vector<DisplayList::Vec2>& points) {
    // A list of nothing but batches may have no points, yet encode binds a vertex buffer for every
    // pass, so one zero point stands in.
    static const DisplayList::Vec2 dummy{0, 0};
    const void* bytes = points.empty() ? &dummy : static_cast<const void*>(points.data());
    size_t size = points.empty() ? sizeof dummy : points.size() * sizeof(DisplayList::Vec2);
    auto buffer = GPUBuffer::make(bytes, size, GPUBufferUsage::vertices);
    if (!buffer) throw RuzodiError("Cannot allocate path vertices");
    return GPUBufferSlice::of(std::move(buffer));
}

// Records one render pass. Every turn of the loop expects the stencil to hold 128 inside the
// active clip and 0 elsewhere; painting a path's cover clears its counts and so restores this for
// the next draw. `origin` lets a tile reuse the list's points unshifted. Without a given pass the
// stencil pass is used.
void MetalCanvas::encode(const std::vector<DisplayList::Draw>& draws, const GPUBufferSlice& points,
                         const GPURenderTargets& targets, std::array<float, 2> origin, GPUCommandBuffer& commands,
                         const GPURenderPass* passGiven, std::array<float, 4> clear) {
    GPUDevice& gpu = GPUDevice::shared();
    const GPURenderPass& pass = passGiven ? *passGiven : *pass_;
    // The size comes from the resolve image where there is one, because the attachments may be
    // rounded up: a 100 pixel tile can sit in 128 pixel attachments. Viewport and scissor then
    // keep to the real size.
    const GPUImage& target = targets.resolve ? *targets.resolve : *targets.colour;
    CanvasConstants constants{{origin[0], origin[1], static_cast<float>(target.width()), static_cast<float>(target.height())}, 0, {}};
    commands.beginRenderPass(pass, targets, clear);
    commands.setViewport(0, 0, static_cast<float>(target.width()), static_cast<float>(target.height()));
    commands.setScissor(0, 0, target.width(), target.height());
    commands.bindVertexBuffer(0, points);

    auto use = [&](const std::shared_ptr<GPUPipeline>& pipeline, std::uint32_t blend) {
        commands.bindPipeline(pipeline);
        constants.blend = blend;
        commands.pushConstants(&constants, sizeof constants);
    };

    std::optional<DisplayList::ClipMask> active;
    for (size_t index = 0; index < draws.size(); ++index) {
        const DisplayList::Draw& draw = draws[index];
        // Masks compare by their point ranges, and a path object gets its mask only once, so
        // consecutive draws under the same clip skip this work.
        if (draw.clip != active) {
            use(pipelines_->mask, 0);
            if (active) {
                // The old clip is erased first: its cover passes wherever the stencil is not 0 and
                // writes 0. Otherwise the new clip's fan would count on top of old clip bits.
                commands.setStencil(cover, 0);
                commands.draw(active->cover.count(), active->cover.start);
            }
            if (draw.clip) {
                // The count starts from 0 here; markClip then turns any nonzero count into 128.
                // The mask pipeline writes no colour, so neither step shows.
                commands.setStencil(winding, 128);
                commands.draw(draw.clip->fan.count(), draw.clip->fan.start);
                commands.setStencil(markClip, 128);
                commands.draw(draw.clip->cover.count(), draw.clip->cover.start);
            }
            active = draw.clip;
        }
        std::uint32_t reference = active ? 128 : 0;
        if (draw.batch) {
            encodeBatch(draw, active ? inClip : GPUStencilState{}, reference, targets, pass, use, commands);
            continue;
        }
        if (draw.shape) {
            // A run of solid simple shapes under one clip, painted over each other in
            // order, is one instanced draw; those that read the destination go alone.
            size_t end = index + 1;
            // Shapes join a run only while the stencil state, blend mode and pipeline stay the
            // same, which is why the clip and the ellipse band test must match. A gradient ends
            // the run because only one paint is bound per draw call.
            if (draw.blend == 0 && draw.solid())
                while (end < draws.size() && draws[end].shape && draws[end].blend == 0 && draws[end].clip == draw.clip &&
                       draws[end].solid() && ellipseBand(draws[end]) == ellipseBand(draw))
                    ++end;
            encodeSimple(draws, index, end, active ? inClip : GPUStencilState{}, reference, targets, pass, use, commands);
            // The loop's own increment then moves on to `end`, the first draw outside the run.
            index = end - 1;
            continue;
        }
        // Stays the default state when there is neither a fan nor a clip, as for a blurred tile
        // placed without a clip.
        GPUStencilState paintState;
        if (!draw.fan.empty()) {
            // The fan goes through the mask pipeline and only changes the stencil. The cover drawn
            // afterwards paints where the count is nonzero and resets it.
            use(pipelines_->mask, 0);
            commands.setStencil(active ? (draw.evenOdd ? clipParity : clipWinding) : (draw.evenOdd ? parity : winding),
                                reference);
            commands.draw(draw.fan.count(), draw.fan.start);
            paintState = active ? clipCover : cover;
        } else if (active) {
            paintState = inClip;
        }

        bool textured = draw.texture != nullptr;
        Program program = textured ? Program::composite : Program::brush;
        // A blending draw reads the colour attachment, so the writes of earlier draws must be
        // visible to it first.
        if (draw.blend != 0) commands.framebufferBarrier();
        use(pipeline(pass, program, draw.blend != 0), draw.blend);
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
                              const GPURenderTargets& targets, const GPURenderPass& pass,
                              const std::function<void(const std::shared_ptr<GPUPipeline>&, std::uint32_t)>& use,
                              GPUCommandBuffer& commands) {
    // Instances are 48 bytes, so a 480-byte buffer draws 10 quads; a buffer shorter than one
    // instance draws nothing.
    auto count = static_cast<std::uint32_t>(draw.batch->size() / 48);
    if (count == 0) return;
    if (draw.blend != 0) commands.framebufferBarrier();
    use(pipeline(pass, Program::shapes, draw.blend != 0), draw.blend);
    commands.setStencil(stencilState, reference);
    GPUBufferSlice uniforms = commands.uniforms(draw.uniforms.data(), draw.uniforms.size() * sizeof(Float4));
    std::vector<GPUBinding> bindings{GPUBinding::storage(0, uniforms), GPUBinding::storage(2, GPUBufferSlice::of(draw.batch))};
    if (draw.blend != 0) bindings.push_back(GPUBinding::destination(4, targets.colour));
    commands.bindResources(bindings);
    commands.draw(6, 0, count);
}

void MetalCanvas::encodeSimple(const std::vector<DisplayList::Draw>& draws, size_t from, size_t to,
                               const GPUStencilState& stencilState, std::uint32_t reference,
                               const GPURenderTargets& targets, const GPURenderPass& pass,
                               const std::function<void(const std::shared_ptr<GPUPipeline>&, std::uint32_t)>& use,
                               GPUCommandBuffer& commands) {
    const DisplayList::Draw& first = draws[from];
    std::vector<DisplayList::ShapeInstance> instances;
    instances.reserve(to - from);
    for (size_t i = from; i < to; ++i) instances.push_back(*draws[i].shape);
    if (first.blend != 0) commands.framebufferBarrier();
    use(pipeline(pass, ellipseBand(first) ? Program::ellipseBands : Program::simple, first.blend != 0), first.blend);
    commands.setStencil(stencilState, reference);
    // Only the first draw's paint is bound. A run of several shapes is solid throughout, and each
    // instance carries its own colour in its fifth vector; a gradient shape arrives as a run of
    // one.
    GPUBufferSlice paint = commands.uniforms(first.uniforms.data(), first.uniforms.size() * sizeof(Float4));
    GPUBufferSlice shapes = commands.uniforms(instances.data(), instances.size() * sizeof(DisplayList::ShapeInstance));
    std::vector<GPUBinding> bindings{GPUBinding::storage(0, paint), GPUBinding::storage(2, shapes)};
    if (first.blend != 0) bindings.push_back(GPUBinding::destination(4, targets.colour));
    commands.bindResources(bindings);
    commands.draw(6, 0, static_cast<std::uint32_t>(instances.size()));
}

bool MetalCanvas::paintsDirectly(const DisplayList::Draw& draw) {
    // A clip always needs the stencil, so it rules a draw out whatever its kind. A plain blurred
    // draw qualifies even with a fan, because filtered() empties the fan once the blur is in a
    // tile.
    return !draw.clip && (draw.shape || draw.batch || draw.fan.empty() || draw.blur > 0);
}

bool MetalCanvas::drawsSingleSampled(const DisplayList& list, size_t first) {
    const auto& draws = list.draws();
    // Sums the pixel area of the offscreen tiles that singleSampled would make. Both functions
    // must split the draws into the same runs, or this estimate no longer describes the tiles.
    double tiled = 0;
    std::optional<Rect> group;
    auto close = [&] {
        if (!group) return;
        Rect region = group->integral();
        tiled += region.width * region.height;
        group.reset();
    };
    for (size_t i = first; i < draws.size(); ++i) {
        const DisplayList::Draw& draw = draws[i];
        // A backdrop is seen through its own path, which takes stencil counting in the frame
        // itself.
        if (draw.backdrop) return false;
        if (paintsDirectly(draw)) {
            close();
            continue;
        }
        // Source-over composes: a run of stencil draws drawn on a clear tile and then
        // over the frame paints what they would have painted one by one.
        if (draw.blend != 0) return false;
        // The null rectangle is the neutral start of the union. A run is charged for its whole
        // bounding box, so two small paths in opposite corners cost as much as a full frame.
        group = group ? group->unionWith(draw.region) : Rect::null().unionWith(draw.region);
    }
    close();
    // For 1920 × 1080 the limit is 1,036,800 pixels: one run of 1000 × 1000 still fits, two of
    // them do not.
    return tiled <= tiledShare * list.size().width * list.size().height;
}

std::optional<std::vector<DisplayList::Draw>> MetalCanvas::singleSampled(const DisplayList& list, size_t first,
                                                                         std::vector<DisplayList::Vec2>& points) const {
    // An empty result tells encodeFrame to use the stencil pass; `points` is then unchanged, as
    // quads are added only below.
    if (!single_ || !drawsSingleSampled(list, first)) return std::nullopt;
    const auto& draws = list.draws();
    std::vector<DisplayList::Draw> result;
    result.reserve(draws.size() - first);
    std::optional<DisplayList::Draw> group;
    auto close = [&] {
        if (!group) return;
        Rect region = group->region.integral();
        auto at = static_cast<std::uint32_t>(points.size());
        float x0 = static_cast<float>(region.minX()), y0 = static_cast<float>(region.minY());
        float x1 = static_cast<float>(region.maxX()), y1 = static_cast<float>(region.maxY());
        // Two triangles over the run's bounds, appended behind the list's own points so that
        // existing ranges stay valid. The vertex upload has to come after this.
        points.insert(points.end(), {DisplayList::Vec2{x0, y0}, DisplayList::Vec2{x1, y0}, DisplayList::Vec2{x1, y1},
                                     DisplayList::Vec2{x0, y0}, DisplayList::Vec2{x1, y1}, DisplayList::Vec2{x0, y1}});
        // An empty fan makes encode paint the finished tile without counting, while the children
        // keep their fans and are drawn in the multisampled pass.
        group->fan = DisplayList::Range{at, at};
        group->cover = DisplayList::Range{at, at + 6};
        group->region = region;
        result.push_back(std::move(*group));
        group.reset();
    };
    for (size_t i = first; i < draws.size(); ++i) {
        const DisplayList::Draw& draw = draws[i];
        // Painted without the stencil; blurred draws and groups are drawn offscreen and
        // placed as tiles.
        if (paintsDirectly(draw)) {
            // The pending run is closed before the direct draw is added, so painting order is
            // kept.
            close();
            result.push_back(draw);
            continue;
        }
        if (!group) {
            group.emplace();
            group->region = Rect::null();
            group->children.emplace();
        }
        group->region = group->region.unionWith(draw.region);
        group->children->push_back(draw);
    }
    close();
    return result;
}

std::shared_ptr<FrameSubmission> MetalCanvas::encodeFrame(const DisplayList& list) {
    GPUDevice& gpu = GPUDevice::shared();
    auto submission = std::make_shared<FrameSubmission>();
    submission->commands = gpu.makeCommandBuffer();
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(width_);
    description.height = static_cast<std::uint32_t>(height_);
    description.usage = frameUsage_;
    description.hostReadable = hostReadableFrames_;
    submission->target = frameTarget(description);

    // Draws before `first` are dropped, since the clear colour already gives their result.
    auto [first, clear] = list.opening();
    std::vector<DisplayList::Vec2> points;
    std::optional<std::vector<DisplayList::Draw>> single;
    if (single_) {
        // A copy, because the list is const and singleSampled appends its tile quads.
        points = list.points();
        single = singleSampled(list, first, points);
    }
    if (single) {
        GPURenderTargets targets;
        targets.colour = submission->target;
        GPUBufferSlice slice = upload(points);
        // resolve runs while the arguments are evaluated, so its tile passes are recorded and
        // ended before encode begins this one. Render passes cannot nest.
        encode(resolve(*single, slice, *submission->commands), slice, targets, {0, 0}, *submission->commands, single_,
               clear);
    } else {
        GPURenderTargets targets = stencilTargets(description.width, description.height);
        if (pass_->layout().resolve) targets.resolve = submission->target;
        else targets.colour = submission->target;
        GPUBufferSlice slice = upload(list.points());
        std::vector<DisplayList::Draw> draws(list.draws().begin() + static_cast<std::ptrdiff_t>(first), list.draws().end());
        encode(resolve(draws, slice, *submission->commands), slice, targets, {0, 0}, *submission->commands, pass_, clear);
    }
    // Recorded after the frame's pass has ended. The pixels are valid only once the caller has
    // committed the submission and waited for it.
    submission->pixels = submission->commands->readback(submission->target);
    // The submission takes over the offscreen passes so that it can report their errors; the clear
    // leaves the moved-from vector in a known empty state.
    submission->passes = std::move(passes_);
    passes_.clear();
    return submission;
}

std::shared_ptr<GPUImage> MetalCanvas::layer(const DisplayList& list, GPUCommandBuffer& commands) {
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(list.size().width);
    description.height = static_cast<std::uint32_t>(list.size().height);
    // The sizes were truncated to whole pixels, so a layer narrower or lower than one pixel ends
    // here too.
    if (description.width == 0 || description.height == 0) throw RuzodiError("Cannot allocate shader input");
    description.mipLevels = GPUImage::fullMipLevels(description.width, description.height);
    description.usage = GPUImageUsage::colourTarget | GPUImageUsage::sampled |
                        GPUImageUsage::transferSource | GPUImageUsage::transferDestination;
    description.srgbView = true;
    auto image = GPUImage::make(description);
    GPURenderTargets targets = stencilTargets(description.width, description.height);
    if (pass_->layout().resolve) targets.resolve = image;
    else targets.colour = image;
    GPUBufferSlice points = upload(list.points());
    auto [first, clear] = list.opening();
    std::vector<DisplayList::Draw> draws(list.draws().begin() + static_cast<std::ptrdiff_t>(first), list.draws().end());
    encode(resolve(draws, points, commands), points, targets, {0, 0}, commands, pass_, clear);
    // The smaller levels are computed from the finished top level, so this has to follow the pass
    // that draws it.
    commands.generateMipmaps(image);
    return image;
}

std::vector<DisplayList::Draw> MetalCanvas::resolve(const std::vector<DisplayList::Draw>& draws,
                                                    const GPUBufferSlice& points, GPUCommandBuffer& commands) {
    std::vector<DisplayList::Draw> result;
    result.reserve(draws.size());
    for (const DisplayList::Draw& draw : draws) {
        // `result` serves as the list of earlier draws. They are already resolved, so a backdrop
        // can paint them again without filtering them a second time.
        if (draw.blur > 0 || draw.children) result.push_back(filtered(draw, result, points, commands));
        else result.push_back(draw);
    }
    return result;
}

DisplayList::Draw MetalCanvas::filtered(const DisplayList::Draw& draw, const std::vector<DisplayList::Draw>& previous,
                                        const GPUBufferSlice& points, GPUCommandBuffer& commands) {
    // A source region gives the content a tile in its own coordinates; otherwise the tile is the
    // area the draw can touch.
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
        // Nested groups and blurs become tiles first, since no other pass may be recorded once
        // encode has opened this tile's pass.
        content = resolve(*draw.children, points, commands);
    } else if (draw.backdrop) {
        // The tile gets its own painting of the earlier draws that touch it, in their order,
        // instead of a copy of the frame's pixels.
        for (const DisplayList::Draw& earlier : previous)
            if (!earlier.region.intersection(tile).isNull()) content.push_back(earlier);
    } else {
        // Blend and blur are taken off here because they apply when the tile is placed. With the
        // blur left on, the content would still be an unfiltered draw.
        DisplayList::Draw plain = draw;
        plain.blend = 0;
        plain.blur = 0;
        content.push_back(std::move(plain));
    }
    GPURenderTargets targets = stencilTargets(description.width, description.height);
    if (pass_->layout().resolve) targets.resolve = image;
    else targets.colour = image;
    // The tile's corner becomes the origin, so the points stay in list coordinates and need no
    // second upload.
    encode(content, points, targets, {static_cast<float>(tile.minX()), static_cast<float>(tile.minY())}, commands);

    // The copy keeps cover, clip and blend, so the finished tile is placed where and how the
    // original draw would have been.
    DisplayList::Draw result = draw;
    result.children.reset();
    result.texture = draw.blur > 0 ? blurred(image, draw.blur, commands) : image;
    result.decode = false;
    // Maps target pixels to 0..1 across the tile. For a tile 50 wide starting at x = 100, pixel
    // 125 gives 125/50 - 100/50 = 0.5. Draws with a source region keep the mapping they came with.
    if (!draw.sourceRegion) {
        float w = static_cast<float>(tile.width), h = static_cast<float>(tile.height);
        // A backdrop's tile holds other draws, so its own paint contributes the alpha here.
        // Elsewhere the content was painted with its alpha already, and 1 avoids applying it
        // twice.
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
    // Rounding up keeps the partly covered last column and row: 101 pixels at scale 4 become 26.
    // The lower bound of 1 keeps a thin tile from vanishing.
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
    // Three standard deviations hold about 99.7% of a Gaussian's weight; σ 10 gives a radius of
    // 30.
    auto radius = static_cast<std::int32_t>(std::ceil(3 * sigma));
    commands.bindPipeline(pipelines_->blur);
    auto pass = [&](const std::shared_ptr<GPUImage>& from, const std::shared_ptr<GPUImage>& to, std::int32_t dx, std::int32_t dy) {
        BlurConstants constants{{dx, dy}, static_cast<float>(sigma), radius};
        commands.bindResources({GPUBinding::texture(0, from, gpu.linearClamp()), GPUBinding::storageImage(1, to)});
        commands.pushConstants(&constants, sizeof constants);
        // Counts groups of 16 pixels a side, rounded up so that the last partial group still runs:
        // 100 pixels take 7 groups.
        commands.dispatch((description.width + 15) / 16, (description.height + 15) / 16);
    };
    // A Gaussian splits into a horizontal and a vertical pass, so the work per pixel grows with
    // the radius and not with its square. The second pass reads what the first wrote, so their
    // order is fixed.
    pass(tile, across, 1, 0);
    pass(across, output, 0, 1);
    // The compute pass leaves the image as a storage target; the draw that places the tile samples
    // it.
    commands.transition(output, GPULayout::sampled);
    return output;
}

void MetalCanvas::endEncoding() {
    // encodeFrame hands its passes to the submission, so this waits only when some were left
    // behind, as after an exception. It waits on the last one alone and then drops them all.
    if (!passes_.empty()) passes_.back()->waitUntilCompleted();
    passes_.clear();
}

} // namespace velbo
