// The canvas command interpreter of the scene painter: command lists of canvas
// nodes and groups become draws of the display list.
#include "ScenePainter.hpp"

#include "LayerCache.hpp"
#include "MetalCanvas.hpp"
#include "RenderResources.hpp"
#include "ShapeBatches.hpp"
#include "TextLayout.hpp"

#include "engine/base/PathGuard.hpp"
#include "engine/base/PixelBuffer.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/media/VideoStream.hpp"
#include "engine/model/CanvasRecords.hpp"
#include "engine/model/ImageResource.hpp"
#include "engine/model/SegmentBudget.hpp"

#include <cmath>

namespace velbo {

namespace {

// The view points into the optional's own string, which must outlive its use.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (text) return std::string_view(*text);
    return std::nullopt;
}

} // namespace

void ScenePainter::commands(const std::vector<Command>& list, const DrawingState& state, const AffineTransform& canvas) {
    // Only what follows the last "clear" is drawn.
    size_t start = list.size();
    while (start > 0 && list[start - 1].opCode != Command::Op::clear) --start;
    for (size_t i = start; i < list.size(); ++i) {
        // Every command starts from the list's state: there is no save and restore stack.
        DrawingState s = state;
        // Multiplied from the list's alpha, not from the previous command's, so values do not pile
        // up along the list.
        s.alpha = state.alpha * list[i].alpha.value_or(1);
        s.applyBlend(view(list[i].blend));
        command(list[i], s, canvas);
    }
}

// Each supported operation returns from its case; what breaks out of the switch reaches the throw
// at the end. A "clear" does not get here from commands, which starts after the last one.
void ScenePainter::command(const Command& c, const DrawingState& s, const AffineTransform& canvas) {
    using Op = Command::Op;
    switch (c.opCode) {
    case Op::group: return group(c, s, canvas);
    case Op::fill:
    case Op::stroke: return canvasPath(c, s);
    case Op::text: return canvasText(c, s);
    case Op::image: return canvasImage(c, s);
    case Op::video: return canvasVideo(c, s);
    case Op::discs:
    case Op::lines: return canvasShapes(c, s);
    case Op::ribbon:
        if (!c.ribbonPts || !c.ribbonWidths || !c.paint) throw RuzodiError("Incomplete ribbon");
        list_.add(Path::ribbon(*c.ribbonPts, *c.ribbonWidths, view(c.ribbonCap)), *c.paint, s);
        return;
    case Op::records: return records(c, s);
    case Op::batch: {
        const auto& buffers = project_.batches().buffers();
        // The command carries an index into the project's batch buffers, valid from 0 to size - 1.
        // The sign is tested before the cast to unsigned.
        if (!c.batch || *c.batch < 0 || static_cast<std::uint64_t>(*c.batch) >= buffers.size())
            throw RuzodiError("Missing Canvas batch");
        list_.batch(buffers[static_cast<size_t>(*c.batch)], s);
        return;
    }
    case Op::cachedLayer: return cachedLayer(c, s);
    case Op::gpuTarget: return gpuTarget(c, s);
    case Op::scene3d: return scene3d(c, s);
    case Op::clear:
    case Op::unknown: break;
    }
    throw RuzodiError("Unsupported Canvas command " + c.op);
}

// The state is taken by value, so the group's changes end with it.
void ScenePainter::group(const Command& c, DrawingState s, const AffineTransform& canvas) {
    size_t first = list_.draws().size();
    double blur = 0;
    if (c.group) {
        const Command::Group& g = *c.group;
        // Reset has to come before the group's own transform, which then builds on the canvas
        // matrix instead of the surrounding one.
        if (g.reset.value_or(false)) s.matrix = canvas;
        s.applyBlend(view(g.blend));
        s.transform(g);
        blur = g.blur.value_or(0);
    }
    double scale = s.matrix.largerAxisScale();
    // A collapsed or fully transparent group is skipped with its children, which are then not
    // checked for errors either. NaN fails both tests and is skipped too.
    if (!(scale > 0) || !(s.alpha > 0)) return;
    if (c.children) commands(*c.children, s, canvas);
    // Takes the draws added since `first`, with the blur scaled from group units to the list's.
    // The other values are neutral: saturation 1, no grain, no vignette.
    list_.filterGroup(first, scale * blur, 1, 0, 0);
}

void ScenePainter::canvasPath(const Command& c, const DrawingState& s) {
    if (!c.path || !c.paint) throw RuzodiError("Missing " + c.op + " path or paint");
    Path p = c.path->path();
    // A stroke is turned into the path of its outline, so the shadow and the paint below treat it
    // like a fill. The tolerance follows the scale on the list.
    if (c.opCode == Command::Op::stroke) {
        double width = c.lineWidth.value_or(1);
        p = p.outlined(width, view(c.lineCap), view(c.lineJoin), c.miter, c.dash, c.dashOffset,
                       p.strokeTolerance(width, s.matrix.largerAxisScale()));
    }
    if (c.shadow) shadows(std::vector<Shadow>{*c.shadow}, p, s);
    list_.add(p, *c.paint, s, c.evenOdd(), c.blur.value_or(0));
}

