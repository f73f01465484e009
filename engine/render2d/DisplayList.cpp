/*
 * Turns paths, simple shapes, buffers and groups into an ordered list of draws over one shared
 * array of points. A path becomes a triangle fan plus a covering box, a simple shape an instance
 * without points. Draws refer to points by index range, so points are only appended until reset,
 * and a clip mask must be made before a draw notes its start index. project and filterGroup take
 * the draws from a given index on and put one draw holding them in their place.
 */
#include "DisplayList.hpp"

#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

constexpr double flatness = 0.17;

Rect grown(const Rect& r, double m) { return r.isNull() ? r : Rect{r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m}; }

bool meets(const Rect& a, const Rect& b) { return !a.intersection(b).isNull(); }

// An unclipped opaque solid fill of a rectangle holding `target`, over whatever was drawn.
bool opaqueCover(const DisplayList::Draw& draw, const std::vector<DisplayList::Vec2>& points, const Rect& target) {
    if (draw.clip || draw.blend != 0 || draw.blur > 0 || draw.children || draw.backdrop || draw.texture || draw.batch ||
        !draw.solid() || draw.uniforms[0][3] < 1)
        return false;
    double x0, y0, x1, y1;
    if (draw.shape) {
        // Rows 0 and 1 hold the transform, with the kind and half the stroke width in fourth
        // place; row 2 holds centre and half size, row 3 the radii. Ellipses, strokes and
        // transforms with b or c set are refused.
        const auto& s = *draw.shape;
        // An axis-aligned box fill without rounded corners.
        if (s[0][3] > 1.5 || s[1][3] != 0 || s[0][1] != 0 || s[1][0] != 0) return false;
        if (s[3][0] != 0 || s[3][1] != 0 || s[3][2] != 0 || s[3][3] != 0) return false;
        // A mirrored shape has a negative scale, so either end may be the smaller. With scale 2,
        // centre 50, half width 50 and no offset the ends are 0 and 200.
        double ax = s[0][0] * (s[2][0] - s[2][2]) + s[0][2], bx = s[0][0] * (s[2][0] + s[2][2]) + s[0][2];
        double ay = s[1][1] * (s[2][1] - s[2][3]) + s[1][2], by = s[1][1] * (s[2][1] + s[2][3]) + s[1][2];
        x0 = std::min(ax, bx), x1 = std::max(ax, bx), y0 = std::min(ay, by), y1 = std::max(ay, by);
    } else {
        // A rectangle's fan: (p0, p1, p2), (p0, p2, p3) around its four corners.
        if (draw.fan.count() != 6 || draw.fan.end > points.size()) return false;
        const DisplayList::Vec2* p = points.data() + draw.fan.start;
        // p[3] and p[4] repeat corners 0 and 2, so the fourth corner is p[5].
        std::array<DisplayList::Vec2, 4> corners{p[0], p[1], p[2], p[5]};
        if (p[3] != p[0] || p[4] != p[2]) return false;
        for (size_t i = 0; i < 4; ++i) {
            const auto& a = corners[i];
            const auto& b = corners[(i + 1) % 4];
            if ((a[0] == b[0]) == (a[1] == b[1])) return false; // each side runs along one axis
        }
        x0 = std::min(corners[0][0], corners[2][0]), x1 = std::max(corners[0][0], corners[2][0]);
        y0 = std::min(corners[0][1], corners[2][1]), y1 = std::max(corners[0][1], corners[2][1]);
    }
    return x0 <= target.minX() && y0 <= target.minY() && x1 >= target.maxX() && y1 >= target.maxY();
}

} // namespace

std::pair<size_t, std::array<float, 4>> DisplayList::opening() const {
    const auto& draws = draws_;
    // Backdrops show what was drawn before them, so nothing may be left out then.
    for (const auto& draw : draws)
        if (draw.backdrop) return {0, {0, 0, 0, 0}};
    // Walks back from the last draw, so the latest cover wins; everything up to it can be skipped,
    // with its colour returned in their place. If draw 3 of 5, counted from 0, covers the target,
    // the result starts at 4.
    for (size_t i = draws.size(); i-- > 0;) {
        if (!opaqueCover(draws[i], points_, size_)) continue;
        const Float4& c = draws[i].uniforms[0];
        return {i + 1, {c[0], c[1], c[2], c[3]}};
    }
    return {0, {0, 0, 0, 0}};
}

// Ranges in draws_ and masks_ index points_, so the three are emptied together.
void DisplayList::reset() {
    points_.clear();
    draws_.clear();
    masks_.clear();
}

