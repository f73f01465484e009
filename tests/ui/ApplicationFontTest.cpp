/*
 * Checks which font faces really draw Chinese and Latin text once the application font is applied.
 * The test shows a tooltip and makes a menu and a label, takes the font of each, and has `facesOf`
 * lay out sample text in it. It compares the faces found, not the family requested, so a wrong
 * fallback is noticed.
 */
#include "ui/ApplicationFont.hpp"

#include "UiTestSupport.hpp"

#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QRawFont>
#include <QTextLayout>
#include <QToolTip>

#include <gtest/gtest.h>

#include <set>

using namespace velbo;

namespace {

// The faces that draw `text` in `font`, as the layout picks them with its fallbacks.
std::set<std::string> facesOf(const QString& text, const QFont& font) {
    // The glyph runs exist only after a line has been laid out between these calls.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::set<std::string> faces;
    for (const QGlyphRun& run : layout.glyphRuns()) faces.insert(run.rawFont().familyName().toStdString());
    return faces;
}

QWidget* shownTooltip() {
    // Qt's tooltip widget is a private class, so it can only be found by its class name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) return w;
    return nullptr;
}

TEST(ApplicationFont, TooltipsMenusAndLabelsDrawChineseInTheSimplifiedFace) {
    applyApplicationFont();
    QWidget window;
    window.resize(200, 100);
    test::showOn(&window, 1);
    QToolTip::showText(window.mapToGlobal(QPoint(10, 10)), QStringLiteral("门骨 Export"), &window);
    QWidget* tip = shownTooltip();
    ASSERT_NE(tip, nullptr);
    QMenu menu;
    menu.addAction(QStringLiteral("门骨"));
    QLabel label(QStringLiteral("门骨"));

    // Qt can hold separate fonts for tooltips and widget classes, so each is asked. Comparing
    // whole sets also fails when a second face draws some of the glyphs.
    for (auto [what, font] : {std::pair{"tooltip", tip->font()}, {"menu", menu.font()}, {"label", label.font()}}) {
        EXPECT_EQ(facesOf(QStringLiteral("门骨"), font), std::set<std::string>{"Noto Sans CJK SC"}) << what;
        EXPECT_EQ(facesOf(QStringLiteral("Export"), font), std::set<std::string>{"Inter"}) << what;
    }
    QToolTip::hideText();
}

} // namespace
