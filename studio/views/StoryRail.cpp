/*
 * Keeps a scrolling list of story cards in step with the model's playhead. A changed index or play
 * state enters through modelChanged, which settles the current row and the open card; syncCards
 * then matches slots_ to a freshly made StoryReadingPath, and scrollTo moves the list. Clicks run
 * the other way: select and follow set expanded_, sync, scroll and finally seek, whose new index
 * comes back through the model's signal. slots_, slotIndex_ and the layout cards_ describe the
 * same sequence and have to change together, and a row must have its slot before the list can
 * scroll to it.
 */
#include "StoryRail.hpp"

#include "CardSurface.hpp"
#include "StoryEvents.hpp"
#include "StoryLensBar.hpp"
#include "StoryPlainButton.hpp"
#include "StoryReadingPoint.hpp"

#include "studio/model/StudioModel.hpp"
#include "studio/preview/FrameMath.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"
#include "ui/ToolButton.hpp"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace velbo {

namespace {

QString captionLabel(TextTiming timing) {
    switch (timing) {
    case TextTiming::captions: return QStringLiteral("字幕");
    case TextTiming::lyrics: return QStringLiteral("歌词");
    case TextTiming::storyboard: return QStringLiteral("分镜台词");
    case TextTiming::chapterScript: return QStringLiteral("章节脚本");
    }
    return QStringLiteral("字幕");
}


// Stands in for a card until it comes near the viewport, at the card's closed height.
// Its height is one for every width, so the list is sized by its rows' heights even
// before any card is built.
class CardRoom : public QWidget {
public:
    CardRoom(int height, QWidget* parent) : QWidget(parent) { setFixedHeight(height); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return height(); }
};

int closedHeight(const StoryRow& row) { return row.node ? 52 : 38; }

} // namespace

// rows_ is read from the member info_, as the parameter has been moved from by then; this relies
// on info_ being declared before rows_ in the class.
StoryRail::StoryRail(StudioModel& model, ProjectInfo info, double width, QWidget* parent)
    : QWidget(parent), model_(model), info_(std::move(info)), width_(width), rows_(StoryRow::sequence(info_.story)) {
    setFixedWidth(static_cast<int>(width_));
    // frames_[k] is the start frame of rows_[k]. playheadRow runs a binary search over it, so the
    // rows have to come in ascending frame order.
    for (const StoryRow& row : rows_) frames_.push_back(frame(row, info_.timeline));
    for (const auto& node : info_.story.nodes)
        if (std::ranges::find(node.lenses, StoryGraph::Lens::cognition) != node.lenses.end()) lens_ = StoryGraph::Lens::cognition;
    seekTo = [this](std::int64_t frame) {
        model_.playing.set(false);
        model_.index.set(frame);
    };
    active_ = playheadRow();
    requested_ = model_.playRequested();

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    lensBar_ = new StoryLensBar(
        [this](std::optional<StoryGraph::Lens> lens) {
            lens_ = lens;
            traced_.reset();
            setFollowing(true);
            syncCards();
            scrollTo(current().id(), true);
        },
        [this](const StoryGraph::Node& node) { jump(node); }, this);
    lensBar_->setVisible(!info_.story.nodes.empty());
    column_->addWidget(lensBar_);
    column_->addWidget(new StudioHairline(Qt::Horizontal, this));

    list_ = new QScrollArea(this);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new CardSurface;
    auto* inner = new QVBoxLayout(content_);
    inner->setContentsMargins(0, 8, 0, 8);
    inner->setSpacing(0);
    summary_ = new StudioLabel(QString::fromStdString(info_.story.summary.value_or("")), content_);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    summary_->setColor(Theme::secondary);
    studioText(summary_, StudioTextStyle::control);
    summary_->setContentsMargins(16, 0, 16, 12);
    summary_->setVisible(info_.story.summary.has_value());
    inner->addWidget(summary_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(0);
    inner->addLayout(cards_);
    inner->addStretch(1);
    list_->setWidget(content_);
    column_->addWidget(list_, 1);

    // Only the person's own scrolling pauses following.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    // actionTriggered and sliderPressed come from a person's use of the bar and not from setValue,
    // so the rail's own scrolling in scrollTo does not pause following.
    connect(list_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { pause(); });
    connect(list_->verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { pause(); });
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillSlots(); });

    column_->addWidget(new StudioHairline(Qt::Horizontal, this));
    auto* bar = new QWidget(this);
    bar->setFixedHeight(36);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->setSpacing(4);
    studioText(bar, StudioTextStyle::control);
    eventsToggle_ = new StoryPlainButton(bar);
    connect(eventsToggle_, &QAbstractButton::clicked, this, [this] {
        showEvents_ = !showEvents_;
        rebuildBars();
    });
    barRow->addWidget(eventsToggle_, 1);
    followButton_ = new ToolButton(QStringLiteral("scope"), QStringLiteral("暂停跟随播放头"), false, [this] {
        setFollowing(!following_);
        if (following_) scrollTo(current().id(), true);
    }, bar);
    barRow->addWidget(followButton_);
    column_->addWidget(bar);

    // Connected once the widgets exist, because the handler ends in syncCards and rebuildBars,
    // which use them. The two calls below give the first state; fillSlots does nothing in them, as
    // shown_ is still false.
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property p) { modelChanged(static_cast<int>(p)); });
    syncCards();
    rebuildBars();
}

