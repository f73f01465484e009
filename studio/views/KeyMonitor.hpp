#pragma once

#include "studio/model/KeyPress.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace velbo {

// The window's one key hook: an application event filter that reads every key-down
// before shortcuts and menus (at ShortcutOverride), hands it to the dispatcher and
// swallows the presses it handled. Other presses go on unchanged.
class KeyMonitor final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<bool(const KeyPress&)>;
    // `stage` is a widget of the window whose keys are the editor's.
    KeyMonitor(QWidget* stage, Handler handler, QObject* parent = nullptr);
    ~KeyMonitor() override;

    // The press as the dispatcher reads it: the key's ANSI position from the scan code,
    // or from the Qt key when there is none (offscreen, synthesized events); Ctrl, Alt
    // and Meta stand for the tables' Command, Option and Control.
    static KeyPress read(const QKeyEvent& event, const QWidget* target, const QWidget* stage);
    // The position code of an X11/xkb scan code or of a Qt key; 0xFFFF when unknown.
    static std::uint16_t positionOfScanCode(quint32 scanCode);
    static std::uint16_t positionOfKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyPress pressOf(const QKeyEvent& event, const QWidget* target) const;

    QPointer<QWidget> stage_;
    bool composing_ = false;
    Handler handler_;
    // The decision taken at the override, for the press of the same key that follows it.
    struct Decision {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
    };
    std::optional<Decision> decided_;
};

} // namespace velbo
