/*
 * Draws a push button from a Look, the values style_ works out for the current press, hover and
 * enabled state, the screen and the shared settings. Events and signals go through refresh(),
 * which sends the two tweens towards the Look's hover opacity and scale. paintEvent() takes those
 * two values from the tweens and the rest from a fresh Look. It lays out the same label parts that
 * labelWidth() measures, so a change to how the label is built must be made in both.
 */
#include "StudioButton.hpp"

#include "StudioAccessibility.hpp"
#include "StudioFocusRing.hpp"
#include "StudioIcon.hpp"
#include "StudioRuzodi.hpp"
#include "StudioShape.hpp"
#include "StudioSymbols.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velbo {

StudioButton::StudioButton(const StudioButtonStyle& style, QWidget* parent) : StudioButton(QString(), style, parent) {}

StudioButton::StudioButton(const QString& text, const StudioButtonStyle& style, QWidget* parent)
    : QPushButton(text, parent), style_(style), hoverLayer_(this, 0.0), scale_(this, 1.0) {
    // An auto-default button in a dialog can be pressed by Enter; this one opts out. Tab focus
    // alone means that a click does not take the keyboard focus from another widget.
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, [this] { refresh(Cause::press); });
    connect(this, &QAbstractButton::released, this, [this] { refresh(Cause::press); });
    // The settings object outlives the button, so the button is the connection's context: Qt drops
    // the connection when the button is destroyed.
    connect(&StudioAccessibility::shared(), &StudioAccessibility::changed, this, [this] {
        refresh(Cause::other);
        updateGeometry();
    });
}

void StudioButton::setButtonStyle(const StudioButtonStyle& style) {
    if (style == style_) return;
    style_ = style;
    refresh(Cause::other);
    updateGeometry();
    update();
}

void StudioButton::setActive(bool active) {
    StudioButtonStyle style = style_;
    style.active = active;
    setButtonStyle(style);
}

void StudioButton::setLeadingSymbol(std::optional<Symbol> symbol) {
    leading_ = std::move(symbol);
    updateGeometry();
    update();
}

void StudioButton::setTrailingSymbol(std::optional<Symbol> symbol) {
    trailing_ = std::move(symbol);
    updateGeometry();
    update();
}

void StudioButton::setLabelGap(double gap) {
    gap_ = gap;
    updateGeometry();
    update();
}

StudioButtonStyle::Environment StudioButton::environment() const {
    const auto& settings = StudioAccessibility::shared();
    return {isEnabled(), settings.reduceRuzodi(), devicePixelRatioF(), settings.increasedContrast()};
}

StudioButtonStyle::Look StudioButton::look() const { return style_.look(isDown(), hovering_, environment()); }

void StudioButton::refresh(Cause cause) {
    StudioButtonStyle::Environment env = environment();
    StudioButtonStyle::Look target = style_.look(isDown(), hovering_, env);
    // A press and a release both come here as Cause::press, and isDown() tells them apart; a
    // style, settings or enabled change passes no animation.
    const StudioAnimation* animation = cause == Cause::press ? StudioRuzodi::press(isDown() && env.enabled, env.reduceRuzodi)
                                       : cause == Cause::hover ? StudioRuzodi::change(env.reduceRuzodi)
                                                               : nullptr;
    hoverLayer_.moveTo(target.hoverOpacity, animation);
    scale_.moveTo(target.scale, animation);
    update();
}

void StudioButton::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    update();
}

double StudioButton::textWidth(const QFontMetricsF& metrics) const {
    double own = metrics.horizontalAdvance(text());
    return reserved_.isEmpty() ? own : std::max(own, metrics.horizontalAdvance(reserved_));
}

void StudioButton::setReservedText(const QString& text) {
    if (text == reserved_) return;
    reserved_ = text;
    updateGeometry();
    update();
}

void StudioButton::setMonospacedDigits(bool on) {
    if (on == monospaced_) return;
    monospaced_ = on;
    updateGeometry();
    update();
}

void StudioButton::setForeground(std::optional<ThemeColor> color) {
    if (color == foreground_) return;
    foreground_ = color;
    update();
}

QFont StudioButton::labelFont(const StudioButtonStyle::Look& look) const {
    return monospaced_ ? studioMonospacedFont(look.fontSize, look.fontWeight) : studioSystemFont(look.fontSize, look.fontWeight);
}

double StudioButton::labelWidth(const StudioButtonStyle::Look& look) const {
    // The gap falls only between parts: symbol frames of 14 each, a text of 40 and a gap of 4 give
    // 14 + 40 + 14 + 2 * 4 = 76. An empty text is no part, even with a reserved text set.
    double gap = gap_.value_or(metrics(style_.size).gap);
    double width = 0;
    int parts = 0;
    for (const auto* symbol : {&leading_, &trailing_})
        if (*symbol) {
            width += StudioIcon::frameSide((*symbol)->size);
            ++parts;
        }
    if (!text().isEmpty()) {
        width += textWidth(QFontMetricsF(labelFont(look)));
        ++parts;
    }
    return width + gap * std::max(parts - 1, 0);
}

