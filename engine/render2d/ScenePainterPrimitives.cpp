// The drawing primitives of the scene painter: shadows, strokes and arrowheads,
// images and textures, colour glyphs, and text nodes.
#include "ScenePainter.hpp"

#include "MetalCanvas.hpp"
#include "RenderResources.hpp"
#include "TextLayout.hpp"

#include "engine/base/PixelBuffer.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/model/ImageResource.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

void ScenePainter::shadows(const std::optional<std::vector<Shadow>>& list, const Path& path, const DrawingState& state) {
    if (!list) return;
    for (const Shadow& shadow : *list) {
        DrawingState s = state;
        // The offset comes before the state's matrix, so it turns and scales with the shape: an
        // offset of 10 at scale 2 moves the shadow 20 on the list. Clips are kept in list
        // coordinates and do not move along.
        s.matrix = AffineTransform::translation(shadow.ox.value_or(0), shadow.oy.value_or(0)).concatenating(state.matrix);
        if (s.alpha > 0) list_.add(path, Paint::solid(shadow.color), s, false, shadow.blur.value_or(0));
    }
}

void ScenePainter::stroke(const Node& node, const Path& outline, const DrawingState& state,
                          const std::optional<DisplayList::SimpleShape>& simple) {
    if (!node.stroke || !node.lineWidth || !(*node.lineWidth > 0)) return;
    double width = *node.lineWidth;
    Paint paint = Paint::solid(*node.stroke);
    // A dash list holding only zeros counts as a solid line.
    bool dashed = node.lineDash && std::any_of(node.lineDash->begin(), node.lineDash->end(), [](double v) { return v > 0; });
    Path::LineJoin join = Path::lineJoin(node.lineJoin);
    // A box corner with radius 0 is a real join. The simple band can only be marked mitred or not,
    // so such a box with a bevel join takes the path below instead.
    bool sharp = simple && simple->kind == DisplayList::SimpleShape::Kind::box &&
                 std::any_of(simple->radii.begin(), simple->radii.end(), [](double r) { return r <= 0; });
    // Trimmed outlines cannot come this way, because simpleShape gives nothing for them.
    if (simple && !dashed && std::isfinite(width) && !(sharp && join == Path::LineJoin::bevel)) {
        // The outline's stroke is the band within half the width of it: a simple shape too.
        DisplayList::SimpleShape band = *simple;
        band.stroke = width;
        band.mitred = join == Path::LineJoin::miter;
        list_.shape(band, paint, state);
    } else {
        list_.add(outline.outlined(width, node.lineCap, node.lineJoin, 10.0, node.lineDash, node.dashOffset,
                                   outline.strokeTolerance(width, state.matrix.largerAxisScale())),
                  paint, state);
    }
    if (!node.startArrow.value_or(false) && !node.endArrow.value_or(false)) return;
    std::vector<Point> points;
    outline.forEach([&](Path::Verb verb, const Point* p) {
        // Keeps the end point of each segment and leaves out control points, so an arrow on a
        // curve follows the line between segment ends. A close has no end point to read.
        if (verb != Path::Verb::close) points.push_back(p[Path::pointCount(verb) - 1]);
    });
    if (points.size() < 2) return;
    // Each arrow points outwards: the start one from the second point to the first, the end one
    // from the last but one to the last. Fewer than two points give no direction.
    if (node.startArrow.value_or(false)) arrow(node, points[1], points[0], state);
    if (node.endArrow.value_or(false)) arrow(node, points[points.size() - 2], points.back(), state);
}

// Relies on the caller having checked that node.stroke is set. The tip is at `to`, the back
// corners 2.8 widths behind it and one width to each side: width 5 from (0, 0) to (100, 0) gives
// (86, -5) and (86, 5). When both points coincide the angle is 0 and the head points right.
void ScenePainter::arrow(const Node& node, Point from, Point to, const DrawingState& state) {
    double w = node.lineWidth.value_or(0);
    double theta = std::atan2(to.y - from.y, to.x - from.x);
    Point u{std::cos(theta), std::sin(theta)};
    Point n{-std::sin(theta), std::cos(theta)};
    Path head;
    head.moveTo(to);
    head.lineTo(to - u * (2.8 * w) - n * w);
    head.lineTo(to - u * (2.8 * w) + n * w);
    head.close();
    list_.add(head, Paint::solid(*node.stroke), state);
}

