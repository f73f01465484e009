/*
 * Lists a chapter's timeline events in collapsible groups and builds row widgets only for the part
 * of the open group near the viewport. A rebuild recreates the headers and picks the open group's
 * events; placement then estimates row heights, adds them up into tops and sizes the content, and
 * filling makes the rows within reach. A new row whose real height differs from its estimate sends
 * control back to placement. The open group holds pointers into the merged event list, so a change
 * to that list must be followed by a rebuild before they are read.
 */
#include "StoryEvents.hpp"

#include "CardSurface.hpp"
#include "StoryPlainButton.hpp"

#include "studio/timeline/Timestamp.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioClampedLabel.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QBoxLayout>
#include <QScrollBar>

#include <algorithm>

namespace velbo {

namespace {

// Fixing the format to plain text shows markup in a label literally, where Qt's automatic
// detection could render it as rich text.
StudioLabel* plain(const QString& text, std::optional<ThemeColor> color, QWidget* parent) {
    auto* label = new StudioLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setColor(color);
    return label;
}

// Monospaced digits at the caption size.
QFont digits() { return studioMonospacedFont(spec(StudioTextStyle::caption).size); }

constexpr int paddingX = 14;
constexpr int paddingY = 4;
constexpr int headerHeight = 26;
constexpr int rowPadding = 5;
constexpr int spacing = 6;

} // namespace

StoryEvents::StoryEvents(const StoryGraph::Chapter& chapter, std::vector<StoryGraph::Event> marks, QString captionLabel,
                         std::function<void(double)> seek, QWidget* parent)
    : QScrollArea(parent), chapterEvents_(chapter.events), captionLabel_(std::move(captionLabel)), seek_(std::move(seek)) {
    events_ = chapterEvents_;
    events_.insert(events_.end(), marks.begin(), marks.end());
    // The content is sized here, to the rows' total height at the viewport's width.
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new CardSurface;
    studioText(content_, StudioTextStyle::caption);
    setWidget(content_);
    rebuild();
}

// Merges from the untouched chapter events, so marks from an earlier call are replaced and do not
// pile up. An equal result returns early and keeps the headers and rows already made.
void StoryEvents::setMarks(std::vector<StoryGraph::Event> marks) {
    std::vector<StoryGraph::Event> events = chapterEvents_;
    events.insert(events.end(), marks.begin(), marks.end());
    if (events == events_) return;
    events_ = std::move(events);
    rebuild();
}

QString StoryEvents::tooltip(const StoryGraph::Event& event) {
    QString text = QString::fromStdString(event.title) + QStringLiteral("  ·  ") + QString::fromStdString(timestamp(event.at));
    if (event.end) text += QStringLiteral(" – ") + QString::fromStdString(timestamp(*event.end));
    return text;
}

QAbstractButton* StoryEvents::header(Kind kind) const {
    for (const auto& [k, button] : headers_)
        if (k == kind) return button;
    return nullptr;
}

// The map is keyed by position in the group, so rows come out in list order even if scrolling made
// row 40 before row 10.
std::vector<QAbstractButton*> StoryEvents::rows() const {
    std::vector<QAbstractButton*> out;
    for (const auto& [index, row] : built_) out.push_back(row);
    return out;
}

void StoryEvents::rebuild() {
    // A header's own click can lead here, so the old widgets are deleted later, from the event
    // loop; deleting at once would destroy the button while it is still emitting. Hiding takes
    // them out of view until then.
    for (QWidget* old : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    none_ = nullptr;
    headers_.clear();
    group_.clear();
    built_.clear();
    if (events_.empty()) {
        none_ = plain(QStringLiteral("本章暂无时间线事件"), Theme::tertiary, content_);
        none_->setContentsMargins(8, 8, 8, 8);
        none_->show();
    }
    for (Kind kind : {Kind::subtitle, Kind::mark, Kind::audio, Kind::cue}) {
        std::vector<const StoryGraph::Event*> group;
        // These pointers aim into events_, and a group keeps the order of that list: chapter
        // events first, then the added marks.
        for (const auto& event : events_)
            if (event.kind == kind) group.push_back(&event);
        if (group.empty()) continue;
        // open_ outlives its group: if the open kind loses its last event it gets no header, and
        // the group shows open again when such an event returns.
        bool isOpen = open_ == kind;
        auto* header = new StoryPlainButton(content_);
        auto* chevron = new StudioIcon(isOpen ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9,
                                       StudioWeight::regular, header);
        chevron->setColor(Theme::secondary);
        header->row()->addWidget(chevron);
        QString heading = kind == Kind::cue     ? QStringLiteral("事件")
                          : kind == Kind::audio ? QStringLiteral("声音")
                          : kind == Kind::mark  ? QStringLiteral("标记")
                                                : captionLabel_;
        header->row()->addWidget(plain(heading, Theme::secondary, header));
        header->row()->addStretch(1);
        auto* count = plain(QString::number(group.size()), Theme::secondary, header);
        count->setFont(digits());
        header->row()->addWidget(count);
        connect(header, &QAbstractButton::clicked, this, [this, kind] {
            open_ = open_ == kind ? std::nullopt : std::optional<Kind>(kind);
            rebuild();
        });
        header->show();
        headers_.emplace_back(kind, header);
        if (isOpen) group_ = std::move(group);
    }
    // No viewport width equals -1, so place() has to estimate heights for the new group even when
    // the width has not changed.
    placedWidth_ = -1;
    place();
}

int StoryEvents::estimate(const StoryGraph::Event& event, int width, Advances& advances) const {
    // A title that fits the line takes one line, any other the two it is cut to. Widths
    // are summed per character (no shaping: thousands of rows are measured at once); a
    // row whose height comes out otherwise is corrected when it is made.
    auto advance = [&](const QFontMetricsF& metrics, QHash<char16_t, double>& cache, const QString& text) {
        double sum = 0;
        for (QChar c : text) {
            auto found = cache.constFind(c.unicode());
            if (found == cache.constEnd()) found = cache.insert(c.unicode(), metrics.horizontalAdvance(c));
            sum += *found;
        }
        return sum;
    };
    QString title = QString::fromStdString(event.title);
    // What is left for the title after both side paddings, the time and the gap: at width 300 with
    // a time 40.2 wide, 300 - 28 - 41 - 6 = 225.
    double room = width - 2 * paddingX - std::ceil(advance(advances.time, advances.timeWidths, QString::fromStdString(timestamp(event.at)))) - spacing;
    int lines = title.contains(u'\n') || advance(advances.text, advances.textWidths, title) > room ? 2 : 1;
    // The taller of time and title decides. With a line spacing of 15 and a time 14 high, a
    // two-line title gives 30, and the row padding makes it 40.
    double tall = std::max(advances.time.height(), lines * advances.text.lineSpacing());
    return static_cast<int>(std::ceil(tall)) + 2 * rowPadding;
}

void StoryEvents::place() {
    int width = viewport()->width();
    // Estimates are redone only for a new width, so at the same width the heights corrected by
    // fill() survive a further placement.
    if (width != placedWidth_) {
        heights_.clear();
        Advances advances{QFontMetricsF(digits()), QFontMetricsF(content_->font()), {}, {}};
        for (const StoryGraph::Event* event : group_) heights_.push_back(estimate(*event, width, advances));
        placedWidth_ = width;
    }
    int inner = std::max(width - 2 * paddingX, 0);
    int y = paddingY;
    if (none_) {
        int h = none_->heightForWidth(inner) > 0 ? none_->heightForWidth(inner) : none_->sizeHint().height();
        none_->setGeometry(paddingX, y, inner, h);
        y += h;
    }
    tops_.assign(group_.size(), 0);
    for (const auto& [kind, header] : headers_) {
        header->setGeometry(paddingX, y, inner, headerHeight);
        y += headerHeight;
        // Only the open header is followed by rows. If it is the first, with rows 25 and 40 high,
        // it sits at 4, the rows at 30 and 55, and the next header at 95.
        if (kind != open_) continue;
        for (std::size_t k = 0; k < group_.size(); ++k) {
            tops_[k] = y;
            y += heights_[k];
        }
    }
    for (const auto& [index, row] : built_) row->setGeometry(paddingX, tops_[index], inner, heights_[index]);
    content_->resize(width, std::max(y + paddingY, viewport()->height())); // the card colour under all of the view
    fill();
}

void StoryEvents::fill() {
    // The flag turns away a nested call while rows are being made, so the loop below is the only
    // one adding to built_.
    if (group_.empty() || filling_) return;
    filling_ = true;
    int top = verticalScrollBar()->value();
    int height = std::max(viewport()->height(), 1);
    // One viewport height is prepared on either side of the view: scrolled to 1000 with a height
    // of 300, the range is 700 to 1600.
    int from = top - height, to = top + 2 * height;
    auto first = std::upper_bound(tops_.begin(), tops_.end(), from);
    // tops_ ascends, so the search finds the first row starting after the range's upper edge. The
    // row before it may still reach into the range, hence the step back by one.
    std::size_t k = first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin()) - 1;
    bool moved = false;
    for (; k < group_.size() && tops_[k] < to; ++k) {
        if (built_.contains(k)) continue;
        QAbstractButton* row = makeRow(k);
        built_.emplace(k, row);
        // The estimate is usually the row's height; where it is not, the rows below move.
        int inner = std::max(viewport()->width() - 2 * paddingX, 0);
        int real = row->hasHeightForWidth() ? row->heightForWidth(inner) : row->sizeHint().height();
        if (real > 0 && real != heights_[k]) {
            heights_[k] = real;
            moved = true;
        }
        row->setGeometry(paddingX, tops_[k], inner, heights_[k]);
        row->show();
    }
    filling_ = false;
    // Rows were set at the old tops, so place() shifts them and calls fill() again for rows that
    // the move brought into range. Made rows are skipped, so this ends with a pass that corrects
    // nothing.
    if (moved) place();
}

QAbstractButton* StoryEvents::makeRow(std::size_t index) {
    const StoryGraph::Event& event = *group_[index];
    auto* row = new StoryPlainButton(content_);
    row->row()->setContentsMargins(0, rowPadding, 0, rowPadding);
    row->row()->setSpacing(spacing);
    auto* time = plain(QString::fromStdString(timestamp(event.at)), Theme::tertiary, row);
    time->setFont(digits());
    time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->row()->addWidget(time, 0, Qt::AlignTop);
    auto* title = new StudioClampedLabel(QString::fromStdString(event.title), 2, row);
    title->setTextFormat(Qt::PlainText);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    // The title covers most of the row, so it lets mouse events through to the button beneath,
    // which needs them for hovering and clicks.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->row()->addWidget(title, 1);
    row->setToolTip(plainToolTip(tooltip(event)));
    row->setAccessibleName(QString::fromStdString(event.title));
    row->setObjectName(QString::fromStdString(event.id));
    // The time is copied into the handler, so a click does not depend on a pointer into events_.
    double at = event.at;
    connect(row, &QAbstractButton::clicked, this, [this, at] { seek_(at); });
    return row;
}

void StoryEvents::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    place();
}

void StoryEvents::scrollContentsBy(int dx, int dy) {
    // The base class moves the content first; fill() then reads the new scroll position and adds
    // the rows now in reach.
    QScrollArea::scrollContentsBy(dx, dy);
    fill();
}

} // namespace velbo
