/*
 * Builds one row of controls over the model and keeps their state in step with it. The constructor
 * creates each widget once, and refresh() then rewrites texts, visibility and enabled states from
 * the model and info_. Clicks only call the model; the bar catches up when the model reports the
 * change, or when setInfo() brings a new description. The marks menu is filled anew each time it
 * is about to show, and the sound popover is made anew when it is opened.
 */
#include "TimelineToolbar.hpp"

#include "FirstThatFits.hpp"
#include "AudioInspector.hpp"
#include "SoundPopover.hpp"

#include "studio/model/StudioModel.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/StudioSymbols.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"
#include "ui/ToolButton.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>

#include <algorithm>

namespace velbo {

namespace {

const char* markSymbol(StudioMark::Kind kind) {
    switch (kind) {
    case StudioMark::Kind::bookmark: return "bookmark.fill";
    case StudioMark::Kind::inspection: return "viewfinder";
    case StudioMark::Kind::problem: return "exclamationmark.triangle.fill";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is added without a symbol.
    return "bookmark.fill";
}

} // namespace

TimelineToolbar::TimelineToolbar(StudioModel& model, ProjectInfo info, QWidget* parent)
    : QWidget(parent), model_(model), info_(std::move(info)) {
    setFixedHeight(barHeight);
    setAccessibleName(QStringLiteral("时间轴工具栏"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);

    auto* edit = new QWidget(this);
    auto* editRow = new QHBoxLayout(edit);
    editRow->setContentsMargins(0, 0, 0, 0);
    editRow->setSpacing(2);
    editRow->addWidget(new ToolButton(QStringLiteral("arrow.right.to.line"), QStringLiteral("设置入点  I"), std::nullopt,
                                      [this] { model_.markIn(); }, edit));
    editRow->addWidget(new ToolButton(QStringLiteral("arrow.left.to.line"), QStringLiteral("设置出点  O"), std::nullopt,
                                      [this] { model_.markOut(); }, edit));
    editRow->addWidget(new ToolButton(QStringLiteral("bookmark"), QStringLiteral("添加或移除标记  M"), std::nullopt,
                                      [this] { model_.toggleBookmark(); }, edit));
    workArea_ = new StudioButton(QStringLiteral("工作区"), StudioButtonStyle(StudioButtonStyle::Variant::ghost), edit);
    workArea_->setTrailingSymbol(StudioButton::Symbol{QStringLiteral("chevron.down"), 9, StudioWeight::medium});
    workArea_->setLabelGap(4);
    workArea_->setAccessibleName(QStringLiteral("工作区和标记"));
    auto* menu = new QMenu(workArea_);
    StudioPopup::dress(menu, workArea_);
    // Filling on demand means that a change of the marks needs no refresh() of the bar.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillWorkAreaMenu(*menu); });
    workArea_->setMenu(menu);
    editRow->addWidget(workArea_);
    edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(edit);

    span_ = new FirstThatFits(Qt::AlignLeft, this);
    auto* spanLabel = new StudioLabel;
    spanLabel->setTextFormat(Qt::PlainText);
    spanLabel->setFont(studioMonospacedFont(spec(StudioTextStyle::caption).size));
    spanLabel->setColor(Theme::secondary);
    spanLabel->setContentsMargins(8, 0, 0, 0);
    spanLabel_ = spanLabel;
    span_->addChoice(spanLabel);
    // The second choice is a bare widget without text, so choosing it shows no span at all.
    span_->addChoice(new QWidget);
    row->addWidget(span_, 1);
    row->addSpacing(8);
    // The span takes the spare width while it is visible. When refresh() hides it, this stretch
    // takes over and keeps the sound and zoom controls at the right edge.
    row->addStretch(0);

    // Sound preparation: a small busy bar while the model prepares sound or reference
    // tracks are still coming.
    preparing_ = new QProgressBar(this);
    // Minimum and maximum both at 0 is how Qt is told to show a busy bar without a percentage.
    preparing_->setRange(0, 0);
    preparing_->setTextVisible(false);
    preparing_->setFixedSize(28, 4);
    // The bar sits in a box of its own so that hiding the box also removes the 6 pixel margin.
    auto* preparingBox = new QWidget(this);
    auto* preparingRow = new QHBoxLayout(preparingBox);
    preparingRow->setContentsMargins(0, 0, 6, 0);
    preparingRow->addWidget(preparing_);
    preparingBox_ = preparingBox;
    row->addWidget(preparingBox);
    {
        // Shown only for a project with sound.
        sound_ = new StudioButton(QStringLiteral("音轨"), StudioButtonStyle(StudioButtonStyle::Variant::ghost), this);
        sound_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("waveform"), 14, StudioWeight::regular});
        sound_->setLabelGap(4);
        sound_->setToolTip(QStringLiteral("音轨和试听音量"));
        sound_->setAccessibleName(QStringLiteral("音轨和试听音量"));
        connect(sound_, &QPushButton::clicked, this, [this] { toggleSounds(); });
        row->addWidget(sound_);
    }
    soundSeparator_ = new QWidget(this);
    auto* separatorRow = new QHBoxLayout(soundSeparator_);
    separatorRow->setContentsMargins(8, 11, 8, 11);
    separatorRow->addWidget(new StudioHairline(Qt::Vertical, soundSeparator_));
    row->addWidget(soundSeparator_);

