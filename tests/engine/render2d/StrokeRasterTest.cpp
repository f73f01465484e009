// Strokes drawn by the GPU canvas against cairo's rasterisation of the same stroke:
// thick strokes must come out solid, and random paths must agree away from the
// antialiased edges.
#include "engine/model/Path.hpp"
#include "engine/model/SVGPath.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/render2d/DisplayList.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/TextLayout.hpp"
#include "tests/support/ReferenceRaster.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace velbo {
namespace {

using test::ReferenceStroke;

constexpr int size = 200;

struct StrokeCase {
    std::string name;
    Path path;
    ReferenceStroke style;
};

std::optional<std::vector<double>> dashOf(const ReferenceStroke& style) {
    if (style.dash.empty()) return std::nullopt;
    return style.dash;
}

std::string_view capName(Path::LineCap cap) {
    return cap == Path::LineCap::round ? "round" : cap == Path::LineCap::square ? "square" : "butt";
}
std::string_view joinName(Path::LineJoin join) {
    return join == Path::LineJoin::round ? "round" : join == Path::LineJoin::bevel ? "bevel" : "miter";
}

// The differences between velbo's and cairo's pictures of the stroke.
std::vector<test::PixelDifference> compare(const StrokeCase& c) {
    MetalCanvas canvas{size, size};
    DisplayList list{{0, 0, size, size}};
    const ReferenceStroke& s = c.style;
    list.add(c.path.outlined(s.width, capName(s.cap), joinName(s.join), s.miter, dashOf(s), s.offset),
             Paint::solid("#fff"), DrawingState{});
    PixelBuffer actual = test::renderList(canvas, list);
    EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
    return test::flatDifferences(test::cairoStroke(c.path, size, size, s), actual);
}

Path svg(std::string_view d) { return SVGPath(d).parse(); }

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

Path circle(double cx, double cy, double r) {
    Path p;
    p.addEllipse({cx - r, cy - r, 2 * r, 2 * r});
    return p;
}

// Distance from q to the nearest point of the path's segments (curves flattened).
class Distance {
public:
    explicit Distance(const Path& path) {
        Point start{}, last{};
        path.flattened(0.01).forEach([&](Path::Verb verb, const Point* p) {
            if (verb == Path::Verb::move) start = last = p[0];
            Point to = verb == Path::Verb::close ? start : p[0];
            if (verb != Path::Verb::move) segments_.push_back({last, to});
            last = to;
        });
    }
    double operator()(Point q) const {
        double best = INFINITY;
        for (auto [a, b] : segments_) {
            Point ab = b - a, aq = q - a;
            double l = ab.x * ab.x + ab.y * ab.y;
            double t = l > 0 ? std::clamp((aq.x * ab.x + aq.y * ab.y) / l, 0.0, 1.0) : 0;
            best = std::min(best, (q - (a + ab * t)).length());
        }
        return best;
    }

private:
    std::vector<std::pair<Point, Point>> segments_;
};

// Every pixel whose centre lies more than a pixel inside half the width of the path
// must be fully painted; with round joins and closed subpaths, every pixel more than
// a pixel outside it must be empty.
TEST(StrokeRasterTest, ThickStrokesAreSolid) {
    ReferenceStroke round{.width = 40, .join = Path::LineJoin::round};
    TextLayout text;
    Path caption = text.line("odg", "bold 40px Inter", 0)->path(40, 110, std::nullopt, std::nullopt, std::nullopt, nullptr);
    std::vector<StrokeCase> cases{
        {"a 30 × 30 square 40 wide", svg("M 85 85 h 30 v 30 h -30 Z"), round},
        {"a circle as wide as its diameter", circle(100, 100, 40), {.width = 80, .join = Path::LineJoin::round}},
        {"a circle wider than its diameter", circle(100, 100, 30), {.width = 100, .join = Path::LineJoin::bevel}},
        {"a circle far wider than its diameter", circle(100, 100, 40), {.width = 200, .join = Path::LineJoin::round}},
        // More layers than the renderer counts windings in.
        {"a line drawn 128 times over itself", svg(repeated("M 20 100 L 180 100 ", 128)),
         {.width = 20, .cap = Path::LineCap::round, .join = Path::LineJoin::round}},
        {"a triangle 50 wide", svg("M 60 140 L 140 140 L 100 70 Z"), {.width = 50}},
        {"a closed bow-tie", svg("M 20 20 L 180 180 L 180 20 L 20 180 Z"), {.width = 4, .join = Path::LineJoin::round}},
        {"a closed flat loop", svg("M 20 100 L 180 100 Z"), {.width = 30, .join = Path::LineJoin::round}},
        {"bold glyphs stroked 10 wide", caption, {.width = 10, .join = Path::LineJoin::round}},
        {"a tight spiral", svg("M 100 100 C 100 90 115 90 115 100 C 115 120 85 120 85 100 C 85 70 130 70 130 100 Z"),
         {.width = 36, .join = Path::LineJoin::round}},
    };
    // Inside a clip, where the renderer has the fewest bits to count windings in.
    DrawingState clipped;
    Path everything;
    everything.addRect({0, 0, size, size});
    clipped.applyClip(everything);
    for (const StrokeCase& c : cases) {
        MetalCanvas canvas{size, size};
        DisplayList list{{0, 0, size, size}};
        const ReferenceStroke& s = c.style;
        list.add(c.path.outlined(s.width, capName(s.cap), joinName(s.join), s.miter, std::nullopt, std::nullopt),
                 Paint::solid("#fff"), clipped);
        PixelBuffer picture = test::renderList(canvas, list);
        Distance distance(c.path);
        int holes = 0, spills = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                double d = distance({x + 0.5, y + 0.5});
                std::uint8_t alpha = picture.row(y)[x * 4 + 3];
                holes += d < s.width / 2 - 1 && alpha != 255;
                spills += s.join == Path::LineJoin::round && d > s.width / 2 + 1 && alpha != 0;
            }
        EXPECT_EQ(holes, 0) << c.name;
        EXPECT_EQ(spills, 0) << c.name;
    }
}

