/*
 * Checks the story views on hand-built graphs: the lens bar with its menu and counter, the rail of
 * chapter and node cards, and the event list. The test fixture sets the project, frame and play
 * state on a model before the rail is made, and later changes to that model drive the rail with no
 * further call. Clicks come back through callbacks, which the tests record as lens choices, node
 * ids, frames or seconds. Several tests share one sample project, so its node times, lenses and
 * single link are counted on in many expectations. The picture tests also save PNGs under
 * VELBO_SHOTS_DIR.
 */
#include "studio/views/StoryEvents.hpp"
#include "studio/views/StoryLensBar.hpp"
#include "studio/views/StoryPlainButton.hpp"
#include "studio/views/StoryRail.hpp"
#include "studio/views/StoryReadingPoint.hpp"

#include "studio/model/StudioModel.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioLabel.hpp"
#include "tests/studio/support/StoryGraphs.hpp"
#include "ui/ToolButton.hpp"

#include "../../ui/UiTestSupport.hpp"

#include <QAbstractButton>
#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velbo {
namespace {

using Lens = StoryGraph::Lens;

// A 640 × 360 project at 30 fps with the given scenes.
ProjectInfo::Inputs inputs(const std::string& title, double duration, std::vector<RuzodiProject::Scene> scenes) {
    // The 30 fps given here is the project's own rate. The frames set and expected in the tests
    // below are on the 60 fps timeline, so 20 s is frame 1200 and not 600.
    ProjectInfo::Inputs in;
    in.title = title;
    in.directory = "/nowhere";
    in.duration = duration;
    in.fps = 30;
    in.projectWidth = 640;
    in.projectHeight = 360;
    in.scenes = std::move(scenes);
    in.renderWidth = 640;
    in.renderHeight = 360;
    return in;
}

// Sixty seconds in three chapters; twelve nodes every five seconds from 2 s, all of them
// read for cognition and every third for emotion; none for rhythm.
ProjectInfo project() {
    // With nodes at 2, 7, 12 … 57 s each chapter gets four: n0 to n3, n4 to n7 and n8 to n11. No
    // node sits on a chapter's first frame, which leaves the frames at 0, 20 and 40 s to the
    // headers.
    ProjectInfo::Inputs in =
        inputs("故事", 60, {{"a", "第一章 · 相遇", 0, 20}, {"b", "第二章 · 分歧", 20, 20}, {"c", "第三章 · 和解", 40, 20}});
    // A cue is given with a start and no end, a subtitle with both. The first subtitle is short,
    // the second long enough to show how the list deals with a long line.
    in.cues = {{"雷声", 3, std::nullopt}, {"门响", 7.5, std::nullopt}};
    in.subtitles = {{"你终于来了。", 2, 4}, {"我一直在等一个不会回来的人，直到今天才明白这件事本身就是答案。", 9, 13}};
    ProjectInfo info = ProjectInfo::describe(in);
    StoryGraph graph(in.duration, in.scenes, in.cues, in.subtitles);
    for (int k = 0; k < 12; ++k) {
        StoryGraph::Node node{.id = "n" + std::to_string(k), .at = 2.0 + 5 * k, .title = "节点 " + std::to_string(k),
                              .before = "她以为他不会再来。", .why = "镜头停在门口的雨伞上，伞尖还在滴水。",
                              .after = "她明白他一直都在附近。", .lenses = {Lens::cognition}};
        // True for k = 0, 3, 6 and 9, so four nodes carry emotion beside cognition. The lens menu
        // test expects exactly these counts, 12 and 4.
        if (k % 3 == 0) node.lenses.push_back(Lens::emotion);
        test::addNode(graph, node);
    }
    // A node is held twice, in the graph's list and in its chapter's, so both copies get the new
    // title; changing one would leave them disagreeing. The text looks like markup on purpose: a
    // label that interpreted it would not show these characters.
    graph.nodes[1].title = graph.chapters[0].nodes[1].title = "<img src=x>&A";
    // The graph's one link. Tests below rely on n1 having a single link and on its peer being n0,
    // so a second link here would change their button counts.
    test::addLink(graph, {"n0", "n1", StoryGraph::Relation::cause, "伞是证据"});
    graph.summary = "两个人在雨夜重逢，误会在三场戏里解开。";
    info.story = graph;
    return info;
}

// The rail is declared last and so destroyed first, while the model it reacts to still exists.
// Keep that order when adding members.
struct Rail {
    StudioModel model;
    ProjectInfo info = project();
    std::unique_ptr<StoryRail> rail;

