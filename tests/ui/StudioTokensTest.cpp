/*
 * Pins down the text styles and animation curves that the interface draws with. Fonts are checked
 * through the faces that text layout really picks, not just the requested family, so a missing
 * font or a wrong fallback shows up. Curves are sampled and compared with an independent Bézier
 * calculation, and the choice of press animation is checked by object identity.
 */
#include "ui/StudioRuzodi.hpp"
#include "ui/StudioTextStyle.hpp"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace velbo {
namespace {

// The families the glyphs of `text` are drawn from.
std::string familiesOf(const QFont& font, const QString& text) {
    // Laying the text out applies font fallback, and glyph runs can be read once a line has been
    // created between beginLayout and endLayout.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    // Text drawn from several faces gives several runs, joined with commas. A match with a single
    // name therefore also proves that no glyph came from another face.
    for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    return families.join(u',').toStdString();
}

TEST(StudioTextStyle, DrawsLatinInTheInterfaceFaceAndChineseInTheSimplifiedChineseFace) {
    struct Case {
        StudioTextStyle style;
        int pixelSize;
        QFont::Weight weight;
        const char* latin;
        const char* chinese;
    };
    const Case cases[] = {
        {StudioTextStyle::sectionTitle, 20, QFont::DemiBold, "Inter", "Noto Sans CJK SC"},
        {StudioTextStyle::title, 13, QFont::DemiBold, "Inter", "Noto Sans CJK SC"},
        {StudioTextStyle::body, 13, QFont::Normal, "Inter", "Noto Sans CJK SC"},
        {StudioTextStyle::control, 12, QFont::Medium, "Inter", "Noto Sans CJK SC"},
        {StudioTextStyle::caption, 11, QFont::Normal, "Inter", "Noto Sans CJK SC"},
        {StudioTextStyle::timecode, 12, QFont::Medium, "DejaVu Sans Mono", "Noto Sans Mono CJK SC"},
    };
    for (const Case& c : cases) {
        QFont f = font(c.style);
        SCOPED_TRACE(static_cast<int>(c.style));
        EXPECT_EQ(f.pixelSize(), c.pixelSize);
        EXPECT_EQ(f.weight(), c.weight);
        EXPECT_EQ(familiesOf(f, QStringLiteral("Velbo 01:23")), c.latin);
        // 门 and 骨 differ between the Chinese and Japanese forms of the CJK face.
        EXPECT_EQ(familiesOf(f, QStringLiteral("门骨")), c.chinese);
    }
}

TEST(StudioTextStyle, TimecodeDigitsShareOneWidth) {
    QFontMetricsF fm(font(StudioTextStyle::timecode));
    // QFontInfo describes the font that was matched, while QFont would describe the request.
    EXPECT_TRUE(QFontInfo(font(StudioTextStyle::timecode)).fixedPitch());
    for (QChar digit : QStringLiteral("0123456789:.")) EXPECT_EQ(fm.horizontalAdvance(digit), fm.horizontalAdvance(u'0'));
}

// y on a cubic Bézier timing curve from (0, 0) to (1, 1) at x, found by bisection.
double bezierAt(double x1, double y1, double x2, double y2, double x) {
    // One coordinate of the curve at parameter u; the end points 0 and 1 reduce the first and last
    // terms to nothing and u cubed.
    auto coordinate = [](double a, double b, double u) {
        double v = 1 - u;
        return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
    };
    // Bisection relies on x rising with u, which holds when x1 and x2 lie between 0 and 1. Sixty
    // halvings exhaust the precision of a double. For (0.2, 0, 0, 1) at x = 0.2 the search settles
    // on u = 0.5, where y is 0.375 + 0.125 = 0.5.
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        double mid = (lo + hi) / 2;
        (coordinate(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return coordinate(y1, y2, (lo + hi) / 2);
}

TEST(StudioRuzodi, CurvesFollowTheirTimingCurvesOverTheirDurations) {
    struct Case {
        const StudioAnimation& animation;
        double x1, y1, x2, y2;
        int milliseconds;
    };
    const Case cases[] = {
        {StudioRuzodi::snap(), 0.2, 0, 0, 1, 120},
        {StudioRuzodi::pressDown(), 0.2, 0, 0.4, 1, 70},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.animation.milliseconds(), c.milliseconds);
        for (double t : {0.05, 0.1, 0.25, 0.5, 0.75, 0.9})
            EXPECT_NEAR(c.animation.curve.valueForProgress(t), bezierAt(c.x1, c.y1, c.x2, c.y2, t), 0.01) << t;
    }
}

TEST(StudioRuzodi, PressAnimatesDownAndUpExceptUnderReducedMotion) {
    struct Case {
        bool down, reduce;
        const StudioAnimation* expected;
    };
    // The expected values are addresses, so press must return the very objects that pressDown()
    // and snap() refer to, not equal copies. A null pointer stands for no animation, in both
    // directions.
    const Case cases[] = {
        {true, false, &StudioRuzodi::pressDown()},
        {false, false, &StudioRuzodi::snap()},
        {true, true, nullptr},
        {false, true, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(StudioRuzodi::press(c.down, c.reduce), c.expected) << c.down << c.reduce;
}

} // namespace
} // namespace velbo
