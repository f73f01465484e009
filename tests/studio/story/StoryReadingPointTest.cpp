/*
 * Checks a story card and the gutter beside it on three levels: static geometry and text rules,
 * the texts and callbacks of a built widget, and pixels grabbed from it. Story supplies a small
 * linked graph and turns its nodes into row entries. Card builds the widget over its own Story,
 * holds the traced link that the widget reads and sets, and logs the select and follow callbacks,
 * so a test can act on the widget and then compare the log and the trace.
 */
#include "studio/views/StoryLaneGutter.hpp"
#include "studio/views/StoryReadingPoint.hpp"

#include "ui/StudioAccessibility.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"

#include "../../ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velbo {
namespace {

using Lens = StoryGraph::Lens;
using Relation = StoryGraph::Relation;
using Segment = StoryRoutes::Segment;
using Gutter = StoryLaneGutter;

// One chapter at 0 s; nodes p (10 s) → a (65.25 s) → q (70 s), and z (80 s) without links.
struct Story {
    StoryGraph graph;
    Story() {
        graph.chapters = {{.id = 0, .name = "01 开场", .start = 0, .duration = 100}};
        for (auto node : {StoryGraph::Node{.id = "p", .at = 10, .title = "伞"},
                          StoryGraph::Node{.id = "a", .at = 65.25, .title = "她没有开门", .before = "她在等。",
                                           .why = "门铃响了三次。", .after = "她知道是他。",
                                           .lenses = {Lens::cognition, Lens::emotion}},
                          StoryGraph::Node{.id = "q", .at = 70, .title = "信被退回"},
                          StoryGraph::Node{.id = "z", .at = 80, .title = "空白"}}) {
            // The index is taken before the push, while the list's size still equals the position
            // the node is about to get. With the two lines swapped, each id would point one place
            // too far.
            graph.indexByID[node.id] = static_cast<int>(graph.nodes.size());
            graph.nodes.push_back(node);
        }
        // These two links give a one incoming and one outgoing link, so a single card can show
        // both directions. The notes differ, which lets a test tell whose note is on display.
        link({"p", "a", Relation::cause, "伞是他留下的"});
        link({"a", "q", Relation::contrast, "她没开门，信却到了"});
    }
    // Files the link in three places: the full list, under its source as outgoing and under its
    // target as incoming. All three must agree, since a card for a has to find p through the
    // incoming side and q through the outgoing side.
    void link(const StoryGraph::Link& l) {
        graph.links.push_back(l);
        graph.outgoingByID[l.from].push_back(l);
        graph.incomingByID[l.to].push_back(l);
    }
    // Makes a row for one node, or for the chapter itself when the id is empty, because the row's
    // node then stays unset. A non-empty id must be p, a, q or z: the lookup result is
    // dereferenced unchecked. The row starts without segments and as neither first nor last; the
    // pixel test sets those itself.
    StoryReadingPath::Entry entry(const std::string& id, bool context = false) const {
        StoryRow row{graph.chapters[0], std::nullopt};
        if (!id.empty()) row.node = *graph.node(id);
        return {row, context, {}, false, false};
    }
};

// Holds one widget together with everything it refers to. The widget gets a pointer to the graph
// in here and callbacks that capture this object, so a Card has to stay at the address where it
// was built. The widget is declared last and therefore destroyed first, while the graph and the
// log still exist.
struct Card {
    Story story;
    // Shared between test and widget: the widget reads and writes it through the two callbacks,
    // and the tests look at it after a click.
    std::optional<StoryGraph::Link::ID> traced;
    std::vector<std::string> calls;
    std::unique_ptr<StoryReadingPoint> point;

