/*
 * Drives the whole studio window through its model and checks what it shows and which actions it
 * logs. One test covers the choice between opening a request and showing the library; the others
 * share a fixture whose view starts without a folder. They write model properties such as the
 * description, a failure or the entry, then mostly read panes, banners and the rail straight
 * after, because the view answers within the write. Pane pointers taken early are compared later
 * to prove that panes are kept and not rebuilt. Mouse and key events go directly to the widgets.
 */
#include "studio/views/AudioInspector.hpp"
#include "studio/views/LayerInspector.hpp"
#include "studio/views/PreviewStage.hpp"
#include "studio/views/SceneRailView.hpp"
#include "studio/views/StudioTimeline.hpp"
#include "studio/views/StudioView.hpp"
#include "studio/views/TimelineToolbar.hpp"
#include "studio/views/TransportBar.hpp"

#include "ViewsFixture.hpp"
#include "support/EditorProject.hpp"
#include "tests/ui/UiTestSupport.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioMessage.hpp"

#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

TEST(StudioView, OpensTheRequestOrShowsAFolderWithoutAProjectAsALibrary) {
    QTemporaryDir plain, project;
    // The stream is a temporary, so it is closed at the end of this statement and the file exists
    // before the folder is examined.
    std::ofstream(project.filePath("project.tsx").toStdString()) << "export default {}\n";
    std::filesystem::path folder = plain.path().toStdString();
    using S = StudioView::Start;
    // Each later row changes one input of the first. The library needs all of these at once: not
    // automated, a folder given, no project.tsx in it, no entry and a start time of 0.
    struct Case {
        const char* what;
        bool automated;
        std::optional<std::filesystem::path> directory;
        std::optional<std::string> entry;
        double seconds;
        S start;
    } cases[] = {
        {"folder without a project", false, folder, std::nullopt, 0, S::library},
        {"the same at 0.5 s", false, folder, std::nullopt, 0.5, S::open},
        {"the same with an entry", false, folder, "films/a.tsx", 0, S::open},
        {"the same, automated", true, folder, std::nullopt, 0, S::open},
        {"a project folder", false, std::filesystem::path(project.path().toStdString()), std::nullopt, 0, S::open},
        {"no folder", false, std::nullopt, std::nullopt, 0, S::open},
    };
    for (const auto& c : cases) EXPECT_EQ(StudioView::start(c.automated, c.directory, c.entry, c.seconds), c.start) << c.what;

    StudioModel model;
    test::ActionLog log;
    {
        // The view refers to the model and the log, so both are declared outside this block and
        // outlive it.
        StudioView view(model, log.bind(model), folder, std::nullopt, 0);
        test::showOn(&view, 1);
        EXPECT_TRUE(model.showLibrary());
        EXPECT_EQ(model.libraryDirectory(), folder);
        EXPECT_TRUE(view.library()->isVisible());
        EXPECT_NE(view.keyboard(), nullptr);
    }
    // Closing is logged by the view's destruction, hence the inner block. It is also the sole
    // call: a start in the library opens nothing.
    EXPECT_EQ(log.calls, std::vector<std::string>{"close"});
}

// Members are destroyed in reverse order, so the view goes first, while the model and log it was
// given are still alive. Keep the view declared last.
class StudioViewWindow : public ::testing::Test {
protected:
    StudioModel model;
    test::ActionLog log;
    std::unique_ptr<StudioView> view;
    void SetUp() override {
        view = std::make_unique<StudioView>(model, log.bind(model), std::nullopt, std::nullopt, -1);
        view->resize(1280, 810);
        test::showOn(view.get(), 1);
    }
};

TEST_F(StudioViewWindow, StartsWithoutAFolderOnTheExampleAndKeepsItsMinimum) {
    // The fixture passes -1 seconds without a folder or entry; the open action still reports a
    // start time of 0.0.
    EXPECT_EQ(log.calls, std::vector<std::string>{"open - - 0.0"});
    EXPECT_TRUE(view->placeholder()->isVisible());
    // Qt holds a resize to the widget's minimum, so asking for 400 by 300 leaves the width at 880
    // or more.
    view->resize(400, 300);
    EXPECT_EQ(view->minimumSize(), QSize(880, 540));
    EXPECT_GE(view->width(), 880);
}

