/*
 * Analyses the sound of the model's work area and shows the outcome as one of three bodies under a
 * fixed header. start() clears the old outcome, notes the selection it measures and spawns
 * analyse(), which works on the thread pool and returns to the main executor to call finish(). A
 * review then goes through present(), which draws the chart image, while an error is stored as
 * text; both end in showState(), which builds the body that state() asks for. The run number,
 * cancellation and a QPointer keep a late result off a panel that has moved on or gone. Chart taps
 * and row clicks meet in go().
 */
#include "SoundReviewPanel.hpp"

#include "BusyIndicator.hpp"
#include "ElidedLabel.hpp"
#include "LazyRows.hpp"
#include "PlainLabel.hpp"
#include "studio/model/StudioErrorText.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ThreadPool.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioControlSize.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioRadius.hpp"
#include "ui/StudioShape.hpp"
#include "ui/StudioTextStyle.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/review/SoundChart.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

using Variant = StudioButtonStyle::Variant;

// The chart drawn smoothly at the panel's width with rounded corners; a tap reports its x.
class ChartView final : public QWidget {
public:
    ChartView(QImage image, std::function<void(double)> tap) : image_(std::move(image)), tap_(std::move(tap)) {
        const double width = SoundReviewPanel::contentWidth;
        // The height keeps the image's proportions at the fixed width: an image of 1200 by 500
        // pixels gives 600 * 500 / 1200 = 250 points. The max() keeps an empty image from dividing
        // by zero.
        setFixedSize(static_cast<int>(width),
                     static_cast<int>(std::lround(width * image_.height() / std::max(1, image_.width()))));
        setToolTip(QStringLiteral("点按波形或频谱跳到对应时间"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setClipPath(StudioShape::roundedRect(QRectF(rect()), StudioRadius::panel));
        painter.drawImage(QRectF(rect()), image_);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A press that is dragged off the chart before its release counts as no tap. The x passed
        // on is in widget points, not image pixels; timeAt() does the conversion.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap_(event->position().x());
    }

private:
    QImage image_;
    std::function<void(double)> tap_;
};

// A row button whose label is a row of texts; the whole row takes the click.
StudioButton* rowButton(const QString& time, const QString& name, const QString& detail, Qt::TextElideMode elide) {
    // The button gets no text of its own, so the layout inside it has to supply the side padding
    // and the accessible name is put together from the three parts further down.
    auto* button = new StudioButton(StudioButtonStyle(Variant::ghost, StudioControlSize::xs));
    auto* row = new QHBoxLayout(button);
    const int pad = static_cast<int>(metrics(StudioControlSize::xs).paddingX);
    row->setContentsMargins(pad, 0, pad, 0);
    row->setSpacing(8);
    auto* at = plainLabel(time, StudioTextStyle::control, Theme::accentInk);
    at->setFont(studioMonospacedFont(11));
    auto* title = new ElidedLabel(name, elide);
    studioText(title, StudioTextStyle::control);
    auto* rest = plainLabel(detail, StudioTextStyle::control, Theme::secondary);
    rest->setFont(studioMonospacedFont(11));
    for (QWidget* part : std::initializer_list<QWidget*>{at, title, rest}) {
        // Without this the labels would receive the mouse themselves and clicks on the text would
        // miss the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside a button a label would take the button's text role and lose its colour.
        part->setForegroundRole(QPalette::WindowText);
    }
    row->addWidget(at);
    // The name takes the spare width and is the part that gets elided, so the time and the detail
    // stay whole.
    row->addWidget(title, 1);
    row->addWidget(rest);
    button->setAccessibleName(time + QStringLiteral(" ") + name + QStringLiteral(" ") + detail);
    return button;
}

} // namespace

SoundReviewPanel::SoundReviewPanel(StudioModel& model, ProjectInfo info, std::function<void()> back,
                                   std::function<void()> dismiss, QWidget* parent)
    : CardSurface(parent), model_(model), info_(std::move(info)), back_fn_(std::move(back)), dismiss_(std::move(dismiss)) {
    setRadius(StudioRadius::panel);
    setFixedWidth(contentWidth + 2 * padding);
    studioText(this, StudioTextStyle::control);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* header = new QHBoxLayout;
    back_ = new StudioButton(QStringLiteral("音轨"), StudioButtonStyle(Variant::ghost, StudioControlSize::sm));
    back_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("chevron.backward"), 12});
    connect(back_, &QAbstractButton::clicked, this, [this] { back_fn_(); });
    header->addWidget(back_);
    header->addWidget(plainLabel(QStringLiteral("工作区声音"), StudioTextStyle::title));
    header->addStretch(1);
    range_ = plainLabel(QString(), StudioTextStyle::timecode, Theme::secondary);
    header->addWidget(range_);
    done_ = new StudioButton(QStringLiteral("完成"), StudioButtonStyle(Variant::primary, StudioControlSize::sm));
    connect(done_, &QAbstractButton::clicked, this, [this] { dismiss_(); });
    header->addWidget(done_);
    column->addLayout(header);
    bodyLayout_ = new QVBoxLayout;
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bodyLayout_);

    // Passing this as the context ends the connection with the panel, so the lambda can't run on a
    // destroyed one.
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property p) {
        using P = StudioModel::Property;
        if (p != P::area && p != P::info && p != P::loading && p != P::preparingSound) return;
        // A restart needs a selection that differs from the one being shown or measured; a notice
        // that leaves revision and area alone starts nothing. running_ is empty before the first
        // start() and after a hand-back to the mixer, so the panel stays idle then.
        if (running_ && selection() != *running_) start();
    });
    // With neither review nor error yet, this puts up the analysing row, so the panel has a body
    // before start() is called. It needs bodyLayout_ to exist.
    showState();
}

