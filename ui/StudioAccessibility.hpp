#pragma once

#include <QAccessible>
#include <QObject>

class QWidget;

namespace velbo {

// The user's reduce-motion and increase-contrast settings, which every control reads
// when it draws. Qt 6.4 reports neither, so the application sets them; controls repaint
// when they change.
class StudioAccessibility : public QObject {
    Q_OBJECT
public:
    static StudioAccessibility& shared();

    bool reduceRuzodi() const { return reduceRuzodi_; }
    bool increasedContrast() const { return increasedContrast_; }
    void setReduceRuzodi(bool on);
    void setIncreasedContrast(bool on);

    // Keeps the widget out of what assistive technologies announce (decorative icons,
    // separators, texts repeated elsewhere). Call before the widget is first queried.
    static void hide(QWidget* widget);
    static bool isHidden(const QWidget* widget);

    // Installs a factory of accessible interfaces once, however often it is asked.
    static void installFactory(QAccessible::InterfaceFactory factory);

signals:
    void changed();

private:
    StudioAccessibility() = default;
    bool reduceRuzodi_ = false;
    bool increasedContrast_ = false;
};

} // namespace velbo