TEST_F(StudioViewWindow, TheEditorArrangesStageInspectorAndRail) {
    model.info.set(test::editorInfo());
    EXPECT_TRUE(view->placeholder()->isHidden());
    EXPECT_TRUE(view->stage()->isVisible());
    EXPECT_TRUE(view->rail()->isVisible());
    EXPECT_TRUE(view->inspector()->isHidden());
    model.setInspector(true);
    EXPECT_TRUE(view->inspector()->isVisible());
    // A static calculation, independent of the window shown here: of 1280 points, 208 are taken
    // and 1072 remain.
    EXPECT_DOUBLE_EQ(StudioView::railAvailable(1280, true), 1072);
    model.sidebar.set(false);
    EXPECT_TRUE(view->rail()->isHidden());
    // Loading disables the transport but must not hide the stage, so the picture stays up during a
    // reload.
    model.loading.set(true);
    EXPECT_FALSE(view->transportSlot()->isEnabled());
    EXPECT_TRUE(view->stage()->isVisible());
}

// The transport, toolbar and timeline come with the first description and follow every
// later one: a reload writes the description two or three times.
TEST_F(StudioViewWindow, ThePanesUnderTheStageLastAndFollowTheDescription) {
    EXPECT_EQ(view->transportBar(), nullptr);
    model.info.set(test::editorInfo(12));
    TransportBar* transport = view->transportBar();
    TimelineToolbar* toolbar = view->timelineToolbar();
    StudioTimeline* timeline = view->timelinePane();
    // Stops here if a pane is missing, since the pointers are dereferenced and compared below.
    ASSERT_TRUE(transport && toolbar && timeline);
    EXPECT_TRUE(timeline->isVisible());
    EXPECT_EQ(timeline->layout().rows.size(), 12u); // a row index per scene
    model.info.set(test::editorInfo(3));
    // Going from 12 scenes to 3 must update the same three widgets. Rebuilding them would drop
    // their own state, such as an open popover.
    EXPECT_EQ(view->transportBar(), transport);
    EXPECT_EQ(view->timelineToolbar(), toolbar);
    EXPECT_EQ(view->timelinePane(), timeline);
    EXPECT_EQ(timeline->layout().rows.size(), 3u);
    // findChildren searches all depths of the slot, so a second pane left behind an
    // identical-looking first one would be counted.
    EXPECT_EQ(view->timelineSlot()->findChildren<StudioTimeline*>().size(), 1);
    EXPECT_EQ(view->transportSlot()->findChildren<TransportBar*>().size(), 1);
    // No project: the panes go with the editor's; the next one shows them again.
    model.info.set(std::nullopt);
    // The pointer from the first description is still used here: without a project the pane is
    // hidden, not deleted.
    EXPECT_FALSE(timeline->isVisible());
    model.info.set(test::editorInfo(5));
    EXPECT_EQ(view->timelinePane(), timeline);
    EXPECT_TRUE(timeline->isVisible());
    EXPECT_EQ(timeline->layout().rows.size(), 5u);
}