// Appends a triangle from the contour's start for each edge that does not touch it. A square gives
// (p0, p1, p2) and (p0, p2, p3), the six points opaqueCover looks for. Closing verbs need no
// handling, since the fan closes itself. Returns false when nothing was appended, as for a single
// line.
bool DisplayList::appendFan(const Path& path) {
    Path flat = path.flattened(flatness);
    size_t before = points_.size();
    Vec2 start{0, 0};
    Vec2 last{0, 0};
    flat.forEach([&](Path::Verb verb, const Point* p) {
        if (verb == Path::Verb::move) {
            start = last = {static_cast<float>(p[0].x), static_cast<float>(p[0].y)};
        } else if (verb == Path::Verb::line) {
            Vec2 next{static_cast<float>(p[0].x), static_cast<float>(p[0].y)};
            if (last != start && next != start) {
                points_.push_back(start);
                points_.push_back(last);
                points_.push_back(next);
            }
            last = next;
        }
    });
    return points_.size() > before;
}

// Always appends six points: callers build the cover range by adding 6 to its start.
void DisplayList::appendCover(const Rect& r) {
    float x0 = static_cast<float>(r.minX()), y0 = static_cast<float>(r.minY());
    float x1 = static_cast<float>(r.maxX()), y1 = static_cast<float>(r.maxY());
    points_.insert(points_.end(), {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x1, y1}, Vec2{x0, y0}, Vec2{x1, y1}, Vec2{x0, y1}});
}

// The path is in target coordinates. An empty result means that nothing shows through, so callers
// test for a missing clip first and drop their draw when the mask comes back empty.
std::optional<DisplayList::ClipMask> DisplayList::mask(const std::shared_ptr<const Path>& path) {
    if (!path) return std::nullopt;
    if (auto it = masks_.find(path.get()); it != masks_.end()) return it->second.second;
    size_t count = draws_.size();
    // Borrows add to build the geometry, then takes the draw off again, while its points stay in
    // points_ for the mask to refer to.
    add(*path, Paint::solid("#fff"), DrawingState{});
    if (draws_.size() == count) return std::nullopt;
    Draw draw = std::move(draws_.back());
    draws_.pop_back();
    // Its cover is the clip path's integral bounds, not clipped to the target.
    ClipMask mask{draw.fan, draw.cover};
    // Keeps the path alive with its mask: the key is an address, which another path could reuse
    // once this one is freed.
    masks_[path.get()] = {path, mask};
    return mask;
}

bool DisplayList::clipTo(const DrawingState& state, Rect& used, std::optional<ClipMask>& clip) {
    if (!state.clip) return true;
    used = used.intersection(state.clip->boundingBox());
    if (used.isEmpty()) return false;
    clip = mask(state.clip);
    return clip.has_value();
}

void DisplayList::add(const Path& path, const Paint& style, const DrawingState& state, bool evenOdd, double blur,
                      bool backdrop, std::shared_ptr<GPUImage> texture, std::optional<std::vector<Float4>> uv) {
    if (!(state.alpha > 0) || path.isEmpty()) return;
    auto placed = path.transformed(state.matrix);
    if (!placed) throw RuzodiError("Invalid path transform");
    const AffineTransform& m = state.matrix;
    // Takes the larger of the two axis scales: a blur of 10 at scale 2 gives a sigma of 10 and a
    // margin of 30.
    double sigma = blur * std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d)) * 0.5;
    // Also turns NaN into 0, which a test for negative values would let through.
    if (!(sigma > 0)) sigma = 0;
    double margin = std::ceil(3 * sigma);
    // The target is widened by the margin, since a shape just outside it can still blur into it.
    if (!meets(placed->controlBoundingBox(), grown(size_, margin))) return;

    Rect used = placed->boundingBox();
    std::optional<ClipMask> clip;
    if (!clipTo(state, used, clip) || used.isEmpty()) return;
    // Taken after clipTo, which may append the mask's own points; an earlier index would pull them
    // into this fan.
    auto start = static_cast<std::uint32_t>(points_.size());
    if (!appendFan(*placed)) return;
    auto fanEnd = static_cast<std::uint32_t>(points_.size());
    Rect region = grown(used, margin).intersection(grown(size_, margin)).integral();
    if (region.isEmpty()) return;

    std::vector<Float4> uniforms = uv ? std::move(*uv)
                                      : style.uniforms(state.alpha, style.color ? Rect{0, 0, 0, 0} : path.boundingBox(), m);
    appendCover(sigma > 0 ? region : used.integral());
    Draw draw;
    draw.fan = Range{start, fanEnd};
    draw.cover = Range{fanEnd, fanEnd + 6};
    draw.evenOdd = evenOdd;
    draw.uniforms = std::move(uniforms);
    draw.texture = std::move(texture);
    draw.blur = sigma;
    draw.region = region;
    draw.backdrop = backdrop;
    draw.blend = state.blend;
    draw.clip = clip;
    draws_.push_back(std::move(draw));
}

