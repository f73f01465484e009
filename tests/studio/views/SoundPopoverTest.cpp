// The sound popover on its button's screen: beside the button with its arrow when it
// fits, and content taller than the screen scrolling inside a panel of the screen's height.
#include "studio/views/SoundPopover.hpp"
#include "ui/StudioPopup.hpp"

#include "tests/ui/UiTestSupport.hpp"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace velbo {
namespace {

TEST(SoundPopover, ContentTallerThanTheScreenScrollsInside) {
    QWidget window;
    window.resize(600, 400);
    test::showOn(&window, 1);
    auto* button = new QPushButton(QStringLiteral("声音"), &window);
    button->move(300, 100);
    button->show();
    const QRect available = StudioPopup::availableArea(button);

    QPointer<SoundPopover> popover = new SoundPopover(&window);
    auto* content = new QWidget;
    content->setFixedSize(400, 300);
    popover->setContent(content);
    popover->open(button);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    const QRect anchor = StudioPopup::globalFrame(button);
    EXPECT_TRUE(popover->pointsAtButton());
    EXPECT_FALSE(popover->opensAbove());
    EXPECT_EQ(popover->geometry(), QRect(anchor.center().x() - 200, anchor.bottom() + 1, 400, 300 + SoundPopover::arrow));

    // Grown past the screen's height: the panel takes the screen's height and scrolls.
    content->setFixedSize(400, available.height() + 500);
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(popover->geometry()));
    EXPECT_EQ(popover->height(), available.height());
    EXPECT_FALSE(popover->pointsAtButton());
    QScrollBar* bar = popover->scrollArea()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GE(bar->maximum(), 500);
    EXPECT_GE(popover->scrollArea()->viewport()->width(), 400);
    popover->close();
}

} // namespace
} // namespace velbo
