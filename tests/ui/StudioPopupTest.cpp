// Where popups open for their button on a screen's available area, and the look the
// dressed menus take from their window.
#include "ui/StudioButton.hpp"
#include "ui/StudioPopup.hpp"

#include "UiTestSupport.hpp"

#include <QDir>
#include <QMenu>

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

TEST(StudioPopup, PlacesBelowAboveOrOverItsButtonOnItsScreen) {
    const QRect hd(0, 0, 1920, 1080);
    // A second screen to the right of the first. Its left edge is at 1920, so a placement that
    // assumes screens start at 0 fails here.
    const QRect small(1920, 0, 1280, 720);
    // centred puts the popup's middle on the button's; otherwise their left edges are level. above
    // tells which side was chosen, and covers that the popup had to overlap the button.
    struct Case {
        const char* what;
        QSize size;
        QRect anchor;
        QRect available;
        bool centred;
        QRect frame;
        bool above, covers;
    } cases[] = {
        {"fits below", {350, 400}, {800, 100, 28, 28}, hd, true, {638, 128, 350, 400}, false, false},
        {"flips above", {632, 517}, {800, 700, 28, 28}, hd, true, {497, 183, 632, 517}, true, false},
        {"kept off the right edge", {632, 200}, {1880, 100, 28, 28}, hd, true, {1288, 128, 632, 200}, false, false},
        {"left edges level", {200, 100}, {500, 100, 80, 28}, hd, false, {500, 128, 200, 100}, false, false},
        {"kept off the left edge", {300, 200}, {-20, 100, 28, 28}, hd, false, {0, 128, 300, 200}, false, false},
        {"over the button, more room above", {632, 517}, {2500, 420, 28, 28}, small, true, {2197, 0, 632, 517}, true, true},
        {"over the button, more room below", {200, 600}, {2500, 300, 28, 28}, small, false, {2500, 120, 200, 600}, false, true},
        {"taller than the screen", {300, 900}, {2500, 100, 28, 28}, small, true, {2363, 0, 300, 720}, false, true},
        {"wider and taller than the screen", {3000, 2000}, {100, 100, 28, 28}, hd, false, {0, 0, 1920, 1080}, false, true},
    };
    for (const Case& c : cases) {
        // For "flips above", 728 + 517 passes the foot at 1080, so the top becomes 700 - 517 =
        // 183. The button's centre is 813, which gives a left edge of 813 - 316 = 497. For "more
        // room below", neither the 300 above nor the 392 below holds 600, so the popup slides up
        // to 720 - 600 = 120.
        StudioPopup::Placement p = StudioPopup::place(c.size, c.anchor, c.available, c.centred);
        EXPECT_EQ(p.frame, c.frame) << c.what;
        EXPECT_EQ(p.above, c.above) << c.what;
        EXPECT_EQ(p.covers, c.covers) << c.what;
        // Holds for the oversized cases too, because the frame is cut down to the available area.
        EXPECT_TRUE(c.available.contains(p.frame)) << c.what;
    }
}

// A dark window's button menu: dark whatever the application's palette, its separator
// a visible line, and placed under the button (above it near the screen's foot).
TEST(StudioPopup, ADressedMenuTakesItsWindowsLookAndPlace) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        QWidget window;
        window.resize(600, 1500);
        showOn(&window, 1, appearance);
        auto* button = new StudioButton(QStringLiteral("导出"), StudioButtonStyle(StudioButtonStyle::Variant::primary), &window);
        button->move(40, 40);
        button->show();
        // Declared after the window, so it is destroyed first and leaves its parent button. The
        // other way round the button would delete an object on the stack.
        QMenu menu(button);
        menu.addAction(QStringLiteral("全片 MP4…"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("在文件管理器中显示上次导出"));
        StudioPopup::dress(&menu, button);

        // The point passed here does not count: the dressed menu must still end up at its button,
        // as checked below.
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        EXPECT_EQ(Theme::appearance(menu.palette()), appearance);
        const QRect anchor = StudioPopup::globalFrame(button);
        // QRect::bottom() is the last row inside the rectangle, so + 1 is the first row under the
        // button.
        EXPECT_EQ(menu.geometry().topLeft(), QPoint(anchor.left(), anchor.bottom() + 1));
        QImage picture = grab(&menu);
        QDir().mkpath(VELBO_UI_GALLERY_DIR);
        EXPECT_TRUE(picture.save(QStringLiteral(VELBO_UI_GALLERY_DIR "/menu-%1.png")
                                     .arg(appearance == Appearance::dark ? "dark" : "light")));
        QAction* separator = menu.actions().at(1);
        const QRect line = menu.actionGeometry(separator);
        // Both samples come from the separator's own row, one near its left end and one in the
        // middle, so the line has to be inset and clearly differ from the ground.
        const QColor background = picture.pixelColor(line.left() + 2, line.center().y());
        const QColor stroke = picture.pixelColor(line.center().x(), line.center().y());
        EXPECT_GT(std::abs(stroke.lightness() - background.lightness()), 10)
            << "separator " << stroke.name().toStdString() << " on " << background.name().toStdString();
        menu.close();

        // Near the screen's foot it opens upward.
        button->move(40, window.height() - 60);
        // Lets the button's move take effect before its position is used again.
        QApplication::processEvents();
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        const QRect low = StudioPopup::globalFrame(button);
        const QRect available = StudioPopup::availableArea(button);
        // The screen's height depends on the machine. The menu has to open upward only if its last
        // row, low.bottom() + height, would pass the foot.
        if (low.bottom() + menu.height() > available.bottom()) {
            EXPECT_EQ(menu.geometry().bottom(), low.top() - 1);
        }
        EXPECT_TRUE(available.contains(menu.geometry()));
        menu.close();
    }
}

} // namespace
} // namespace velbo::test