// Rows and frames are renewed before playheadRow searches them. expanded_ and traced_ hold ids and
// are left alone, so they fit again where the new story has the same ids.
void StoryRail::setInfo(ProjectInfo info) {
    info_ = std::move(info);
    rows_ = StoryRow::sequence(info_.story);
    frames_.clear();
    for (const StoryRow& row : rows_) frames_.push_back(frame(row, info_.timeline));
    summary_->setText(QString::fromStdString(info_.story.summary.value_or("")));
    summary_->setVisible(info_.story.summary.has_value());
    lensBar_->setVisible(!info_.story.nodes.empty());
    active_ = playheadRow();
    // New rows hold new chapters: every card is made again rather than compared.
    while (QLayoutItem* item = cards_->takeAt(0)) delete item;
    for (Slot& old : slots_) dropSlot(old);
    slots_.clear();
    slotIndex_.clear();
    syncCards();
    rebuildBars();
}

void StoryRail::setRailWidth(double width) {
    if (width == width_) return;
    width_ = width;
    setFixedWidth(static_cast<int>(width_));
    syncCards();
}

// Takes 23.5 percent of the space within fixed bounds: 1200 gives 282, 800 would give 188 and is
// raised to 232, 1600 would give 376 and is cut to 332.
double StoryRail::widthFor(double available) { return std::clamp(available * 0.235, 232.0, 332.0); }

// Rounding can land before the chapter: at 30 fps a row and chapter at 1.01 s give 30.3, rounded
// to 30, while the chapter's first frame is 31, so 31 wins. A negative first leaves the rounded
// frame as it is. With an empty timeline last is -1; the inner max keeps the clamp's bounds in
// order and the result is 0.
std::int64_t StoryRail::frame(const StoryRow& row, const FrameTimeline& timeline) {
    std::int64_t last = timeline.count - 1;
    std::int64_t at = std::clamp<std::int64_t>(frames::roundHalfAway(row.time() * timeline.fps), 0, std::max<std::int64_t>(last, 0));
    std::int64_t first = frames::firstFrameAtOrAfter(row.chapter->start, timeline.fps);
    return first >= 0 ? std::max(at, std::min(last, first)) : at;
}

// Same rule as frame, for a time that belongs to no row: the chapter is looked up from the
// seconds, and a graph without chapters counts as starting at 0. Both values are clamped to
// 0..last, so their maximum stays in that range too.
std::int64_t StoryRail::seekFrame(double seconds, const StoryGraph& graph, const FrameTimeline& timeline) {
    std::int64_t last = std::max<std::int64_t>(timeline.count - 1, 0);
    double start = graph.chapters.empty() ? 0 : graph.chapters[static_cast<std::size_t>(graph.position(seconds))].start;
    std::int64_t at = std::clamp<std::int64_t>(frames::roundHalfAway(seconds * timeline.fps), 0, last);
    std::int64_t floor = std::clamp<std::int64_t>(timeline.frames(start, start).lower, 0, last);
    return std::max(at, floor);
}

const StoryRow& StoryRail::current() const { return rows_[static_cast<std::size_t>(std::min<int>(active_, static_cast<int>(rows_.size()) - 1))]; }

StoryReadingPoint* StoryRail::card(const std::string& rowID) const {
    auto found = slotIndex_.find(rowID);
    return found == slotIndex_.end() ? nullptr : slots_[found->second].card;
}

