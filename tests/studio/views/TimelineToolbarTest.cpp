/*
 * Checks the toolbar above the timeline: the work area's span and menu, the marks menu, the zoom
 * buttons and the sound popover. Most tests build a 900-point bar on an opened model, click a
 * button or trigger a menu action, then read the result from the model or the bar. Others write
 * the model and read the bar's texts. Times come from frames at 60 a second, so frame 30 reads
 * 00:00.50.
 */
#include "ViewsFixture.hpp"

#include "studio/views/FirstThatFits.hpp"
#include "studio/views/TimelineToolbar.hpp"
#include "ui/StudioButton.hpp"
#include "ui/ToolButton.hpp"

#include <QMenu>

namespace velbo {
namespace {

// The initialisers run in declaration order: the model needs the description, and the bar needs
// both. Reordering the members would use one before it exists.
struct Toolbar {
    ProjectInfo info = test::viewsInfo(true);
    std::unique_ptr<StudioModel> model = test::openModel(info);
    std::unique_ptr<TimelineToolbar> bar = std::make_unique<TimelineToolbar>(*model, info);
    Toolbar() {
        bar->resize(900, TimelineToolbar::barHeight);
        test::showOn(bar.get(), 1);
    }
};

TEST(TimelineToolbar, SpanShowsTheNarrowedWorkAreaToTheEndOfItsLastFrame) {
    Toolbar t;
    // A work area that covers the whole timeline has no span text and leaves its button inactive.
    EXPECT_EQ(t.bar->spanText(), "");
    EXPECT_FALSE(t.bar->workAreaButton()->buttonStyle().active);
    t.model->index.set(60);
    t.model->markIn();
    // The area is now 60 to 599 inclusive. Its end is shown as the end of frame 599, (599 + 1) /
    // 60 = 10 s, while the tooltip gives the frame numbers themselves.
    EXPECT_EQ(t.bar->spanText(), "00:01.00 – 00:10.00");
    EXPECT_TRUE(t.bar->workAreaButton()->buttonStyle().active);
    EXPECT_EQ(t.bar->workAreaButton()->toolTip(), "工作区和标记  60 – 599 帧");
    t.model->area.set(ClosedRange{0, 59});
    EXPECT_EQ(t.bar->spanText(), "00:00.00 – 00:01.00");
    t.bar->resize(300, TimelineToolbar::barHeight); // no room: the empty choice
    QApplication::processEvents();
    EXPECT_EQ(t.bar->span()->shownIndex(), 1);
}

TEST(TimelineToolbar, MarksMenuListsByFrameAndReadsTitlesLiterally) {
    Toolbar t;
    QMenu menu;
    t.bar->fillWorkAreaMenu(menu);
    // Items are found by position: 2 is the submenu of marks, 3 clears them. Both are disabled
    // while there are no marks, so a new item above them shifts these indices.
    QMenu* jump = menu.actions()[2]->menu();
    ASSERT_NE(jump, nullptr);
    EXPECT_FALSE(jump->isEnabled());
    EXPECT_FALSE(menu.actions()[3]->isEnabled());

    t.model->mark(300, StudioMark::Kind::bookmark, "后");
    t.model->mark(30, StudioMark::Kind::inspection, "<img src=x>&A");
    t.model->mark(30, StudioMark::Kind::problem, std::string(60, 'x'));
    // Filling the same menu again replaces its items, so the submenu is fetched anew instead of
    // using the earlier pointer.
    t.bar->fillWorkAreaMenu(menu);
    jump = menu.actions()[2]->menu();
    QStringList items;
    for (QAction* action : jump->actions()) items << action->text();
    // Sorted by frame, not by the order of adding; the two at frame 30 keep theirs. The ampersand
    // is doubled because Qt reads a single one in an action as a shortcut mark, and the title of
    // 60 letters is cut to 44.
    EXPECT_EQ(items, (QStringList{"00:00.50 · <img src=x>&&A", "00:00.50 · " + QString(44, 'x'), "00:05.00 · 后"}));
    jump->actions()[2]->trigger();
    EXPECT_EQ(t.model->index(), 300);
    menu.actions()[3]->trigger();
    EXPECT_TRUE(t.model->marks().empty());
}

// The button's menu and its submenu open in the bar's appearance.
TEST(TimelineToolbar, TheWorkAreaMenuWearsTheBarsAppearance) {
    Toolbar t;
    QMenu* menu = t.bar->workAreaButton()->menu();
    ASSERT_NE(menu, nullptr);
    // popup returns at once, where exec would block the test until the menu closes.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(Theme::appearance(menu->palette()), Appearance::dark);
    QMenu* jump = menu->actions()[2]->menu();
    ASSERT_NE(jump, nullptr);
    jump->popup(QPoint(0, 0));
    EXPECT_EQ(Theme::appearance(jump->palette()), Appearance::dark);
    jump->close();
    menu->close();
}

TEST(TimelineToolbar, MarkTitlesAreCutAtCharactersNotUnits) {
    Toolbar t;
    StudioMark mark;
    mark.frame = 0;
    // Of 45 characters 44 are kept: 43 letters and one emoji. That emoji takes two UTF-16 units,
    // so a cut at 44 units would split it in half.
    mark.title = std::string(43, 'a') + "😀😀";
    EXPECT_EQ(t.bar->markItem(mark), "00:00.00 · " + QString(43, 'a') + QString::fromUtf8("😀"));
}

TEST(TimelineToolbar, ZoomStepsHalveAndDoubleWithinOneToSixtyFour) {
    Toolbar t;
    EXPECT_FALSE(t.bar->zoomOutButton()->isEnabled());
    EXPECT_EQ(t.bar->zoomReadout()->text(), "1×");
    t.model->setZoom(3);
    t.bar->zoomOutButton()->click();
    EXPECT_EQ(t.model->viewport().zoom, 1.5);
    EXPECT_EQ(t.bar->zoomReadout()->text(), "1.5×");
    // Half of 1.5 would be 0.75, so the step stops at 1. In the same way doubling 48 below gives
    // 64, not 96.
    t.bar->zoomOutButton()->click();
    EXPECT_EQ(t.model->viewport().zoom, 1);
    t.model->setZoom(48);
    t.bar->zoomInButton()->click();
    EXPECT_EQ(t.model->viewport().zoom, 64);
    EXPECT_FALSE(t.bar->zoomInButton()->isEnabled());
    EXPECT_EQ(t.bar->zoomReadout()->text(), "64×");
    // The readout is a button too: a click returns to zoom 1 from any step.
    t.bar->zoomReadout()->click();
    EXPECT_EQ(t.model->viewport().zoom, 1);
    EXPECT_EQ(TimelineToolbar::zoomText(1.5, QLocale(QLocale::German)), "1,5×");
}

TEST(TimelineToolbar, SoundPopoverOpensUnderItsButtonAndClosesOnAnOutsideClick) {
    Toolbar t;
    ASSERT_NE(t.bar->soundButton(), nullptr);
    t.bar->soundButton()->click();
    ASSERT_NE(t.bar->popover(), nullptr);
    EXPECT_TRUE(t.bar->soundButton()->buttonStyle().active);
    // A window inherits no palette: the popover takes the bar's appearance.
    EXPECT_EQ(Theme::appearance(t.bar->popover()), Appearance::dark);
    QPoint under = t.bar->soundButton()->mapToGlobal(QPoint(t.bar->soundButton()->width() / 2, t.bar->soundButton()->height()));
    EXPECT_EQ(t.bar->popover()->geometry().top(), under.y());
    // The point is in the popover's own coordinates, 50 points left of its edge, and so counts as
    // a click outside.
    QTest::mouseClick(t.bar->popover(), Qt::LeftButton, {}, QPoint(-50, 80));
    QApplication::processEvents();
    QTest::qWait(0);
    // Deferred deletions wait for an event loop to take them up; sending them explicitly makes the
    // popover disappear before the check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(t.bar->popover(), nullptr);
}

TEST(TimelineToolbar, NoSoundGroupWithoutSounds) {
    ProjectInfo info = test::viewsInfo(false);
    auto model = test::openModel(info);
    TimelineToolbar bar(*model, info);
    ASSERT_NE(bar.soundButton(), nullptr);
    // This bar is never shown, so isVisible would be false for each of its children. isHidden
    // tells what the bar itself decided.
    EXPECT_TRUE(bar.soundButton()->isHidden());
    EXPECT_TRUE(bar.preparing()->isHidden());
    model->preparingSound.set(true);
    EXPECT_FALSE(bar.preparing()->isHidden());
    EXPECT_EQ(bar.preparing()->findChild<QWidget*>()->toolTip(), "正在准备音轨");
    // The sound step's description brings the group.
    bar.setInfo(test::viewsInfo(true));
    EXPECT_FALSE(bar.soundButton()->isHidden());
}

} // namespace
} // namespace velbo
