/*
 * Checks the thickness and pixels of the hairline, that clicks and accessibility pass it by, and
 * how the window drag area reports and moves its window. The drawing test grabs a window and reads
 * the pixels at and beside the line. The drag area is driven by reparenting its widgets and by
 * mouse events sent straight to it. Increased contrast is shared by the whole process, so the test
 * that changes it has to put it back.
 */
#include "UiTestSupport.hpp"

#include "ui/StudioAccessibility.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/WindowDragArea.hpp"

#include <QAccessible>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace velbo {
namespace {

TEST(StudioHairline, IsOneDevicePixelThick) {
    // The thickness is 1 / scale in points, so scale 2 gives 0.5. A scale below 1, zero or NaN
    // counts as 1. NaN needs care, since scale < 1 is false for it.
    const std::pair<double, double> cases[] = {
        {1, 1}, {2, 0.5}, {3, 1.0 / 3}, {0.5, 1}, {0, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (auto [scale, thickness] : cases) EXPECT_DOUBLE_EQ(StudioHairline::thickness(scale), thickness) << scale;
}

TEST(StudioHairline, DrawsOneCrispDevicePixelRowOrColumnAtEachScale) {
    for (double scale : {1.0, 2.0})
        for (bool contrast : {false, true})
            for (Qt::Orientation axis : {Qt::Horizontal, Qt::Vertical}) {
                StudioAccessibility::shared().setIncreasedContrast(contrast);
                QWidget window;
                window.resize(60, 60);
                auto* line = new StudioHairline(axis, &window);
                // The widget is one whole point thick at either scale. At 2x that covers two
                // device pixels, of which only the first may be inked.
                line->setGeometry(axis == Qt::Horizontal ? QRect(0, 30, 60, 1) : QRect(30, 0, 1, 60));
                test::showOn(&window, scale, Appearance::light);
                QImage image = test::grab(&window);
                QColor ground = Theme::window.resolve(Appearance::light);
                // The grabbed picture holds blended colours, so the expected ink is laid over the
                // ground first.
                QColor ink = test::over((contrast ? Theme::tertiary : Theme::hairline).resolve(Appearance::light), ground);
                // At 2x point 30 is device pixel 60: pixels 59 and 61 must be ground and 60 ink.
                int at = static_cast<int>(30 * scale);
                auto pixel = [&](int offset) {
                    return axis == Qt::Horizontal ? image.pixelColor(20, at + offset) : image.pixelColor(at + offset, 20);
                };
                SCOPED_TRACE(::testing::Message() << scale << "x contrast " << contrast << " axis " << axis);
                EXPECT_TRUE(test::near(pixel(-1), ground));
                EXPECT_TRUE(test::near(pixel(0), ink));
                EXPECT_TRUE(test::near(pixel(1), ground)) << "no second, blurred row";
            }
    StudioAccessibility::shared().setIncreasedContrast(false);
}

TEST(StudioHairline, LetsClicksThroughAndIsNotAnnounced) {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("下面"), &window);
    button->setGeometry(0, 0, 80, 30);
    auto* line = new StudioHairline(Qt::Horizontal, &window);
    line->setGeometry(0, 15, 80, 1);
    line->raise();
    // Row 15 is the line itself, raised above the button, yet the button must be the one found.
    EXPECT_EQ(window.childAt(10, 15), button);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(line)->state().invisible);
}

TEST(WindowDragArea, ReportsTheHostingWindowWheneverItChanges) {
    // Declared before the windows, so it outlives the callbacks that hold a reference to it.
    QList<QString> calls;
    auto recorder = [&calls](const QString& who) {
        return [&calls, who](QWidget* window) {
            calls << who + u':' + (window ? window->objectName() : QStringLiteral("none"));
        };
    };
    QWidget first, second;
    first.setObjectName(QStringLiteral("first"));
    second.setObjectName(QStringLiteral("second"));
    auto* bar = new QWidget(&first);
    auto* area = new WindowDragArea(recorder(QStringLiteral("a")), bar);
    // The parent already has a window, so construction alone makes the first report.
    EXPECT_EQ(calls, QList<QString>{QStringLiteral("a:first")});

    // From here until the next setParent the area has no owner.
    area->setParent(nullptr);
    EXPECT_EQ(calls.last(), QStringLiteral("a:none"));

    // A rebuilt action is the one called on the next move.
    area->setMoved(recorder(QStringLiteral("b")));
    area->setParent(bar);
    EXPECT_EQ(calls.last(), QStringLiteral("b:first"));

    // Moving a container above the strip moves the strip too.
    bar->setParent(&second);
    EXPECT_EQ(calls.last(), QStringLiteral("b:second"));
    // The four are a:first, a:none, b:first and b:second, so setMoved() reports nothing by itself.
    EXPECT_EQ(calls.size(), 4);
    bar->setParent(&second);  // no change, no report
    EXPECT_EQ(calls.size(), 4);
    delete bar;
}

TEST(WindowDragArea, DraggingMovesTheWindow) {
    QWidget window;
    window.resize(300, 100);
    auto* area = new WindowDragArea({}, &window);
    area->setGeometry(0, 0, 300, 40);
    test::showOn(&window, 1);
    QPoint start = window.pos();
    QPointF local(100, 20);
    // Worked out once, before the window moves, so the later positions stay relative to the point
    // of the press.
    QPointF global = area->mapToGlobal(local);
    auto send = [&](QEvent::Type type, QPointF delta, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local + delta, global + delta, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
    };
    send(QEvent::MouseButtonPress, {}, Qt::LeftButton);
    send(QEvent::MouseMove, {25, 12}, Qt::LeftButton);
    // buttons() no longer includes the button being released. The release repeats the last
    // position and so must add no further movement.
    send(QEvent::MouseButtonRelease, {25, 12}, Qt::NoButton);
    EXPECT_EQ(window.pos(), start + QPoint(25, 12));
}

} // namespace
} // namespace velbo
