#pragma once

#include <QPointer>
#include <QWidget>

namespace velbo {

// The sound tracks popover: a popup panel hanging under its button with an arrow on its
// top edge, closed by a click outside it. It takes the size of its content (the mixer,
// or the sound review in its place) and stays centred under its button as that changes.
class SoundPopover : public QWidget {
    Q_OBJECT
public:
    explicit SoundPopover(QWidget* owner);

    // Puts `content` below the arrow in place of what was there.
    void setContent(QWidget* content);

    static constexpr int arrow = 8;

    // Places the panel centred under `anchor`, its arrow pointing at it, and shows it.
    void showUnder(QWidget* anchor);
    // The panel's content area, below the arrow.
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* content_;
    QPointer<QWidget> anchor_;
};

} // namespace velbo