    // The rail shown with the playhead at `seconds`, paused or playing.
    explicit Rail(double seconds, bool playing = false, int height = 640) {
        // The model is filled before the rail is made, so the rail starts from this frame and play
        // state and a paused one has its card open at once.
        model.info.set(info);
        // The playhead is a frame number, not seconds: 27 s becomes 1620 on the 60 fps timeline.
        model.index.set(info.timeline.frame(seconds));
        model.playing.set(playing);
        rail = std::make_unique<StoryRail>(model, info, 280);
        rail->resize(280, height);
        test::showOn(rail.get(), 1);
    }
    // The result is relative to the visible part of the list: a top of 0 is its upper edge, and a
    // card scrolled out above has a negative top. The card must already be built, since card()
    // gives null for one that is not and the pointer is used unchecked.
    QRect boxOf(const std::string& id) const {
        StoryReadingPoint* card = rail->card(id);
        return {card->mapTo(rail->list()->viewport(), QPoint(0, 0)), card->size()};
    }
};

TEST(StoryLensBar, MenuCountsTheLensesAndChecksOneItem) {
    ProjectInfo info = project();
    auto rows = StoryRow::sequence(info.story);
    // Collects what the bar reports, with an empty optional standing for no lens at all.
    std::vector<std::optional<Lens>> chosen;
    StoryLensBar bar([&](std::optional<Lens> lens) { chosen.push_back(lens); }, [](const StoryGraph::Node&) {});
    StoryReadingPath path(info.story, rows, Lens::emotion, rows[0], std::nullopt);
    bar.setState({&info.story, Lens::emotion, &path, rows[0], info.duration});

    std::vector<std::string> texts;
    int checked = 0;
    // Each action is turned into one string that carries its label, whether it is disabled and
    // whether it has an icon, so a single comparison covers wording, order, counts and state.
    // Separators carry no text and are left out.
    for (QAction* action : bar.menu()->actions()) {
        if (action->isSeparator()) continue;
        texts.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)") +
                        (action->icon().isNull() ? "" : " ✓"));
        EXPECT_FALSE(action->isCheckable()) << "a check mark, not a check box";
        // The mark is an icon on the action, so an icon that is present counts as a check.
        checked += !action->icon().isNull();
    }
    // The counts are those of the sample project: 12 nodes, 12 read for cognition, 4 for emotion.
    // A lens with no node is shown with 0 and disabled, and the three section titles are disabled
    // entries without a count.
    EXPECT_EQ(texts, (std::vector<std::string>{"全部节点   12", "观众 (off)", "认知变化   12", "预期悬念   0 (off)",
                                               "情绪立场   4 ✓", "创作 (off)", "命题观点   0 (off)", "问题因果   0 (off)",
                                               "作品 (off)", "对象状态   0 (off)", "视听表达   0 (off)", "节奏密度   0 (off)"}));
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(bar.lensButton()->text(), QStringLiteral("情绪立场"));
    EXPECT_EQ(bar.next()->title(), QStringLiteral("下一处情绪立场"));

    // The first entry stands for all nodes, so choosing it must report an empty optional and not a
    // lens.
    bar.menu()->actions()[0]->trigger();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::nullopt);
}

// The lens menu opens in the bar's appearance, its separators visible; pictures in
// story-shots/ of the build tree.
TEST(StoryLensBar, TheMenuWearsTheBarsAppearance) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        ProjectInfo info = project();
        auto rows = StoryRow::sequence(info.story);
        StoryLensBar bar([](std::optional<Lens>) {}, [](const StoryGraph::Node&) {});
        StoryReadingPath path(info.story, rows, Lens::emotion, rows[0], std::nullopt);
        bar.setState({&info.story, Lens::emotion, &path, rows[0], info.duration});
        bar.resize(282, 120);
        test::showOn(&bar, 1, appearance);
        QMenu* menu = bar.menu();
        // The point asked for is the screen's corner, yet the menu is expected under the lens
        // button, so its place must come from the bar and not from this argument.
        menu->popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        EXPECT_EQ(Theme::appearance(menu->palette()), appearance);
        // Taken in global coordinates, as the geometry of a popup is. QRect::bottom() is the last
        // row inside the rectangle, hence the + 1 for a menu that touches the button without
        // covering it.
        const QRect button(bar.lensButton()->mapToGlobal(QPoint(0, 0)), bar.lensButton()->size());
        EXPECT_EQ(menu->geometry().top(), button.bottom() + 1);
        QImage image = test::grab(menu);
        // QImage::save does not create folders, so the folder has to exist before the picture is
        // written.
        QDir().mkpath(VELBO_SHOTS_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(VELBO_SHOTS_DIR "/lens-menu-%1.png")
                                   .arg(appearance == Appearance::dark ? "dark" : "light")));
        menu->close();
    }
}