    // The default width of 292 is where lanes reach their full pitch of 14, and it is wide enough
    // for times with hundredths. Entries may come from another Story, as both hold the same nodes.
    Card(StoryReadingPath::Entry entry, bool open, bool current = false, std::optional<Lens> lens = std::nullopt,
         double width = 292, int lanes = 0, std::optional<std::string> selected = std::nullopt,
         std::optional<StoryGraph::Link::ID> tracedAtStart = std::nullopt)
        : traced(std::move(tracedAtStart)) {
        StoryReadingPoint::Fields f{std::move(entry), &story.graph, lens, width, current, open, std::move(selected), lanes};
        point = std::make_unique<StoryReadingPoint>(
            std::move(f), StoryReadingPoint::Traced{[this] { return traced; }, [this](auto id) { traced = id; }},
            [this] { calls.push_back("select"); },
            [this](const StoryGraph::Node& n) {
                // Logs the trace as it stands at the moment of the call, not afterwards. That
                // makes the order of tracing and following visible in the log text.
                calls.push_back("follow " + n.id + " traced " + (traced ? traced->from + ">" + traced->to : "none"));
            });
    }
    // Matches a whole text, not part of one. The opened card relies on this: it shows the after
    // text behind a prefix, and the bare text must still count as absent.
    bool shows(const QString& text) const { return point->texts().contains(text); }
};

TEST(StoryReadingPoint, LanePitchAndGutterWidth) {
    struct Case {
        double width;
        double pitch;
    };
    // The expected values follow 10 + (width - 268) / 6, held between 10 and 14: 280 gives 10 + 12
    // / 6 = 12, and 291 gives 10 + 23 / 6 = 13.8333. A width that is not a number must give the
    // minimum, not spread into the layout.
    for (const Case& c : std::vector<Case>{{200, 10}, {267, 10}, {268, 10}, {274, 11}, {280, 12}, {286, 13}, {291, 13.8333},
                                           {292, 14}, {332, 14}, {std::nan(""), 10}})
        EXPECT_NEAR(Gutter::lanePitch(c.width), c.pitch, 1e-3) << c.width;
    // The gutter is 28 plus one pitch per lane: two lanes at pitch 14 give 56, and four lanes at
    // the narrow pitch of 10 give 68.
    EXPECT_EQ(Gutter::width(292, 0), 28);
    EXPECT_EQ(Gutter::width(292, 2), 56);
    EXPECT_EQ(Gutter::width(232, 4), 68);
}

TEST(StoryReadingPoint, SegmentPathsAndArrowheads) {
    StoryGraph::Link link{"a", "b", Relation::cause, ""};
    const double a = 16, h = 60, pitch = 14;
    struct Case {
        const char* what;
        Segment segment;
        QPointF from, to;
    };
    // Lane 2 runs at x = 13 + 28 = 41 and shifts its connectors 2.2 points off the dot.
    for (const Case& c : std::vector<Case>{
             {"passing through", {link, 2, false, false}, {41, 0}, {41, h}},
             {"leaving the dot below its centre", {link, 2, true, false}, {13, a + 2.2}, {41, h}},
             {"arriving above the dot's centre", {link, 2, false, true}, {41, 0}, {13, a - 2.2}},
             {"lane 1 on the dot's centre", {link, 1, true, true}, {13, a}, {13, a}},
         }) {
        QPainterPath path = Gutter::segmentPath(c.segment, pitch, a, h);
        // Only the two ends are compared, so the shape of the curve between them may change
        // freely. The ends matter because a lane has to meet the rows above and below at y = 0 and
        // y = h.
        EXPECT_EQ(QPointF(path.elementAt(0)), c.from) << c.what;
        EXPECT_EQ(QPointF(path.elementAt(path.elementCount() - 1)), c.to) << c.what;
    }
    Segment ending{link, 2, false, true};
    EXPECT_FALSE(Gutter::arrowhead(ending, false, a)) << "not emphasised: no head even where the span ends";
    EXPECT_FALSE(Gutter::arrowhead({link, 2, true, false}, true, a)) << "a start has no head";
    // The tip sits 4 points right of the dot's centre line, 13 + 4 = 17, and the base 5 points
    // further at 22, reaching 3 points up and down. Everything is centred on a - 2.2, the same
    // height at which the lane 2 connector arrives.
    EXPECT_EQ(Gutter::arrowhead(ending, true, a), (QPolygonF{{17, a - 2.2}, {22, a - 5.2}, {22, a + 0.8}}));
    // A link is emphasised when the selected node is at either end of it. With nothing selected,
    // no emphasis applies.
    EXPECT_TRUE(Gutter::emphasised(ending, "b"));
    EXPECT_TRUE(Gutter::emphasised(ending, "a"));
    EXPECT_FALSE(Gutter::emphasised(ending, "c"));
    EXPECT_FALSE(Gutter::emphasised(ending, std::nullopt));
}

TEST(StoryReadingPoint, TimeTagsAndColours) {
    // Hundredths appear from a width of 285; one point less drops them. The shorter form cuts
    // 65.25 s down to 01:05.
    EXPECT_EQ(StoryReadingPoint::timeText(65.25, 284), QStringLiteral("01:05"));
    EXPECT_EQ(StoryReadingPoint::timeText(65.25, 285), QStringLiteral("01:05.25"));

    struct Case {
        const char* what;
        std::vector<Lens> lenses;
        std::optional<std::string> thread;
        bool context, current;
        std::optional<Lens> lens;
        std::optional<QString> tag;
    };
    // The cases run in order of precedence: a context row shows its own tag even when the node has
    // a thread title, a thread title beats the lenses, and only then is a lens picked. That pick
    // skips the lens already chosen, so a node with no other lens gets no tag.
    for (const Case& c : std::vector<Case>{
             {"context, current", {Lens::cause}, "线索", true, true, Lens::cause, QStringLiteral("当前镜头")},
             {"context", {Lens::cause}, "线索", true, false, Lens::cause, QStringLiteral("关联")},
             {"the thread's title", {Lens::cause}, "雨夜", false, false, Lens::emotion, QStringLiteral("雨夜")},
             {"only the chosen lens", {Lens::cause}, std::nullopt, false, false, Lens::cause, std::nullopt},
             {"the lens shared with the rail is not repeated", {Lens::cause, Lens::rhythm}, std::nullopt, false, false,
              Lens::cause, QStringLiteral("节奏密度")},
             {"no lens chosen: the first", {Lens::object, Lens::rhythm}, std::nullopt, false, false, std::nullopt,
              QStringLiteral("对象状态")},
             {"no lenses", {}, std::nullopt, false, false, std::nullopt, std::nullopt},
         }) {
        StoryGraph::Node node{.id = "n", .lenses = c.lenses, .threadTitle = c.thread};
        EXPECT_EQ(StoryReadingPoint::tag(node, c.context, c.current, c.lens), c.tag) << c.what;
    }

    std::vector<ThemeColor> colours;
    for (Relation r : StoryGraph::allRelations) colours.push_back(Gutter::relationColor(r));
    // Colours are listed in the order of allRelations, and the whole list is compared. Adding or
    // reordering a relation therefore fails here until its colour is entered at the matching
    // place.
    EXPECT_EQ(colours, (std::vector<ThemeColor>{Theme::music, Theme::music, Theme::voice, Theme::effects, Theme::effects,
                                                Theme::music, Theme::accentInk, Theme::accentInk, Theme::effects, Theme::voice}));
}

TEST(StoryReadingPoint, CardTextsForItsStates) {
    Story s;
    struct Case {
        const char* what;
        StoryReadingPath::Entry entry;
        bool open, current;
        std::optional<Lens> lens;
        double width;
        std::vector<QString> shown, hidden;
    };
    const QString after = QStringLiteral("她知道是他。");
    // The after text shows on a closed card only when cognition is the chosen lens and the row is
    // not context. Opening the card moves it behind a prefix in the opened part, so it never
    // appears twice. Width 284 in the open case also brings the short time.
    for (const Case& c : std::vector<Case>{
             {"cognition, closed: the after text", s.entry("a"), false, false, Lens::cognition, 292,
              {QStringLiteral("01:05.25"), QStringLiteral("情绪立场"), after}, {}},
             {"cognition, open: after only in the opened part", s.entry("a"), true, false, Lens::cognition, 284,
              {QStringLiteral("01:05"), QStringLiteral("再看  ") + after, QStringLiteral("认知变化 · 情绪立场")}, {after}},
             {"another lens: no after text", s.entry("a"), false, false, Lens::emotion, 292, {QStringLiteral("认知变化")},
              {after}},
             {"context: no after text", s.entry("a", true), false, true, Lens::cognition, 292,
              {QStringLiteral("当前镜头")}, {after}},
             {"a chapter: number and display name", s.entry(""), false, false, std::nullopt, 292,
              {QStringLiteral("01"), QStringLiteral("开场")}, {}},
         }) {
        Card card(c.entry, c.open, c.current, c.lens, c.width);
        for (const QString& t : c.shown) EXPECT_TRUE(card.shows(t)) << c.what << ": " << t.toStdString();
        for (const QString& t : c.hidden) EXPECT_FALSE(card.shows(t)) << c.what << ": " << t.toStdString();
    }

    Card node(s.entry("a"), false, true);
    // The tooltip joins title and time. For the chapter it uses the display name, without the
    // leading number that the card shows as a separate text.
    EXPECT_EQ(test::tooltipText(node.point->heading()->toolTip()), QStringLiteral("她没有开门  ·  01:05.25"));
    Card chapter(s.entry(""), false);
    EXPECT_EQ(test::tooltipText(chapter.point->heading()->toolTip()), QStringLiteral("开场  ·  00:00.00"));
}

TEST(StoryReadingPoint, ChevronShowsOnHoverOpenOrCurrent) {
    Story s;
    Card closed(s.entry("a"), false);
    test::showOn(closed.point.get(), 1);
    EXPECT_FALSE(closed.point->chevron()->isVisible());
    // Enter and leave events are sent straight to the heading, so the result does not depend on
    // where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(closed.point->heading(), &enter);
    EXPECT_TRUE(closed.point->hovered());
    EXPECT_TRUE(closed.point->chevron()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(closed.point->heading(), &leave);
    EXPECT_FALSE(closed.point->chevron()->isVisible());
    EXPECT_EQ(closed.point->chevron()->symbol(), QStringLiteral("chevron.right"));

    Card open(s.entry("a"), true);
    EXPECT_EQ(open.point->chevron()->symbol(), QStringLiteral("chevron.down"));
    // These cards are never put on screen, where isVisible would be false for every child.
    // isHidden tells whether the chevron itself was hidden, which is what counts here.
    EXPECT_FALSE(open.point->chevron()->isHidden());
    Card current(s.entry("a"), false, true);
    EXPECT_FALSE(current.point->chevron()->isHidden());
}

TEST(StoryReadingPoint, LinksNotesAndFollowing) {
    Story s;
    Card unlinked(s.entry("z"), true);
    EXPECT_EQ(unlinked.point->hairline(), nullptr) << "no links: no hairline";
    EXPECT_TRUE(unlinked.point->followButtons().empty());

    // Starts with a trace from x to y, which belongs to neither of the node's links, to exercise
    // the fallback to the first link.
    Card card(s.entry("a"), true, false, std::nullopt, 292, 0, "a", StoryGraph::Link::ID{"x", "y", Relation::echo});
    ASSERT_NE(card.point->hairline(), nullptr);
    EXPECT_TRUE(card.shows(QStringLiteral("伞是他留下的"))) << "a traced link not among the node's: the first link's note";
    EXPECT_FALSE(card.shows(QStringLiteral("她没开门，信却到了")));
    // Checked with an assertion that stops the test, as the lines below index into the buttons.
    // The incoming link comes first and the outgoing one second; each name gives direction,
    // relation and the title of the node at the other end.
    ASSERT_EQ(card.point->followButtons().size(), 2u);
    EXPECT_EQ(card.point->followButtons()[0]->accessibleName(), QStringLiteral("回看 · 导致 · 伞"));
    EXPECT_EQ(card.point->followButtons()[1]->accessibleName(), QStringLiteral("往后看 · 对照 · 信被退回"));
    EXPECT_EQ(card.point->noteButtons()[1]->accessibleName(), QStringLiteral("查看联系 · 信被退回"));
    EXPECT_EQ(test::tooltipText(card.point->followButtons()[0]->toolTip()), QStringLiteral("00:10.00  ·  伞\n伞是他留下的"));
    EXPECT_EQ(test::tooltipText(card.point->noteButtons()[1]->toolTip()), QStringLiteral("她没开门，信却到了"));

    card.point->noteButtons()[1]->click();
    EXPECT_EQ(card.traced, (StoryGraph::Link::ID{"a", "q", Relation::contrast}));
    EXPECT_TRUE(card.calls.empty()) << "the note button only traces";
    // The trace still points from a to q after the previous click, so the logged p>a can only come
    // from this button setting it before it calls follow.
    card.point->followButtons()[0]->click();
    EXPECT_EQ(card.calls, (std::vector<std::string>{"follow p traced p>a"})) << "traced first, then followed";

    Card traced(s.entry("a"), true, false, std::nullopt, 292, 0, "a", StoryGraph::Link::ID{"a", "q", Relation::contrast});
    EXPECT_TRUE(traced.shows(QStringLiteral("她没开门，信却到了"))) << "the traced link's note";
    EXPECT_FALSE(traced.shows(QStringLiteral("伞是他留下的")));
}

TEST(StoryReadingPoint, AccessibilityAndClicks) {
    Story s;
    Card card(s.entry("a"), false, true);
    test::showOn(card.point.get(), 1);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(card.point->heading());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_TRUE(header->state().selected) << "the current row";
    EXPECT_TRUE(header->text(QAccessible::Name).contains(QStringLiteral("她没有开门")));
    Card other(s.entry("q"), false, false);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(other.point->heading())->state().selected);
    // The header's texts draw in their own colours, not in the button's text colour.
    auto labels = card.point->heading()->findChildren<StudioLabel*>();
    // The heading holds several labels, so the title is found by its text. The card is the current
    // row, hence the accent ink expected below.
    auto title = std::ranges::find_if(labels, [](StudioLabel* l) { return l->text() == QStringLiteral("她没有开门"); });
    ASSERT_NE(title, labels.end());
    EXPECT_EQ((*title)->palette().color((*title)->foregroundRole()), Theme::accentInk.resolve(Appearance::dark));
    // Canvas and strip are kept out of the accessibility tree; the heading alone stands for the
    // row there, as a button with a name and a selected state.
    EXPECT_TRUE(StudioAccessibility::isHidden(card.point->canvas()));
    EXPECT_TRUE(StudioAccessibility::isHidden(card.point->strip()));

    EXPECT_EQ(card.point->strip()->width(), 28);
    EXPECT_EQ(card.point->strip()->height(), 36);
    EXPECT_EQ(card.point->canvas()->height(), card.point->height());
    QTest::mouseClick(card.point->strip(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(card.point->heading(), Qt::LeftButton);
    // Exactly one select for each click: the strip and the heading both select the row, and
    // neither reports a click twice.
    EXPECT_EQ(card.calls, (std::vector<std::string>{"select", "select"}));
}

// Pixel probes in the gutter, at 2x so that the 1.5-point spine covers whole device pixels.
TEST(StoryReadingPoint, GutterPixels) {
    Story s;
    // Builds a card, draws it and returns the image with the row's height. The card is gone
    // afterwards, so probes work on the image alone. One lane is reserved in each drawing, which
    // keeps the gutter the same width whether or not segments are passed.
    auto draw = [&](StoryReadingPath::Entry entry, bool current, std::vector<Segment> segments = {},
                    std::optional<std::string> selected = std::nullopt) {
        entry.segments = std::move(segments);
        Card card(entry, false, current, std::nullopt, 292, 1, selected);
        card.point->resize(292, card.point->sizeHint().height());
        test::showOn(card.point.get(), 2);
        return std::make_pair(test::grab(card.point.get()), card.point->height());
    };
    const QColor window = Theme::window.resolve(Appearance::dark);
    QColor spine = Theme::voice.resolve(Appearance::dark);
    // The spine is drawn translucent, so the colour to expect in the image is the blend over the
    // window colour, not the theme colour itself.
    spine.setAlphaF(0.65f);
    spine = test::over(spine, window);
    // Probes are given in points and doubled to device pixels. The spine at x = 13 spans 12.25 to
    // 13.75, or 24.5 to 27.5 in pixels, so pixel 26 is fully covered and carries no edge
    // smoothing.
    auto at = [](const QImage& image, double x, double y) { return image.pixelColor(static_cast<int>(x * 2), static_cast<int>(y * 2)); };

    struct Case {
        const char* what;
        bool first, last;
        bool above, below; // the spine above and below the dot
    };
    for (const Case& c : std::vector<Case>{{"the first row starts at its dot", true, false, false, true},
                                           {"the last row ends at its dot", false, true, true, false},
                                           {"a row between runs through", false, false, true, true},
                                           {"a single row: only the dot", true, true, false, false}}) {
        StoryReadingPath::Entry entry = s.entry("a");
        entry.first = c.first;
        entry.last = c.last;
        auto [image, height] = draw(entry, false);
        // The dot's centre is at y = 16; 8 points up or down is clear of the dot and hits only the
        // spine.
        EXPECT_TRUE(test::near(at(image, 13, 16 - 8), c.above ? spine : window)) << c.what;
        EXPECT_TRUE(test::near(at(image, 13, 16 + 8), c.below ? spine : window)) << c.what;
        // The bottom edge is probed too, since a spine that stopped short would leave a gap before
        // the next row.
        EXPECT_TRUE(test::near(at(image, 13, height - 1), c.below ? spine : window)) << c.what;
    }

    // Inner dots: filled on chapter rows and the current row, hollow on other node rows.
    EXPECT_TRUE(test::near(at(draw(s.entry(""), false).first, 13, 19), Theme::voice.resolve(Appearance::dark)));
    EXPECT_TRUE(test::near(at(draw(s.entry("a"), false).first, 13, 16), window));
    EXPECT_TRUE(test::near(at(draw(s.entry("a"), true).first, 13, 16), Theme::accentInk.resolve(Appearance::dark)));

    // An arc arriving at the dot: a head only when it touches the expanded node.
    StoryGraph::Link link{"p", "a", Relation::cause, ""};
    QColor music = Theme::music.resolve(Appearance::dark);
    auto [strong, h1] = draw(s.entry("a"), false, {{link, 1, false, true}}, "a");
    // Lane 1 arrives at the dot's own height, so the head has its tip at (17, 16) and its base
    // from (22, 13) to (22, 19). At x = 21.5 it reaches down to about 18.7, so y = 18 is inside
    // the head yet clear of the connector line at 16.
    EXPECT_TRUE(test::near(at(strong, 21.5, 18), music)) << "the arrowhead";
    EXPECT_TRUE(test::near(at(strong, 13 + 14, 4), music)) << "the lane above the dot";
    // With q selected, the link from p to a touches neither end, so it loses its head but keeps
    // its lane.
    auto [faint, h2] = draw(s.entry("a"), false, {{link, 1, false, true}}, "q");
    EXPECT_TRUE(test::near(at(faint, 21.5, 18), window)) << "no arrowhead";
    QColor dim = music;
    dim.setAlphaF(0.62f);
    EXPECT_FALSE(test::near(at(faint, 13 + 14, 4), window)) << "the lane is still drawn";
}

} // namespace
} // namespace velbo
