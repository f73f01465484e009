#pragma once

#include <QWidget>

namespace velbo {

// The sound tracks popover: a popup panel hanging under its button with an arrow on its
// top edge, closed by a click outside it. It holds the mixer panel once that exists;
// until then it is an empty panel of the mixer's width.
class SoundPopover : public QWidget {
    Q_OBJECT
public:
    explicit SoundPopover(QWidget* owner);

    static constexpr int arrow = 8;

    // Places the panel centred under `anchor`, its arrow pointing at it, and shows it.
    void showUnder(QWidget* anchor);
    // The panel's content area, below the arrow.
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
};

} // namespace velbo