TEST(StoryLensBar, CounterStepsAndStrip) {
    ProjectInfo info = project();
    auto rows = StoryRow::sequence(info.story);
    std::vector<std::string> jumps;
    StoryLensBar bar([](std::optional<Lens>) {}, [&](const StoryGraph::Node& n) { jumps.push_back(n.id); });
    // Puts the bar in the state it has with the given row current under the cognition lens, which
    // matches every node. The tests step from one such state to the next by hand, since a jump
    // only records the node's id and moves nothing.
    auto show = [&](const StoryRow& row) {
        StoryReadingPath path(info.story, rows, Lens::cognition, row, std::nullopt);
        bar.setState({&info.story, Lens::cognition, &path, row, info.duration});
    };
    // The search result is dereferenced unchecked, so the id must be that of a row: "node-" or
    // "chapter-" and then the node's id or the chapter's number.
    auto rowOf = [&](const std::string& id) { return *std::ranges::find_if(rows, [&](auto& r) { return r.id() == id; }); };

    // n2 is the third of twelve matches, hence 3 / 12.
    show(rowOf("node-n2"));
    EXPECT_EQ(bar.counter()->text(), QStringLiteral("3 / 12"));
    EXPECT_EQ(bar.counter()->toolTip(), QStringLiteral("该维度中的位置"));
    // A chapter header is not itself a match, so there is no position to show and the counter
    // gives the number of matches alone.
    show(rowOf("chapter-1"));
    EXPECT_EQ(bar.counter()->text(), QStringLiteral("12 处"));
    EXPECT_EQ(bar.counter()->toolTip(), QStringLiteral("当前镜头在所选维度之外"));
    // The second chapter starts at 20 s and the first match after that is n4 at 22 s. From the
    // last match, n11, the next is n0 again, and from n0 the previous is n11.
    QTest::mouseClick(bar.next(), Qt::LeftButton);
    show(rowOf("node-n11"));
    QTest::mouseClick(bar.next(), Qt::LeftButton);
    show(rowOf("node-n0"));
    QTest::mouseClick(bar.previous(), Qt::LeftButton);
    EXPECT_EQ(jumps, (std::vector<std::string>{"n4", "n0", "n11"})) << "from a header by time, then wrapping both ways";

    // In time order, with two nodes at the same second, so that ties can be told apart by id.
    std::vector<StoryGraph::Node> matches{{.id = "a", .at = 10}, {.id = "b", .at = 20}, {.id = "c", .at = 20}};
    struct Case {
        double x, width, duration;
        std::string nearest;
    };
    // The position x is read as a share of the width, scaled to the duration: 15 of 100 over 100 s
    // is 15 s, as far from a at 10 as from b at 20, and the earlier one wins. At 16 s b and c are
    // equally near and the first of them is taken. A duration or width of zero must still give a
    // node.
    for (const Case& c : std::vector<Case>{{15, 100, 100, "a"}, {16, 100, 100, "b"}, {50, 100, 0, "a"}, {100, 0, 30, "b"}})
        EXPECT_EQ(StoryLensBar::nearest(matches, c.x, c.width, c.duration)->id, c.nearest) << c.x << " of " << c.width;
    // Without matches the result is empty, so a caller has to test it before use.
    EXPECT_FALSE(StoryLensBar::nearest({}, 1, 1, 1));
}

TEST(StoryRail, FollowsThePlayheadAndOpensTheCardWhenPaused) {
    Rail paused(27); // n5 at 27 s
    EXPECT_EQ(paused.rail->current().id(), "node-n5");
    EXPECT_EQ(paused.rail->expanded(), "node-n5");
    ASSERT_TRUE(paused.rail->card("node-n5")->fields().open);
    int middle = paused.rail->list()->viewport()->height() / 2;
    // Two pixels are allowed for rounding when the odd and even heights are halved.
    EXPECT_NEAR(paused.boxOf("node-n5").center().y(), middle, 2) << "the open card is centred";

    Rail playing(27, true);
    EXPECT_EQ(playing.rail->expanded(), std::nullopt);
    // With playback running the card need not be centred, only lie wholly inside the viewport.
    // QRect::bottom() is inclusive, so it must be less than the height.
    QRect box = playing.boxOf("node-n5");
    EXPECT_TRUE(box.top() >= 0 && box.bottom() < playing.rail->list()->viewport()->height())
        << "the current row is in view: " << box.top() << " to " << box.bottom();

    // Playback moving on keeps cards closed; stopping opens the current one.
    playing.model.index.set(playing.info.timeline.frame(47.5));
    // 47.5 s lies between n9 at 47 s and n10 at 52 s, and the latest node already reached is the
    // current one.
    EXPECT_EQ(playing.rail->current().id(), "node-n9");
    EXPECT_EQ(playing.rail->expanded(), std::nullopt);
    playing.model.playing.set(false);
    EXPECT_EQ(playing.rail->expanded(), "node-n9");

    // On a chapter's first frame a node at its start would win; here the header is current.
    playing.model.index.set(playing.info.timeline.frame(40));
    // The third chapter starts at 40 s and its first node, n8, comes at 42 s. A header has nothing
    // to open, so no card is expanded although playback is stopped.
    EXPECT_EQ(playing.rail->current().id(), "chapter-2");
    EXPECT_EQ(playing.rail->expanded(), std::nullopt);
}

