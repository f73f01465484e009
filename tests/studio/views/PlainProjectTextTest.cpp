/*
 * Puts one piece of markup into each kind of project text, opens the studio window on it, and
 * walks through the widgets to see that the characters come out unrendered. The project is
 * finished before the model receives it; moving the frame index and clicking then open the node's
 * card and the text lines. The closing counts matter as much as the checks in the loop, since a
 * search that found no widget would otherwise pass.
 */
#include "studio/views/StoryEvents.hpp"
#include "studio/views/StoryPlainButton.hpp"
#include "studio/views/StoryRail.hpp"
#include "studio/views/StudioView.hpp"

#include "support/EditorProject.hpp"
#include "support/TimelineProject.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

// Project text written as markup: a title, scene names, a text line, a sound's file
// name and a story node's title. Everything the window shows of it, as a label, a
// tooltip or an accessible name, shows the characters as written.
TEST(PlainProjectText, MarkupInTheProjectIsShownLiterally) {
    const std::string markup = "<b>信</b>";
    ProjectInfo info = test::editorInfo(3);
    info.title = markup + " 片名";
    info.scenes[1].name = "场景 " + markup;
    info.subtitles = {{"台词 " + markup, 3.5, 4}};
    info.sounds = {test::soundOf(AudioLane::voice, {test::clipOf("/sounds/" + markup + ".wav", AudioLane::voice, 0, 3)},
                                 false, "/sounds/" + markup + ".wav")};
    // Built after the scene names and text lines are set, because the graph is constructed from
    // them.
    StoryGraph graph(info.duration, info.scenes, info.cues, info.subtitles);
    StoryGraph::Node node{.id = "n0", .at = 3, .title = "节点 " + markup, .before = "前", .why = "因", .after = "后",
                          .lenses = {StoryGraph::Lens::emotion}};
    graph.indexByID["n0"] = 0;
    graph.nodes.push_back(node);
    graph.chapters[1].nodes.push_back(node);
    info.story = graph;

    StudioModel model;
    test::ActionLog log;
    StudioView view(model, log.bind(model), std::nullopt, std::nullopt, -1);
    view.resize(1280, 810);
    test::showOn(&view, 1);
    model.info.set(info);
    model.index.set(info.timeline.frame(3)); // the node's card opens
    QApplication::processEvents();
    auto* rail = view.findChild<StoryRail*>();
    ASSERT_NE(rail, nullptr) << "the story panel is shown";
    rail->eventsToggle()->click(); // the chapter's event list, with its text lines open
    ASSERT_NE(rail->events(), nullptr);
    ASSERT_NE(rail->events()->header(StoryGraph::Event::Kind::subtitle), nullptr);
    rail->events()->header(StoryGraph::Event::Kind::subtitle)->click();
    ASSERT_EQ(rail->events()->rows().size(), 1u);

    const QString literal = QString::fromStdString(markup);
    int labels = 0, tips = 0;
    for (QWidget* widget : view.findChildren<QWidget*>()) {
        // A label left on Qt's automatic text format would render these tags as bold, so the
        // format is checked as well as the text.
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().contains(literal)) {
            ++labels;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        QString tip = widget->toolTip();
        // Searched by the bare character, so a tip that lost its tags is still found and then
        // fails the comparison.
        if (tip.contains(QStringLiteral("信"))) {
            ++tips;
            EXPECT_TRUE(test::tooltipText(tip).contains(literal)) << tip.toStdString();
        }
        if (widget->accessibleName().contains(QStringLiteral("信"))) {
            EXPECT_TRUE(widget->accessibleName().contains(literal)) << widget->accessibleName().toStdString();
        }
    }
    EXPECT_GE(labels, 3) << "the title, the chapter and the node";
    EXPECT_GE(tips, 4) << "the title, the lane's sound, the node's card and the text line";
}

} // namespace