Path DisplayList::SimpleShape::path() const {
    Path outline;
    if (kind == Kind::ellipse) {
        outline.addEllipse(rect);
    } else {
        std::array<double, 4> r = radii;
        outline = Path::roundedBox(rect, r);
    }
    if (stroke <= 0) return outline;
    return outline.outlined(stroke, std::nullopt, mitred ? "miter" : "round", 10.0, std::nullopt, std::nullopt);
}

void DisplayList::shape(const SimpleShape& shape, const Paint& style, const DrawingState& state) {
    if (!(state.alpha > 0)) return;
    const AffineTransform& m = state.matrix;
    // add learns of a bad matrix from transforming the path; no path is built here, so the numbers
    // are checked directly.
    if (!std::isfinite(m.a) || !std::isfinite(m.b) || !std::isfinite(m.c) || !std::isfinite(m.d) ||
        !std::isfinite(m.tx) || !std::isfinite(m.ty))
        throw RuzodiError("Invalid path transform");
    // A flattened transform paints nothing, as the path's fan would not.
    if (m.a * m.d - m.b * m.c == 0) return;
    double grow = shape.stroke / 2;
    double hw = shape.rect.width / 2 + grow, hh = shape.rect.height / 2 + grow;
    Point centre = m.apply(Point{shape.rect.midX(), shape.rect.midY()});
    // Half extents of the transformed box: 100 by 100 turned by 45 degrees gives 0.707 * 50 +
    // 0.707 * 50, about 70.7 each way.
    double ex = std::abs(m.a) * hw + std::abs(m.c) * hh, ey = std::abs(m.b) * hw + std::abs(m.d) * hh;
    // A filled ellipse has tighter bounds: a circle of radius 50 under the same turn gives 50, not
    // 70.7. Stroked ones keep the looser box.
    if (shape.kind == SimpleShape::Kind::ellipse && shape.stroke <= 0) {
        ex = std::hypot(m.a * hw, m.c * hh);
        ey = std::hypot(m.b * hw, m.d * hh);
    }
    Rect used{centre.x - ex, centre.y - ey, 2 * ex, 2 * ey};
    if (!meets(used, size_)) return;
    std::optional<ClipMask> clip;
    if (!clipTo(state, used, clip)) return;
    Rect region = used.intersection(size_).integral();
    if (region.isEmpty()) return;

    Draw draw;
    auto at = static_cast<std::uint32_t>(points_.size());
    draw.fan = draw.cover = Range{at, at};
    draw.uniforms = style.uniforms(state.alpha, style.color ? Rect{0, 0, 0, 0} : shape.rect, m);
    // opaqueCover tells ellipses from boxes by a value above 1.5, so the box kinds must stay below
    // that.
    float kind = shape.kind == SimpleShape::Kind::ellipse ? 2.0f : shape.mitred ? 1.0f : 0.0f;
    auto f = [](double v) { return static_cast<float>(v); };
    // Solid paints go with the instance, so that shapes of any colour share one draw.
    Float4 colour = draw.uniforms.size() == 1 && draw.uniforms[0][3] >= 0 ? draw.uniforms[0] : Float4{1, 1, 1, 1};
    draw.shape = ShapeInstance{Float4{f(m.a), f(m.c), f(m.tx), kind},
                               Float4{f(m.b), f(m.d), f(m.ty), f(shape.stroke / 2)},
                               Float4{f(shape.rect.midX()), f(shape.rect.midY()), f(shape.rect.width / 2),
                                      f(shape.rect.height / 2)},
                               Float4{f(shape.radii[0]), f(shape.radii[1]), f(shape.radii[2]), f(shape.radii[3])},
                               colour};
    draw.region = region;
    draw.blend = state.blend;
    draw.clip = clip;
    draws_.push_back(std::move(draw));
}

