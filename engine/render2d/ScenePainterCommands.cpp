// The canvas command interpreter of the scene painter: command lists of canvas
// nodes and groups become draws of the display list.
#include "ScenePainter.hpp"

#include "RenderResources.hpp"
#include "TextLayout.hpp"

#include "engine/base/PathGuard.hpp"
#include "engine/base/PixelBuffer.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/media/VideoStream.hpp"

namespace velbo {

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (text) return std::string_view(*text);
    return std::nullopt;
}

} // namespace

void ScenePainter::commands(const std::vector<Command>& list, const DrawingState& state, const AffineTransform& canvas) {
    // Only what follows the last "clear" is drawn.
    size_t start = list.size();
    while (start > 0 && list[start - 1].op != "clear") --start;
    for (size_t i = start; i < list.size(); ++i) {
        // Every command starts from the list's state: there is no save and restore stack.
        DrawingState s = state;
        s.alpha = state.alpha * list[i].alpha.value_or(1);
        s.applyBlend(view(list[i].blend));
        command(list[i], s, canvas);
    }
}

void ScenePainter::command(const Command& c, const DrawingState& s, const AffineTransform& canvas) {
    const std::string& op = c.op;
    if (op == "group") return group(c, s, canvas);
    if (op == "fill" || op == "stroke") return canvasPath(c, s);
    if (op == "text") return canvasText(c, s);
    if (op == "image") return canvasImage(c, s);
    if (op == "video") return canvasVideo(c, s);
    if (op == "discs" || op == "lines") return canvasShapes(c, s);
    if (op == "ribbon") {
        if (!c.ribbonPts || !c.ribbonWidths || !c.paint) throw RuzodiError("Incomplete ribbon");
        list_.add(Path::ribbon(*c.ribbonPts, *c.ribbonWidths, view(c.ribbonCap)), *c.paint, s);
        return;
    }
    // Known operations whose machinery this build lacks fail rather than draw wrongly.
    if (op == "records" || op == "batch" || op == "cachedLayer" || op == "gpuTarget" || op == "scene3d")
        throw RuzodiError(op + " is not available in this build");
    throw RuzodiError("Unsupported Canvas command " + op);
}

void ScenePainter::group(const Command& c, DrawingState s, const AffineTransform& canvas) {
    size_t first = list_.draws().size();
    double blur = 0;
    if (c.group) {
        const Command::Group& g = *c.group;
        if (g.reset.value_or(false)) s.matrix = canvas;
        s.applyBlend(view(g.blend));
        s.transform(g);
        blur = g.blur.value_or(0);
    }
    double scale = s.matrix.largerAxisScale();
    if (!(scale > 0) || !(s.alpha > 0)) return;
    if (c.children) commands(*c.children, s, canvas);
    list_.filterGroup(first, scale * blur, 1, 0, 0);
}

void ScenePainter::canvasPath(const Command& c, const DrawingState& s) {
    if (!c.path || !c.paint) throw RuzodiError("Missing " + c.op + " path or paint");
    Path p = c.path->path();
    if (c.op == "stroke")
        p = p.outlined(c.lineWidth.value_or(1), view(c.lineCap), view(c.lineJoin), c.miter, c.dash, c.dashOffset);
    if (c.shadow) shadows(std::vector<Shadow>{*c.shadow}, p, s);
    list_.add(p, *c.paint, s, c.evenOdd(), c.blur.value_or(0));
}

void ScenePainter::canvasText(const Command& c, const DrawingState& s) {
    auto line = project_.text().line(c.text.value_or(""), c.font.value_or("24px Inter"), c.letterSpacing.value_or(0));
    Path p = line->path(c.x.value_or(0), c.y.value_or(0), view(c.align), view(c.baseline), c.maxWidth, glyphs(s));
    if (c.shadow) shadows(std::vector<Shadow>{*c.shadow}, p, s);
    // The outline lies below the fill.
    if (c.strokePaint)
        list_.add(p.outlined(c.strokeWidth.value_or(1), std::nullopt, "round", std::nullopt, std::nullopt, std::nullopt),
                  *c.strokePaint, s);
    if (c.paint) list_.add(p, *c.paint, s);
    else if (!c.strokePaint) list_.add(p, Paint::solid("#fff"), s);
}

void ScenePainter::canvasImage(const Command& c, DrawingState s) {
    Rect r{c.dx.value_or(0), c.dy.value_or(0), c.dw.value_or(0), c.dh.value_or(0)};
    std::string source = c.imgSrc.value_or("");
    if (c.sw && c.sh && *c.sw > 0 && *c.sh > 0) {
        // The source rectangle (sx, sy, sw, sh) of the image fills r, clipped to it.
        Path clip;
        clip.addRect(r);
        s.applyClip(clip);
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
    auto file = PathGuard::file(project_.directory(), c.imgSrc.value_or(""));
    auto stream = project_.videos().stream(file, c.videoStart.value_or(0));
    auto frame = stream->frame(c.videoTime.value_or(0));
    const VideoStream::Metadata& metadata = stream->metadata();
    Rect rect{c.dx.value_or(0), c.dy.value_or(0), c.dw.value_or(metadata.width), c.dh.value_or(metadata.height)};
    composite(upload(frame->bytes.data(), frame->width, frame->height), rect, s);
}

// Discs and lines are drawn as one path draw per shape until the canvas has an
// instanced shape pipeline; each shape's colour is taken at the state's alpha.
void ScenePainter::canvasShapes(const Command& c, const DrawingState& s) {
    static const std::vector<Command::Disc> noDiscs;
    static const std::vector<Command::Line> noLines;
    for (const Command::Disc& disc : c.discs ? *c.discs : noDiscs) {
        if (!(disc.r > 0)) continue;
        Paint::rgba(disc.c, 1); // a bad colour fails even where nothing would be drawn
        Path p;
        p.addEllipse({disc.x - disc.r, disc.y - disc.r, 2 * disc.r, 2 * disc.r});
        list_.add(p, Paint::solid(disc.c), s);
    }
    for (const Command::Line& line : c.lines ? *c.lines : noLines) {
        if (!(line.w > 0)) continue;
        Paint::rgba(line.c, 1);
        Path p;
        p.moveTo({line.x0, line.y0});
        p.lineTo({line.x1, line.y1});
        list_.add(p.stroked(line.w, Path::LineCap::butt, Path::LineJoin::miter, 10), Paint::solid(line.c), s);
    }
}

} // namespace velbo
