/*
 * Tests parsing SVG path data into drawing commands, the messages for malformed data, the geometry
 * of arcs, and a text rewrite that puts spaces between arc flags written without them. Most path
 * cases go through two helpers, one flattening a parsed path to numbers and one catching the error
 * text, so each table row is a string beside its result. Arcs are checked by end point and
 * bounding box instead of by their exact curves.
 */
#include "engine/model/SVGArcFlags.hpp"
#include "engine/model/SVGPath.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// The flat list holds a code followed by its coordinates: 1 moves, 2 draws a line, 3 a quadratic,
// 4 a cubic, and 5 closes with no coordinates. Relative and shorthand commands arrive already
// resolved to absolute ones.
std::vector<double> commands(std::string_view d) { return SVGPath(d).parse().ruzodiCommands(); }

// Gives an empty string when parsing succeeds, so a case that should fail but doesn't shows up as
// a mismatch.
std::string failure(std::string_view d) {
    try {
        SVGPath(d).parse();
    } catch (const RuzodiError& error) {
        return error.description();
    }
    return "";
}

TEST(SVGPathTest, Commands) {
    using V = std::vector<double>;
    struct Case { const char* d; V expected; };
    // Smooth commands mirror the last control point about the current point: after Q5 5 10 0, T
    // uses (2 * 10 - 5, 0 - 5) = (15, -5). After a line there is nothing to mirror, so the current
    // point itself is the control. A relative move after z starts from the subpath's start, not
    // from the last point drawn. An arc that ends where it starts adds nothing, and one with a
    // zero radius becomes a line.
    for (const Case& c : {
             Case{"", {}},
             Case{" ,\t\n", {}},
             Case{"M10 20 30 40", {1, 10, 20, 2, 30, 40}},
             Case{"m10 20 30 40", {1, 10, 20, 2, 40, 60}},
             Case{"Z M0 0 L1 1", {1, 0, 0, 2, 1, 1}},
             Case{"M0-5.5.5-1", {1, 0, -5.5, 2, 0.5, -1}},
             Case{"M1 2 H5 V7 h1 v1", {1, 1, 2, 2, 5, 2, 2, 5, 7, 2, 6, 7, 2, 6, 8}},
             Case{"M0 0 L10 0 z m1 1 l1 0", {1, 0, 0, 2, 10, 0, 5, 1, 1, 1, 2, 2, 1}},
             Case{"M0 0 Q5 5 10 0 T20 0", {1, 0, 0, 3, 5, 5, 10, 0, 3, 15, -5, 20, 0}},
             Case{"M0 0 L5 5 T10 0", {1, 0, 0, 2, 5, 5, 3, 5, 5, 10, 0}},
             Case{"M0 0 C1 1 2 2 3 3 S5 5 6 6", {1, 0, 0, 4, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6}},
             Case{"M0 0 L1 0 S2 2 3 3", {1, 0, 0, 2, 1, 0, 4, 1, 0, 2, 2, 3, 3}},
             Case{"M0 0 c1 1 2 2 3 3", {1, 0, 0, 4, 1, 1, 2, 2, 3, 3}},
             Case{"M0 0 A5 5 0 0 1 0 0", {1, 0, 0}},
             Case{"M0 0 A0 5 0 0 1 10 0", {1, 0, 0, 2, 10, 0}},
             Case{"M0 0 .5e1 -.5", {1, 0, 0, 2, 5, -0.5}},
         }) {
        EXPECT_EQ(commands(c.d), c.expected) << c.d;
    }
}

