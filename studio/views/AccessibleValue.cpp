/*
 * Keeps a widget's spoken value in a dynamic property and supplies the accessibility interface
 * that reports it. set() registers the factory, stores the property and announces a change; the
 * factory picks out widgets by that property, and the interface reads it back through of() on each
 * query, so it holds no copy that could go stale.
 */
#include "AccessibleValue.hpp"

#include "ui/StudioAccessibility.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessibleWidget>
#include <QVariant>

namespace velbo {

namespace {

constexpr const char* property = "velboAccessibleValue";

class ValuedAccessible final : public QAccessibleWidget {
public:
    ValuedAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return AccessibleValue::of(widget());
        if (t == QAccessible::Name && !widget()->accessibleName().isEmpty()) return widget()->accessibleName();
        if (t == QAccessible::Name) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) return button->text();
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        if (qobject_cast<QAbstractButton*>(widget())) return QStringList{pressAction()} + QAccessibleWidget::actionNames();
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        auto* button = qobject_cast<QAbstractButton*>(widget());
        // A disabled button falls through to the base class, so the action cannot click it.
        if (button && name == pressAction() && button->isEnabled()) button->click();
        else QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // An empty string is still a valid property, so set(widget, {}) is enough to claim a widget.
    // Null leaves other objects to Qt's remaining handling.
    if (!widget || !widget->property(property).isValid()) return nullptr;
    if (qobject_cast<QAbstractSlider*>(widget)) return new ValuedAccessible(widget, QAccessible::Slider);
    return new ValuedAccessible(widget, QAccessible::Button);
}

} // namespace

void AccessibleValue::set(QWidget* widget, const QString& value) {
    StudioAccessibility::installFactory(factory);
    // Compared before the store, which would otherwise hide the difference; repeating a value
    // raises no event.
    const bool changed = widget->property(property).toString() != value;
    widget->setProperty(property, value);
    if (changed && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, value);
        QAccessible::updateAccessibility(&event);
    }
}

QString AccessibleValue::of(const QWidget* widget) { return widget->property(property).toString(); }

} // namespace velbo