// Asks a running analysis to stop early. The task holds its own copies of its inputs and only a
// QPointer to the panel, so it may outlive it.
SoundReviewPanel::~SoundReviewPanel() { task_.cancel(); }


SoundReviewPanel::Selection SoundReviewPanel::selection() const { return {model_.sourceRevision, model_.area()}; }

// The area's upper frame is inclusive, hence the + 1: at 25 fps, frames 0 to 24 read as 0 to 25 /
// 25 = 1 second. start() hands the same bounds to the analysis, so the text matches what is
// measured.
QString SoundReviewPanel::rangeText() const {
    const double fps = info_.timeline.fps;
    const ClosedRange area = model_.area();
    return qtext(timestamp(static_cast<double>(area.lower) / fps)) + QStringLiteral(" – ") +
           qtext(timestamp(static_cast<double>(area.upper + 1) / fps));
}

// Can be called again at any moment: the previous task is cancelled and its outcome dropped before
// the new one begins.
void SoundReviewPanel::start() {
    task_.cancel();
    review_.reset();
    chart_ = QImage();
    error_.reset();
    // Set before the readiness test and cleared again if that fails, so that later model changes
    // don't restart an analysis the user was sent away from.
    running_ = selection();
    range_->setText(rangeText());
    showState();
    if (!model_.ready()) {
        running_.reset();
        back_fn_();
        return;
    }
    const double fps = info_.timeline.fps;
    const ClosedRange area = model_.area();
    // The number travels with the task, and finish() accepts only the latest one.
    const int run = ++runs_;
    task_ = spawn(MainExecutor::shared(),
                  analyse(QPointer<SoundReviewPanel>(this), run, info_.plan, info_.sounds, static_cast<double>(area.lower) / fps,
                          static_cast<double>(area.upper + 1) / fps, info_.cues, info_.warnings));
}

// A static coroutine with its parameters by value: they live in its frame, so the pool thread
// reads neither the panel nor its info_. The panel pointer is tested only once control is back on
// the main executor, where widgets may be touched.
Task<> SoundReviewPanel::analyse(QPointer<SoundReviewPanel> panel, int run, AudioPlan plan,
                                 std::vector<std::shared_ptr<StudioSound>> sounds, double from, double to,
                                 std::vector<TimeEvent> cues, std::vector<std::string> warnings) {
    std::optional<SoundReview> review;
    std::optional<std::string> error;
    co_await resumeOn(ThreadPool::shared());
    CancellationToken token = co_await currentToken();
    try {
        // The token's flag lets the analysis notice a cancellation while it is working. Whatever
        // it throws is turned into text here, so a failure travels back to the main executor the
        // same way as a result.
        review = SoundReview::analyze(plan, sounds, from, to, cues, warnings, true, token.flag());
    } catch (...) {
        error = errorText(std::current_exception());
    }
    co_await resumeOn(MainExecutor::shared());
    // A cancelled or superseded run leaves the panel as it is.
    if (co_await isCancelled() || !panel) co_return;
    panel->finish(run, std::move(review), std::move(error));
}