TEST(SVGPathTest, Failures) {
    struct Case { const char* d; const char* message; };
    // Offsets count from 0. A malformed or overflowing number is reported where it starts, so 1e
    // and 1e999 both give byte 6, while a missing value is reported at the end of the text, as
    // byte 8 for "M0 0 L10". Numbers after Z are an invalid command because closing takes no
    // arguments to repeat.
    for (const Case& c : {
             Case{"L1 1", "SVG path must begin with M or m"},
             Case{"5 5", "SVG path must begin with M or m"},
             Case{"M0 0 Z 5 5", "Invalid SVG command at byte 7"},
             Case{"M0 0 B", "Invalid SVG command at byte 6"},
             Case{"M0 0 L10", "Invalid SVG coordinate at byte 8"},
             Case{"M0 0 L1e 2", "Invalid SVG coordinate at byte 6"},
             Case{"M0 0 L1e999 2", "Invalid SVG coordinate at byte 6"},
             Case{"M0 0 a10 10 0 2 1 5 5", "Invalid SVG arc flag at byte 14"},
             Case{"M0 0 a10 10 0 0", "Invalid SVG arc flag at byte 15"},
         }) {
        EXPECT_EQ(failure(c.d), c.message) << c.d;
    }
}

TEST(SVGPathTest, ArcsReachTheirEndPoint) {
    // A flag is a single digit, so 0120 reads as flag 0, flag 1 and then x = 20.
    for (const char* d : {"M0 0 a10 10 0 0120 0", "M0 0 a10 10 0 0 1 20 0", "M0 0 A1 1 0 1 0 20 0",
                          "M0 0 A10 5 30 1 1 7 3"}) {
        Path p = SVGPath(d).parse();
        ASSERT_TRUE(p.currentPoint()) << d;
        Point expected = std::string_view(d).find("7 3") != std::string_view::npos ? Point{7, 3} : Point{20, 0};
        EXPECT_NEAR(p.currentPoint()->x, expected.x, 1e-9) << d;
        EXPECT_NEAR(p.currentPoint()->y, expected.y, 1e-9) << d;
    }
    // Sweep 1 runs towards increasing angles: from angle π about the centre (10, 0)
    // through 3π/2, so the half circle passes (10, -10); sweep 0 passes (10, 10).
    EXPECT_NEAR(SVGPath("M0 0 A10 10 0 0 1 20 0").parse().boundingBox().minY(), -10, 1e-6);
    EXPECT_NEAR(SVGPath("M0 0 A10 10 0 0 0 20 0").parse().boundingBox().maxY(), 10, 1e-6);
    // Radii too small for the chord are scaled up: still a half circle of radius 10.
    EXPECT_NEAR(SVGPath("M0 0 A1 1 0 0 1 20 0").parse().boundingBox().minY(), -10, 1e-6);
}

TEST(SVGArcFlagsTest, SeparatesCompactFlags) {
    struct Case { std::string in, out; };
    // In "0 011 1" the rotation is 0, the flags are 0 and 1, and the end point is (1, 1). Text
    // inside comments and metadata stays as it was, and so does the whole input when it holds a
    // byte that is not valid UTF-8, even after a path that would otherwise be rewritten.
    for (const Case& c : {
             Case{R"(<svg><path d="M0 0a5 5 0 011 1"/></svg>)", R"(<svg><path d="M0 0a5 5 0 0 1 1 1"/></svg>)"},
             Case{R"(<path fill="red" d='M0 0a5 5 0 0 1 1 1'/>)", R"(<path fill="red" d='M0 0a5 5 0 0 1 1 1'/>)"},
             Case{R"(<path d="M0 0a5 5 0 011 1 5 5 0 104 4"/>)", R"(<path d="M0 0a5 5 0 0 1 1 1 5 5 0 1 0 4 4"/>)"},
             Case{R"(<!-- <path d="M0 0a5 5 0 011 1"/> -->)", R"(<!-- <path d="M0 0a5 5 0 011 1"/> -->)"},
             Case{R"(<metadata><path d="M0 0a5 5 0 011 1"/></metadata>)",
                  R"(<metadata><path d="M0 0a5 5 0 011 1"/></metadata>)"},
             Case{"<path d=\"M0 0a5 5 0 011 1\"/>\xff", "<path d=\"M0 0a5 5 0 011 1\"/>\xff"},
             Case{"<text>\xc3\xa9</text><path d=\"M0 0a5 5 0 011 1\"/>",
                  "<text>\xc3\xa9</text><path d=\"M0 0a5 5 0 0 1 1 1\"/>"},
         }) {
        EXPECT_EQ(SVGArcFlags::fix(c.in), c.out) << c.in;
    }
}

} // namespace
} // namespace velbo