TEST(StoryRail, OnlyThePersonsScrollingStopsFollowing) {
    Rail r(2);
    QScrollBar* bar = r.rail->list()->verticalScrollBar();
    // Both calls move the list from code, which must not be taken for the person's scrolling.
    bar->setValue(bar->maximum());
    r.rail->list()->ensureVisible(0, 0);
    r.model.index.set(r.info.timeline.frame(57)); // the rail scrolls itself
    EXPECT_TRUE(r.rail->following());
    EXPECT_EQ(r.rail->followButton()->title(), QStringLiteral("暂停跟随播放头"));

    QWidget* viewport = r.rail->list()->viewport();
    QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // One wheel notch upwards: 120 is the angle of a standard step, and the empty pixel delta is
    // what a plain mouse wheel gives.
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the state can be read on the next line.
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_FALSE(r.rail->following());
    EXPECT_EQ(r.rail->followButton()->title(), QStringLiteral("定位并跟随播放头"));
    EXPECT_EQ(r.rail->followButton()->activeState(), true);
    // The playhead goes back to n0 while n11 stays open, which shows that the rail no longer acts
    // on the frame.
    r.model.index.set(r.info.timeline.frame(2));
    EXPECT_EQ(r.rail->expanded(), "node-n11") << "no longer following, the open card stays";

    QTest::mouseClick(r.rail->followButton(), Qt::LeftButton);
    EXPECT_TRUE(r.rail->following());
    EXPECT_EQ(r.rail->followButton()->activeState(), false);
    // triggerAction emits actionTriggered as a click in the scroll bar's groove does, while
    // setValue above only changes the value.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_FALSE(r.rail->following()) << "the scroll bar's own actions count as the person's";
}

TEST(StoryRail, EventListHeightAndLiteralText) {
    // Twice the rail height gives the event list only 58 pixels more, so its height does not
    // simply scale with the rail's.
    for (auto [height, list] : std::vector<std::pair<int, int>>{{500, 180}, {1000, 238}}) {
        Rail r(2, false, height);
        QTest::mouseClick(r.rail->eventsToggle(), Qt::LeftButton);
        ASSERT_NE(r.rail->events(), nullptr);
        EXPECT_EQ(r.rail->events()->height(), list) << height;
    }

    Rail r(7.2); // n1, titled with markup
    EXPECT_EQ(r.rail->expanded(), "node-n1");
    std::vector<QString> texts;
    // Every label of the card is checked, not just the title, because any of these texts comes
    // from the project. Qt's automatic format would take the title for rich text.
    for (auto* label : r.rail->card("node-n1")->findChildren<StudioLabel*>()) {
        texts.push_back(label->text());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_NE(std::ranges::find(texts, QStringLiteral("<img src=x>&A")), texts.end());
    ASSERT_EQ(r.rail->card("node-n1")->followButtons().size(), 1u);
    // n1 is the target of the link, so the name points back, followed by the relation and the
    // title of n0.
    EXPECT_EQ(r.rail->card("node-n1")->followButtons()[0]->accessibleName(), QStringLiteral("回看 · 导致 · 节点 0"))
        << "its link names the peer";

    // Selecting a header closes the card and seeks to the chapter's first frame.
    std::vector<std::int64_t> seeks;
    // Replacing the hook records the frames the rail asks for.
    r.rail->seekTo = [&](std::int64_t frame) { seeks.push_back(frame); };
    r.rail->card("chapter-1")->heading()->click();
    EXPECT_EQ(r.rail->expanded(), std::nullopt);
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{1200})) << "20 s on the 60 fps timeline";
    // From 800 to 2000 the argument grows two and a half times, the rail only from 232 to 332.
    EXPECT_EQ(StoryRail::widthFor(800), 232);
    EXPECT_EQ(StoryRail::widthFor(1200), 282);
    EXPECT_EQ(StoryRail::widthFor(2000), 332);
}

