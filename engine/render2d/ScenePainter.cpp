/*
 * Walks a decoded frame's layers and node trees and appends their draws to list_, which build
 * empties and returns. For each node, draw composes the state, has outline produce the shape, then
 * adds shadows, effects, fill and stroke, clips, recurses into the children and last filters or
 * projects the draws added since it began. Outline may also draw: image and canvas nodes paint
 * their content there. Drawing methods write to the one list_, so work that needs a separate list
 * swaps another one in for a while. Shader layers are flushed before the first node is drawn.
 */
#include "ScenePainter.hpp"

#include "MetalCanvas.hpp"
#include "RenderResources.hpp"
#include "TextLayout.hpp"

#include "engine/base/ErrorText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/model/SVGPath.hpp"
#include "engine/model/SegmentBudget.hpp"

#include <cmath>
#include <numbers>
#include <sys/sysinfo.h>

namespace velbo {

namespace {

// Far more corners than a polygon can show; more only costs memory.
constexpr std::int64_t maxPolygonSides = 100000;

// Bytes the image cache may hold: a 64th of physical memory below 12 GiB, otherwise 201326592 (192
// MiB), which also serves when sysinfo fails. The two meet at the border, as 12 GiB / 64 is 192
// MiB; a 4 GiB machine gets 64 MiB. totalram counts units of mem_unit bytes, hence the product.
size_t imageCacheLimit() {
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        double memory = static_cast<double>(info.totalram) * info.mem_unit;
        if (memory < 12.0 * (1ull << 30)) return static_cast<size_t>(memory / 64);
    }
    return 201326592;
}

// A node's origin is the centre of its box: 100 by 40 spans (-50, -20) to (50, 20).
Rect box(const Node& node) { return {-node.w / 2, -node.h / 2, node.w, node.h}; }

} // namespace

ScenePainter::ScenePainter(RenderResources& project, MetalCanvas& gpu, Rect size)
    : project_(project), gpu_(gpu), list_(size), images_(imageCacheLimit()) {}

ScenePainter::~ScenePainter() = default;

// The returned reference is to list_ itself, so the next build overwrites what the caller sees.
const DisplayList& ScenePainter::build(const Frame& frame, double width, double height) {
    SegmentBudget::Frame segments;
    list_.reset();
    flushShaders();
    const Rect& size = list_.size();
    // Stage units are scaled to the list's size, then the origin moves to its middle: a 1920 wide
    // stage on a 3840 wide list gets scale 2, and stage point (0, 0) lands at x = 1920 when the
    // list starts at 0.
    AffineTransform base = AffineTransform::scaling(size.width / width, size.height / height)
                               .concatenating(AffineTransform::translation(size.midX(), size.midY()));
    for (const Frame::Layer& layer : frame.layers) {
        try {
            draw(layer.root, DrawingState{base, nullptr, 1, 0});
        } catch (const std::exception& error) {
            // The scene's id goes in front of the message, and the first failing layer ends the
            // build.
            throw RuzodiError(ErrorText::shown(layer.sceneId) + ": " + error.what());
        }
    }
    return list_;
}

void ScenePainter::flushShaders() {
    project_.shaders().flush(gpu_, [this](const ShaderEngine::Layer& layer, std::int64_t pw, std::int64_t ph) {
        auto w = static_cast<double>(pw), h = static_cast<double>(ph);
        DrawingState state;
        // Layer units to pixels: a layer 200 wide rendered at 400 pixels gets scale 2. The same
        // matrix is handed on as the canvas matrix, so a group's reset returns to this scale and
        // not to bare pixels.
        state.matrix = AffineTransform::scaling(w / layer.width, h / layer.height);
        return commandList(layer.cmds, Rect{0, 0, w, h}, state, state.matrix);
    });
}