void DisplayList::batch(std::shared_ptr<GPUBuffer> buffer, const DrawingState& state) {
    if (!(state.alpha > 0)) return;
    const AffineTransform& m = state.matrix;
    std::vector<Float4> uniforms{
        Float4{static_cast<float>(m.a), static_cast<float>(m.c), static_cast<float>(m.tx), static_cast<float>(state.alpha)},
        Float4{static_cast<float>(m.b), static_cast<float>(m.d), static_cast<float>(m.ty), 0}};
    std::optional<ClipMask> clip;
    if (state.clip) {
        clip = mask(state.clip);
        if (!clip) return;
    }
    Draw draw;
    auto at = static_cast<std::uint32_t>(points_.size());
    draw.fan = draw.cover = Range{at, at};
    draw.uniforms = std::move(uniforms);
    // The buffer's contents are not measured, so the whole target counts as touched.
    draw.region = size_;
    draw.blend = state.blend;
    draw.batch = std::move(buffer);
    draw.clip = clip;
    draws_.push_back(std::move(draw));
}

// Moves out the draws from this index on; their ranges stay valid because the points are not
// touched. The index must not exceed the number of draws, which both callers check first.
std::vector<DisplayList::Draw> DisplayList::takeTail(size_t from) {
    std::vector<Draw> tail(std::make_move_iterator(draws_.begin() + static_cast<std::ptrdiff_t>(from)),
                           std::make_move_iterator(draws_.end()));
    draws_.erase(draws_.begin() + static_cast<std::ptrdiff_t>(from), draws_.end());
    return tail;
}

void DisplayList::project(size_t from, const PlaneProjection& projection, const DrawingState& placement) {
    if (from >= draws_.size()) return;
    // From here on the children have left the list, so each early return below drops the whole
    // group.
    std::vector<Draw> children = takeTail(from);
    Rect source = Rect::null();
    for (const Draw& child : children) source = source.unionWith(child.region);
    source = source.integral();
    if (source.isEmpty()) return;
    std::vector<std::array<float, 2>> polygon = projection.polygon(source);
    if (polygon.size() < 3) return;
    Rect bounds = Rect::null();
    for (auto [x, y] : polygon) bounds = bounds.unionWith(Rect{x, y, 0, 0});
    Rect region = bounds.intersection(size_).integral();
    if (region.isEmpty()) return;
    std::optional<ClipMask> clip;
    if (placement.clip) {
        clip = mask(placement.clip);
        if (!clip) return;
    }
    auto start = static_cast<std::uint32_t>(points_.size());
    // A fan around corner 0: four corners give two triangles and six points, five corners nine
    // points. They go into the cover range, and the fan range stays empty.
    for (size_t j = 1; j + 1 < polygon.size(); ++j) {
        points_.push_back(Vec2{polygon[0][0], polygon[0][1]});
        points_.push_back(Vec2{polygon[j][0], polygon[j][1]});
        points_.push_back(Vec2{polygon[j + 1][0], polygon[j + 1][1]});
    }
    auto uniforms = projection.uniforms(source, placement.alpha);
    Draw draw;
    draw.fan = Range{start, start};
    draw.cover = Range{start, static_cast<std::uint32_t>(points_.size())};
    draw.uniforms.assign(uniforms.begin(), uniforms.end());
    draw.region = region;
    draw.children = std::move(children);
    draw.sourceRegion = source;
    draw.blend = placement.blend;
    draw.clip = clip;
    draws_.push_back(std::move(draw));
}

void DisplayList::filterGroup(size_t from, double radius, double saturation, double grain, double vignette) {
    // Neutral settings leave the draws in place, ungrouped; this must come before takeTail, which
    // would remove them.
    if (radius <= 0 && saturation == 1 && grain <= 0 && vignette <= 0) return;
    if (from >= draws_.size()) return;
    std::vector<Draw> children = takeTail(from);
    // The radius is taken in target units, with no matrix applied: 8 gives a sigma of 4 and a
    // margin of 12.
    double sigma = std::max(radius, 0.0) * 0.5;
    double margin = std::ceil(3 * sigma);
    Rect all = Rect::null();
    for (const Draw& child : children) all = all.unionWith(child.region);
    Rect region = grown(all, margin).intersection(grown(size_, margin)).integral();
    if (region.isEmpty()) return;
    auto at = static_cast<std::uint32_t>(points_.size());
    appendCover(region);
    Draw draw;
    draw.fan = Range{at, at};
    draw.cover = Range{at, at + 6};
    draw.blur = sigma;
    draw.region = region;
    draw.children = std::move(children);
    draw.grade = Float4{static_cast<float>(saturation), static_cast<float>(grain), static_cast<float>(vignette), 0};
    draws_.push_back(std::move(draw));
}

} // namespace velbo