// The shapes above in miter and bevel joins, where the stroke is more than the
// points within half the width, and their open twins.
TEST(StrokeRasterTest, SharpCornersMatchCairo) {
    std::vector<StrokeCase> cases{
        {"a 30 × 30 square 40 wide", svg("M 85 85 h 30 v 30 h -30 Z"), {.width = 40}},
        {"a triangle 50 wide, bevelled", svg("M 60 140 L 140 140 L 100 70 Z"), {.width = 50, .join = Path::LineJoin::bevel}},
        {"a closed bow-tie", svg("M 20 20 L 180 180 L 180 20 L 20 180 Z"), {.width = 4}},
        {"an open bow-tie", svg("M 20 20 L 180 180 L 180 20 L 20 180"), {.width = 4}},
        {"a closed flat loop", svg("M 20 100 L 180 100 Z"), {.width = 10}},
        {"an open flat loop", svg("M 20 100 L 180 100 L 20 100"), {.width = 10, .cap = Path::LineCap::square}},
        {"a closed dot", svg("M 100 100 Z"), {.width = 20, .cap = Path::LineCap::round}},
    };
    for (const StrokeCase& c : cases) {
        auto differences = compare(c);
        EXPECT_LE(differences.size(), 4u) << c.name << ": " << test::describe(differences);
    }
}

// Scribbles of thousands of segments piled far deeper than the renderer counts
// windings, merged piece by piece: the pieces must meet without seams, keep the caps
// at the ends and the join where a closed one closes.
TEST(StrokeRasterTest, DeepScribblesMatchCairo) {
    auto scribble = [](int segments, bool closed) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> at(60, 140);
        Path p;
        p.moveTo({at(random), at(random)});
        for (int i = 0; i < segments; ++i) p.lineTo({at(random), at(random)});
        if (closed) p.close();
        return p;
    };
    std::vector<StrokeCase> cases{
        {"an open scribble, square caps", scribble(2000, false), {.width = 3, .cap = Path::LineCap::square}},
        {"a closed scribble, bevelled", scribble(2000, true), {.width = 2, .join = Path::LineJoin::bevel}},
        {"an open scribble, round", scribble(1500, false),
         {.width = 5, .cap = Path::LineCap::round, .join = Path::LineJoin::round}},
    };
    for (const StrokeCase& c : cases) {
        auto differences = compare(c);
        EXPECT_LE(differences.size(), 4u) << c.name << ": " << test::describe(differences);
    }
}

// Random paths of lines and curves, open and closed, with random widths, caps, joins,
// miter limits and dashes.
std::vector<StrokeCase> randomCases(int count) {
    std::mt19937 random(16);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto point = [&] { return Point{uniform(20, 180), uniform(20, 180)}; };
    std::vector<StrokeCase> out;
    for (int i = 0; i < count; ++i) {
        StrokeCase c;
        std::ostringstream name;
        int subpaths = 1 + pick(2);
        for (int s = 0; s < subpaths; ++s) {
            c.path.moveTo(point());
            int elements = 1 + pick(5);
            for (int e = 0; e < elements; ++e) {
                switch (pick(3)) {
                case 0: c.path.lineTo(point()); break;
                case 1: c.path.quadTo(point(), point()); break;
                default: c.path.cubicTo(point(), point(), point()); break;
                }
            }
            if (pick(2)) c.path.close();
        }
        ReferenceStroke& style = c.style;
        style.width = pick(3) == 0 ? uniform(30, 70) : uniform(1, 30);
        style.cap = static_cast<Path::LineCap>(pick(3));
        style.join = static_cast<Path::LineJoin>(pick(3));
        style.miter = std::array{1.0, 2.0, 4.0, 10.0}[pick(4)];
        if (pick(3) == 0) {
            int entries = 1 + pick(3);
            for (int k = 0; k < entries; ++k) style.dash.push_back(std::round(uniform(0, 40)));
            style.dash[0] += 5;
            style.offset = std::round(uniform(-30, 30));
        }
        name << "case " << i << ": width " << style.width << ", cap " << capName(style.cap) << ", join "
             << joinName(style.join) << ", miter " << style.miter << ", dash";
        for (double d : style.dash) name << ' ' << d;
        name << " offset " << style.offset << ", path";
        for (double v : c.path.ruzodiCommands()) name << ' ' << v;
        c.name = name.str();
        out.push_back(std::move(c));
    }
    return out;
}

TEST(StrokeRasterTest, RandomStrokesMatchCairo) {
    for (const StrokeCase& c : randomCases(40)) {
        auto differences = compare(c);
        EXPECT_LE(differences.size(), 4u) << c.name << ": " << test::describe(differences);
    }
}

} // namespace
} // namespace velbo
