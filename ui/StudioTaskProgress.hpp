#pragma once

#include <QLocale>
#include <QWidget>

#include <functional>
#include <limits>

class QProgressBar;

namespace velbo {

class StudioLabel;
class ToolButton;

// A compact row for a running task: its title, a 64-point progress bar, the percentage
// in a 38-point box (so the row keeps its width as the task advances) and a cancel
// button titled "取消" + the title. It takes its ideal size and is never stretched.
class StudioTaskProgress : public QWidget {
    Q_OBJECT
public:
    StudioTaskProgress(const QString& title, double progress, std::function<void()> cancel, QWidget* parent = nullptr);

    double progress() const { return progress_; }
    void setProgress(double progress);

    // Within 0 to 1; a value that is not a number is 0.
    static double clamped(double progress);
    // The percentage without fraction digits in the locale's own form ("50%", "50 %").
    static QString percentText(double progress, const QLocale& locale = QLocale());

    QProgressBar* bar() const { return bar_; }
    StudioLabel* percentLabel() const { return percent_; }
    ToolButton* cancelButton() const { return cancel_; }

private:
    double progress_ = std::numeric_limits<double>::quiet_NaN();  // nothing shown yet
    QProgressBar* bar_;
    StudioLabel* percent_;
    ToolButton* cancel_;
};

} // namespace velbo
