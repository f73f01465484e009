#pragma once

#include <QAbstractButton>

class QHBoxLayout;

namespace velbo {

// A plain button whose label is a row of widgets: the whole rectangle takes clicks and
// shows the hover layer, the parts draw themselves.
class StoryPlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StoryPlainButton(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QHBoxLayout* row_;
    bool hovering_ = false;
};

} // namespace velbo