void ScenePainter::draw(const Node& node, const DrawingState& parent) {
    // Draws from this index on belong to this node and its descendants; filterGroup and project
    // take them as one group at the end.
    size_t first = list_.draws().size();
    DrawingState local = parent;
    // Applied left to right: scale, rotation in degrees about the node's centre, position, then
    // the parent's matrix. Another order would scale or turn the position too.
    local.matrix = AffineTransform::scaling(node.scaleX.value_or(1), node.scaleY.value_or(1))
                       .concatenating(AffineTransform::rotation(node.rotation.value_or(0) * std::numbers::pi / 180))
                       .concatenating(AffineTransform::translation(node.x, node.y))
                       .concatenating(parent.matrix);
    // Opacity multiplies down the tree: 0.5 inside 0.5 draws at 0.25.
    local.alpha = parent.alpha * node.opacity.value_or(1);
    local.applyBlend(node.compOp);
    if (node.maskMode) throw RuzodiError("Unsupported mask on " + node.kind);

    // A projected node is first drawn flat with neutral clip, alpha and blend, in a list area
    // sized to what the projection needs. The real values stay in `local`, which goes to project
    // at the end; leaving them in `work` as well would apply them twice.
    auto projection = PlaneProjection::make(node, local.matrix, parent.matrix);
    DrawingState work = local;
    Rect savedSize = list_.size();
    if (projection) {
        work.clip = nullptr;
        work.alpha = 1;
        work.blend = 0;
        list_.setSize(projection->sourceBounds(savedSize));
    }
    bool resized = projection.has_value();
    // Covers a throw while the node is being drawn; on the normal way out the size is put back
    // before project and `resized` is cleared.
    ScopeExit restore([&] {
        if (resized) list_.setSize(savedSize);
    });

    if (inspect) inspect(node.text.value_or(node.kind), local.matrix.apply(box(node)));

    NodeDraw nodeDraw;
    nodeDraw.fill = node.fillPaint();
    // May narrow `work` by a clip, reset the fill or collect text runs, so it has to come before
    // the steps below that read them.
    Path o = outline(node, work, nodeDraw);
    Path t = o.trimmed(node.start.value_or(0), node.end.value_or(1), node.startOffset.value_or(0), node.endOffset.value_or(0));

    shadows(node.shadows, t, work);

    // These three are only noted here and applied to the whole group at the end, so a repeated
    // effect replaces the earlier one. Glass adds its draws at once, so repeated ones stack.
    double grain = 0, vignette = 0, blur = 0;
    for (const Node::Effect& effect : node.effects.value_or(std::vector<Node::Effect>{})) {
        using Effect = Node::Effect::Kind;
        if (effect.kindCode == Effect::grain) grain = effect.amount.value_or(0);
        else if (effect.kindCode == Effect::vignette) vignette = effect.amount.value_or(0);
        else if (effect.kindCode == Effect::blur) blur = effect.radius.value_or(0);
        else if (effect.kindCode == Effect::glass) {
            // Radius, colour and amount each switch on a layer of their own; a missing or zero
            // value leaves that layer out. The highlight fades from white to transparent at 0.7 of
            // its gradient, with the amount multiplied into the node's alpha.
            if (effect.radius && *effect.radius > 0) list_.add(t, Paint::solid("#fff"), work, false, *effect.radius, true);
            if (effect.color && !effect.color->empty()) list_.add(t, Paint::solid(*effect.color), work);
            if (effect.amount && *effect.amount > 0) {
                Paint highlight;
                highlight.angle = 65;
                highlight.stops = std::vector<Paint::Stop>{{std::nullopt, 0.0, std::nullopt, std::string("#fff")},
                                                           {std::nullopt, 0.7, std::nullopt, std::string("#fff0")}};
                DrawingState lit = work;
                lit.alpha = work.alpha * *effect.amount;
                list_.add(t, highlight, lit);
            }
        } else {
            throw RuzodiError("Unsupported node effect " + effect.kind);
        }
    }

    std::optional<DisplayList::SimpleShape> simple = simpleShape(node);
    // Stroking first lets the fill cover the stroke's inner half; otherwise the stroke lies on
    // top.
    if (node.strokeFirst.value_or(false)) stroke(node, t, work, simple);
    if (!nodeDraw.runs.empty()) {
        for (const auto& [path, paint] : nodeDraw.runs) list_.add(path, paint, work);
    } else if (nodeDraw.fill) {
        if (simple) list_.shape(*simple, *nodeDraw.fill, work);
        else list_.add(t, *nodeDraw.fill, work);
    }
    if (!node.strokeFirst.value_or(false)) stroke(node, t, work, simple);

    // The node's own draws are already in the list, so the clip reaches just the children.
    if (node.clip.value_or(false)) work.applyClip(t);
    for (const Node& child : node.children) draw(child, work);

    // The radius is in node units and is scaled to the list: 4 at scale 2 filters with 8.
    list_.filterGroup(first, blur * work.matrix.largerAxisScale(), node.saturate.value_or(1), grain, vignette);
    if (projection) {
        list_.setSize(savedSize);
        resized = false;
        list_.project(first, *projection, local);
    }
}

std::optional<DisplayList::SimpleShape> ScenePainter::simpleShape(const Node& node) {
    using Kind = Node::Kind;
    const Kind kind = node.kindCode;
    bool boxed = kind == Kind::rect || kind == Kind::layout || kind == Kind::node;
    if (!boxed && kind != Kind::circle) return std::nullopt;
    // Written as !(w > 0) so that NaN is turned away too.
    if (!(node.w > 0) || !(node.h > 0) || !std::isfinite(node.w) || !std::isfinite(node.h)) return std::nullopt;
    // A trimmed outline is no longer a whole box or ellipse and has to stay a path.
    if (node.start.value_or(0) != 0 || node.end.value_or(1) != 1 || node.startOffset.value_or(0) != 0 ||
        node.endOffset.value_or(0) != 0)
        return std::nullopt;
    DisplayList::SimpleShape shape;
    shape.rect = box(node);
    if (kind == Kind::circle) {
        shape.kind = DisplayList::SimpleShape::Kind::ellipse;
        return shape;
    }
    // As the rounded box path clamps them.
    static const std::vector<double> noRadii;
    const std::vector<double>& radii = node.radii.value_or(noRadii);
    double most = std::min(node.w, node.h) / 2;
    for (size_t i = 0; i < 4; ++i) {
        // Corners beyond the given list repeat the first radius: {8, 4} becomes 8, 4, 8, 8. Each
        // is capped at half the shorter side, so 30 on a 100 by 40 box becomes 20.
        double value = i < radii.size() ? radii[i] : (radii.empty() ? 0 : radii[0]);
        shape.radii[i] = value > 0 ? std::min(value, most) : 0;
    }
    return shape;
}