int StoryRail::builtCards() const {
    return static_cast<int>(std::ranges::count_if(slots_, [](const Slot& s) { return s.card != nullptr; }));
}

StoryRail::Slot* StoryRail::slot(const std::string& rowID) {
    auto found = slotIndex_.find(rowID);
    return found == slotIndex_.end() ? nullptr : &slots_[found->second];
}

// upper_bound finds the first row that starts after the playhead; the one before it is current.
// With frames 0, 30, 30, 75 and index 30 it stops at position 3 and row 2 is chosen, the later of
// the two sharing a frame. An index before the first frame gives row 0.
int StoryRail::playheadRow() const {
    if (rows_.empty()) return 0;
    auto past = std::upper_bound(frames_.begin(), frames_.end(), model_.index());
    return std::max(0, static_cast<int>(past - frames_.begin()) - 1);
}

void StoryRail::modelChanged(int property) {
    using P = StudioModel::Property;
    if (property == static_cast<int>(P::index)) {
        int row = playheadRow();
        if (row == active_) return;
        active_ = row;
        refresh();
    } else if (property == static_cast<int>(P::playing) || property == static_cast<int>(P::waitingForCache) ||
               property == static_cast<int>(P::waitingForSound)) {
        bool requested = model_.playRequested();
        if (requested == requested_) return;
        requested_ = requested;
        // When play stops while following, the node card under the playhead opens. A chapter row
        // has no detail to open, so it is left out.
        if (following_ && !requested && current().node && expanded_ != current().id()) {
            expanded_ = current().id();
            syncCards();
            scrollTo(*expanded_, true);
        }
    } else if (property == static_cast<int>(P::marks)) {
        rebuildBars();
    }
}

// The current row changed (or the rail is first shown).
void StoryRail::refresh() {
    std::string id = current().id();
    // While following, a row change during play closes another row's open card, and during a pause
    // opens the new row's card if it is a node. Without following, expanded_ stays as the person
    // left it.
    if (following_ && expanded_ != id)
        expanded_ = requested_ || !current().node ? std::nullopt : std::optional<std::string>(id);
    syncCards();
    rebuildBars();
    if (following_) scrollTo(id, expanded_ == id);
}

void StoryRail::syncCards(const std::function<bool(const Slot&)>& remake) {
    StoryReadingPath path(info_.story, rows_, lens_, current(), expanded_);
    lensBar_->setState({&info_.story, lens_, &path, current(), info_.duration});
    std::string currentID = current().id();
    bool lazy = path.entries.size() > eagerLimit;
    auto fieldsOf = [&](const StoryReadingPath::Entry& entry) {
        std::string id = entry.id();
        return StoryReadingPoint::Fields{entry, &info_.story, lens_, width_, id == currentID, expanded_ == id,
                                         path.selectedID, path.routes.laneCount};
    };
    // Makes the slot's card again when its inputs changed, in the same place in the list.
    auto update = [&](Slot& slot, StoryReadingPoint::Fields fields) {
        bool again = remake && slot.card && remake(slot);
        if (slot.fields == fields && !again) return;
        // A change confined to the gutter is taken by the existing card, which keeps its widgets.
        // A forced remake skips this, as its reason lies outside the Fields.
        if (!again && slot.card && slot.card->takeGutter(fields)) {
            slot.fields = std::move(fields);
            return;
        }
        slot.fields = std::move(fields);
        if (!slot.card) {
            slot.widget->setFixedHeight(closedHeight(slot.fields.entry.row));
            return;
        }
        StoryReadingPoint* fresh = makeCard(slot.fields);
        // replaceWidget hands back the old layout item, which the caller has to delete, and leaves
        // the old widget alone. dropSlot clears both pointers, so the new card is stored after it.
        delete cards_->replaceWidget(slot.widget, fresh);
        dropSlot(slot);
        slot.widget = slot.card = fresh;
    };

    bool sameRows = path.entries.size() == slots_.size();
    for (std::size_t k = 0; sameRows && k < slots_.size(); ++k) sameRows = slots_[k].id == path.entries[k].id();
    if (sameRows) {
        // The common case, a move of the current row: only the cards it touches change.
        for (std::size_t k = 0; k < slots_.size(); ++k) update(slots_[k], fieldsOf(path.entries[k]));
    } else {
        std::vector<Slot> next;
        next.reserve(path.entries.size());
        std::unordered_map<std::string, std::size_t> index;
        while (QLayoutItem* item = cards_->takeAt(0)) delete item;
        for (const StoryReadingPath::Entry& entry : path.entries) {
            std::string id = entry.id();
            Slot* old = slot(id);
            if (old) {
                next.push_back(std::move(*old));
                // The move copied the two pointers. Clearing them here makes dropSlot pass over
                // this slot in the loop below, which would otherwise delete a card that is still
                // in use.
                old->widget = old->card = nullptr;
                update(next.back(), fieldsOf(entry));
            } else {
                Slot fresh{id, fieldsOf(entry), nullptr, nullptr};
                fresh.widget = new CardRoom(closedHeight(entry.row), content_);
                next.push_back(std::move(fresh));
            }
            index.emplace(std::move(id), next.size() - 1);
            cards_->addWidget(next.back().widget);
            next.back().widget->show();
        }
        for (Slot& gone : slots_) dropSlot(gone);
        slots_ = std::move(next);
        slotIndex_ = std::move(index);
    }
    if (!lazy)
        for (Slot& slot : slots_) buildSlot(slot);
    fillSlots();
}

