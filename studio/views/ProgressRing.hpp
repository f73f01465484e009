#pragma once

#include <QWidget>

namespace velbo {

// A running task's ring: a hairline circle with the done part drawn over it clockwise
// from twelve o'clock, and a cross in the middle that says pressing cancels.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);

    double progress() const { return progress_; }
    void setProgress(double progress);

    static constexpr int side = 17;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 0;
};

} // namespace velbo
