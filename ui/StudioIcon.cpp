/*
 * Draws one symbol centred in its widget and offers it to assistive technologies as a graphic. The
 * size is fixed at construction and alone decides the size hint, so the setters repaint without
 * asking for a new layout.
 */
#include "StudioIcon.hpp"

#include "StudioSymbols.hpp"

#include "StudioAccessibility.hpp"

#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>

namespace velbo {

namespace {

// An icon is announced as a graphic under its accessible name, unless it is hidden.
QAccessibleInterface* factory(const QString&, QObject* object) {
    // Qt asks a factory about objects of other classes too, so the cast may well give null.
    auto* icon = qobject_cast<StudioIcon*>(object);
    if (!icon || StudioAccessibility::isHidden(icon)) return nullptr;
    return new QAccessibleWidget(icon, QAccessible::Graphic);
}

} // namespace

StudioIcon::StudioIcon(const QString& symbol, double size, StudioWeight weight, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), weight_(weight) {
    StudioAccessibility::installFactory(factory);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StudioIcon::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void StudioIcon::setColor(const ThemeColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QSize StudioIcon::sizeHint() const {
    // Rounded up so that a fractional size is not cut: 12.5 gives a frame of 16.5 and a hint of
    // 17.
    int side = static_cast<int>(std::ceil(frameSide(size_)));
    return {side, side};
}

void StudioIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    StudioSymbols::paint(painter, QRectF(rect()), symbol_, size_, weight_, color_.in(this), devicePixelRatioF());
}

} // namespace velbo