void ScenePainter::canvasText(const Command& c, const DrawingState& s) {
    auto line = project_.text().line(c.text.value_or(""), c.font.value_or("24px Inter"), c.letterSpacing.value_or(0));
    // Colour glyphs are placed through the callback with this same state; the returned path
    // carries the outlines that shadow, stroke and fill use.
    Path p = line->path(c.x.value_or(0), c.y.value_or(0), view(c.align), view(c.baseline), c.maxWidth, glyphs(s));
    if (c.shadow) shadows(std::vector<Shadow>{*c.shadow}, p, s);
    // The outline lies below the fill.
    if (c.strokePaint) {
        double width = c.strokeWidth.value_or(1);
        list_.add(p.outlined(width, std::nullopt, "round", std::nullopt, std::nullopt, std::nullopt,
                             p.strokeTolerance(width, s.matrix.largerAxisScale())),
                  *c.strokePaint, s);
    }
    if (c.paint) list_.add(p, *c.paint, s);
    else if (!c.strokePaint) list_.add(p, Paint::solid("#fff"), s);
}

void ScenePainter::canvasImage(const Command& c, DrawingState s) {
    // A missing width or height becomes 0, which image reads as the picture's natural size.
    Rect r = Rect{c.dx.value_or(0), c.dy.value_or(0), c.dw.value_or(0), c.dh.value_or(0)}.standardized();
    std::string source = c.imgSrc.value_or("");
    if (c.sw && c.sh && *c.sw > 0 && *c.sh > 0) {
        // The source rectangle (sx, sy, sw, sh) of the image fills r, clipped to it.
        Path clip;
        clip.addRect(r);
        // The clip has to be applied before the matrix changes, because r is in the command's
        // coordinates and not in the image's.
        s.applyClip(clip);
        // Maps source pixels onto r: with sx 10, sw 50 and r 100 wide the scale is 2, so pixel 10
        // lands on r's left edge and pixel 60 on its right. The image is then drawn whole at its
        // natural size from the origin, and the clip hides the rest.
        s.matrix = AffineTransform::translation(-c.sx.value_or(0), -c.sy.value_or(0))
                       .concatenating(AffineTransform::scaling(r.width / *c.sw, r.height / *c.sh))
                       .concatenating(AffineTransform::translation(r.minX(), r.minY()))
                       .concatenating(s.matrix);
        image(source, Rect{0, 0, 0, 0}, "fill", s);
        return;
    }
    image(source, r, "fill", s);
}

void ScenePainter::canvasVideo(const Command& c, const DrawingState& s) {
    // The source path is resolved against the project directory before a stream is opened for it.
    auto file = PathGuard::file(project_.directory(), c.imgSrc.value_or(""));
    auto stream = project_.videos().stream(file, c.videoStart.value_or(0));
    auto frame = stream->frame(c.videoTime.value_or(0));
    const VideoStream::Metadata& metadata = stream->metadata();
    // Without a given size the video's own dimensions serve as units.
    Rect rect{c.dx.value_or(0), c.dy.value_or(0), c.dw.value_or(metadata.width), c.dh.value_or(metadata.height)};
    // Each call uploads the frame into a new texture; the image cache is not used.
    composite(upload(frame->bytes.data(), frame->width, frame->height), rect, s);
}

DisplayList ScenePainter::commandList(const std::vector<Command>& list, Rect size, const DrawingState& state,
                                      const AffineTransform& canvas) {
    SegmentBudget::Frame segments;
    DisplayList built(size);
    // Drawing methods write to list_, so the new list takes its place while the commands run.
    // Calls may nest, as each keeps the list it displaced in its own local.
    std::swap(list_, built);
    ScopeExit restore([&] { std::swap(list_, built); });
    commands(list, state, canvas);
    // The result is moved out of list_ before `restore` runs on leaving the scope, which then
    // swaps the painter's list back. When commands throws, the same swap drops the partial list.
    return std::move(list_);
}

