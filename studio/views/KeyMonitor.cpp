/*
 * Turns Qt key events into position-based presses and asks the handler whether it wants them. Qt
 * sends a ShortcutOverride ahead of the key press, so the handler is asked at the override and its
 * answer is stored; the press that follows reuses the answer and clears it. Input method and focus
 * events pass through the same filter just to keep the composing flag current.
 */
#include "KeyMonitor.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <array>
#include <utility>

namespace velbo {

namespace {

constexpr std::uint16_t unknown = 0xFFFF;

// xkb key codes (evdev + 8) of the positions the key tables name.
constexpr std::array<std::pair<quint32, std::uint16_t>, 23> scanCodes = {{
    {9, KeyPress::escape}, {19, KeyPress::zero},  {20, KeyPress::minus}, {21, KeyPress::equal},
    {26, KeyPress::e},     {27, KeyPress::r},     {31, KeyPress::i},     {32, KeyPress::o},
    {39, KeyPress::s},     {46, KeyPress::l},     {51, KeyPress::backslash}, {53, KeyPress::x},
    {58, KeyPress::m},     {65, KeyPress::space}, {110, KeyPress::home}, {111, KeyPress::up},
    {113, KeyPress::left}, {114, KeyPress::right}, {115, KeyPress::end}, {116, KeyPress::down},
    {41, KeyPress::f},     {36, KeyPress::returnKey}, {104, KeyPress::keypadEnter},
}};

// The fallback for events without a scan code. It goes by the key's symbol, so unlike the scan
// code table it depends on the keyboard layout.
constexpr std::array<std::pair<int, std::uint16_t>, 23> qtKeys = {{
    {Qt::Key_Escape, KeyPress::escape}, {Qt::Key_0, KeyPress::zero},   {Qt::Key_Minus, KeyPress::minus},
    {Qt::Key_Equal, KeyPress::equal},   {Qt::Key_E, KeyPress::e},      {Qt::Key_R, KeyPress::r},
    {Qt::Key_I, KeyPress::i},           {Qt::Key_O, KeyPress::o},      {Qt::Key_S, KeyPress::s},
    {Qt::Key_L, KeyPress::l},           {Qt::Key_Backslash, KeyPress::backslash}, {Qt::Key_X, KeyPress::x},
    {Qt::Key_M, KeyPress::m},           {Qt::Key_Space, KeyPress::space}, {Qt::Key_Home, KeyPress::home},
    {Qt::Key_Up, KeyPress::up},         {Qt::Key_Left, KeyPress::left}, {Qt::Key_Right, KeyPress::right},
    {Qt::Key_End, KeyPress::end},       {Qt::Key_Down, KeyPress::down},
    {Qt::Key_F, KeyPress::f},           {Qt::Key_Return, KeyPress::returnKey}, {Qt::Key_Enter, KeyPress::keypadEnter},
}};

// True while a text editor or spin box holds the keyboard focus, whatever widget the event was
// sent to.
bool textFocus() {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           qobject_cast<QAbstractSpinBox*>(focus);
}

} // namespace

KeyMonitor::KeyMonitor(QWidget* stage, Handler handler, QObject* parent)
    : QObject(parent), stage_(stage), handler_(std::move(handler)) {
    // A filter on the application object sees events before their receivers do, for objects in all
    // windows; the press therefore records whether it came from the stage's window.
    qApp->installEventFilter(this);
}

KeyMonitor::~KeyMonitor() {
    // The application may already be gone when this object is destroyed, and then there is no
    // filter to remove.
    if (qApp) qApp->removeEventFilter(this);
}

std::uint16_t KeyMonitor::positionOfScanCode(quint32 scanCode) {
    for (auto [scan, code] : scanCodes)
        if (scan == scanCode) return code;
    return unknown;
}

std::uint16_t KeyMonitor::positionOfKey(int key) {
    for (auto [qtKey, code] : qtKeys)
        if (qtKey == key) return code;
    return unknown;
}

KeyPress KeyMonitor::read(const QKeyEvent& event, const QWidget* target, const QWidget* stage) {
    KeyPress press;
    // A scan code that is present but not in the table yields unknown; it does not fall back to
    // the Qt key. Scan code 38 gives 0xFFFF even though the event also carries a Qt key.
    press.code = event.nativeScanCode() != 0 ? positionOfScanCode(event.nativeScanCode()) : positionOfKey(event.key());
    Qt::KeyboardModifiers mods = event.modifiers();
    press.shift = mods.testFlag(Qt::ShiftModifier);
    press.command = mods.testFlag(Qt::ControlModifier);
    press.option = mods.testFlag(Qt::AltModifier);
    press.control = mods.testFlag(Qt::MetaModifier);
    press.repeat = event.isAutoRepeat();
    const QWidget* eventWindow = target ? target->window() : nullptr;
    const QWidget* stageWindow = stage ? stage->window() : nullptr;
    press.stageWindow = eventWindow == stageWindow;
    press.textFocus = textFocus();
    // A modal window counts unless it is the stage's own window, so an editor that is itself modal
    // still gets its keys.
    press.modal = QApplication::activeModalWidget() != nullptr && QApplication::activeModalWidget() != stageWindow;
    return press;
}

// Adds the composing state, which the static reader cannot know because it comes from earlier
// input method events.
KeyPress KeyMonitor::pressOf(const QKeyEvent& event, const QWidget* target) const {
    KeyPress press = read(event, target, stage_);
    press.composing = composing_;
    return press;
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    // An input method composes between a preedit text and its commit.
    if (event->type() == QEvent::InputMethod)
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    else if (event->type() == QEvent::FocusOut)
        composing_ = false;
    bool override = event->type() == QEvent::ShortcutOverride;
    if (!override && event->type() != QEvent::KeyPress) return false;
    // Qt delivers a key event to the widget and then to each parent; decide once.
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* target = qobject_cast<QWidget*>(watched);
    // Key events also pass through non-widget objects such as the native window; skipping those
    // leaves the stored decision for the widget that gets the event next.
    if (!target) return false;
    if (override) {
        bool handled = handler_(pressOf(*key, target));
        decided_ = Decision{key->key(), key->modifiers(), handled};
        // Accepting the override tells Qt not to run a matching shortcut, so the key arrives as an
        // ordinary press, which is then swallowed below.
        if (handled) event->accept();
        return handled;
    }
    // Key and modifiers must both match: a decision made for Ctrl+S is not applied to a plain S.
    // Without a match the handler is asked here, which covers presses sent without an override.
    bool same = decided_ && decided_->key == key->key() && decided_->modifiers == key->modifiers();
    bool handled = same ? decided_->handled : handler_(pressOf(*key, target));
    // Cleared after one use, so that a later press of the same key cannot inherit an old answer.
    decided_.reset();
    return handled;
}

} // namespace velbo