// The traced link lives in the rail and the card reaches it through these two closures, so the
// choice outlasts the card, which is itself remade when the link changes.
StoryReadingPoint* StoryRail::makeCard(const StoryReadingPoint::Fields& fields) {
    StoryReadingPoint::Traced traced{[this] { return traced_; },
                                     [this](std::optional<StoryGraph::Link::ID> id) {
                                         if (traced_ == id) return;
                                         traced_ = std::move(id);
                                         // Only an open card shows the traced link's note.
                                         syncCards([](const Slot& slot) { return slot.fields.open; });
                                     }};
    StoryRow row = fields.entry.row;
    auto* c = new StoryReadingPoint(fields, std::move(traced), [this, row] { select(row); },
                                    [this](const StoryGraph::Node& node) { follow(node); }, content_);
    c->show(); // now, not on the next turn of the event loop: the rail scrolls to it at once
    ++madeCards_;
    return c;
}

void StoryRail::buildSlot(Slot& slot) {
    if (slot.card || !slot.widget) return;
    StoryReadingPoint* c = makeCard(slot.fields);
    delete cards_->replaceWidget(slot.widget, c);
    dropSlot(slot);
    slot.widget = slot.card = c;
}

// Deletion waits for the event loop because a sync can start in a click handler of the very card
// it replaces. hide takes the widget off the screen at once, and the cleared pointers make a
// second call do nothing.
void StoryRail::dropSlot(Slot& slot) {
    if (!slot.widget) return;
    slot.widget->hide();
    slot.widget->deleteLater();
    slot.widget = slot.card = nullptr;
}

void StoryRail::fillSlots() {
    // Before the rail is shown the list has no size: every card's room would seem in view.
    if (slots_.empty() || filling_ || !shown_) return;
    // Building cards changes the content's height, which can move the scroll bar and call this
    // method again through valueChanged; the flag stops that nested run.
    filling_ = true;
    // The list sized to its rows now, not on the next turn of the event loop (see scrollTo).
    content_->layout()->activate();
    list_->setWidgetResizable(true);
    content_->layout()->activate();
    int top = list_->verticalScrollBar()->value();
    int height = list_->viewport()->height();
    QRect near(0, top - height, content_->width(), 3 * height);
    for (Slot& slot : slots_)
        if (!slot.card && slot.widget && slot.widget->geometry().intersects(near)) buildSlot(slot);
    filling_ = false;
}

