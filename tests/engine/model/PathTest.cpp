#include "engine/model/Path.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace velbo {
namespace {

// Filled area of a path read as polygons (curves flattened finely).
double area(const Path& path) {
    double sum = 0;
    Point start{}, last{};
    path.flattened(0.001).forEach([&](Path::Verb verb, const Point* p) {
        if (verb == Path::Verb::move) {
            sum += last.x * start.y - start.x * last.y;
            start = last = p[0];
        } else if (verb == Path::Verb::line) {
            sum += last.x * p[0].y - p[0].x * last.y;
            last = p[0];
        }
    });
    sum += last.x * start.y - start.x * last.y;
    return std::abs(sum) / 2;
}

int subpaths(const Path& path) {
    int n = 0;
    for (auto verb : path.verbs()) n += verb == Path::Verb::move;
    return n;
}

Path line(Point a, Point b) {
    Path p;
    p.moveTo(a);
    p.lineTo(b);
    return p;
}

void expectRect(const Rect& r, double x, double y, double w, double h, double eps = 1e-9) {
    EXPECT_NEAR(r.x, x, eps);
    EXPECT_NEAR(r.y, y, eps);
    EXPECT_NEAR(r.width, w, eps);
    EXPECT_NEAR(r.height, h, eps);
}

TEST(PathTest, FlatCommandListOfASquare) {
    Path square;
    square.moveTo({0, 0});
    square.lineTo({1, 0});
    square.lineTo({1, 1});
    square.lineTo({0, 1});
    square.close();
    EXPECT_EQ(square.ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 5}));
    EXPECT_TRUE(Path().ruzodiCommands().empty());

    Path curves;
    curves.moveTo({0, 0});
    curves.quadTo({1, 2}, {3, 4});
    curves.cubicTo({5, 6}, {7, 8}, {9, 10});
    EXPECT_EQ(curves.ruzodiCommands(), (std::vector<double>{1, 0, 0, 3, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(PathTest, DrawingAfterCloseStartsAtTheSubpathStart) {
    Path p;
    p.moveTo({1, 1});
    p.lineTo({5, 1});
    p.close();
    EXPECT_EQ(p.currentPoint()->x, 1);
    p.lineTo({1, 5});
    EXPECT_EQ(p.ruzodiCommands(), (std::vector<double>{1, 1, 1, 2, 5, 1, 5, 1, 1, 1, 2, 1, 5}));
}

TEST(PathTest, BoundsFollowTheCurvesNotTheirControlPoints) {
    Path circle;
    circle.addEllipse({-10, -5, 20, 10});
    expectRect(circle.boundingBox(), -10, -5, 20, 10);
    Path bump;
    bump.moveTo({0, 0});
    bump.quadTo({5, 10}, {10, 0});
    expectRect(bump.boundingBox(), 0, 0, 10, 5);
    expectRect(bump.controlBoundingBox(), 0, 0, 10, 10);
    EXPECT_TRUE(Path().boundingBox().isNull());
}

TEST(PathTest, FlatteningStaysWithinTheTolerance) {
    Path circle;
    circle.addEllipse({-100, -100, 200, 200});
    for (double tolerance : {1.0, 0.17, 0.01}) {
        Path flat = circle.flattened(tolerance);
        for (auto verb : flat.verbs()) EXPECT_NE(verb, Path::Verb::cubic);
        // Chord midpoints lie inside the circle by at most the tolerance (plus the
        // cubic approximation's own error).
        const auto& pts = flat.points();
        for (std::size_t i = 1; i < pts.size(); ++i) {
            Point mid = (pts[i - 1] + pts[i]) * 0.5;
            EXPECT_LT(100 - mid.length(), tolerance + 0.03);
        }
    }
}

TEST(PathTest, TransformRefusesNonFiniteResults) {
    Path p = line({0, 0}, {1, 1});
    EXPECT_FALSE(p.transformed(AffineTransform::scaling(NAN, 1)));
    EXPECT_FALSE(p.transformed(AffineTransform::scaling(1e308, 1e308).concatenating(AffineTransform::scaling(10, 10))));
    auto moved = p.transformed(AffineTransform::translation(2, 3));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->points()[1], (Point{3, 4}));
}

TEST(PathTest, RoundedBoxRadii) {
    Rect r{0, 0, 40, 20};
    Path sharp = Path::roundedBox(r, {});
    EXPECT_EQ(sharp.ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 40, 0, 2, 40, 20, 2, 0, 20, 5}));
    Path uniform;
    uniform.addRoundedRect(r, 8);
    std::vector<double> eight{8};
    EXPECT_EQ(Path::roundedBox(r, eight), uniform);
    // A radius past half the shorter side is clamped to it.
    std::vector<double> big{100};
    EXPECT_NEAR(area(Path::roundedBox(r, big)), 40 * 20 - (4 - std::numbers::pi) * 100, 0.2);
    // Two values give r0, r1, r0, r0: only the top-right corner differs.
    std::vector<double> two{10, 20};
    Path mixed = Path::roundedBox({0, 0, 100, 100}, two);
    double corners = 3 * (4 - std::numbers::pi) * 100 / 4 + (4 - std::numbers::pi) * 400 / 4;
    EXPECT_NEAR(area(mixed), 10000 - corners, 0.2);
    expectRect(mixed.boundingBox(), 0, 0, 100, 100, 1e-6);
    std::vector<double> negative{-5, NAN};
    EXPECT_EQ(Path::roundedBox(r, negative), sharp);
}

