/*
 * Checks the edge arithmetic of EqualSegments and then the segmented control. The sizing and
 * arrow-key rules are tried as plain functions with tables of cases, without a window. The later
 * tests show a control through Shown and choose options by key, click, accessibility action and
 * menu item, all of which must end in the same selection(). The control swaps its row for a menu
 * when it gets too narrow. setReduceRuzodi() changes shared state, so the test that uses it
 * restores it.
 */
#include "UiTestSupport.hpp"

#include "ui/EqualSegments.hpp"
#include "ui/StudioAccessibility.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioSegmentedControl.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>

#include <limits>

namespace velbo {
namespace {

using Edges = QList<std::pair<double, double>>;

TEST(EqualSegments, PutsEveryEdgeOnADevicePixel) {
    struct Case {
        double scale, minX, width;
        int count;
        Edges edges;
    };
    // Each edge is rounded by itself, not each width, so errors do not add up and neighbours share
    // an edge. With scale 2 and width 200 the first edge is 66.67 points, or 133.33 pixels, which
    // rounds to 133 and gives 66.5. The second is 266.67 pixels, rounded to 267, or 133.5. Halves
    // go up: 2.5 becomes 3 and 7.5 becomes 8.
    const Case cases[] = {
        {2, 0, 200, 3, {{0, 66.5}, {66.5, 133.5}, {133.5, 200}}},
        {1, 0, 200, 3, {{0, 67}, {67, 133}, {133, 200}}},
        {2, 2, 196, 3, {{2, 67.5}, {67.5, 132.5}, {132.5, 198}}},
        {3, 0, 100, 3, {{0, 100.0 / 3}, {100.0 / 3, 200.0 / 3}, {200.0 / 3, 100}}},
        {0.5, 0, 10, 4, {{0, 3}, {3, 5}, {5, 8}, {8, 10}}},  // scales below 1 snap to points
        {2, 0, 120, 1, {{0, 120}}},
        {2, 0, 120, 0, {}},
    };
    for (const Case& c : cases) {
        Edges edges = EqualSegments{c.scale}.place(c.minX, c.width, c.count);
        // An assertion, because the loop below indexes both lists.
        ASSERT_EQ(edges.size(), c.edges.size()) << c.scale << " " << c.width;
        for (qsizetype i = 0; i < edges.size(); ++i) {
            EXPECT_DOUBLE_EQ(edges[i].first, c.edges[i].first) << i;
            EXPECT_DOUBLE_EQ(edges[i].second, c.edges[i].second) << i;
        }
    }
}

TEST(EqualSegments, GrowsToAFiniteOfferButNeverBelowTheWidestTimesTheCount) {
    const QList<double> ideal = {40, 52, 44};
    struct Case {
        std::optional<double> proposal;
        double width;
    };
    // The floor is the widest segment times the count, 52 × 3 = 156. An offer of 196 is taken in
    // full and 150 is raised to 156. No offer and an infinite one both give the floor.
    const Case cases[] = {
        {std::nullopt, 156}, {196, 196}, {150, 156}, {156, 156}, {std::numeric_limits<double>::infinity(), 156},
    };
    for (const Case& c : cases) {
        QSizeF size = EqualSegments::sizeThatFits(ideal, c.proposal);
        EXPECT_EQ(size.width(), c.width) << c.proposal.value_or(-1);
        EXPECT_EQ(size.height(), 24);
    }
    // Without segments the floor is zero, so the offer is taken as it stands.
    EXPECT_EQ(EqualSegments::sizeThatFits({}, 100).width(), 100);
}

TEST(StudioSegmentedControl, RowWidthFromTheSegmentsDecidesBetweenRowAndMenu) {
    // With true every segment is as wide as the widest: 3 × 52 + 4 = 160. With false each keeps
    // its own width: 40 + 52 + 44 + 4 = 140. The 4 is the padding of 2 points at each end.
    EXPECT_EQ(StudioSegmentedControl::rowIdealWidth({40, 52, 44}, true), 160);
    EXPECT_EQ(StudioSegmentedControl::rowIdealWidth({40, 52, 44}, false), 140);

    StudioSegmentedControl control(QStringLiteral("侧栏内容"), {QStringLiteral("结构"), QStringLiteral("场景列表"), QStringLiteral("镜头")},
                                   QStringLiteral("结构"));
    // Text widths are fractional while widgets are sized in whole points. Rounding up gives the
    // smallest width that holds the row, so one point less must bring the menu.
    int ideal = static_cast<int>(std::ceil(control.rowIdealWidth()));
    EXPECT_EQ(control.sizeHint(), QSize(ideal, 28));
    control.resize(ideal, 28);
    test::showOn(&control, 1);
    EXPECT_FALSE(control.showsMenu());
    control.resize(ideal - 1, 28);
    EXPECT_TRUE(control.showsMenu());
    EXPECT_TRUE(control.menuButton()->isVisibleTo(&control));
    EXPECT_EQ(control.focusPolicy(), Qt::NoFocus) << "the menu takes focus itself";
    // The switch works both ways: widening the control brings the row back.
    control.resize(ideal + 40, 28);
    EXPECT_FALSE(control.showsMenu());
    EXPECT_FALSE(control.menuButton()->isVisibleTo(&control));
}

TEST(StudioSegmentedControl, ArrowKeysSkipDisabledOptionsWithoutWrapping) {
    const QStringList options = {"A", "B", "C", "D"};
    const QSet<QString> disabled = {"B", "C"};
    // right names the key pressed, not the direction in the list, which rtl reverses. handled
    // tells whether the key is used up, and to equals from when the selection stays as it is.
    struct Case {
        const char* from;
        bool right, rtl, enabled;
        bool handled;
        const char* to;
    };
    const Case cases[] = {
        {"A", true, false, true, true, "D"},
        {"D", true, false, true, true, "D"},   // at the end: handled, unchanged
        {"D", false, false, true, true, "A"},
        {"A", false, false, true, true, "A"},
        {"A", false, true, true, true, "D"},   // right to left: left moves on through the list
        {"D", true, true, true, true, "A"},
        {"Z", true, false, true, false, "Z"},  // a selection outside the options
        {"A", true, false, false, false, "A"}, // a disabled control
    };
    for (const Case& c : cases) {
        // From A with B and C disabled, the right key passes over both and lands on D. At D
        // nothing follows, but the key still counts as handled and does not wrap to A.
        auto result = StudioSegmentedControl::arrow(options, disabled, c.from, c.right, c.rtl, c.enabled);
        EXPECT_EQ(result.handled, c.handled) << c.from << c.right << c.rtl << c.enabled;
        EXPECT_EQ(result.selection, QString::fromLatin1(c.to)) << c.from << c.right << c.rtl << c.enabled;
    }
}

struct Shown {
    QWidget window;
    StudioSegmentedControl* control;
    // A is selected at the start. The window owns the control and has exactly its size.
    explicit Shown(QSet<QString> disabled = {}, double scale = 1, int width = 200) {
        control = new StudioSegmentedControl(QStringLiteral("比例"), {"A", "B", "C", "D"}, QStringLiteral("A"),
                                             disabled, true, {}, &window);
        control->setGeometry(0, 0, width, 28);
        window.resize(width, 28);
        test::showOn(&window, scale);
        test::activate(&window);
    }
    // The event goes straight to the control, so the result does not depend on where the focus is.
    // It returns false when the key was left for others.
    bool key(Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(control, &press);
        return press.isAccepted();
    }
    void click(int index) {
        // segmentFrames() is in the control's own coordinates and in option order, so the index is
        // that of the option.
        QPoint at = control->segmentFrames().at(index).center().toPoint();
        QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
    }
};

TEST(StudioSegmentedControl, HandlesArrowKeysOnlyWhileItCanChoose) {
    Shown shown({"B", "C"});
    QSignalSpy changes(shown.control, &StudioSegmentedControl::selectionChanged);
    EXPECT_EQ(shown.control->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(shown.key(Qt::Key_Right));
    EXPECT_EQ(shown.control->selection(), QStringLiteral("D"));
    EXPECT_TRUE(shown.key(Qt::Key_Right));
    EXPECT_TRUE(shown.key(Qt::Key_Left));
    EXPECT_EQ(shown.control->selection(), QStringLiteral("A"));
    // Three keys were handled but only two changed the selection. The second right key, pressed at
    // D, sends no signal.
    EXPECT_EQ(changes.size(), 2);
    EXPECT_FALSE(shown.key(Qt::Key_Up)) << "other keys pass on";

    shown.control->setEnabled(false);
    EXPECT_FALSE(shown.key(Qt::Key_Right));
    EXPECT_EQ(shown.control->focusPolicy(), Qt::NoFocus);
    shown.control->setEnabled(true);
    // An enabled control with nothing left to choose does not take focus either.
    shown.control->setDisabledOptions({"A", "B", "C", "D"});
    EXPECT_EQ(shown.control->focusPolicy(), Qt::NoFocus);
}

TEST(StudioSegmentedControl, ClickingMovesTheCapsuleAlongTheSnapCurveOrAtOnce) {
    for (bool reduce : {false, true}) {
        // Set before the control is built, so the whole pass runs under one setting.
        StudioAccessibility::shared().setReduceRuzodi(reduce);
        Shown shown({"C"});
        QSignalSpy changes(shown.control, &StudioSegmentedControl::selectionChanged);
        QImage before = test::grab(shown.control);
        shown.click(0);
        EXPECT_EQ(changes.size(), 0) << "the selected segment does nothing";
        // Clicking A, which is already selected, must leave the picture identical pixel for pixel.
        EXPECT_EQ(test::grab(shown.control), before);
        shown.click(2);
        EXPECT_EQ(changes.size(), 0) << "a disabled option cannot be chosen";
        shown.click(3);
        EXPECT_EQ(shown.control->selection(), QStringLiteral("D"));
        QRect target = shown.control->segmentFrames().at(3).toAlignedRect();
        // Only the capsule's new place shows the active fill once it has arrived.
        QPoint inside(target.left() + 3, target.center().y());
        QColor raised = Theme::raised.resolve(Appearance::dark);
        // The active fill is laid over the raised ground, since the picture holds the blended
        // colour.
        QColor active = test::over(Theme::activeFill.resolve(Appearance::dark), raised);
        if (reduce) EXPECT_TRUE(test::near(test::grab(shown.control).pixelColor(inside), active));
        else EXPECT_TRUE(test::near(test::grab(shown.control).pixelColor(inside), raised)) << "still sliding";
        // Grabs again and again until the capsule arrives. With the setting on it is already
        // there, and this passes at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return test::near(test::grab(shown.control).pixelColor(inside), active); }));
    }
    StudioAccessibility::shared().setReduceRuzodi(false);
}

TEST(StudioSegmentedControl, LaysOutEqualSegmentsOnDevicePixelsAndMirrorsRightToLeft) {
    Shown shown({}, 2, 200);
    QList<QRectF> frames = shown.control->segmentFrames();
    ASSERT_EQ(frames.size(), 4);
    // The layout gets 196 points inside the 2-point padding.
    EXPECT_EQ(frames.first().left(), 2);
    EXPECT_EQ(frames.last().right(), 198);
    for (const QRectF& frame : frames) {
        // At scale 2 a device pixel is half a point, so twice the edge must be a whole number.
        EXPECT_EQ(frame.left() * 2, std::round(frame.left() * 2));
        EXPECT_EQ(frame.height(), 24);
    }
    // Exact equality means no gap and no overlap between neighbours.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(frames[i].left(), frames[i - 1].right());

    shown.control->setLayoutDirection(Qt::RightToLeft);
    // The list stays in option order when mirrored; only the positions change, so the first frame
    // is now the rightmost.
    QList<QRectF> mirrored = shown.control->segmentFrames();
    EXPECT_EQ(mirrored.first().right(), 198) << "the first option at the right";
    EXPECT_EQ(mirrored.last().left(), 2);
    shown.control->setLayoutDirection(Qt::LeftToRight);
}

TEST(StudioSegmentedControl, EmptyOptionsTakeNoSpace) {
    StudioSegmentedControl control(QStringLiteral("空"), {}, QString());
    EXPECT_EQ(control.sizeHint(), QSize(0, 0));
    EXPECT_EQ(control.minimumSizeHint(), QSize(0, 0));
    EXPECT_EQ(control.focusPolicy(), Qt::NoFocus);
}

TEST(StudioSegmentedControl, PresentsARadioGroupAndAMenuWithTheSameChoice) {
    Shown shown({"B"});
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(shown.control);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("比例"));
    ASSERT_EQ(group->childCount(), 4);
    struct Case {
        int index;
        const char* name;
        bool checked, disabled;
    };
    for (const Case& c : {Case{0, "A", true, false}, Case{1, "B", false, true}, Case{3, "D", false, false}}) {
        QAccessibleInterface* segment = group->child(c.index);
        EXPECT_EQ(segment->role(), QAccessible::RadioButton);
        EXPECT_EQ(segment->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_EQ(segment->state().checked, c.checked) << c.name;
        EXPECT_EQ(segment->state().disabled, c.disabled) << c.name;
        EXPECT_EQ(group->indexOfChild(segment), c.index);
    }
    group->child(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(shown.control->selection(), QStringLiteral("D"));
    // B is disabled, so pressing it through accessibility is ignored just as a click would be, and
    // D stays selected.
    group->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(shown.control->selection(), QStringLiteral("D"));

    // Too narrow: the menu holds the same choice.
    shown.control->resize(60, 28);
    ASSERT_TRUE(shown.control->showsMenu());
    StudioButton* menuButton = shown.control->menuButton();
    EXPECT_EQ(menuButton->text(), QStringLiteral("D"));
    EXPECT_EQ(menuButton->accessibleName(), QStringLiteral("比例"));
    QList<QAction*> items = menuButton->menu()->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_TRUE(items[3]->isChecked());
    // Choosing from the menu has to change the control's selection and the text on the menu button
    // together.
    items[2]->trigger();
    EXPECT_EQ(shown.control->selection(), QStringLiteral("C"));
    EXPECT_EQ(menuButton->text(), QStringLiteral("C"));
}

TEST(StudioSegmentedControl, HighlightsNothingForASelectionOutsideItsOptions) {
    Shown shown;
    shown.control->setSelection(QStringLiteral("Z"));
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(shown.control);
    for (int i = 0; i < group->childCount(); ++i) EXPECT_FALSE(group->child(i)->state().checked);
    QColor raised = Theme::raised.resolve(Appearance::dark);
    QImage image = test::grab(shown.control);
    for (const QRectF& frame : shown.control->segmentFrames())
        EXPECT_TRUE(test::near(image.pixelColor(QPoint(static_cast<int>(frame.left()) + 3, 14)), raised));
    // There is no position in the list to move from, so the key is passed on, as in the "Z" row of
    // the arrow table.
    EXPECT_FALSE(shown.key(Qt::Key_Right));
}

} // namespace
} // namespace velbo