    auto* zoom = new QWidget(this);
    auto* zoomRow = new QHBoxLayout(zoom);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(2);
    zoomOut_ = new ToolButton(QStringLiteral("minus.magnifyingglass"), QStringLiteral("缩小时间轴  Ctrl+-"), std::nullopt,
                              [this] { zoomBy(0.5); }, zoom);
    readout_ = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::ghost), zoom);
    readout_->setMonospacedDigits(true);
    readout_->setFixedWidth(36);
    readout_->setToolTip(QStringLiteral("显示全部  Ctrl+0"));
    readout_->setAccessibleName(QStringLiteral("显示全部时间轴"));
    connect(readout_, &QPushButton::clicked, this, [this] { model_.setZoom(1); });
    zoomIn_ = new ToolButton(QStringLiteral("plus.magnifyingglass"), QStringLiteral("放大时间轴  Ctrl++"), std::nullopt,
                             [this] { zoomBy(2); }, zoom);
    zoomRow->addWidget(zoomOut_);
    zoomRow->addWidget(readout_);
    zoomRow->addWidget(zoomIn_);
    zoom->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(zoom);

    // Only the properties the bar shows: playback writes others on every frame.
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        // A new project description does not come this way: setInfo() refreshes by itself.
        if (property == P::area || property == P::preparingSound || property == P::viewport) refresh();
    });
    // Must stay last: refresh() uses the widgets made above, and it gives the readout its first
    // text.
    refresh();
}

void TimelineToolbar::setInfo(ProjectInfo info) {
    info_ = std::move(info);
    refresh();
}

void TimelineToolbar::zoomBy(double factor) {
    double zoom = model_.viewport().zoom;
    // Only the bound in the direction of travel is applied: 1.5 halved would be 0.75 and becomes
    // 1, and 40 doubled would be 80 and becomes 64. refresh() disables the buttons at the same two
    // limits.
    model_.setZoom(factor < 1 ? std::max(zoom * factor, 1.0) : std::min(zoom * factor, 64.0));
}

QString TimelineToolbar::spanText() const {
    ClosedRange area = model_.area();
    double fps = info_.timeline.fps;
    // The upper frame is inclusive, so the whole timeline ends at count - 1. Leaving here on a
    // rate of zero or less also guards the divisions below.
    if ((area.lower == 0 && area.upper == info_.timeline.count - 1) || fps <= 0) return {};
    // The end shown is where the last frame stops, hence the + 1. At 25 fps the area 25 to 249
    // runs from 25 / 25 = 1 s to 250 / 25 = 10 s.
    return QString::fromStdString(timestamp(static_cast<double>(area.lower) / fps)) + QStringLiteral(" – ") +
           QString::fromStdString(timestamp(static_cast<double>(area.upper + 1) / fps));
}

QString TimelineToolbar::zoomText(double zoom, const QLocale& locale) {
    // The pattern drops a final 0 together with the one non-digit before it, so it works for a
    // point or a comma: "1.0" and "1,0" become "1", while "1.5" stays.
    return locale.toString(zoom, 'f', 1).remove(QRegularExpression(QStringLiteral("[^0-9]0$"))) + QStringLiteral("×");
}

// The list is taken by value, so sorting leaves the caller's order alone.
std::vector<StudioMark> TimelineToolbar::sortedMarks(std::vector<StudioMark> marks) {
    std::stable_sort(marks.begin(), marks.end(), [](const StudioMark& a, const StudioMark& b) { return a.frame < b.frame; });
    return marks;
}

