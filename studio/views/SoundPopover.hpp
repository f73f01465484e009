#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace velbo {

// The sound tracks popover: a popup panel beside its button with an arrow pointing at
// it, closed by a click outside it. It takes the size of its content (the mixer, or the
// sound review in its place) and follows it as that changes: under the button when it
// fits there, above it when not, always on the button's screen, the content scrolling
// when it is taller than the room there.
class SoundPopover : public QWidget {
    Q_OBJECT
public:
    explicit SoundPopover(QWidget* owner);

    // Puts `content` below the arrow in place of what was there.
    void setContent(QWidget* content);

    static constexpr int arrow = 8;

    // Places the panel for `anchor`, its arrow pointing at it, and shows it.
    void open(QWidget* anchor);
    // The panel's content.
    QWidget* content() const { return content_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Whether the panel stands above its button (its arrow on its lower edge).
    bool opensAbove() const { return above_; }
    // Whether it points at its button; not when it fits on neither side and covers it.
    bool pointsAtButton() const { return arrowed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QWidget* content_;
    QScrollArea* scroll_;
    QPointer<QWidget> anchor_;
    bool above_ = false;
    bool arrowed_ = true;
    bool placing_ = false;
    int arrowX_ = 0;
};

} // namespace velbo
