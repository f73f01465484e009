#pragma once

#include "StudioButton.hpp"

#include <functional>
#include <optional>

namespace velbo {

// The square, icon-only tool button of toolbars and panels: a 14-point medium symbol
// in a 28-point ghost square. Its title ("重新加载  Ctrl+R": the action's name, two spaces,
// the shortcut) is the tooltip; assistive technologies read the name before the two
// spaces, and for an on/off tool the value "已开启" or "已关闭".
class ToolButton : public StudioButton {
    Q_OBJECT
public:
    ToolButton(const QString& symbol, const QString& title, std::optional<bool> active, std::function<void()> action,
               QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    std::optional<bool> activeState() const { return active_; }
    void setSymbol(const QString& symbol);
    void setTitle(const QString& title);
    void setActiveState(std::optional<bool> active);

    // The title cut at its first double space.
    static QString accessibilityLabel(const QString& title);
    // "已开启", "已关闭", or empty without an on/off state.
    static QString accessibilityValue(std::optional<bool> active);

private:
    QString title_;
    std::optional<bool> active_;
};

} // namespace velbo