// The toggle's label is emptied and made again on each call. Old widgets go by deleteLater, since
// the toggle's own click leads here; the stretch at the end is an item without a widget, hence the
// test.
void StoryRail::rebuildBars() {
    QLayout* row = eventsToggle_->row();
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    auto marks = model_.storyMarks(*current().chapter);
    auto* chevron = new StudioIcon(showEvents_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 10,
                                   StudioWeight::regular, eventsToggle_);
    chevron->setColor(Theme::secondary);
    eventsToggle_->row()->addWidget(chevron);
    auto* title = new StudioLabel(QStringLiteral("本章时间线"), eventsToggle_);
    title->setColor(Theme::secondary);
    eventsToggle_->row()->addWidget(title);
    auto* count = new StudioLabel(QString::number(current().chapter->events.size() + marks.size()), eventsToggle_);
    count->setColor(Theme::tertiary);
    count->setFont(studioMonospacedFont(spec(StudioTextStyle::control).size));
    eventsToggle_->row()->addWidget(count);
    eventsToggle_->row()->addStretch(1);
    for (QWidget* part : {static_cast<QWidget*>(chevron), static_cast<QWidget*>(title), static_cast<QWidget*>(count)}) part->show();

    bool sameChapter = events_ && events_->property("chapter").toInt() == current().chapter->id;
    if (events_ && (!showEvents_ || !sameChapter)) {
        column_->removeWidget(events_);
        events_->hide();
        events_->deleteLater();
        events_ = nullptr;
    }
    if (events_) {
        events_->setMarks(std::move(marks)); // marks added or removed while the list is open
    } else if (showEvents_) {
        events_ = new StoryEvents(*current().chapter, std::move(marks), captionLabel(info_.textTiming),
                                  [this](double seconds) { seek(seconds); }, this);
        events_->setProperty("chapter", current().chapter->id);
        column_->addWidget(events_);
        events_->show();
    }
    // 36 percent of the rail's height up to a cap: 500 gives 180, 800 would give 288 and is cut to
    // 238.
    if (events_) events_->setFixedHeight(static_cast<int>(std::min(0.36 * height(), 238.0)));
}

void StoryRail::scrollTo(const std::string& rowID, bool centred) {
    if (Slot* s = slot(rowID)) buildSlot(*s);
    StoryReadingPoint* target = card(rowID);
    if (!target) return;
    // Lay the list out now, so positions are those of the new cards: setting the resizable
    // flag again makes the scroll area size its content and scroll bars at once.
    content_->layout()->activate();
    list_->setWidgetResizable(true);
    content_->layout()->activate();
    QScrollBar* bar = list_->verticalScrollBar();
    QRect box(target->mapTo(content_, QPoint(0, 0)), target->size());
    if (centred) bar->setValue(box.center().y() - list_->viewport()->height() / 2);
    // Rounded up: a card of odd height keeps its last row in view.
    else list_->ensureVisible(box.center().x(), box.center().y(), 0, (box.height() + 1) / 2);
}

void StoryRail::pause() { setFollowing(false); }

void StoryRail::setFollowing(bool on) {
    following_ = on;
    followButton_->setSymbol(on ? QStringLiteral("scope") : QStringLiteral("location.fill"));
    followButton_->setTitle(on ? QStringLiteral("暂停跟随播放头") : QStringLiteral("定位并跟随播放头"));
    followButton_->setActiveState(!on);
}

void StoryRail::seek(double seconds) { seekTo(seekFrame(seconds, info_.story, info_.timeline)); }

// Clicking the open node closes it, clicking a chapter closes whatever is open. The seek comes
// last, as its index change can re-enter refresh, which reads expanded_. row belongs to the
// clicked card's closure; dropSlot's deferred deletion keeps it alive until then.
void StoryRail::select(const StoryRow& row) {
    std::string id = row.id();
    traced_.reset();
    expanded_ = !row.node || expanded_ == id ? std::nullopt : std::optional<std::string>(id);
    syncCards();
    if (expanded_) scrollTo(*expanded_, true);
    seek(row.time());
}

void StoryRail::jump(const StoryGraph::Node& node) {
    traced_.reset();
    follow(node);
}

// Keeps the traced link: the card set it before asking to go to the link's peer.
void StoryRail::follow(const StoryGraph::Node& node) {
    setFollowing(true);
    // This has to equal what StoryRow::id() gives for a node row, as slots and expanded_ are
    // matched by that string.
    expanded_ = "node-" + node.id;
    syncCards();
    scrollTo(*expanded_, true);
    seek(node.at);
}

// Watches without consuming: the event goes on to the base class, so the list still scrolls.
bool StoryRail::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Wheel) pause();
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Space: pause(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StoryRail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fillSlots();
    if (events_) events_->setFixedHeight(static_cast<int>(std::min(0.36 * height(), 238.0)));
}

void StoryRail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    // Set before refresh, since fillSlots returns early without it; later shows skip the refresh.
    shown_ = true;
    refresh();
}

} // namespace velbo