// Discs and lines of one command become one instanced batch; the state's alpha
// applies in the batch draw.
void ScenePainter::canvasShapes(const Command& c, const DrawingState& s) {
    static const std::vector<Command::Disc> noDiscs;
    static const std::vector<Command::Line> noLines;
    // Charged on the given counts, before shapes without a size are dropped.
    project_.batches().spend(static_cast<std::int64_t>((c.discs ? c.discs->size() : 0) + (c.lines ? c.lines->size() : 0)));
    std::vector<Float4> vectors;
    for (const Command::Disc& disc : c.discs ? *c.discs : noDiscs) {
        if (!(disc.r > 0)) continue;
        auto x = static_cast<float>(disc.x), y = static_cast<float>(disc.y), r = static_cast<float>(disc.r);
        // Each instance is three vectors: geometry, colour, and one whose third number tells discs
        // (-1) from lines (-2). What reads the buffer depends on this layout and order.
        vectors.push_back(Float4{x, y, r, r});
        vectors.push_back(Paint::rgba(disc.c, 1));
        vectors.push_back(Float4{0, 0, -1, static_cast<float>(disc.s.value_or(0))});
    }
    for (const Command::Line& line : c.lines ? *c.lines : noLines) {
        if (!(line.w > 0)) continue;
        vectors.push_back(Float4{static_cast<float>(line.x0), static_cast<float>(line.y0), static_cast<float>(line.x1),
                                 static_cast<float>(line.y1)});
        vectors.push_back(Paint::rgba(line.c, 1));
        vectors.push_back(Float4{static_cast<float>(line.w / 2), 0, -2, 0});
    }
    // With nothing left to show, no buffer is made and no draw is added.
    if (vectors.empty()) return;
    auto buffer = ShapeBatches::instanceBuffer(vectors.data(), vectors.size() * sizeof(Float4));
    if (!buffer) throw RuzodiError("Cannot allocate particle batch");
    list_.batch(std::move(buffer), s);
}

// A sub-picture drawn once per key and scale into a texture the layer cache keeps.
void ScenePainter::cachedLayer(const Command& c, const DrawingState& s) {
    std::string key = c.layerKey.value_or("");
    if (!c.sw || !c.sh || !(*c.sw > 0) || !(*c.sh > 0) || !c.layerKey) throw RuzodiError("Missing cached layer " + key);
    LayerCache& cache = project_.layers();
    // A hit is used without a look at the children, so a changed picture needs another key to
    // appear.
    std::shared_ptr<GPUImage> texture = cache.texture(key);
    if (!texture) {
        // Whole pixels for one side, at least 1 and at most 16384: 300.4 units at scale 2 give
        // 601. NaN passes the first test and is refused by the second.
        auto side = [&](double units) {
            double pixels = std::round(units * cache.scale());
            if (pixels < 1) pixels = 1;
            if (!std::isfinite(pixels) || pixels > 16384) throw RuzodiError("Invalid layer dimensions");
            return pixels;
        };
        double pw = side(*c.sw), ph = side(*c.sh);
        std::shared_ptr<GPUCommandBuffer> commands;
        try {
            commands = GPUDevice::shared().makeCommandBuffer();
        } catch (const RuzodiError&) {
            throw RuzodiError("Invalid layer dimensions");
        }
        if (!c.children) throw RuzodiError("Missing layer data " + key);
        DrawingState state;
        // Uses the rounded size, so the picture fills the texture to its edges.
        state.matrix = AffineTransform::scaling(pw / *c.sw, ph / *c.sh);
        // Uploads and nested cached layers that the children need are committed during this call,
        // ahead of this layer's own buffer.
        DisplayList layer = commandList(*c.children, Rect{0, 0, pw, ph}, state, state.matrix);
        texture = gpu_.layer(layer, *commands);
        gpu_.passes().push_back(commands);
        commands->commit();
        // Stored last, so a failure above leaves no entry and the next use draws the layer again.
        cache.store(key, texture);
    }
    // The size falls back to the layer's units, not to its pixel size.
    composite(texture, Rect{c.dx.value_or(0), c.dy.value_or(0), c.dw.value_or(*c.sw), c.dh.value_or(*c.sh)}, s);
}

// A custom shader target's texture, placed like an image.
void ScenePainter::gpuTarget(const Command& c, const DrawingState& s) {
    // Unlike an image, a target has no natural size to fall back on: both dimensions are required.
    if (!c.gpuTargetId || !c.dw || !c.dh) throw RuzodiError("Invalid GPU target");
    std::int64_t id = *c.gpuTargetId;
    auto texture = project_.shaders().texture(id);
    composite(std::move(texture), Rect{c.dx.value_or(0), c.dy.value_or(0), *c.dw, *c.dh}, s,
              project_.shaders().target(id).decode);
}