QString TimelineToolbar::markItem(const StudioMark& mark) const {
    QString title = QString::fromStdString(mark.title);
    // Characters, not UTF-16 units: a character outside the basic plane is never split.
    QString cut;
    int characters = 0;
    // The count goes up once per pass, whether one or two units are copied, so 44 characters
    // outside the basic plane give 88 units. The check against the end keeps a lone high surrogate
    // in last place from reading past the title.
    for (auto it = title.cbegin(); it != title.cend() && characters < 44; ++characters) {
        bool pair = it->isHighSurrogate() && it + 1 != title.cend();
        cut += *it++;
        if (pair) cut += *it++;
    }
    // The tiny lower bound keeps a frame rate of 0 from dividing by zero.
    QString time = QString::fromStdString(timestamp(static_cast<double>(mark.frame) / std::max(info_.timeline.fps, 1e-9)));
    QString item = time + QStringLiteral(" · ") + cut;
    // Doubling comes after the cut, so the added ampersands do not use up any of the 44 characters
    // and no pair is split.
    return item.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void TimelineToolbar::fillWorkAreaMenu(QMenu& menu) {
    menu.clear();
    auto icon = [this](const char* symbol) { return StudioSymbols::menuIcon(symbol, this); };
    menu.addAction(icon("arrow.counterclockwise"), QStringLiteral("清除工作区   Alt+X"), this, [this] {
        if (!model_.info()) return;
        // This is the range that refresh() and spanText() take as not narrowed, so the span
        // disappears again.
        model_.changeLoop(false, ClosedRange{0, info_.timeline.count - 1});
    });
    menu.addSeparator();
    QMenu* jump = menu.addMenu(icon("list.bullet"), QStringLiteral("跳转到标记"));
    jump->setEnabled(!model_.marks().empty());
    for (const StudioMark& mark : sortedMarks(model_.marks())) {
        QAction* item = jump->addAction(icon(markSymbol(mark.kind)), markItem(mark));
        item->setData(mark.id);
        // Copied for the lambda, because the sorted list is a temporary that is gone when the item
        // is triggered.
        std::int64_t frame = mark.frame;
        connect(item, &QAction::triggered, this, [this, frame] { model_.seek(frame); });
    }
    menu.addAction(icon("bookmark.slash"), QStringLiteral("清除标记"), this, [this] { model_.marks.set({}); })
        ->setEnabled(!model_.marks().empty());
}

void TimelineToolbar::toggleSounds() {
    // The guarded pointer turns null by itself when the popover is destroyed, so it needs no reset
    // here and the next click makes a new one.
    if (popover_) {
        popover_->close();
        return;
    }
    auto* popover = new SoundPopover(this);
    popover->setContent(new AudioInspector(model_, info_, [popover] { popover->close(); }));
    popover_ = popover;
    // The button is the context: the popover may outlive it while the bar goes.
    connect(popover, &QObject::destroyed, sound_, [this] { sound_->setActive(false); });
    // The button stays active until the destroyed handler above switches it off, whichever way the
    // popover goes.
    sound_->setActive(true);
    popover->open(sound_);
}

void TimelineToolbar::refresh() {
    ClosedRange area = model_.area();
    // The same test as in spanText(); the two must agree, or the span would show without text.
    bool narrowed = !(area.lower == 0 && area.upper == info_.timeline.count - 1);
    workArea_->setActive(narrowed);
    workArea_->setToolTip(QStringLiteral("工作区和标记  %1 – %2 帧").arg(area.lower).arg(area.upper));
    // The cast relies on the constructor having stored a label in this plain widget pointer.
    static_cast<QLabel*>(spanLabel_)->setText(spanText());
    span_->setVisible(narrowed);
    // The new text may need another width, so the layout is asked to measure the span again.
    span_->updateGeometry();
    bool preparing = model_.preparingSound() || info_.pendingReferences;
    preparingBox_->setVisible(preparing);
    // The model's own preparation wins when both reasons hold. With neither, the second text is
    // set but the box is hidden.
    QString why = model_.preparingSound() ? QStringLiteral("正在准备音轨")
                                          : QStringLiteral("正在后台准备参考音轨，母带可正常播放");
    preparing_->setToolTip(why);
    preparing_->setAccessibleName(why);
    sound_->setVisible(!info_.sounds.empty());
    // The separator divides the zoom from whatever stands before it, so either the busy bar or the
    // sound button is enough to show it.
    soundSeparator_->setVisible(preparing || !info_.sounds.empty());
    double zoom = model_.viewport().zoom;
    zoomOut_->setEnabled(zoom > 1);
    zoomIn_->setEnabled(zoom < 64);
    readout_->setText(zoomText(zoom));
    // Dropping the last character removes the "×", which is replaced by a word for assistive
    // technology.
    readout_->setAccessibleDescription(zoomText(zoom).chopped(1) + QStringLiteral(" 倍"));
}

void TimelineToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up for this widget at each paint and not stored.
    painter.fillRect(rect(), Theme::card.in(this));
}

} // namespace velbo