TEST(StoryRail, ScreenshotsInBothAppearances) {
    QDir().mkpath(QStringLiteral(VELBO_SHOTS_DIR));
    for (double scale : {1.0, 2.0}) {
        for (Appearance appearance : {Appearance::dark, Appearance::light}) {
            StudioModel model;
            ProjectInfo info = project();
            model.info.set(info);
            model.index.set(info.timeline.frame(7.2));
            // Frame 90 is 1.5 s, inside the first chapter, which is also the current one at 7.2 s,
            // so the mark belongs to the events shown.
            model.mark(90, StudioMark::Kind::bookmark, "标记 · 第 90 帧");
            StoryRail rail(model, info, 280);
            rail.resize(280, 720);
            test::showOn(&rail, scale, appearance);
            QTest::mouseClick(rail.eventsToggle(), Qt::LeftButton);
            QTest::mouseClick(rail.events()->header(StoryGraph::Event::Kind::subtitle), Qt::LeftButton);
            QTest::qWait(30); // the scroll areas settle on the event loop, as on screen
            QImage image = test::grab(&rail);
            QString name = QStringLiteral("%1/rail-%2@%3x.png")
                               .arg(QStringLiteral(VELBO_SHOTS_DIR),
                                    appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"))
                               .arg(scale);
            EXPECT_TRUE(image.save(name)) << name.toStdString();
        }
    }
}

TEST(StoryRail, CardsTraceLinksAndFollowThem) {
    Rail r(7.2); // n1 open; its one link comes from n0
    std::vector<std::int64_t> seeks;
    r.rail->seekTo = [&](std::int64_t frame) { seeks.push_back(frame); };
    // A link is identified by its two ends together with the relation, not by its note.
    const StoryGraph::Link::ID link{"n0", "n1", StoryGraph::Relation::cause};

    // at() throws on a missing button, which fails the test where an index would read past the
    // end.
    r.rail->card("node-n1")->noteButtons().at(0)->click();
    EXPECT_EQ(r.rail->traced(), link);
    EXPECT_TRUE(seeks.empty()) << "a note button only traces";

    // Following is switched off first, so that the link below can be seen to turn it on again.
    // followButton is the rail's own switch for the playhead, followButtons are the links on a
    // card.
    r.rail->followButton()->click();
    ASSERT_FALSE(r.rail->following());
    r.rail->card("node-n1")->followButtons().at(0)->click();
    EXPECT_EQ(r.rail->traced(), link) << "following a link keeps it traced";
    EXPECT_EQ(r.rail->expanded(), "node-n0");
    EXPECT_TRUE(r.rail->following());
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{120})) << "n0 at 2 s on the 60 fps timeline";
    ASSERT_NE(r.rail->card("node-n0"), nullptr);
    EXPECT_TRUE(r.rail->card("node-n0")->texts().contains(QStringLiteral("伞是证据"))) << "the peer shows the same note";

    // Unlike the jump along a link, which keeps its trace, a row chosen by hand ends it.
    r.rail->card("chapter-1")->heading()->click();
    EXPECT_EQ(r.rail->traced(), std::nullopt) << "choosing a row clears the trace";
}

// Playback passing a row touches two cards, the one it leaves and the one it reaches;
// every other card stays the widget it was, and every row of a chapter shares it.
TEST(StoryRail, AMoveOfTheCurrentRowRemakesOnlyTheCardsItChanges) {
    Rail r(2, true); // playing: the cards stay closed
    const auto& rows = r.rail->rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].chapter.get(), rows[1].chapter.get()) << "one chapter, held once";
    EXPECT_EQ(r.rail->current().id(), "node-n0");
    // madeCards counts cards as they are made, so the difference over one move tells how many were
    // replaced: n0 loses the current mark and n1 gains it.
    int made = r.rail->madeCards();
    // A card from another chapter, kept by address: the same pointer afterwards means that the
    // widget was not remade. Its fifteen rows are few enough for the rail to have built them all.
    StoryReadingPoint* far = r.rail->card("node-n5");
    r.model.index.set(r.info.timeline.frame(7.2));
    EXPECT_EQ(r.rail->current().id(), "node-n1");
    EXPECT_EQ(r.rail->madeCards() - made, 2);
    EXPECT_EQ(r.rail->card("node-n5"), far);
    EXPECT_TRUE(r.rail->card("node-n1")->fields().current);
    EXPECT_FALSE(r.rail->card("node-n0")->fields().current);
}

// Waiting for cached frames or sound counts as playing: the card opens only when the
// play request ends.
TEST(StoryRail, OpensTheCardWhenThePlayRequestEnds) {
    Rail r(2); // paused on n0: its card is open
    EXPECT_EQ(r.rail->expanded(), "node-n0");
    // The wait is set before the frame moves, so n1 becomes current while play is requested and
    // must stay closed.
    r.model.waitingForCache.set(true);
    r.model.index.set(r.info.timeline.frame(7.2));
    EXPECT_EQ(r.rail->expanded(), std::nullopt) << "play is requested";
    r.model.waitingForCache.set(false);
    EXPECT_EQ(r.rail->expanded(), "node-n1");
}

