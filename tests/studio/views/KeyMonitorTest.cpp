/*
 * Checks how key events become KeyPress values and who gets them. The first test reads positions
 * and modifiers from events directly, without a window. The others send keys to a real window
 * holding a plain widget and a text field, with a monitor whose handler records each press and
 * returns whether it took it. Shortcuts on the same window count what gets past the monitor. Focus
 * must be set before keys are sent, since it decides `textFocus`.
 */
#include "studio/views/KeyMonitor.hpp"

#include "tests/ui/UiTestSupport.hpp"

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

TEST(KeyMonitor, ReadsKeyPositionsFromScanCodesElseQtKeys) {
    struct Case {
        quint32 scan;
        int key;
        std::uint16_t code;
    } cases[] = {
        {65, Qt::Key_Space, KeyPress::space}, {114, Qt::Key_Right, KeyPress::right}, {31, Qt::Key_I, KeyPress::i},
        {21, Qt::Key_Equal, KeyPress::equal}, {51, Qt::Key_Backslash, KeyPress::backslash}, {9, Qt::Key_Escape, KeyPress::escape},
        {41, Qt::Key_F, KeyPress::f}, {36, Qt::Key_Return, KeyPress::returnKey}, {104, Qt::Key_Enter, KeyPress::keypadEnter},
    };
    // Both routes must give the same position for a key, so a press reads alike whether or not its
    // event carries a scan code.
    for (const auto& c : cases) {
        EXPECT_EQ(KeyMonitor::positionOfScanCode(c.scan), c.code) << c.scan;
        EXPECT_EQ(KeyMonitor::positionOfKey(c.key), c.code) << c.key;
    }
    // A layout that types "й" on the I key still reads the I position.
    QKeyEvent cyrillic(QEvent::KeyPress, 0x0419, Qt::NoModifier, 31, 0, 0, QStringLiteral("й"));
    // 0x0419 is not Qt::Key_I, so the position can come only from scan code 31.
    EXPECT_EQ(KeyMonitor::read(cyrillic, nullptr, nullptr).code, KeyPress::i);
    // Ctrl, Alt and Meta are the tables' Command, Option and Control.
    QKeyEvent chord(QEvent::KeyPress, Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    // This event was made without a scan code, so its position has to come from the Qt key.
    KeyPress press = KeyMonitor::read(chord, nullptr, nullptr);
    EXPECT_TRUE(press.command && press.option && press.control && press.shift);
    EXPECT_EQ(press.code, KeyPress::equal);
}

// The layout hands `stage` and `field` to `window`, which deletes them. `monitor` is declared last
// and so goes first, before the widgets and the members its handler writes to.
class KeyMonitorWindow : public ::testing::Test {
protected:
    QWidget window;
    QWidget* stage = new QWidget;
    QLineEdit* field = new QLineEdit;
    std::vector<KeyPress> seen;
    int shortcuts = 0;
    std::unique_ptr<KeyMonitor> monitor;

    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(stage);
        layout->addWidget(field);
        stage->setFocusPolicy(Qt::StrongFocus);
        // Right is both a shortcut and a key the handler takes, so the counter shows which of them
        // won.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Right), &window);
        QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcuts; });
        auto* reload = new QShortcut(QKeySequence(QStringLiteral("Ctrl+R")), &window);
        QObject::connect(reload, &QShortcut::activated, [this] { ++shortcuts; });
        // Handles what the editor would: arrows and Space outside text fields.
        monitor = std::make_unique<KeyMonitor>(stage, [this](const KeyPress& p) {
            seen.push_back(p);
            return !p.textFocus && !p.command && (p.code == KeyPress::right || p.code == KeyPress::space);
        });
        test::showOn(&window, 1);
        // Focus and window shortcuts need an active window.
        test::activate(&window);
    }
};

TEST_F(KeyMonitorWindow, HandledPressesNeverReachShortcutsOrWidgets) {
    stage->setFocus();
    QTest::keyClick(stage, Qt::Key_Right);
    EXPECT_EQ(shortcuts, 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front().stageWindow);
    EXPECT_FALSE(seen.front().textFocus);
    // Passed on: the reload shortcut still fires.
    QTest::keyClick(stage, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 1);
}

TEST_F(KeyMonitorWindow, TypingInATextFieldPassesEveryKey) {
    field->setFocus();
    // The space is a key the handler takes elsewhere; it arrives in the text because the field has
    // focus.
    QTest::keyClicks(field, QStringLiteral("a b"));
    EXPECT_EQ(field->text(), "a b");
    QTest::keyClick(field, Qt::Key_Home);
    // From Home at 0, Right moves the cursor to 1, so neither handler nor shortcut took it.
    QTest::keyClick(field, Qt::Key_Right);
    EXPECT_EQ(field->cursorPosition(), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().textFocus);
}

TEST_F(KeyMonitorWindow, KeysWhileAnInputMethodComposesSaySo) {
    field->setFocus();
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(field, &preedit);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().composing);
    // This event carries no preedit text, which ends the composition.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(field, &commit);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(seen.back().composing);
}

TEST_F(KeyMonitorWindow, RemovedItHandlesNothing) {
    monitor.reset();
    stage->setFocus();
    QTest::keyClick(stage, Qt::Key_Right);
    // The same press that was held back before now reaches the shortcut.
    EXPECT_EQ(shortcuts, 1);
    EXPECT_TRUE(seen.empty());
}

} // namespace
