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

#include <algorithm>
#include <cmath>

namespace velbo {

StudioButton::StudioButton(const StudioButtonStyle& style, QWidget* parent) : StudioButton(QString(), style, parent) {}

StudioButton::StudioButton(const QString& text, const StudioButtonStyle& style, QWidget* parent)
    : QPushButton(text, parent), style_(style), hoverLayer_(this, 0.0), scale_(this, 1.0) {
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, [this] { refresh(Cause::press); });
    connect(this, &QAbstractButton::released, this, [this] { refresh(Cause::press); });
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

void StudioButton::setLeadingSpace(std::optional<double> width) {
    leadingSpace_ = width;
    updateGeometry();
    update();
}

void StudioButton::setWidestText(const QString& text) {
    widest_ = text;
    updateGeometry();
    update();
}

QRectF StudioButton::leadingFrame() const {
    const double side = leadingWidth();
    if (side <= 0) return {};
    StudioButtonStyle::Look l = style_.look(isDown(), hovering_, environment());
    QRectF plate(0, (height() - l.height) / 2, width(), l.height);
    const double x = labelStart(l, plate, StudioShape::deviceScale(environment().displayScale));
    const double tall = leading_ ? side : std::min(side, plate.height());
    return {x, plate.center().y() - tall / 2, side, tall};
}

double StudioButton::leadingWidth() const {
    if (leading_) return StudioIcon::frameSide(leading_->size);
    return leadingSpace_.value_or(0);
}

double StudioButton::textWidth(const QFont& font) const {
    QFontMetricsF metrics(font);
    double width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    if (!widest_.isEmpty() && !text().isEmpty()) width = std::max(width, metrics.horizontalAdvance(widest_));
    return width;
}

double StudioButton::labelStart(const StudioButtonStyle::Look& look, const QRectF& plate, double scale) const {
    double available = plate.width() - 2 * look.paddingX;
    double x = plate.left() + look.paddingX + std::max(0.0, (available - labelWidth(look)) / 2);
    return std::round(x * scale) / scale;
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
    double gap = gap_.value_or(metrics(style_.size).gap);
    double width = 0;
    int parts = 0;
    if (double leading = leadingWidth(); leading > 0) {
        width += leading;
        ++parts;
    }
    if (trailing_) {
        width += StudioIcon::frameSide(trailing_->size);
        ++parts;
    }
    if (!text().isEmpty()) {
        width += textWidth(labelFont(look));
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
        QPointF c = plate.center();
        painter.translate(c);
        painter.scale(s, s);
        painter.translate(-c);
    }

    QPainterPath outline = StudioShape::roundedRect(plate, l.radius);
    if (l.fill) painter.fillPath(outline, l.fill->in(this));
    if (double h = hoverLayer_.number(); h > 0) {
        painter.save();
        painter.setOpacity(painter.opacity() * h);
        painter.fillPath(outline, Theme::hover.in(this));
        painter.restore();
    }
    if (l.border) {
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
    double x = labelStart(l, plate, scale);
    auto drawSymbol = [&](const Symbol& symbol) {
        double side = StudioIcon::frameSide(symbol.size);
        QRectF frame(x, plate.center().y() - side / 2, side, side);
        StudioSymbols::paint(painter, frame, symbol.name, symbol.size, symbol.weight, ink, scale);
        x += side + gap;
    };
    if (leading_) drawSymbol(*leading_);
    else if (leadingSpace_) x += *leadingSpace_ + gap;
    if (!text().isEmpty()) {
        QFont font = labelFont(l);
        QFontMetricsF fm(font);
        double trailingSpace = trailing_ ? StudioIcon::frameSide(trailing_->size) + gap : 0;
        double room = std::max(0.0, plate.right() - l.paddingX - trailingSpace - x);
        QString shown = fm.elidedText(text(), elide_, room);
        painter.setFont(font);
        painter.setPen(ink);
        double w = fm.horizontalAdvance(shown);
        painter.drawText(QRectF(x, plate.top(), w + 1, plate.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += std::min(std::max(w, textWidth(font)), room) + gap;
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
    if (event->type() == QEvent::EnabledChange) refresh(Cause::other);
    QPushButton::changeEvent(event);
}

} // namespace velbo
