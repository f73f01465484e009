#pragma once

#include <QString>

class QWidget;

namespace velbo {

// The value assistive technologies read for a control whose own would say something
// else: a level's decibel readout instead of the slider's number, "已开启" or "已关闭"
// for a toggle. Set it right after making the control, before anything (its accessible
// name, too) makes Qt build and keep the control's interface; setting it again announces
// the change.
struct AccessibleValue {
    static void set(QWidget* widget, const QString& value);
    static QString of(const QWidget* widget);
};

} // namespace velbo
