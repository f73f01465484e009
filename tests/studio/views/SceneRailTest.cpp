/*
 * Checks the scene rail, first through its static calculations of width, frame and text, then as a
 * widget on a project of forty scenes. The widget tests share a model and a rail, and drive them
 * by changing either one and reading the other. Whether the rail shows the scene list or the story
 * structure depends on the choice made and on the project having chapters, and much of what is
 * checked follows from that switch.
 */
#include "studio/views/LazyRows.hpp"
#include "studio/views/SceneRailView.hpp"
#include "studio/views/StoryRail.hpp"

#include "support/EditorProject.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include "ui/StudioSegmentedControl.hpp"

#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

TEST(SceneRail, WidthFollowsTheModeAndTheRoomGiven) {
    struct Case {
        bool structure;
        double available, width;
    } cases[] = {{true, 800, 232}, {true, 1200, 282}, {true, 2000, 332}, {false, 2000, 206}, {false, 800, 206}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(SceneRailView::railWidth(c.structure, c.available), c.width) << c.available;
}

TEST(SceneRail, CardsSeekToTheirFirstFrameAndNameTheirStart) {
    // At 60 frames a second a start of 2.01 s is frame 120.6 and goes to 121. A start of
    // 2.0000000001 s is a hair past frame 120 and must stay there, so that rounding noise in a
    // time doesn't skip a frame.
    FrameTimeline timeline{60, 6000};
    struct Case {
        double start;
        std::int64_t frame;
    } cases[] = {{2.5, 150}, {2.0000000001, 120}, {0, 0}, {2.01, 121}};
    for (const auto& c : cases)
        EXPECT_EQ(SceneRailView::firstFrame({"s", "s", c.start, 1}, timeline), c.frame) << c.start;
    EXPECT_EQ(SceneRailView::cardHelp({"s", "01 Opening", 4.5, 1}), QString("01 Opening  ·  00:04.50"));
    // Ordinals count from one and are padded to two digits; index 99 simply grows to three.
    EXPECT_EQ(SceneRailView::ordinal(0), "01");
    EXPECT_EQ(SceneRailView::ordinal(99), "100");
}

// The rail is declared after the model it refers to, so it is destroyed first.
class SceneRailPanel : public ::testing::Test {
protected:
    StudioModel model;
    std::unique_ptr<SceneRailView> rail;
    void SetUp() override {
        model.info.set(test::editorInfo(40));
        rail = std::make_unique<SceneRailView>(model, EditorActions::of(model));
        rail->resize(206, 500);
        test::showOn(rail.get(), 1);
    }
    // The project with three chapters, the structure asked for and room for it.
    ProjectInfo withChapters() {
        // Works on a copy and sets it as a whole. The copy is returned so that a test can set the
        // same project again as a reload.
        ProjectInfo info = *model.info();
        info.story.chapters.resize(3);
        model.info.set(info);
        rail->setShowStructure(true);
        rail->setAvailableWidth(1200);
        return info;
    }
};

TEST_F(SceneRailPanel, WithoutChaptersTheStructureChoiceShowsTheSceneList) {
    // The choice alone is not enough: without chapters structure() stays false, and the rail keeps
    // its 206 points although 1200 are available.
    rail->setShowStructure(true);
    rail->setAvailableWidth(1200);
    EXPECT_FALSE(rail->structure());
    EXPECT_EQ(rail->width(), 206);
    EXPECT_EQ(rail->title(), "场景");
    EXPECT_EQ(rail->accessibleName(), "场景侧栏");
    EXPECT_EQ(rail->countText(), "40");
    EXPECT_EQ(rail->footerText(), "1920 × 1080 | 29.97 fps");
}

TEST_F(SceneRailPanel, ChaptersOpenTheStructureAtItsWidth) {
    ProjectInfo info = withChapters();
    EXPECT_TRUE(rail->structure());
    EXPECT_EQ(rail->width(), 282);
    EXPECT_EQ(rail->accessibleName(), "结构侧栏");
    EXPECT_EQ(rail->countText(), "40 章");
    EXPECT_EQ(rail->title(), "");

    // The story panel takes the list's place; a reload of the same project keeps it, with
    // its reading state, and another folder builds it afresh.
    QPointer<StoryRail> story = rail->storyRail();
    ASSERT_FALSE(story.isNull());
    EXPECT_EQ(story->railWidth(), 282);
    EXPECT_TRUE(story->isVisibleTo(rail.get()));
    model.info.set(info);
    EXPECT_EQ(rail->storyRail(), story.data());
    model.directory.set(std::filesystem::path("/elsewhere"));
    model.info.set(info);
    EXPECT_TRUE(story.isNull());
    ASSERT_NE(rail->storyRail(), nullptr);
    rail->setShowStructure(false);
    EXPECT_EQ(rail->storyRail(), nullptr);
}

// Choosing in the rail's own control rebuilds the rail, control included: the control
// that is still emitting must outlive its signal, and a fresh one takes its place.
TEST_F(SceneRailPanel, TheStructureChoiceOutlivesItsOwnSignal) {
    withChapters();
    QApplication::processEvents();
    auto* control = rail->findChild<StudioSegmentedControl*>();
    ASSERT_NE(control, nullptr);
    // The click below aims at the second segment's frame, so the control must be showing segments
    // rather than a menu.
    ASSERT_FALSE(control->showsMenu());
    QPointer<StudioSegmentedControl> chosen(control);
    bool told = false;
    QObject::connect(rail.get(), &SceneRailView::structureChosen, [&](bool show) { told = !show; });
    QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentFrames().at(1).center().toPoint());
    EXPECT_TRUE(told);
    EXPECT_FALSE(rail->structure());
    EXPECT_FALSE(chosen.isNull());
    // Deferred deletions wait for control to return to an event loop, so the test delivers them
    // itself. Until then the old control must still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chosen.isNull());
    auto* fresh = rail->findChild<StudioSegmentedControl*>();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->selection(), "false");
}

TEST_F(SceneRailPanel, ACardSeeksAndTheActiveCardIsKeptInView) {
    rail->clickCard(1);
    EXPECT_EQ(model.index(), 150);
    EXPECT_LT(rail->list()->builtRows(), 10);
    // Scenes here are 150 frames long, so this is the first frame of card 30, far below the few
    // rows built at first.
    model.index.set(150 * 30);
    QWidget* card = rail->list()->row(30);
    ASSERT_NE(card, nullptr);
    // Row geometry is in the coordinates of the scrolled content; subtracting the scroll position
    // gives the place in the viewport.
    QRect shown = card->geometry().translated(0, -rail->list()->verticalScrollBar()->value());
    EXPECT_TRUE(rail->list()->viewport()->rect().contains(shown));
}

TEST_F(SceneRailPanel, AWarningTakesThePlaceOfTheCount) {
    ProjectInfo info = *model.info();
    info.story.warning = "story.json: 无法读取";
    model.info.set(info);
    EXPECT_EQ(rail->countText(), "");
}

} // namespace
