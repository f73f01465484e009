/*
 * A bare button whose look comes from the widgets placed in its horizontal row; it paints only a
 * highlight while hovered or pressed.
 */
#include "StoryPlainButton.hpp"

#include "ui/Theme.hpp"

#include <QBoxLayout>
#include <QPainter>

namespace velbo {

StoryPlainButton::StoryPlainButton(QWidget* parent) : QAbstractButton(parent), row_(new QHBoxLayout(this)) {
    // Texts inside take their own colours: a button's roles would hand them ButtonText.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(6);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Both size hints come from the row's layout, so the button follows its contents.
QSize StoryPlainButton::sizeHint() const { return row_->sizeHint(); }
QSize StoryPlainButton::minimumSizeHint() const { return row_->minimumSize(); }

void StoryPlainButton::paintEvent(QPaintEvent*) {
    // The pressed state is tested separately because the keyboard can hold the button down without
    // the pointer over it.
    if (!hovering_ && !isDown()) return;
    QPainter painter(this);
    painter.fillRect(rect(), Theme::hover.in(this));
}

void StoryPlainButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    // The highlight depends on this flag, so a change has to request a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void StoryPlainButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace velbo
