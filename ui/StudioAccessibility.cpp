/*
 * Holds two display settings in one shared object, which emits changed() when a value really
 * changes, and hides widgets from assistive technologies. hide() installs a factory and marks the
 * widget with a dynamic property; when Qt asks for a widget's interface, the factory reads that
 * mark and answers with a HiddenAccessible.
 */
#include "StudioAccessibility.hpp"

#include <QAccessibleWidget>
#include <QList>
#include <QWidget>

namespace velbo {

namespace {

constexpr const char* hiddenProperty = "velboAccessibleHidden";

// An interface that reports the widget as invisible and without children, which
// assistive technologies skip.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* hiddenFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && StudioAccessibility::isHidden(widget)) return new HiddenAccessible(widget);
    // Null lets Qt go on to other factories, so a widget without the mark keeps its usual
    // interface.
    return nullptr;
}

} // namespace

StudioAccessibility& StudioAccessibility::shared() {
    // Never deleted, so controls can still reach it while static objects are being destroyed.
    static StudioAccessibility* settings = new StudioAccessibility;
    return *settings;
}

void StudioAccessibility::setReduceRuzodi(bool on) {
    if (reduceRuzodi_ == on) return;
    reduceRuzodi_ = on;
    emit changed();
}

void StudioAccessibility::setIncreasedContrast(bool on) {
    if (increasedContrast_ == on) return;
    increasedContrast_ = on;
    emit changed();
}

void StudioAccessibility::hide(QWidget* widget) {
    installFactory(hiddenFactory);
    widget->setProperty(hiddenProperty, true);
}

void StudioAccessibility::installFactory(QAccessible::InterfaceFactory factory) {
    static QList<QAccessible::InterfaceFactory> installed;
    // hide() comes here for each widget, but Qt is handed the factory once.
    if (installed.contains(factory)) return;
    installed.append(factory);
    QAccessible::installFactory(factory);
}

bool StudioAccessibility::isHidden(const QWidget* widget) { return widget->property(hiddenProperty).toBool(); }

} // namespace velbo
