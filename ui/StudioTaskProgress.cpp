/*
 * Shows a running task's progress as a thin bar and a percentage, beside a button that takes the
 * cancel callback. The constructor builds the children and ends with setProgress, which clamps the
 * value and is the one place that updates bar and text, so the two change together. The text comes
 * from ICU in the locale's percent form, with a plain fallback.
 */
#include "StudioTaskProgress.hpp"

#include "StudioAccessibility.hpp"
#include "StudioLabel.hpp"
#include "StudioShape.hpp"
#include "StudioTextStyle.hpp"
#include "Theme.hpp"
#include "ToolButton.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

namespace velbo {

namespace {

constexpr int barSteps = 10000;

// A thin capsule bar in the palette's colours.
class TaskBar : public QProgressBar {
public:
    explicit TaskBar(QWidget* parent) : QProgressBar(parent) {
        setRange(0, barSteps);
        setTextVisible(false);
        setFixedSize(64, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        double scale = devicePixelRatioF();
        QRectF track = StudioShape::snapped(QRectF(0, (height() - 4) / 2.0, width(), 4), scale);
        painter.fillPath(StudioShape::capsule(track), Theme::hairlineStrong.in(this));
        // 2500 of 10000 is 0.25 and fills 16 of the 64 points. The check avoids dividing by zero
        // on an empty range.
        double fraction = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
        if (fraction > 0) {
            QRectF done = track;
            // Never narrower than the track is high, so the smallest progress still shows as a
            // round dot: at scale 1, 0.01 would give 0.64 points and is drawn 4 wide.
            done.setWidth(std::max(track.height(), track.width() * fraction));
            painter.fillPath(StudioShape::capsule(done), Theme::accent.in(this));
        }
    }
};

} // namespace

StudioTaskProgress::StudioTaskProgress(const QString& title, double progress, std::function<void()> cancel,
                                       QWidget* parent)
    : QWidget(parent) {
    // Qualified because the local variable hides the function of the same name.
    QFont font = velbo::font(StudioTextStyle::control);
    setFont(font);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* titleLabel = new StudioLabel(title, this);
    titleLabel->setColor(Theme::secondary);
    StudioAccessibility::hide(titleLabel);
    layout->addWidget(titleLabel, 0, Qt::AlignVCenter);

    bar_ = new TaskBar(this);
    bar_->setAccessibleName(title);
    layout->addWidget(bar_, 0, Qt::AlignVCenter);

    percent_ = new StudioLabel(QString(), this);
    // Digits of one width, so the text does not jitter as it counts.
    percent_->setFont(studioMonospacedFont(12, StudioWeight::medium));
    percent_->setFixedWidth(38);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StudioAccessibility::hide(percent_);
    layout->addWidget(percent_, 0, Qt::AlignVCenter);

    cancel_ = new ToolButton(QStringLiteral("xmark"), QStringLiteral("取消") + title, std::nullopt, std::move(cancel), this);
    layout->addWidget(cancel_, 0, Qt::AlignVCenter);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Comes last because it writes to the bar and the percentage label. progress_ is still NaN,
    // which equals nothing, so even 0 gets past the equality check.
    setProgress(progress);
}

double StudioTaskProgress::clamped(double progress) {
    if (!(progress > 0)) return 0;  // also NaN
    return std::min(progress, 1.0);
}

void StudioTaskProgress::setProgress(double progress) {
    double p = clamped(progress);
    if (p == progress_) return;
    progress_ = p;
    // Rounding down keeps the bar short of full until progress is practically 1: 0.99996 gives
    // 9999.
    bar_->setValue(static_cast<int>(std::floor(p * barSteps)));
    percent_->setText(percentText(p, locale()));
}

QString StudioTaskProgress::percentText(double progress, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where(locale.name().toUtf8().constData());
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(where, status));
    double p = clamped(progress);
    // The fallback scales by 100 itself, so 0.256 becomes 26%, while ICU's percent format takes
    // the fraction.
    if (U_FAILURE(status) || !format) return QString::number(std::lround(p * 100)) + u'%';
    format->setMaximumFractionDigits(0);
    icu::UnicodeString text;
    format->format(p, text);
    // Both sides hold UTF-16. The length is passed because the buffer need not end in a null, and
    // QString copies the characters before text is destroyed.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace velbo