// A description written while the playhead is dragged and the mixer is open (a reload's
// commit, its sound, its reference tracks): the drag ends as its release would, the
// mixer and its review stay open.
TEST_F(StudioViewWindow, ANewDescriptionEndsADragAndKeepsThePopoversOpen) {
    const ProjectInfo info = test::viewsInfo(true);
    model.info.set(info);
    // Both ends of the range are inclusive, so count - 1 covers the timeline to its last frame.
    model.area.set(ClosedRange{0, info.timeline.count - 1});
    StudioTimeline* timeline = view->timelinePane();
    ASSERT_NE(timeline, nullptr);
    QPointF point = timeline->areaRect().topLeft() + QPointF(400, 100);
    // Playback has to run before the press. The drag pauses it, and the later check that it
    // resumes means something only if it was running.
    model.playing.set(true);
    QMouseEvent press(QEvent::MouseButtonPress, point, timeline->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(timeline, &press);
    ASSERT_TRUE(model.scrubbing());
    EXPECT_FALSE(model.playing());
    // Remembered so that the move after the drag has ended can be shown to leave the playhead
    // alone.
    const auto scrubbedTo = model.index();

    TimelineToolbar* toolbar = view->timelineToolbar();
    toolbar->soundButton()->click();
    // A QPointer turns null when its widget is deleted, which lets the end of the test tell a kept
    // popover from a destroyed one.
    QPointer<QWidget> popover = toolbar->popover();
    ASSERT_NE(popover, nullptr);
    auto* mixer = popover->findChild<AudioInspector*>();
    ASSERT_NE(mixer, nullptr);
    // Review mode lives in the mixer itself; a mixer built anew by a description would not carry
    // it over.
    mixer->setChecking(true);

    // The first write ends the drag and resumes playback; the later ones find no drag and must
    // leave playback running.
    for (int write = 0; write < 3; ++write) model.info.set(info);
    EXPECT_FALSE(model.scrubbing());
    EXPECT_TRUE(model.playing()); // the drag began while playing
    EXPECT_EQ(timeline->handle(), std::nullopt);
    // The button is still down, but the drag is over: moving it seeks nothing.
    model.playing.set(false);
    QPointF further = point + QPointF(80, 0);
    // A move event names no changed button; the held left button is given in the buttons argument,
    // as in a real drag.
    QMouseEvent move(QEvent::MouseMove, further, timeline->mapToGlobal(further), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(timeline, &move);
    EXPECT_FALSE(model.scrubbing());
    EXPECT_EQ(model.index(), scrubbedTo);

    // Runs what the writes may have queued, so that a delayed close of the popover would show up
    // in the checks below.
    QApplication::processEvents();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(toolbar->popover(), popover);
    // The mixer is a raw pointer to a descendant of the popover, so it is used only after the
    // popover is known to exist.
    EXPECT_TRUE(mixer->checking());
    popover->close();
}

// Texts name the keys as this platform's keyboards do: Ctrl, Alt and Shift, never the
// symbols of another's. Every tooltip, accessible text and menu item of the editor,
// while idle and while pre-rendering.
TEST_F(StudioViewWindow, KeyNamesAreThisPlatforms) {
    model.info.set(test::editorInfo(6));
    model.setInspector(true);
    const QString foreign = QStringLiteral("⌘⌥⇧⌃");
    auto check = [&](const QString& text, const QString& where) {
        for (QChar c : foreign) EXPECT_FALSE(text.contains(c)) << where.toStdString() << ": " << text.toStdString();
    };
    auto sweep = [&] {
        // The search also returns hidden widgets, so texts of panes not on screen are checked too.
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            const QString name = QString::fromLatin1(widget->metaObject()->className());
            check(widget->toolTip(), name);
            check(widget->accessibleName(), name);
            check(widget->accessibleDescription(), name);
            if (auto* button = qobject_cast<QPushButton*>(widget); button && button->menu()) {
                // Menus that fill themselves on opening get their current items this way, without
                // a popup appearing.
                emit button->menu()->aboutToShow();
                for (QAction* action : button->menu()->actions()) check(action->text(), name + QStringLiteral(" menu"));
            }
        }
    };
    sweep();
    // A progress value puts the editor into its pre-rendering state; the second sweep then reads
    // the texts of that state.
    model.previewProgress.set(0.4);
    QApplication::processEvents();
    sweep();
    model.previewProgress.set(std::nullopt);
}

TEST_F(StudioViewWindow, BannersCopyRetryAndClose) {
    model.failure.set("project.tsx:3: 缺少 }");
    auto* failure = qobject_cast<StudioMessage*>(view->failureBanner());
    ASSERT_NE(failure, nullptr);
    // The count is asserted because the two actions are addressed by position: copy first, retry
    // second.
    ASSERT_EQ(failure->actions().size(), 2);
    failure->actions()[0]->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "project.tsx:3: 缺少 }");
    failure->actions()[1]->click();
    EXPECT_EQ(log.calls.back(), "reload");

    model.notice.set("音轨 music.wav 比工程短");
    auto* notice = qobject_cast<StudioMessage*>(view->noticeBanner());
    ASSERT_NE(notice, nullptr);
    // Closing works through the model: the click clears the notice, and the view drops its banner
    // in response.
    notice->actions()[0]->click();
    EXPECT_FALSE(model.notice());
    EXPECT_EQ(view->noticeBanner(), nullptr);
}

TEST_F(StudioViewWindow, KeysReachTheModelThroughTheMonitor) {
    model.info.set(test::editorInfo());
    // The window must be active and the stage focused before the keys are sent.
    test::activate(view.get());
    view->stage()->setFocus();
    QTest::keyClick(view->stage(), Qt::Key_Right);
    QTest::keyClick(view->stage(), Qt::Key_Down);
    // Checks the playhead after both keys, so the order Right, then Down is part of the expected
    // frame.
    EXPECT_EQ(model.index(), 150);
}

TEST_F(StudioViewWindow, TheSidebarChoiceResetsWithANewEntry) {
    ProjectInfo info = test::editorInfo();
    // Two chapters and a summary give the rail a structure to show, which it does by default.
    info.story.chapters.resize(2);
    info.story.summary = "雨夜里的两个人";
    model.directory.set(std::filesystem::path("/films/a"));
    model.info.set(info);
    EXPECT_TRUE(view->rail()->structure());
    // Stands in for a user's choice: the signal tells the view, and the next call puts the rail
    // itself in the matching state.
    emit view->rail()->structureChosen(false);
    view->rail()->setShowStructure(false);
    model.info.set(info); // a reload of the same project keeps the choice
    EXPECT_FALSE(view->rail()->structure());
    // The entry alone resets the choice; no new description is written in between.
    model.entry.set("b.tsx");
    EXPECT_TRUE(view->rail()->structure());
}

} // namespace