void SoundReviewPanel::finish(int run, std::optional<SoundReview> review, std::optional<std::string> error) {
    // A run that start() has since replaced is dropped here, even if its cancellation came too
    // late to stop it.
    if (run != runs_) return;
    if (review) {
        present(std::move(*review));
        return;
    }
    error_ = qtext(error.value_or("Unknown error"));
    showState();
}

// Clears first and stores the review only after the chart has been drawn, so a chart that fails
// leaves review_ empty and state() reports the failure instead of half a result.
void SoundReviewPanel::present(SoundReview review) {
    review_.reset();
    chart_ = QImage();
    error_.reset();
    try {
        const PixelBuffer pixels = SoundChart::draw(review, true);
        // This QImage constructor only borrows the pixel buffer, which is destroyed at the end of
        // the try block. copy() gives chart_ its own pixels.
        chart_ = QImage(pixels.bytes.data(), pixels.width, pixels.height, static_cast<qsizetype>(pixels.stride()),
                        QImage::Format_ARGB32_Premultiplied)
                     .copy();
        review_ = std::move(review);
    } catch (...) {
        chart_ = QImage();
        error_ = qtext(errorText(std::current_exception()));
    }
    showState();
}

SoundReviewPanel::State SoundReviewPanel::state() const {
    // A result needs both the review and its image; an error counts only when that pair is
    // incomplete, and with neither the panel is still analysing.
    if (review_ && !chart_.isNull()) return State::result;
    return error_ ? State::failed : State::analysing;
}

// Replaces the whole body instead of updating it, so review_, chart_ and error_ must be settled
// before the call.
void SoundReviewPanel::showState() {
    if (body_) {
        body_->hide();
        // Deletion waits for the event loop, which lets a widget of the old body finish handling
        // its own event. Hiding it at once keeps the old and new bodies from showing together
        // meanwhile.
        body_->deleteLater();
    }
    // Both belonged to the old body and would dangle after its deletion; resultView() sets them
    // again, the list only when there are entries.
    chartView_ = nullptr;
    list_ = nullptr;
    switch (state()) {
    case State::analysing: {
        body_ = new QWidget;
        body_->setFixedHeight(80);
        auto* row = new QHBoxLayout(body_);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new BusyIndicator);
        row->addWidget(plainLabel(QStringLiteral("正在分析工作区混音和各分轨…"), StudioTextStyle::control, Theme::secondary));
        row->addStretch(1);
        break;
    }
    case State::failed: {
        // Reading error_ is valid here because state() answers failed only when it holds a value.
        auto* text = plainLabel(*error_, StudioTextStyle::control, Theme::danger);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body_ = text;
        break;
    }
    case State::result: body_ = resultView(); break;
    }
    bodyLayout_->addWidget(body_);
}

QString SoundReviewPanel::loudnessText(const SoundReview::Report& report) {
    return report.integratedLUFS ? qtext(NumberText::fixed(*report.integratedLUFS, 1)) + QStringLiteral(" LUFS")
                                 : QStringLiteral("响度不足");
}

QString SoundReviewPanel::peakText(const SoundReview::Report& report) {
    return report.truePeakDBTP ? qtext(NumberText::fixed(*report.truePeakDBTP, 1)) + QStringLiteral(" dBTP") : QStringLiteral("静音");
}

// A missing delta means no onset was found near the event, which is different from a delta of
// zero.
QString SoundReviewPanel::alignmentText(const SoundReview::Alignment& entry) {
    if (!entry.deltaMs) return QStringLiteral("未检测到起音");
    return QStringLiteral("最近起音  ") + qtext(NumberText::fixed(*entry.deltaMs, 1, true)) + QStringLiteral(" ms");
}