TEST(PathTest, OutlineOfALine) {
    Path l = line({0, 0}, {100, 0});
    struct Case { const char* cap; double area; double minX; };
    for (const Case& c : {Case{"butt", 1000, 0}, Case{"square", 1100, -5},
                          Case{"round", 1000 + std::numbers::pi * 25, -5}, Case{"ROUND", 1000, 0}}) {
        Path outline = l.outlined(10, c.cap, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_NEAR(area(outline), c.area, 0.3) << c.cap;
        EXPECT_NEAR(outline.boundingBox().minX(), c.minX, 0.011) << c.cap;
    }
    EXPECT_TRUE(l.outlined(0, {}, {}, {}, {}, {}).isEmpty());
}

// The area a path covers under the nonzero rule.
double coverage(const Path& path) {
    Path everything;
    everything.addRect({-1000, -1000, 3000, 3000});
    return area(path.intersection(everything));
}

TEST(PathTest, OutlinesFillWholeUnderNonzero) {
    Path ring, backwards;
    ring.addRect({0, 0, 100, 100});
    backwards.addPolygon(std::vector<Point>{{0, 0}, {0, 100}, {100, 100}, {100, 0}});
    for (const Path* square : {&ring, &backwards})
        EXPECT_NEAR(coverage(square->outlined(10, {}, {}, {}, {}, {})), 110 * 110 - 90 * 90, 1e-3);

    // Crossing strokes drawn in opposite directions add up instead of cancelling.
    Path cross;
    cross.moveTo({0, 50});
    cross.lineTo({100, 50});
    cross.moveTo({50, 100});
    cross.lineTo({50, 0});
    EXPECT_NEAR(coverage(cross.outlined(10, {}, {}, {}, {}, {})), 1900, 1e-3);

    // A hairpin: the inner side pivots on the vertex and leaves no hole.
    Path hairpin;
    hairpin.moveTo({0, 0});
    hairpin.lineTo({100, 0});
    hairpin.lineTo({0, 4});
    double bevel = coverage(hairpin.outlined(10, {}, "bevel", {}, {}, {}));
    EXPECT_GT(bevel, 1000);
    EXPECT_LT(bevel, 1500);
    // A dot: a zero-length line with round caps is a disc.
    Path dot = line({5, 5}, {5, 5});
    EXPECT_NEAR(coverage(dot.outlined(4, "round", {}, {}, {}, {})), std::numbers::pi * 4, 0.01);
    EXPECT_TRUE(dot.outlined(4, {}, {}, {}, {}, {}).isEmpty());
}

TEST(PathTest, DashPatterns) {
    Path l = line({0, 0}, {100, 0});
    auto dashed = [&](std::vector<double> dash, std::optional<double> offset = {}) {
        return l.outlined(2, std::nullopt, std::nullopt, std::nullopt, dash, offset);
    };
    Path solid = l.outlined(2, {}, {}, {}, {}, {});
    EXPECT_NEAR(area(dashed({0, 0})), area(solid), 1e-6);
    EXPECT_NEAR(area(dashed({-4, 0})), area(solid), 1e-6);
    EXPECT_NEAR(area(dashed({10, 10})), 100, 1e-3);
    EXPECT_EQ(subpaths(dashed({10, 10})), 5);
    // A gap of 0 leaves the dashes touching: the union is the solid line.
    EXPECT_NEAR(area(dashed({4, -2})), area(solid), 1e-3);
    // The phase shifts the pattern: 5 into "10 on, 10 off" starts half-way through a dash.
    EXPECT_NEAR(area(dashed({10, 10}, 5)), 100, 1e-3);
    EXPECT_EQ(subpaths(dashed({10, 10}, 5)), 6);
    // A phase that is no number starts the pattern at its beginning.
    EXPECT_EQ(subpaths(dashed({10, 10}, NAN)), 5);
    EXPECT_EQ(subpaths(l.dashed(std::vector<double>{10, 10}, 0)), 5);
}

TEST(PathTest, OddDashListsRunThroughTwice) {
    // A 100-unit line 2 wide: the area is twice the length drawn.
    Path l = line({0, 0}, {100, 0});
    struct Case { std::vector<double> dash; double offset; double drawn; int dashes; };
    for (const Case& c : {Case{{15}, 0, 55, 4},           // 15 on, 15 off
                          Case{{10, 20, 30}, 0, 60, 3},   // 10 on, 20 off, 30 on, 10 off, 20 on, 30 off
                          Case{{10, 20, 30}, 15, 50, 2},  // from 5 into the first gap
                          Case{{10, 20, 30}, -105, 50, 2}}) {
        Path dashed = l.outlined(2, std::nullopt, std::nullopt, std::nullopt, c.dash, c.offset);
        EXPECT_NEAR(area(dashed), 2 * c.drawn, 1e-6) << c.dash.size() << " entries, offset " << c.offset;
        EXPECT_EQ(subpaths(dashed), c.dashes) << c.dash.size() << " entries, offset " << c.offset;
        EXPECT_EQ(subpaths(l.dashed(c.dash, c.offset)), c.dashes);
    }
    // A pattern far finer than the path is drawn solid instead of as billions of dashes.
    EXPECT_NEAR(area(l.outlined(2, {}, {}, {}, std::vector<double>{1e-9}, {})), 200, 1e-6);
}

TEST(PathTest, DashesJoinWhereAClosedSubpathCloses) {
    Path square;
    square.addRect({0, 0, 100, 100});
    // From 25 into "50 on, 50 off", every dash holds one corner; the one still on
    // when the square closes goes on round its first corner, mitred.
    Path dashed = square.outlined(2, {}, {}, {}, std::vector<double>{50, 50}, 25);
    EXPECT_EQ(subpaths(dashed), 4);
    EXPECT_NEAR(coverage(dashed), 4 * 100, 1e-3);
    // One dash longer than the whole square is the undashed square.
    Path whole = square.outlined(10, {}, {}, {}, std::vector<double>{500}, {});
    EXPECT_NEAR(coverage(whole), 110 * 110 - 90 * 90, 1e-3);
}

TEST(PathTest, CapsAndJoinsFollowCurveTangents) {
    // A quarter turn: the curve leaves (0, 0) along x and reaches (100, 100) along y,
    // so butt caps end there (within the flattening tolerance), not tilted like the
    // nearest flattened chord.
    Path quarter;
    quarter.moveTo({0, 0});
    quarter.quadTo({100, 0}, {100, 100});
    Rect box = quarter.outlined(20, {}, {}, {}, {}, {}).boundingBox();
    EXPECT_NEAR(box.minX(), 0, 0.01);
    EXPECT_NEAR(box.maxY(), 100, 0.01);
    // A curve whose control point sits on its end still has a direction there.
    Path hook;
    hook.moveTo({0, 0});
    hook.cubicTo({50, 0}, {100, 0}, {100, 0});
    EXPECT_NEAR(hook.outlined(20, {}, {}, {}, {}, {}).boundingBox().maxX(), 100, 1e-9);
}

TEST(PathTest, ClosedSubpathsOutlineWhateverTheirShape) {
    struct Case { const char* name; std::vector<Point> loop; double width; double covered; };
    for (const Case& c : {
             // Flat: the band out and back, bevelled at both turns.
             Case{"flat", {{20, 100}, {180, 100}}, 10, 1600},
             // A square narrower than the stroke is one solid square.
             Case{"narrow", {{0, 0}, {30, 0}, {30, 30}, {0, 30}}, 40, 70 * 70},
         }) {
        Path loop;
        loop.addPolygon(c.loop);
        EXPECT_NEAR(coverage(loop.outlined(c.width, {}, {}, {}, {}, {})), c.covered, 1e-3) << c.name;
    }
    // A closed subpath of one point is a dot, like an open one.
    Path dot;
    dot.moveTo({5, 5});
    dot.close();
    EXPECT_NEAR(coverage(dot.outlined(4, "round", {}, {}, {}, {})), std::numbers::pi * 4, 0.01);
}

// The winding number of the path's polygons about q.
int winding(const Path& path, Point q) {
    int count = 0;
    Point start{}, last{};
    auto edge = [&](Point a, Point b) {
        if (a.y <= q.y && b.y > q.y && (b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y) > 0) ++count;
        if (a.y > q.y && b.y <= q.y && (b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y) < 0) --count;
    };
    path.forEach([&](Path::Verb verb, const Point* p) {
        if (verb == Path::Verb::move) {
            edge(last, start);
            start = last = p[0];
        } else if (verb == Path::Verb::line) {
            edge(last, p[0]);
            last = p[0];
        }
    });
    edge(last, start);
    return count;
}

TEST(PathTest, FlatteningIsBoundedPerPathAndFrame) {
    // Each of these curves flattens into its own cap of 100000 lines.
    Path huge;
    huge.moveTo({0, 0});
    for (int i = 0; i < 11; ++i) huge.cubicTo({1e9, 1e9}, {-1e9, 2e9}, {5e8, -1e9});
    for (auto make : {+[](const Path& p) { return p.flattened(0.17); },
                      +[](const Path& p) { return p.stroked(2, Path::LineCap::butt, Path::LineJoin::miter, 10, 0.01); }}) {
        try {
            make(huge);
            ADD_FAILURE() << "no error";
        } catch (const RuzodiError& error) {
            EXPECT_STREQ(error.what(), "Path has more than 1000000 segments");
        }
    }
    // Strokes are flattened for the screen: the same path drawn a thousand times
    // smaller takes a thousand times coarser lines, and fits.
    Path small;
    small.moveTo({0, 0});
    small.cubicTo({1e5, 1e5}, {-1e5, 2e5}, {5e4, -1e5});
    EXPECT_NEAR(small.strokeTolerance(2, 1e-3), 1000 * small.strokeTolerance(2, 1), 1e-9);
    EXPECT_LT(small.stroked(2, Path::LineCap::butt, Path::LineJoin::miter, 10, small.strokeTolerance(2, 1e-3)).points().size(),
              small.stroked(2, Path::LineCap::butt, Path::LineJoin::miter, 10, small.strokeTolerance(2, 1)).points().size() / 10);
}

TEST(PathTest, DeepOverlapsAreMerged) {
    // The renderer counts windings in 7 bits: a line stroked 300 times over itself
    // comes out as one layer, a few times over as it is.
    for (int times : {3, 300}) {
        Path lines;
        for (int i = 0; i < times; ++i) {
            lines.moveTo({0, 0});
            lines.lineTo({100, 0});
        }
        Path outline = lines.outlined(10, {}, {}, {}, {}, {});
        EXPECT_EQ(std::abs(winding(outline, {50, 1})), times > 127 ? 1 : times) << times;
        EXPECT_NEAR(coverage(outline), 1000, 1e-3) << times;
    }
}

TEST(PathTest, MiterLimitDefaultsToTen) {
    // A 20° corner needs a miter ratio of 1/sin(10°) ≈ 5.76: kept under the default
    // limit, bevelled under a limit of 4.
    Path corner;
    corner.moveTo({0, 0});
    corner.lineTo({100, 0});
    double a = 20 * std::numbers::pi / 180;
    corner.lineTo({100 - 100 * std::cos(a), 100 * std::sin(a)});
    Path mitred = corner.outlined(10, {}, {}, {}, {}, {});
    Path bevelled = corner.outlined(10, {}, {}, 4.0, {}, {});
    Path rounded = corner.outlined(10, {}, "round", {}, {}, {});
    EXPECT_NEAR(mitred.boundingBox().maxX(), 100 + 5 / std::sin(a / 2) * std::cos(a / 2), 0.01);
    EXPECT_LT(bevelled.boundingBox().maxX(), 106);
    EXPECT_NEAR(rounded.boundingBox().maxX(), 105, 0.01);
}

TEST(PathTest, Trimming) {
    Path l = line({0, 0}, {100, 0});
    EXPECT_EQ(l.trimmed(0, 1, 0, 0), l);
    EXPECT_EQ(l.trimmed(0, 0.5, 0, 0).ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 50, 0}));
    EXPECT_EQ(l.trimmed(0, 1, 10, 10).ruzodiCommands(), (std::vector<double>{1, 10, 0, 2, 90, 0}));
    EXPECT_TRUE(l.trimmed(0.6, 0.4, 0, 0).isEmpty());

    Path curve;
    curve.moveTo({0, 0});
    curve.cubicTo({0, 50}, {100, 50}, {100, 0});
    Path half = curve.trimmed(0, 0.5, 0, 0);
    for (auto verb : half.verbs()) EXPECT_TRUE(verb == Path::Verb::move || verb == Path::Verb::line);
    EXPECT_NEAR(half.currentPoint()->x, 50, 0.5);

    // A closed square keeps one continuous polyline round the corners.
    Path square;
    square.addRect({0, 0, 10, 10});
    Path most = square.trimmed(0, 0.75, 0, 0);
    EXPECT_EQ(subpaths(most), 1);
    EXPECT_EQ(most.ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 10, 0, 2, 10, 10, 2, 0, 10}));
}

