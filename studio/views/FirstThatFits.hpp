#pragma once

#include <QWidget>

#include <vector>

namespace velbo {

// Shows the first of its children whose size hint fits its width, chosen again on every
// resize and whenever a child's hint changes; the last child is the fallback. Its own
// hint is the first child's, and it can shrink to nothing.
class FirstThatFits : public QWidget {
    Q_OBJECT
public:
    explicit FirstThatFits(Qt::Alignment alignment = Qt::AlignLeft, QWidget* parent = nullptr);

    void addChoice(QWidget* child);
    QWidget* shown() const;
    int shownIndex() const { return shown_; }

    // Chooses again, after a child's content changed.
    void refit();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void choose();

    Qt::Alignment alignment_;
    std::vector<QWidget*> choices_;
    int shown_ = -1;
};

} // namespace velbo
