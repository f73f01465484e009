/*
 * Checks how theme colours and appearance names resolve, and how an appearance reaches the widgets
 * of a window. The first two tests are tables of inputs and results. The last applies appearances
 * to a window and reads them back from a child label, both through Theme and through the palette
 * that the label draws with.
 */
#include "UiTestSupport.hpp"

#include "ui/StudioLabel.hpp"
#include "ui/Theme.hpp"

#include <QPalette>
#include <QVBoxLayout>

namespace velbo {
namespace {

TEST(Theme, ResolvesEachAppearanceToItsValueAndOpacity) {
    struct Case {
        const char* name;
        const ThemeColor& color;
        Appearance appearance;
        QRgb rgb;
        double alpha;
    };
    const Case cases[] = {
        {"hover", Theme::hover, Appearance::dark, 0xFFFFFF, 0.065},
        {"hover", Theme::hover, Appearance::light, 0x000000, 0.05},
        {"hairline", Theme::hairline, Appearance::dark, 0xFFFFFF, 0.075},
        {"hairline", Theme::hairline, Appearance::light, 0x000000, 0.08},
        {"hairlineStrong", Theme::hairlineStrong, Appearance::dark, 0xFFFFFF, 0.14},
        {"hairlineStrong", Theme::hairlineStrong, Appearance::light, 0x000000, 0.15},
        {"accent", Theme::accent, Appearance::dark, 0xD97757, 1},
        {"accent", Theme::accent, Appearance::light, 0xD97757, 1},
        {"activeFill", Theme::activeFill, Appearance::light, 0xD97757, 0.14},
        {"activeBorder", Theme::activeBorder, Appearance::dark, 0xD97757, 0.32},
        {"stage", Theme::stage, Appearance::light, 0x080808, 1},
        {"onAccent", Theme::onAccent, Appearance::dark, 0x181714, 1},
        {"accentInk", Theme::accentInk, Appearance::dark, 0xF49A7B, 1},
        {"accentInk", Theme::accentInk, Appearance::light, 0x9C442B, 1},
        {"window", Theme::window, Appearance::dark, 0x0B0B0A, 1},
        {"effects", Theme::effects, Appearance::light, 0x904F70, 1},
    };
    for (const Case& c : cases) {
        QColor color = c.color.resolve(c.appearance);
        SCOPED_TRACE(c.name);
        // QColor::rgb() fills the top byte with 0xFF, so 0xFFD97757 has to be masked to match the
        // table's 0xD97757. Opacity is checked separately.
        EXPECT_EQ(color.rgb() & 0xFFFFFF, c.rgb);
        // The tolerance is too tight for 8-bit alpha: 0.065 would be kept as 17 of 255, about
        // 0.0667, and fail.
        EXPECT_NEAR(color.alphaF(), c.alpha, 1e-4);  // QColor keeps 16 bits a channel
    }
}

TEST(Theme, AppearanceNamesFallBackToLight) {
    // Given a single button colour, QPalette derives the other roles from it, so a dark and a
    // light grey are enough to imitate two platforms.
    QPalette darkPlatform(QColor(0x20, 0x20, 0x20));
    QPalette lightPlatform(QColor(0xEE, 0xEE, 0xEE));
    struct Case {
        const char* name;
        const QPalette& platform;
        Appearance expected;
    };
    // "dark" and "light" are each paired with the opposite platform, so a result taken from the
    // platform would fail. Names match exactly: "Dark" and "darkAqua" give light even on a dark
    // platform, and "system" alone follows the palette.
    const Case cases[] = {
        {"dark", lightPlatform, Appearance::dark},
        {"light", darkPlatform, Appearance::light},
        {"system", darkPlatform, Appearance::dark},
        {"system", lightPlatform, Appearance::light},
        {"Dark", darkPlatform, Appearance::light},
        {"", darkPlatform, Appearance::light},
        {"darkAqua", darkPlatform, Appearance::light},
    };
    for (const Case& c : cases) EXPECT_EQ(Theme::appearance(c.name, c.platform), c.expected) << c.name;
}

TEST(Theme, WidgetsFollowTheAppearanceOfTheirWindow) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new StudioLabel(QStringLiteral("次要文字"));
    // The colour is set before an appearance is applied, so the label has to keep the theme colour
    // and resolve it again at each change, not fix one value now.
    label->setColor(Theme::secondary);
    layout->addWidget(label);
    // Dark comes twice to show that switching back works as well as the first change.
    for (Appearance appearance : {Appearance::dark, Appearance::light, Appearance::dark}) {
        Theme::apply(&window, appearance);
        // The appearance was applied to the window but is asked of the label, which checks the
        // lookup from a child widget.
        EXPECT_EQ(Theme::appearance(label), appearance);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::secondary.resolve(appearance));
        // What the standard widgets draw with comes from the palette too.
        EXPECT_EQ(label->palette().color(QPalette::Window), Theme::window.resolve(appearance));
        EXPECT_EQ(label->palette().color(QPalette::PlaceholderText), Theme::tertiary.resolve(appearance));
    }
}

} // namespace
} // namespace velbo
