// The Studio window with a story: the timeline with its played part, the story rail with
// an open card and the chapter's event list open on its text lines, in both appearances.
// Pictures under tests/views/window/ in the build tree to look at.
#include "studio/views/StoryEvents.hpp"
#include "studio/views/StoryPlainButton.hpp"
#include "studio/views/StoryRail.hpp"
#include "studio/views/StudioView.hpp"

#include "support/EditorProject.hpp"
#include "support/TimelineProject.hpp"
#include "tests/studio/support/StoryGraphs.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QDir>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

ProjectInfo storyInfo() {
    ProjectInfo info = test::editorInfo(4);
    info.subtitles = {{"你终于来了。", 2.6, 3.4}, {"我一直在等一个不会回来的人，直到今天才明白这件事本身就是答案。", 3.6, 4.8},
                      {"雨停了。", 5.2, 6}};
    info.cues = {{"雷声", 2.8, std::nullopt}};
    info.sounds = {test::soundOf(AudioLane::master, {test::clipOf("/sounds/bed.wav", AudioLane::master, 0, 10)}),
                   test::soundOf(AudioLane::voice, {test::clipOf("/sounds/line1.wav", AudioLane::voice, 2.6, 0.8),
                                                    test::clipOf("/sounds/line2.wav", AudioLane::voice, 3.6, 1.2)})};
    StoryGraph graph(info.duration, info.scenes, info.cues, info.subtitles);
    const char* titles[] = {"门口的雨伞", "她没有开门", "信却到了", "伞留在门口"};
    for (int k = 0; k < 4; ++k) {
        StoryGraph::Node node{.id = "n" + std::to_string(k), .at = 2.7 + 0.6 * k, .title = titles[k],
                              .before = "她以为他不会再来。", .why = "镜头停在门口的雨伞上，伞尖还在滴水。",
                              .after = "她明白他一直都在附近。", .lenses = {StoryGraph::Lens::cognition}};
        test::addNode(graph, node);
    }
    test::addLink(graph, {"n0", "n2", StoryGraph::Relation::cause, "伞是证据"});
    graph.summary = "两个人在雨夜重逢，误会在三场戏里解开。";
    info.story = graph;
    return info;
}

TEST(StoryWindowPictures, TimelineRailAndEventList) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        StudioModel model;
        test::ActionLog log;
        StudioView view(model, log.bind(model), std::nullopt, std::nullopt, -1);
        view.resize(1440, 900);
        test::showOn(&view, 1, appearance);
        ProjectInfo info = storyInfo();
        model.info.set(info);
        model.area.set(ClosedRange{0, info.timeline.count - 1});
        model.waveforms.set(test::wavesOf(info, 400));
        model.index.set(info.timeline.frame(3.9)); // on 信却到了, paused: its card opens
        QApplication::processEvents();
        auto* rail = view.findChild<StoryRail*>();
        ASSERT_NE(rail, nullptr);
        rail->eventsToggle()->click();
        ASSERT_NE(rail->events(), nullptr);
        rail->events()->header(StoryGraph::Event::Kind::subtitle)->click();
        QTest::qWait(30); // the scroll areas settle on the event loop, as on screen
        QDir().mkpath(VELBO_WINDOW_PICTURES);
        QString name = QStringLiteral("story-window-%1.png")
                           .arg(appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        EXPECT_TRUE(test::grab(&view).save(QDir(VELBO_WINDOW_PICTURES).filePath(name))) << name.toStdString();
    }
}

} // namespace
