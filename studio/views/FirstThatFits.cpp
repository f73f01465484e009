/*
 * Holds alternative child widgets in order of preference and keeps one of them visible. Adding a
 * child, a resize, a layout request and a refit all end in the same selection pass, which compares
 * size hints with the current width, hides the others and places the winner. Children therefore
 * have to be added from the widest to the narrowest.
 */
#include "FirstThatFits.hpp"

#include <QEvent>
#include <QLayout>

namespace velbo {

FirstThatFits::FirstThatFits(Qt::Alignment alignment, QWidget* parent) : QWidget(parent), alignment_(alignment) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void FirstThatFits::addChoice(QWidget* child) {
    child->setParent(this);
    choices_.push_back(child);
    updateGeometry();
    choose();
}

QWidget* FirstThatFits::shown() const { return shown_ >= 0 ? choices_[static_cast<std::size_t>(shown_)] : nullptr; }

QSize FirstThatFits::sizeHint() const { return choices_.empty() ? QSize() : choices_.front()->sizeHint(); }

// The tallest choice sets the minimum height, so switching between choices never changes it.
QSize FirstThatFits::minimumSizeHint() const {
    int height = 0;
    for (QWidget* child : choices_) height = std::max(height, child->sizeHint().height());
    return {0, height};
}

void FirstThatFits::refit() {
    // A label's new text invalidates only its own row's layout: drop every cached hint.
    for (QWidget* child : choices_) {
        for (QLayout* layout : child->findChildren<QLayout*>()) layout->invalidate();
        if (child->layout()) child->layout()->activate();
    }
    updateGeometry();
    choose();
}

void FirstThatFits::resizeEvent(QResizeEvent*) { choose(); }

bool FirstThatFits::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) choose();
    // Children's hints settle only once they are polished for the screen.
    if (event->type() == QEvent::Show || event->type() == QEvent::FontChange || event->type() == QEvent::ScreenChangeInternal)
        refit();
    return QWidget::event(event);
}

void FirstThatFits::choose() {
    int chosen = -1;
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        // With hints of 300, 200 and 100, a width of 220 picks the second; a width of 50 fits
        // none, so the last is taken anyway.
        if (choices_[i]->sizeHint().width() <= width() || i + 1 == choices_.size()) {
            chosen = static_cast<int>(i);
            break;
        }
    }
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        QWidget* child = choices_[i];
        if (static_cast<int>(i) != chosen) {
            child->hide();
            continue;
        }
        // Bounding to the host's size squeezes an oversized fallback instead of letting it spill
        // out.
        QSize hint = child->sizeHint().boundedTo(size());
        int x = alignment_ & Qt::AlignRight ? width() - hint.width() : 0;
        child->setGeometry(x, (height() - hint.height()) / 2, hint.width(), hint.height());
        child->show();
    }
    shown_ = chosen;
}

} // namespace velbo
