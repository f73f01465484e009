/*
 * An icon button whose title and optional on/off state feed both its look and what assistive
 * technologies read. The constructor installs a factory that wraps a ToolButton in an accessible
 * interface, which asks the button afresh on each query and keeps no copy. A state change
 * therefore only has to update the button and then send a notification.
 */
#include "ToolButton.hpp"

#include "StudioAccessibility.hpp"

#include <QAccessibleWidget>

namespace velbo {

namespace {

class ToolButtonAccessible : public QAccessibleWidget {
public:
    explicit ToolButtonAccessible(ToolButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    // The cast holds because the factory creates this interface for ToolButton objects only.
    ToolButton* button() const { return static_cast<ToolButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return ToolButton::accessibilityLabel(button()->title());
        case QAccessible::Value: return ToolButton::accessibilityValue(button()->activeState());
        case QAccessible::Help: return button()->title();
        default: return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Without a state the button is not checkable at all, whereas an off tool is checkable and
        // unchecked.
        if (auto active = button()->activeState()) {
            s.checkable = true;
            s.checked = *active;
        }
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // A press on a disabled button does not click; it goes to the base class like an unknown
        // action.
        if (name == pressAction() && button()->isEnabled()) button()->click();
        else QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<ToolButton*>(object)) return new ToolButtonAccessible(button);
    return nullptr;
}

} // namespace

// An empty state compares unequal to true, so a plain button and an off tool both start without
// the active look.
ToolButton::ToolButton(const QString& symbol, const QString& title, std::optional<bool> active,
                       std::function<void()> action, QWidget* parent)
    : StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm, true, active == true),
                   parent),
      title_(title), active_(active) {
    StudioAccessibility::installFactory(factory);
    setLeadingSymbol(Symbol{symbol, 14, StudioWeight::medium});
    setToolTip(title);
    setAccessibleName(accessibilityLabel(title));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Calling an empty std::function throws, so nothing is connected without an action.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void ToolButton::setSymbol(const QString& symbol) { setLeadingSymbol(Symbol{symbol, 14, StudioWeight::medium}); }

void ToolButton::setTitle(const QString& title) {
    title_ = title;
    setToolTip(title);
    setAccessibleName(accessibilityLabel(title));
}

void ToolButton::setActiveState(std::optional<bool> active) {
    if (active == active_) return;
    active_ = active;
    setActive(active == true);
    QAccessible::State changed;
    // Marks which flag changed, not its new value; active_ is already updated, so a listener that
    // asks state() gets the new one.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QString ToolButton::accessibilityLabel(const QString& title) {
    // "重新加载  Ctrl+R" is cut at index 4, leaving "重新加载". A single space does not cut.
    qsizetype cut = title.indexOf(QStringLiteral("  "));
    return cut < 0 ? title : title.left(cut);
}

QString ToolButton::accessibilityValue(std::optional<bool> active) {
    if (!active) return {};
    return *active ? QStringLiteral("已开启") : QStringLiteral("已关闭");
}

} // namespace velbo
