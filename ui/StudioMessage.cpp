/*
 * Lays out an icon, a clamped text and action buttons in one row over a tinted background. The
 * failure flag picks the symbol, its colour and its spoken name in the constructor, and the
 * background on each paint.
 */
#include "StudioMessage.hpp"

#include "StudioButton.hpp"
#include "StudioClampedLabel.hpp"
#include "StudioIcon.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QPainter>

namespace velbo {

StudioMessage::StudioMessage(const QString& message, bool failure, const QList<StudioButton*>& actions, QWidget* parent)
    : QWidget(parent), failure_(failure), actions_(actions) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);

    icon_ = new StudioIcon(failure ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle"), 14,
                           StudioWeight::regular, this);
    icon_->setColor(failure ? Theme::danger : Theme::secondary);
    icon_->setAccessibleName(failure ? QStringLiteral("错误") : QStringLiteral("提示"));
    layout->addWidget(icon_, 0, Qt::AlignVCenter);

    text_ = new StudioClampedLabel(message, maximumLines, this);
    text_->setFont(studioSystemFont(13));
    // The stretch of 1 gives the text the spare width, which pushes the actions to the trailing
    // edge.
    layout->addWidget(text_, 1, Qt::AlignVCenter);

    // Adds to the layout's spacing of 8, so the first action starts 12 points after the text.
    layout->addSpacing(4);
    for (StudioButton* action : actions_) {
        action->setButtonStyle(StudioButtonStyle(StudioButtonStyle::Variant::outline, StudioControlSize::sm));
        action->setParent(this);
        layout->addWidget(action, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StudioMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (failure_) {
        QColor tint = Theme::danger.in(this);
        // Multiplied rather than set, so an alpha of the colour's own still counts: an opaque
        // colour ends at 0.12.
        tint.setAlphaF(tint.alphaF() * 0.12f);
        painter.fillRect(rect(), tint);
    } else {
        painter.fillRect(rect(), Theme::raised.in(this));
    }
}

} // namespace velbo