TEST(PathTest, Ribbons) {
    using Points = std::vector<std::vector<double>>;
    EXPECT_TRUE(Path::ribbon(Points{{0, 0}}, {4}, std::nullopt).isEmpty());
    EXPECT_TRUE(Path::ribbon(Points{{0, 0}, {10, 0}}, {}, std::nullopt).isEmpty());
    try {
        Path::ribbon(Points{{0, 0}, {10, 0, 1}}, {4}, std::nullopt);
        FAIL();
    } catch (const RuzodiError& error) {
        EXPECT_EQ(error.description(), "Invalid ribbon coordinates");
    }
    Path flat = Path::ribbon(Points{{0, 0}, {5, 0}, {5, 0}, {10, 0}}, {4}, std::nullopt);
    expectRect(flat.boundingBox(), 0, -2, 10, 4);
    EXPECT_NEAR(area(flat), 40, 1e-9);
    Path square = Path::ribbon(Points{{0, 0}, {10, 0}}, {4, 8}, "square");
    expectRect(square.boundingBox(), -2, -4, 16, 8);
    Path round = Path::ribbon(Points{{0, 0}, {10, 0}}, {4}, "round");
    EXPECT_EQ(subpaths(round), 3);
}

TEST(PathTest, IntersectionUsesNonzeroWinding) {
    Path a, b, far;
    a.addRect({0, 0, 10, 10});
    b.addRect({5, 5, 10, 10});
    far.addRect({50, 50, 1, 1});
    EXPECT_NEAR(area(a.intersection(b)), 25, 1e-6);
    EXPECT_TRUE(a.intersection(far).isEmpty());
    // A ring drawn with a reversed inner square has a nonzero hole.
    Path ring;
    ring.addRect({0, 0, 10, 10});
    ring.addPolygon(std::vector<Point>{{3, 3}, {3, 7}, {7, 7}, {7, 3}});
    EXPECT_NEAR(area(ring.intersection(a)), 100 - 16, 1e-6);
}

TEST(PathTest, TangentArcRoundsACorner) {
    Path p;
    p.moveTo({0, 0});
    p.addArcTo({10, 0}, {10, 10}, 4);
    ASSERT_TRUE(p.currentPoint());
    EXPECT_NEAR(p.currentPoint()->x, 10, 1e-9);
    EXPECT_NEAR(p.currentPoint()->y, 4, 1e-9);
    EXPECT_EQ(p.verbs()[1], Path::Verb::line);
    EXPECT_NEAR(p.points()[1].x, 6, 1e-9);
    EXPECT_NEAR(p.points()[1].y, 0, 1e-9);
}

} // namespace
} // namespace velbo