std::shared_ptr<GPUImage> ScenePainter::upload(const std::uint8_t* bgra, int width, int height) {
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(width);
    description.height = static_cast<std::uint32_t>(height);
    description.usage = GPUImageUsage::sampled | GPUImageUsage::transferDestination;
    std::shared_ptr<GPUImage> texture;
    try {
        texture = GPUImage::make(description);
    } catch (const RuzodiError&) {
        throw RuzodiError("Cannot allocate image " + std::to_string(width) + "x" + std::to_string(height));
    }
    // Uploads run ahead of the frame on the one queue, like the frame's offscreen passes.
    auto commands = GPUDevice::shared().makeCommandBuffer();
    // Rows are taken as tightly packed, four bytes a pixel: 1920 pixels make 7680 bytes.
    commands->upload(texture, bgra, static_cast<size_t>(width) * 4);
    commands->commit();
    gpu_.passes().push_back(commands);
    return texture;
}

void ScenePainter::composite(std::shared_ptr<GPUImage> texture, const Rect& placed, const DrawingState& state,
                             bool decode) {
    // A rectangle given with a negative width or height is the same rectangle: the
    // texture is not flipped.
    Rect rect = placed.standardized();
    // Maps the unit square onto the rectangle on the list; its inverse turns a list position into
    // a texture coordinate. For x 100 and width 200 under the identity, position 200 gives 200 /
    // 200 - 0.5 = 0.5, the middle of the texture.
    AffineTransform m = AffineTransform::scaling(rect.width, rect.height)
                            .concatenating(AffineTransform::translation(rect.minX(), rect.minY()))
                            .concatenating(state.matrix);
    AffineTransform i = m.inverted();
    // The two rows of the inverse matrix, with the alpha in the free fourth place of the first.
    std::vector<Float4> uv{
        Float4{static_cast<float>(i.a), static_cast<float>(i.c), static_cast<float>(i.tx), static_cast<float>(state.alpha)},
        Float4{static_cast<float>(i.b), static_cast<float>(i.d), static_cast<float>(i.ty), 0}};
    Path path;
    path.addRect(rect);
    size_t before = list_.draws().size();
    list_.add(path, Paint{}, state, false, 0, false, std::move(texture), std::move(uv));
    // The list may add no draw; without the count test the flag would land on an earlier draw, or
    // on none in an empty list.
    if (decode && list_.draws().size() > before) list_.draws().back().decode = true;
}

void ScenePainter::image(const std::string& source, const Rect& given, const std::string& fit, const DrawingState& state) {
    Rect box = given.standardized();
    // An image outside the list is skipped before it is loaded, so its file is not read and a bad
    // one goes unreported. With a zero side the extent is unknown until the size is known, so the
    // test does not apply.
    if (box.width > 0 && box.height > 0 && fit == "fill" &&
        state.matrix.apply(box).intersection(list_.size()).isNull())
        return;
    std::shared_ptr<GPUImage> texture;
    // The source string alone is the key: while the entry lasts, a file changed on disk keeps its
    // old picture.
    if (auto* hit = images_.find(source)) {
        texture = *hit;
    } else {
        Bitmap bitmap = ImageResource::load(source, project_.directory());
        texture = upload(bitmap.bytes.data(), bitmap.width, bitmap.height);
        // The cost counted against the cache limit is the pixel data: 1000 by 500 counts as
        // 2000000 bytes.
        images_.store(source, texture, static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) * 4);
    }
    double W = texture->width(), H = texture->height();
    Rect b = box;
    if (b.width == 0) b.width = W;
    if (b.height == 0) b.height = H;
    DrawingState s = state;
    Rect rect = b;
    if (fit != "fill") {
        double k;
        // For a 200 by 100 image in a 100 by 100 box, "cover" takes the larger factor 1 and cuts
        // off the sides, while other values take the smaller 0.5 and show it whole at 100 by 50.
        // Both are centred.
        if (fit == "cover") {
            k = std::max(b.width / W, b.height / H);
            Path clip;
            clip.addRect(b);
            // Clips are held in list coordinates, so the box is transformed before it is
            // intersected with the one in force.
            auto placed = clip.transformed(state.matrix);
            if (!placed) throw RuzodiError("Invalid clip path transform");
            s.clip = std::make_shared<const Path>(state.clip ? placed->intersection(*state.clip) : *placed);
        } else {
            k = std::min(b.width / W, b.height / H);
        }
        rect = Rect{b.midX() - k * W / 2, b.midY() - k * H / 2, k * W, k * H};
    }
    composite(std::move(texture), rect, s);
}