Path ScenePainter::outline(const Node& node, DrawingState& state, NodeDraw& work) {
    using Kind = Node::Kind;
    const Kind kind = node.kindCode;
    Rect rect = box(node);
    static const std::vector<double> noRadii;
    if (kind == Kind::rect || kind == Kind::layout || kind == Kind::node) return Path::roundedBox(rect, node.radii.value_or(noRadii));
    if (kind == Kind::circle) {
        Path p;
        p.addEllipse(rect);
        return p;
    }
    if (kind == Kind::polygon) {
        std::int64_t n = node.sides.value_or(6);
        // Both bounds are checked before the loop, so a huge count costs nothing.
        if (n < 3) throw RuzodiError("Expected at least three polygon sides");
        if (n > maxPolygonSides) throw RuzodiError("Expected at most " + std::to_string(maxPolygonSides) + " polygon sides");
        Path p;
        for (std::int64_t i = 0; i < n; ++i) {
            // Corners start at the top and go clockwise, y pointing down: four sides on a 100 by
            // 100 box give (0, -50), (50, 0), (0, 50), (-50, 0).
            double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
            Point v{node.w / 2 * std::sin(a), -node.h / 2 * std::cos(a)};
            if (i == 0) p.moveTo(v);
            else p.lineTo(v);
        }
        p.close();
        return p;
    }
    if (kind == Kind::grid) {
        double s = node.spacing.value_or(80);
        // Zero would never advance the loops below; the negated test catches NaN as well.
        if (!(s > 0)) throw RuzodiError("Invalid grid spacing");
        Path p;
        // Lines count from the left edge, so the last gap may be narrower: width 200 with spacing
        // 80 gives x = -100, -20 and 60.
        for (double x = -node.w / 2; x <= node.w / 2; x += s) {
            p.moveTo({x, -node.h / 2});
            p.lineTo({x, node.h / 2});
        }
        for (double y = -node.h / 2; y <= node.h / 2; y += s) {
            p.moveTo({-node.w / 2, y});
            p.lineTo({node.w / 2, y});
        }
        return p;
    }
    if (kind == Kind::path) return SVGPath(node.d.value_or("")).parse();
    if (kind == Kind::line) {
        Path p;
        bool firstPoint = true;
        for (const auto& point : node.points.value_or(std::vector<std::vector<double>>{})) {
            if (point.size() != 2) throw RuzodiError("Invalid Vector point");
            if (firstPoint) p.moveTo({point[0], point[1]});
            else p.lineTo({point[0], point[1]});
            firstPoint = false;
        }
        if (node.closed.value_or(false)) p.close();
        return p;
    }
    if (kind == Kind::cubicBezier) {
        if (!node.bezier || node.bezier->size() != 8) throw RuzodiError("Invalid Bezier");
        const auto& b = *node.bezier;
        Path p;
        p.moveTo({b[0], b[1]});
        p.cubicTo({b[2], b[3]}, {b[4], b[5]}, {b[6], b[7]});
        return p;
    }
    if (kind == Kind::txt) return text(node, state, work);
    if (kind == Kind::img) {
        image(node.src.value_or(""), rect, node.fit.value_or("contain"), state);
        // Without a fill, draw does not paint the box over the picture; the returned box still
        // shapes shadows, stroke and clip.
        work.fill.reset();
        return Path::roundedBox(rect, node.radii.value_or(noRadii));
    }
    if (kind == Kind::canvas || kind == Kind::canvas2d) {
        work.fill.reset();
        Path outline = Path::roundedBox(rect, node.radii.value_or(noRadii));
        // Changes the caller's state, so the children are clipped as well. With no radii the
        // commands may draw past the box.
        if (node.radii && !node.radii->empty() && (*node.radii)[0] > 0) state.applyClip(outline);
        DrawingState commandState = state;
        // "canvas2d" coordinates start at the box's top-left corner; "canvas" ones at its centre.
        if (kind == Kind::canvas2d) commandState.matrix = state.matrix.translatedBy(-node.w / 2, -node.h / 2);
        commands(node.drawCmds, commandState, commandState.matrix);
        return outline;
    }
    throw RuzodiError("Unsupported node " + node.kind);
}

} // namespace velbo