TEST(StoryRail, EventListFollowsMarksWhileOpen) {
    Rail r(2);
    QTest::mouseClick(r.rail->eventsToggle(), Qt::LeftButton);
    ASSERT_NE(r.rail->events(), nullptr);
    // A group without events has no header, so null is the right answer until the first mark is
    // made.
    EXPECT_EQ(r.rail->events()->header(StoryGraph::Event::Kind::mark), nullptr);
    StoryEvents* list = r.rail->events();
    // Frame 90 is 1.5 s on the 60 fps timeline, which the tooltip below shows as 00:01.50. It
    // falls in the chapter of the playhead at 2 s; a mark in another chapter would not belong to
    // this list.
    r.model.mark(90, StudioMark::Kind::bookmark, "新标记");
    EXPECT_EQ(r.rail->events(), list) << "the same list, brought up to date";
    ASSERT_NE(list->header(StoryGraph::Event::Kind::mark), nullptr);
    QTest::mouseClick(list->header(StoryGraph::Event::Kind::mark), Qt::LeftButton);
    ASSERT_EQ(list->rows().size(), 1u);
    EXPECT_EQ(test::tooltipText(list->rows()[0]->toolTip()), QStringLiteral("新标记  ·  00:01.50"));
}

TEST(StoryRail, LongPathsBuildTheirCardsAsTheyComeIntoView) {
    // The chapter header is a row too: 127 nodes make 128 entries, which are all built at once,
    // and 128 nodes make 129, which are built on demand. The two cases sit on either side of that
    // limit.
    for (auto [nodes, lazy] : std::vector<std::pair<int, bool>>{{127, false}, {128, true}}) {
        ProjectInfo info = ProjectInfo::describe(inputs("长", 400, {{"a", "一", 0, 400}}));
        StoryGraph graph(400, info.scenes, {}, {});
        for (int k = 0; k < nodes; ++k) {
            StoryGraph::Node node{.id = "n" + std::to_string(k), .at = 1.0 + 3 * k, .title = "节点 " + std::to_string(k),
                                  .lenses = {Lens::emotion}};
            // The index, the graph's list and the chapter's list describe the same nodes and must
            // be filled together. The last node, at 1 + 3 × 127 = 382 s, still lies within the 400
            // s chapter.
            graph.indexByID[node.id] = k;
            graph.nodes.push_back(node);
            graph.chapters[0].nodes.push_back(node);
        }
        info.story = graph;
        StudioModel model;
        model.info.set(info);
        StoryRail rail(model, info, 280);
        rail.resize(280, 600);
        test::showOn(&rail, 1);
        std::string what = std::to_string(nodes + 1) + " entries";
        if (!lazy) {
            EXPECT_EQ(rail.builtCards(), 128) << what;
            QWidget* content = rail.list()->widget();
            // The scroll range has to be the content's height at the viewport's width less the
            // part in view. Too large a range would leave blank space after the last card, too
            // small a one would hide it.
            EXPECT_EQ(rail.list()->verticalScrollBar()->maximum(),
                      content->heightForWidth(rail.list()->viewport()->width()) - rail.list()->viewport()->height())
                << "the list scrolls to its last row and no further";
            continue;
        }
        EXPECT_LT(rail.builtCards(), 40) << what;
        EXPECT_EQ(rail.card("node-n120"), nullptr) << what;
        // n120 is at 361 s. Its card did not exist a line ago, so moving there has to build it as
        // well as scroll to it.
        model.index.set(info.timeline.frame(1.0 + 3 * 120)); // following, the rail goes there
        ASSERT_NE(rail.card("node-n120"), nullptr) << what;
        EXPECT_TRUE(rail.card("node-n120")->fields().open);
        // Room for the cards around the new position, but far below the 129 there would be if the
        // jump built everything on its way.
        EXPECT_LT(rail.builtCards(), 60) << what;
        QScrollBar* bar = rail.list()->verticalScrollBar();
        bar->setValue(0);
        EXPECT_NE(rail.card("node-n0"), nullptr) << "built as it scrolls into view";
    }
}