// The numeric records the script handed over, each drawn as one solid path at once.
void ScenePainter::records(const Command& c, const DrawingState& state) {
    const auto& lists = project_.batches().commands();
    if (!c.batch || *c.batch < 0 || static_cast<std::uint64_t>(*c.batch) >= lists.size())
        throw RuzodiError("Missing Canvas records");
    // Static, so the empty list outlives the reader that is given it.
    static const std::vector<std::string> noStrings;
    CanvasRecords reader(lists[static_cast<size_t>(*c.batch)], c.strings ? *c.strings : noStrings);
    while (auto record = reader.next()) {
        // As in commands, each record starts from the incoming state, so alpha and blend do not
        // carry over to the next record.
        DrawingState s = state;
        s.alpha = state.alpha * record->alpha;
        s.applyBlend(record->blend);
        Path path;
        bool evenOdd = false;
        switch (record->kind) {
        case CanvasRecords::Record::Kind::text: {
            std::string font = record->font.empty() ? "24px Inter" : std::string(record->font);
            auto line = project_.text().line(std::string(record->text), font, record->letterSpacing);
            std::optional<double> maxWidth;
            // Zero or less means no width limit.
            if (record->maxWidth > 0) maxWidth = record->maxWidth;
            path = line->path(record->x, record->y, record->align, record->baseline, maxWidth, glyphs(s));
            break;
        }
        case CanvasRecords::Record::Kind::fill:
            // The shape can be moved out, since the record is dropped at the end of this round.
            path = std::move(record->shape);
            evenOdd = record->evenOdd;
            break;
        case CanvasRecords::Record::Kind::stroke: {
            // Unknown cap and join names fall back to butt and miter.
            auto cap = record->cap == "round" ? Path::LineCap::round
                       : record->cap == "square" ? Path::LineCap::square : Path::LineCap::butt;
            auto join = record->join == "round" ? Path::LineJoin::round
                        : record->join == "bevel" ? Path::LineJoin::bevel : Path::LineJoin::miter;
            path = record->shape.stroked(record->width, cap, join, record->miter,
                                         record->shape.strokeTolerance(record->width, s.matrix.largerAxisScale()));
            break;
        }
        }
        list_.add(path, Paint::solid(std::string(record->color)), s, evenOdd);
    }
}

} // namespace velbo

namespace velbo {

void ScenePainter::scene3d(const Command& c, const DrawingState& s) {
    if (!c.scene3d || !c.dw || !c.dh) throw RuzodiError("Invalid 3D scene dimensions");
    // The scene is rendered at the resolution it covers on the list: 200 units at scale 1.5 give
    // 300 pixels.
    double scale = s.matrix.largerAxisScale();
    auto pixels = [&](double units) {
        double p = std::round(units * scale);
        // These are the limits of a 64-bit integer; converting a double outside them is undefined.
        // The upper one is excluded because 2^63 itself does not fit, and NaN fails the test as
        // well.
        if (!(p >= -9223372036854775808.0 && p < 9223372036854775808.0)) throw RuzodiError("Invalid 3D scene dimensions");
        return static_cast<std::int64_t>(p);
    };
    std::int64_t width = pixels(*c.dw), height = pixels(*c.dh);
    if (!mesh_) {
        // Known operations whose machinery this build lacks fail rather than draw wrongly.
        if (!project_.scene3D()) throw RuzodiError(c.op + " is not available in this build");
        // Made once and kept in mesh_ for later scenes.
        mesh_ = project_.scene3D()(gpu_, project_.batches());
    }
    // Textures requested during the render are built in lists of their own, so the draws gathered
    // so far in list_ stay untouched.
    auto texture = mesh_->render(*c.scene3d, width, height, [this](const World::Texture& t) { return texture3D(t); });
    composite(std::move(texture), Rect{c.dx.value_or(0), c.dy.value_or(0), *c.dw, *c.dh}, s);
}

DisplayList ScenePainter::texture3D(const World::Texture& t) {
    constexpr std::int64_t limit = 16384;
    DrawingState identity;
    if (t.imgSrc) {
        auto [w, h] = ImageResource::dimensions(*t.imgSrc, project_.directory());
        // The dimensions are checked before the image is loaded and before a list of that size is
        // made.
        if (w < 1 || w > limit || h < 1 || h > limit) throw RuzodiError("Invalid 3D image");
        DisplayList built(Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
        // The same swap as in commandList, needed here because image adds its draw to list_.
        std::swap(list_, built);
        ScopeExit restore([&] { std::swap(list_, built); });
        image(*t.imgSrc, Rect{0, 0, static_cast<double>(w), static_cast<double>(h)}, "fill", identity);
        return std::move(list_);
    }
    if (!t.cmds || !t.w || !t.h || *t.w < 1 || *t.w > limit || *t.h < 1 || *t.h > limit)
        throw RuzodiError("Invalid 3D texture " + t.key);
    // With the identity as both matrices one command unit is one texture pixel, also after a
    // group's reset.
    return commandList(*t.cmds, Rect{0, 0, static_cast<double>(*t.w), static_cast<double>(*t.h)}, identity,
                       identity.matrix);
}

} // namespace velbo
