/*
 * Drives a search field with keys, clicks and focus changes, and checks its clear button, its
 * focus ring and what it tells accessibility clients. Each test starts from a fresh Shown, in
 * which another button holds the focus, so the field begins unfocused and empty. Moving focus
 * between the two makes the ring come and go.
 */
#include "UiTestSupport.hpp"

#include "ui/StudioButton.hpp"
#include "ui/StudioFocusRing.hpp"
#include "ui/StudioSearchField.hpp"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace velbo {
namespace {

// The window owns both children, so the raw pointers are valid as long as the Shown is. The field
// lies 8 points from the top, which leaves room for the ring and for a ground pixel beyond it.
struct Shown {
    QWidget window;
    QPushButton* other;
    StudioSearchField* field;
    Shown() {
        window.resize(300, 80);
        other = new QPushButton(QStringLiteral("别处"), &window);
        other->setGeometry(10, 44, 80, 28);
        field = new StudioSearchField(QStringLiteral("搜索工程"), QStringLiteral("按标题或编号筛选"), &window);
        field->setGeometry(20, 8, 240, 28);
        test::showOn(&window, 1, Appearance::light);
        test::activate(&window);
        // Has to follow activation, since the window may give its first focus to any child.
        other->setFocus();
    }
};

TEST(StudioSearchField, ShowsTheClearButtonOnlyWhileThereIsText) {
    Shown shown;
    StudioSearchField* field = shown.field;
    EXPECT_EQ(field->height(), 28);
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_EQ(field->lineEdit()->palette().color(QPalette::PlaceholderText), Theme::tertiary.resolve(Appearance::light));
    EXPECT_EQ(field->lineEdit()->palette().color(QPalette::Base).alpha(), 0) << "no background of its own";

    QSignalSpy edits(field, &StudioSearchField::textChanged);
    QTest::keyClicks(field->lineEdit(), QStringLiteral("p"));
    EXPECT_EQ(edits.size(), 1);
    EXPECT_TRUE(field->clearButton()->isVisible());
    EXPECT_GT(field->clearButton()->x(), field->lineEdit()->x()) << "at the trailing end";
    EXPECT_EQ(field->clearButton()->size(), QSize(24, 24));

    // Focus is taken away first, so the last check proves that the click on the clear button
    // brings it back.
    shown.other->setFocus();
    EXPECT_FALSE(field->fieldFocus());
    QTest::mouseClick(field->clearButton(), Qt::LeftButton);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(edits.last().at(0).toString(), QString());
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_TRUE(field->fieldFocus()) << "typing goes on in the field";
}

TEST(StudioSearchField, DrawsItsFocusRingOutsideThePlateWhileFocused) {
    Shown shown;
    StudioSearchField* field = shown.field;
    QSignalSpy focus(field, &StudioSearchField::fieldFocusChanged);
    StudioFocusRing* ring = field->focusRing();
    EXPECT_FALSE(ring->isVisible());

    field->setFieldFocus(true);
    EXPECT_TRUE(field->lineEdit()->hasFocus());
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(focus.size(), 1);
    // For the field at (20, 8, 240, 28) the ring is at (17, 5, 246, 34). Both are in the window's
    // coordinates, since a child of the field could not draw outside it.
    EXPECT_EQ(ring->geometry(), field->geometry().adjusted(-3, -3, 3, 3));

    // The ring is drawn 1 to 3 points beyond the plate, in the accent ink.
    QImage window = test::grab(&shown.window);
    QColor ink = Theme::accentInk.resolve(Appearance::light);
    QColor ground = Theme::window.resolve(Appearance::light);
    // The plate's top row is 8 and the scale is 1, so rows 6 and 5 are ring, 4 is ground and 9 is
    // plate.
    QPoint top(field->geometry().center().x(), field->y());
    EXPECT_TRUE(test::near(window.pixelColor(top + QPoint(0, -2)), ink));
    EXPECT_TRUE(test::near(window.pixelColor(top + QPoint(0, -3)), ink, 130)) << "anti-aliased outer edge";
    EXPECT_TRUE(test::near(window.pixelColor(top + QPoint(0, -4)), ground));
    EXPECT_TRUE(test::near(window.pixelColor(top + QPoint(0, 1)), Theme::raised.resolve(Appearance::light)));

    // Clicks on the ring reach what lies under it.
    EXPECT_NE(shown.window.childAt(top + QPoint(0, -2)), ring);

    shown.other->setFocus();
    EXPECT_FALSE(ring->isVisible());
    // One signal for gaining focus and one for losing it.
    EXPECT_EQ(focus.size(), 2);
    EXPECT_FALSE(focus.last().at(0).toBool());

    // The ring follows the field.
    field->setFieldFocus(true);
    // Moved while focused: the ring must follow without a new focus change.
    field->move(30, 10);
    EXPECT_EQ(ring->geometry(), field->geometry().adjusted(-3, -3, 3, 3));
}

TEST(StudioSearchField, AnnouncesTheFieldByTitleAndTheClearButtonButNotTheMagnifier) {
    Shown shown;
    // The clear button is hidden while the field is empty, so text is needed for it to be counted
    // below.
    shown.field->setText(QStringLiteral("ruby"));
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(shown.field->lineEdit());
    EXPECT_EQ(edit->text(QAccessible::Name), QStringLiteral("搜索工程"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown.field->clearButton())->text(QAccessible::Name),
              QStringLiteral("清除搜索词"));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(shown.field);
    int announced = 0;
    // Each child not marked invisible adds one.
    for (int i = 0; i < field->childCount(); ++i) announced += !field->child(i)->state().invisible;
    EXPECT_EQ(announced, 2) << "the text field and the clear button";
}

} // namespace
} // namespace velbo