// Two chapters and four nodes with links of all four relation colours; the second node
// current and open, so the cause link into it is emphasised and ends in an arrowhead.
TEST(StoryRail, GalleryOfTheReadingPath) {
    ProjectInfo::Inputs in = inputs("重逢", 20, {{"a", "01 雨夜", 0, 10}, {"b", "02 · 清晨", 10, 10}});
    ProjectInfo info = ProjectInfo::describe(in);
    StoryGraph graph(in.duration, in.scenes, {}, {});
    graph.threads = {{"t", "等待"}};
    std::vector<StoryGraph::Node> nodes{
        {.id = "n1", .at = 2, .title = "门口的雨伞", .before = "她以为他不会再来。", .why = "伞尖还在滴水。",
         .after = "他来过。", .lenses = {Lens::emotion}},
        {.id = "n2", .at = 6.5, .title = "她没有开门", .before = "门铃响了三次。", .why = "镜头停在她握紧的手上。",
         .after = "她知道门外是谁，却选择了沉默。", .lenses = {Lens::emotion, Lens::cause}, .thread = "t", .threadTitle = "等待"},
        {.id = "n3", .at = 12, .title = "信被退回", .before = "信寄出了。", .why = "邮戳盖着“查无此人”。",
         .after = "他搬走了。", .lenses = {Lens::object}},
        {.id = "n4", .at = 16.25, .title = "他们在车站重逢", .before = "各自离开。", .why = "站台广播响起。",
         .after = "两人都停下了脚步。", .lenses = {Lens::expectation}}};
    // The index is read before the node is appended, so it is the node's place in the list.
    // position gives the chapter for a time: 2 and 6.5 s fall in the first, 12 and 16.25 s in the
    // second.
    for (const auto& node : nodes) {
        graph.indexByID[node.id] = static_cast<int>(graph.nodes.size());
        graph.nodes.push_back(node);
        graph.chapters[static_cast<size_t>(graph.position(node.at))].nodes.push_back(node);
    }
    for (const StoryGraph::Link& link : std::vector<StoryGraph::Link>{
             {"n1", "n2", StoryGraph::Relation::cause, "伞是他留下的，她认出来了。"},
             {"n1", "n3", StoryGraph::Relation::answer, "雨夜的来访解释了退信。"},
             {"n2", "n4", StoryGraph::Relation::contrast, "关上的门与打开的车门。"},
             {"n3", "n4", StoryGraph::Relation::echo, "信与站台，两次错过。"}}) {
        // Each link is stored three times, in the whole list, under its source and under its
        // target, and the copies have to agree.
        graph.links.push_back(link);
        graph.outgoingByID[link.from].push_back(link);
        graph.incomingByID[link.to].push_back(link);
    }
    graph.summary = "一封信和一把伞，两个人在车站重逢。";
    info.story = graph;

    QDir().mkpath(QStringLiteral(VELBO_SHOTS_DIR));
    for (double scale : {1.0, 2.0}) {
        for (Appearance appearance : {Appearance::dark, Appearance::light}) {
            StudioModel model;
            model.info.set(info);
            model.index.set(info.timeline.frame(6.5));
            StoryRail rail(model, info, 292);
            rail.resize(292, 700);
            test::showOn(&rail, scale, appearance);
            QTest::qWait(30);
            ASSERT_EQ(rail.lens(), std::nullopt);
            ASSERT_EQ(rail.expanded(), "node-n2");
            StoryReadingPoint* open = rail.card("node-n2");
            ASSERT_NE(open, nullptr);
            // Two lanes are enough for the four links: n1 to n2 and n2 to n4 meet only at n2, and
            // n1 to n3 and n3 to n4 only at n3, so each pair can share one.
            EXPECT_EQ(open->fields().lanes, 2);
            EXPECT_EQ(rail.list()->verticalScrollBar()->maximum(), 0) << "the path fits: nothing to scroll";
            QImage image = test::grab(&rail);
            QString name = QStringLiteral("%1/story-rail-%2@%3x.png")
                               .arg(QStringLiteral(VELBO_SHOTS_DIR),
                                    appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"))
                               .arg(scale);
            EXPECT_TRUE(image.save(name)) << name.toStdString();
        }
    }
}

TEST(StoryEvents, GroupsInFixedOrderOneOpenAtATime) {
    // The events are listed as cue, sound, subtitle, unlike the order expected on screen, so the
    // view has to do the grouping. Marks are passed apart from the chapter.
    StoryGraph::Chapter chapter{.id = 3, .events = {{"cue-0", 1, std::nullopt, "雷声", StoryGraph::Event::Kind::cue},
                                                     {"audio-0-0", 1.5, 4, "音乐 · a.wav", StoryGraph::Event::Kind::audio},
                                                     {"subtitle-0", 2, 3.25, "你好", StoryGraph::Event::Kind::subtitle}}};
    std::vector<double> seeks;
    StoryEvents events(chapter, {{"mark-X", 2.5, std::nullopt, "标记", StoryGraph::Event::Kind::mark}},
                       QStringLiteral("歌词"), [&](double s) { seeks.push_back(s); });
    events.resize(280, 200);
    test::showOn(&events, 1);
    using Kind = StoryGraph::Event::Kind;
    // The y positions of the headers, gathered in the expected order, must not decrease.
    std::vector<int> tops;
    for (Kind kind : {Kind::subtitle, Kind::mark, Kind::audio, Kind::cue}) {
        ASSERT_NE(events.header(kind), nullptr);
        tops.push_back(events.header(kind)->y());
    }
    EXPECT_TRUE(std::ranges::is_sorted(tops)) << "lines, marks, sound, cues";
    auto headings = events.header(Kind::subtitle)->findChildren<StudioLabel*>();
    EXPECT_EQ(headings[0]->text(), QStringLiteral("歌词"));

    QTest::mouseClick(events.header(Kind::subtitle), Qt::LeftButton);
    EXPECT_EQ(events.open(), Kind::subtitle);
    ASSERT_EQ(events.rows().size(), 1u);
    // An event with an end shows its range, one without, like the cue below, its start alone.
    EXPECT_EQ(test::tooltipText(events.rows()[0]->toolTip()), QStringLiteral("你好  ·  00:02.00 – 00:03.25"));
    // Opening one group closes the other, and a second click on an open header leaves none open.
    QTest::mouseClick(events.header(Kind::audio), Qt::LeftButton);
    EXPECT_EQ(events.open(), Kind::audio);
    QTest::mouseClick(events.header(Kind::audio), Qt::LeftButton);
    EXPECT_EQ(events.open(), std::nullopt);
    QTest::mouseClick(events.header(Kind::cue), Qt::LeftButton);
    ASSERT_EQ(events.rows().size(), 1u);
    EXPECT_EQ(test::tooltipText(events.rows()[0]->toolTip()), QStringLiteral("雷声  ·  00:01.00"));
    QTest::mouseClick(events.rows()[0], Qt::LeftButton);
    // The event list reports seconds, the event's own start, where the rail's seekTo hook gets
    // frames.
    EXPECT_EQ(seeks, (std::vector<double>{1}));

    // A chapter without events gets a single line of text in place of any group header.
    StoryEvents empty(StoryGraph::Chapter{}, {}, QStringLiteral("字幕"), [](double) {});
    auto labels = empty.widget()->findChildren<StudioLabel*>();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("本章暂无时间线事件"));
}