std::function<void(const std::shared_ptr<const PixelBuffer>&, const Rect&)> ScenePainter::glyphs(const DrawingState& state) {
    // The function copies the state but keeps a plain pointer to the painter, which must outlive
    // it.
    return [this, state](const std::shared_ptr<const PixelBuffer>& bitmap, const Rect& rect) {
        auto found = glyphTextures_.find(bitmap.get());
        // The key is an address, which a new bitmap may reuse after the old one dies. Comparing
        // the locked weak pointer tells them apart, so a stale texture is replaced and not shown.
        if (found == glyphTextures_.end() || found->second.first.lock() != bitmap) {
            // Only entries whose bitmap is gone are dropped, so the map can grow past 256 while
            // the bitmaps live. The sweep may erase the entry `found` points to, which is why it
            // is assigned again below.
            if (glyphTextures_.size() >= 256)
                std::erase_if(glyphTextures_, [](const auto& entry) { return entry.second.first.expired(); });
            auto texture = upload(bitmap->bytes.data(), bitmap->width, bitmap->height);
            found = glyphTextures_.insert_or_assign(bitmap.get(), std::make_pair(std::weak_ptr(bitmap), texture)).first;
        }
        composite(found->second.second, rect, state);
    };
}

Path ScenePainter::text(const Node& node, const DrawingState& state, NodeDraw& work) {
    TextLayout& layout = project_.text();
    std::string content = node.text.value_or("");
    TextLayout::checkLength(content);
    std::vector<std::string> lines;
    // Empty lines are kept: "a\n" gives "a" and an empty line, and an empty text gives one empty
    // line, so `lines` is not empty after the split.
    for (size_t start = 0;;) {
        size_t end = content.find('\n', start);
        lines.push_back(content.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    double size = node.fontSize.value_or(28);
    // The default size 28 gives a line height of 40.6.
    double lineHeight = node.lineHeight.value_or(size * 1.45);
    std::string font = node.font();
    double spacing = node.letterSpacing.value_or(0);
    const std::optional<std::string>& wrap = node.textWrap;
    // Wrapping needs the property set to something other than these four words and a positive box
    // width. Each line is wrapped by itself, so explicit breaks stay.
    if (wrap && *wrap != "none" && *wrap != "false" && *wrap != "nowrap" && *wrap != "pre" && node.w > 0) {
        std::vector<std::string> wrapped;
        for (const std::string& line : lines)
            for (std::string& piece : layout.wrap(line, font, spacing, node.w)) wrapped.push_back(std::move(piece));
        lines = std::move(wrapped);
    }
    const std::optional<std::string>& align = node.textAlign;
    double anchor = align == "center" ? 0 : (align == "right" || align == "end") ? node.w / 2 : -node.w / 2;
    Paint fallback = Paint::solid("#ffffffd9");
    Path outline;
    // Runs are used only when the node's text comes to a single line; otherwise that text is drawn
    // in one paint and the runs are ignored.
    if (node.runs && lines.size() == 1) {
        std::vector<std::shared_ptr<TextLayout::Line>> laid;
        double total = 0;
        for (const Node::TextRun& run : *node.runs) {
            laid.push_back(layout.line(run.text, font, spacing));
            total += laid.back()->width;
        }
        // Needs the total width, so the runs are laid out before the first is placed: centred runs
        // 120 wide in total start at -60. Each piece is then set left-aligned and x moves on by
        // its width.
        double x = align == "center" ? anchor - total / 2 : (align == "right" || align == "end") ? anchor - total : anchor;
        for (size_t i = 0; i < laid.size(); ++i) {
            Path piece = laid[i]->path(x, 0, "left", "middle", std::nullopt, glyphs(state));
            const Node::TextRun& run = (*node.runs)[i];
            // The run's own colour comes first, then the node's fill, then the fallback.
            Paint paint = run.fill ? Paint::solid(*run.fill) : work.fill ? *work.fill : fallback;
            // The joined outline serves shadows, stroke and clip, while draw fills the separate
            // pieces from work.runs.
            outline.addPath(piece);
            work.runs.emplace_back(std::move(piece), std::move(paint));
            x += laid[i]->width;
        }
        return outline;
    }
    double n = static_cast<double>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        auto line = layout.line(lines[i], font, spacing);
        std::optional<std::string_view> alignment;
        if (align) alignment = *align;
        // Centres the block of lines on the node's origin: three lines of height 40 have their
        // middles at -40, 0 and 40.
        outline.addPath(line->path(anchor, lineHeight * (static_cast<double>(i) + 0.5 - n / 2), alignment, "middle",
                                   std::nullopt, glyphs(state)));
    }
    // Draw fills only when a paint is set, so text without one would otherwise stay invisible.
    if (!work.fill) work.fill = fallback;
    return outline;
}

} // namespace velbo