QSize StudioButton::sizeHint() const {
    StudioButtonStyle::Look l = look();
    double width = l.width ? *l.width : std::ceil(labelWidth(l) + 2 * l.paddingX);
    return {static_cast<int>(width), static_cast<int>(l.height)};
}

QSize StudioButton::minimumSizeHint() const {
    StudioButtonStyle::Look l = look();
    if (l.width) return sizeHint();
    // Room for the padding and a square of the height, 2 * 8 + 28 = 44 at size sm; a text that
    // does not fit is elided.
    return {static_cast<int>(std::ceil(2 * l.paddingX + l.height)), static_cast<int>(l.height)};
}

void StudioButton::paintEvent(QPaintEvent*) {
    StudioButtonStyle::Environment env = environment();
    StudioButtonStyle::Look l = style_.look(isDown(), hovering_, env);
    double scale = StudioShape::deviceScale(env.displayScale);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(l.opacity);
    QRectF plate(0, (height() - l.height) / 2, width(), l.height);
    plate = StudioShape::snapped(plate, scale);
    double s = scale_.number();
    if (s != 1) {
        // Scaling works about the origin, so the centre is moved there and back; all that is drawn
        // after this, label included, shrinks with the plate.
        QPointF c = plate.center();
        painter.translate(c);
        painter.scale(s, s);
        painter.translate(-c);
    }

    QPainterPath outline = StudioShape::roundedRect(plate, l.radius);
    if (l.fill) painter.fillPath(outline, l.fill->in(this));
    if (double h = hoverLayer_.number(); h > 0) {
        painter.save();
        // Multiplied, so that the layer also follows the look's opacity; restore() brings that
        // opacity back for the border and the label.
        painter.setOpacity(painter.opacity() * h);
        painter.fillPath(outline, Theme::hover.in(this));
        painter.restore();
    }
    if (l.border) {
        // A stroke is centred on its path, so the path moves in by half the width, and the radius
        // shrinks with it, to keep the border inside the outline.
        double w = l.borderWidth;
        QPen pen(l.border->in(this), w);
        painter.strokePath(StudioShape::roundedRect(plate.adjusted(w / 2, w / 2, -w / 2, -w / 2), l.radius - w / 2), pen);
    }
    if (StudioFocusRing::keyboardFocus(this)) {
        // Keyboard focus: a ring just inside the outline.
        QPen pen(Theme::accentInk.in(this), 2);
        painter.strokePath(StudioShape::roundedRect(plate.adjusted(1, 1, -1, -1), l.radius - 1), pen);
    }

    // The label, centred; it is cut at the padding when the button is narrower than it.
    QColor ink = foreground_.value_or(l.foreground).in(this);
    double gap = gap_.value_or(metrics(style_.size).gap);
    double content = labelWidth(l);
    double available = plate.width() - 2 * l.paddingX;
    // With a plate of 100, padding of 8 and content of 60, x is 8 + (84 - 60) / 2 = 20; content
    // wider than 84 starts at the padding.
    double x = plate.left() + l.paddingX + std::max(0.0, (available - content) / 2);
    x = std::round(x * scale) / scale;
    auto drawSymbol = [&](const Symbol& symbol) {
        double side = StudioIcon::frameSide(symbol.size);
        QRectF frame(x, plate.center().y() - side / 2, side, side);
        StudioSymbols::paint(painter, frame, symbol.name, symbol.size, symbol.weight, ink, scale);
        x += side + gap;
    };
    if (leading_) drawSymbol(*leading_);
    if (!text().isEmpty()) {
        QFont font = labelFont(l);
        QFontMetricsF fm(font);
        // The trailing symbol's place is taken off first, so a lack of room cuts the text before
        // the symbol.
        double trailingSpace = trailing_ ? StudioIcon::frameSide(trailing_->size) + gap : 0;
        double room = std::max(0.0, plate.right() - l.paddingX - trailingSpace - x);
        QString shown = fm.elidedText(text(), elide_, room);
        painter.setFont(font);
        painter.setPen(ink);
        double w = fm.horizontalAdvance(shown);
        // A shown text of 30 in a slot of 50 starts 20 further right, and x then moves on by 50,
        // so a trailing symbol stays put while the text is no wider than the reserved one.
        double slot = std::min(textWidth(fm), room);
        painter.drawText(QRectF(x + std::max(slot - w, 0.0), plate.top(), w + 1, plate.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += std::max(w, slot) + gap;
    }
    if (trailing_) drawSymbol(*trailing_);
}

void StudioButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    refresh(Cause::hover);
    QPushButton::enterEvent(event);
}

void StudioButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    refresh(Cause::hover);
    QPushButton::leaveEvent(event);
}

void StudioButton::changeEvent(QEvent* event) {
    // The enabled state changes the hover and scale targets, which reach the tweens through
    // refresh().
    if (event->type() == QEvent::EnabledChange) refresh(Cause::other);
    QPushButton::changeEvent(event);
}

} // namespace velbo
