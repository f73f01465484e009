/*
 * Wraps a line edit in a painted plate with a magnifier, a clear button and a focus ring. Text
 * flows one way: typing, setText() and the clear button all change the line edit, whose
 * textChanged signal updates the button and is passed on to the caller. Focus belongs to the line
 * edit, so an event filter watches it there, switches the ring and reports the change.
 */
#include "StudioSearchField.hpp"

#include "StudioAccessibility.hpp"
#include "StudioButton.hpp"
#include "StudioControlSize.hpp"
#include "StudioFocusRing.hpp"
#include "StudioIcon.hpp"
#include "StudioShape.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace velbo {

StudioSearchField::StudioSearchField(const QString& title, const QString& prompt, QWidget* parent) : QWidget(parent) {
    StudioControlMetrics m = metrics(StudioControlSize::sm);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(static_cast<int>(m.paddingX), 0, static_cast<int>(m.paddingX), 0);
    layout->setSpacing(6);

    auto* magnifier = new StudioIcon(QStringLiteral("magnifyingglass"), 12, StudioWeight::regular, this);
    magnifier->setColor(Theme::secondary);
    StudioAccessibility::hide(magnifier);
    layout->addWidget(magnifier, 0, Qt::AlignVCenter);

    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(prompt);
    edit_->setAccessibleName(title);
    // Turns off the ring macOS would draw around the inner field, as the plate has a ring of its
    // own.
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->installEventFilter(this);
    layout->addWidget(edit_, 1, Qt::AlignVCenter);

    clear_ = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::xs, true), this);
    clear_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("xmark.circle.fill"), 12, StudioWeight::regular});
    clear_->setAccessibleName(QStringLiteral("清除搜索词"));
    // A click on the button leaves focus in the field, and Tab passes the button by.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    clear_->hide();
    layout->addWidget(clear_, 0, Qt::AlignVCenter);
    // Clearing already hides the button and tells the caller through textChanged. Focus is set
    // afterwards for the case where the field did not have it.
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        edit_->clear();
        setFieldFocus(true);
    });
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        emit textChanged(text);
    });

    setFixedHeight(static_cast<int>(plateHeight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Focus given to this widget, by setFocus() for example, lands in the line edit.
    setFocusProxy(edit_);
    ring_ = new StudioFocusRing(this, plateRadius);
    applyPalette();
}

QString StudioSearchField::text() const { return edit_->text(); }

void StudioSearchField::setText(const QString& text) {
    // Setting an equal text would still move the cursor to the end and drop the undo history,
    // which would disturb typing when a caller hands back the text it has just received.
    if (text != edit_->text()) edit_->setText(text);
}

bool StudioSearchField::fieldFocus() const { return edit_->hasFocus(); }

void StudioSearchField::setFieldFocus(bool focus) {
    if (focus) edit_->setFocus(Qt::OtherFocusReason);
    else if (edit_->hasFocus()) edit_->clearFocus();
}

bool StudioSearchField::eventFilter(QObject* watched, QEvent* event) {
    // Qt also sends these when the window loses or regains activation, so the signal is not
    // limited to moves between widgets.
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        bool focus = event->type() == QEvent::FocusIn;
        ring_->setShown(focus);
        emit fieldFocusChanged(focus);
    }
    return QWidget::eventFilter(watched, event);
}

void StudioSearchField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The line edit carries colours set explicitly, so they have to be resolved again for a new
    // appearance.
    if (event->type() == QEvent::PaletteChange) applyPalette();
}

void StudioSearchField::applyPalette() {
    // A plain field: no background of its own, the placeholder in Theme::tertiary.
    QPalette p = edit_->palette();
    QColor placeholder = Theme::tertiary.in(this);
    if (p.color(QPalette::PlaceholderText) == placeholder && p.color(QPalette::Base) == Qt::transparent) return;
    // A transparent base lets the plate painted by this widget show through the line edit. Without
    // a colour group, setColor() covers the active, inactive and disabled states together.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::PlaceholderText, placeholder);
    edit_->setPalette(p);
}

void StudioSearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(StudioShape::roundedRect(QRectF(rect()), plateRadius), Theme::raised.in(this));
}

} // namespace velbo