// A group of thousands of lines opens with the rows in view made, and makes the others
// as they scroll into view; every row keeps its place.
TEST(StoryEvents, LongGroupsMakeTheirRowsAsTheyScrollIntoView) {
    StoryGraph::Chapter chapter{.id = 0};
    // Every seventh line is long enough to wrap, so row heights differ and no row's place can be
    // worked out from one fixed height.
    for (int k = 0; k < 3000; ++k)
        chapter.events.push_back({"subtitle-" + std::to_string(k), 0.5 * k, std::nullopt,
                                  k % 7 ? "第 " + std::to_string(k) + " 句"
                                        : "很长的一句台词，长到一行放不下，需要折成两行才能读完，后面还有更多的字。",
                                  StoryGraph::Event::Kind::subtitle});
    std::vector<double> seeks;
    StoryEvents events(chapter, {}, QStringLiteral("字幕"), [&](double s) { seeks.push_back(s); });
    events.resize(280, 238);
    test::showOn(&events, 1);
    QTest::mouseClick(events.header(StoryGraph::Event::Kind::subtitle), Qt::LeftButton);
    // openCount is the size of the whole open group, while rows() holds the widgets made so far.
    EXPECT_EQ(events.openCount(), 3000);
    EXPECT_GT(events.rows().size(), 5u);
    EXPECT_LT(events.rows().size(), 60u) << "only the rows near the view";
    QScrollBar* bar = events.verticalScrollBar();
    bar->setValue(bar->maximum());
    // The rows are fetched again because the scroll has made new ones, and the last of them must
    // be the group's last event, 2999.
    auto rows = events.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()->objectName(), QStringLiteral("subtitle-2999"));
    EXPECT_LT(rows.size(), 120u);
    // The bottom of a QRect is its last row of pixels, so rows that touch pass and rows sharing a
    // single pixel fail.
    for (std::size_t k = 1; k < rows.size(); ++k)
        EXPECT_LT(rows[k - 1]->geometry().bottom(), rows[k]->geometry().top()) << "rows never overlap";
    EXPECT_LE(rows.back()->geometry().bottom(), events.widget()->height());
    QTest::mouseClick(rows.back(), Qt::LeftButton);
    // The last event starts at 0.5 × 2999 = 1499.5 s, so a row made late still carries its own
    // time.
    EXPECT_EQ(seeks, (std::vector<double>{1499.5}));
}

} // namespace
} // namespace velbo