// Requires review_ and chart_ to be set, as state() ensures before showState() calls it.
QWidget* SoundReviewPanel::resultView() {
    const SoundReview::Report& r = review_->report;
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(16);
    auto figure = [&](const QString& text, std::optional<ThemeColor> color) {
        auto* l = plainLabel(text, StudioTextStyle::body, color);
        l->setFont(studioMonospacedFont(13));
        l->setObjectName(QStringLiteral("figure"));
        figures->addWidget(l);
    };
    figure(loudnessText(r), Theme::accentInk);
    figure(peakText(r), std::nullopt);
    figure(QString::number(r.clippedSamples) + QStringLiteral(" 个近满幅样本"), r.clippedSamples == 0 ? Theme::secondary : Theme::warning);
    figure(QString::number(r.silences.size()) + QStringLiteral(" 段静音"), Theme::secondary);
    figures->addStretch(1);
    column->addLayout(figures);

    QPointer<SoundReviewPanel> self(this);
    chartView_ = new ChartView(chart_, [self](double x) {
        if (!self) return;
        if (auto t = self->timeAt(x)) self->go(*t);
    });
    column->addWidget(chartView_);

    const std::size_t alignments = r.alignment ? r.alignment->size() : 0;
    const int entries = static_cast<int>(r.silences.size() + alignments);
    if (entries > 0) {
        column->addWidget(new StudioHairline);
        const double rowHeight = metrics(StudioControlSize::xs).height;
        // Row height and gap add up to 26 points whatever the control size measures. Four entries
        // take 104 points; five would need 130, so the list stops at 112 and the rest is reached
        // by scrolling.
        list_ = new LazyRows({rowHeight, 26 - rowHeight, 0, 0}, [this](int index) { return listRow(index); });
        list_->setFixedHeight(std::min(26 * entries, 112));
        list_->reset(entries);
        column->addWidget(list_);
    }
    auto* footnote = plainLabel(QStringLiteral("点击图表或条目定位。起音按导出混音估算，正值表示声音晚于事件。"), StudioTextStyle::caption,
                           Theme::secondary);
    footnote->setWordWrap(true);
    column->addWidget(footnote);
    return view;
}

// One index runs over two lists, the silences first. With 3 silences, index 4 is alignment 4 - 3 =
// 1. The alignment list may be absent, but then the entry count equals the silences and the second
// branch isn't reached.
QWidget* SoundReviewPanel::listRow(int index) {
    const SoundReview::Report& r = review_->report;
    const auto silences = static_cast<int>(r.silences.size());
    StudioButton* button;
    double at;
    if (index < silences) {
        const SoundReview::Interval& silence = r.silences[static_cast<size_t>(index)];
        at = silence.from;
        button = rowButton(qtext(timestamp(silence.from)), QStringLiteral("静音"),
                           qtext(NumberText::fixed(silence.to - silence.from, 2)) + QStringLiteral(" 秒"), Qt::ElideRight);
    } else {
        const SoundReview::Alignment& entry = (*r.alignment)[static_cast<size_t>(index - silences)];
        at = entry.time;
        button = rowButton(qtext(timestamp(entry.time)), qtext(entry.event), alignmentText(entry), Qt::ElideRight);
    }
    // The time is captured by value, so the click doesn't depend on the review that the row was
    // built from.
    connect(button, &QAbstractButton::clicked, this, [this, at] { go(at); });
    return button;
}

std::optional<double> SoundReviewPanel::timeAt(double x) const {
    if (!review_ || chart_.isNull()) return std::nullopt;
    // Scales points to chart pixels, then measures along the axis as a fraction. With an image
    // 1200 pixels wide, x = 300 is pixel 600, which lies 600 - 154 = 446 pixels into the axis.
    double f = (x * chart_.width() / contentWidth - axisLeft) / axisWidth;
    // The axis's very ends count, whatever the division rounds to.
    if (std::abs(f) < 1e-9) f = 0;
    if (std::abs(f - 1) < 1e-9) f = 1;
    // Written as a negated range test so that NaN is refused too, along with the margins on both
    // sides of the axis.
    if (!(f >= 0 && f <= 1)) return std::nullopt;
    const SoundReview::Report& r = review_->report;
    // A fraction of 0.5 in a review from 2 to 6 seconds gives 2 + 0.5 * 4 = 4 seconds.
    return r.from + f * (r.to - r.from);
}

void SoundReviewPanel::go(double seconds) {
    // A refused request leaves the popover open and the playhead where it is. The info pointer is
    // tested before it is read, so the order of these conditions matters.
    if (!model_.previewReady() || model_.preparingSound() || !model_.info() || model_.info()->pendingReferences) return;
    model_.seek(info_.timeline.frame(seconds));
    dismiss_();
}

} // namespace velbo
