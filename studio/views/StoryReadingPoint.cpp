/*
 * Builds one card of the story list, a chapter heading or a node with its optional detail, from a
 * Fields value. The constructor makes the heading, hands over to buildChapter or buildNode, which
 * calls buildDetail for an open node, and lays the lane canvas and the click strip over the
 * gutter. After that the card changes through hover and takeGutter alone; for other differences in
 * Fields its owner makes a new card. Clicks leave through select_, follow_ and traced_.set, so the
 * card itself holds no reading state.
 */
#include "StoryReadingPoint.hpp"

#include "StoryLaneGutter.hpp"
#include "StoryLensBar.hpp"

#include "studio/model/SceneRail.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioAccessibility.hpp"
#include "ui/StudioClampedLabel.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioRadius.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <map>

namespace velbo {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Plain text keeps angle brackets in a story from being read as markup. The label lets mouse
// events through, so a click on it reaches the button that holds it.
StudioLabel* text(const QString& value, ThemeColor color, StudioTextStyle style, QWidget* parent, bool wrap = true) {
    auto* label = new StudioLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setColor(color);
    studioText(label, style);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

StudioLabel* digits(const QString& value, ThemeColor color, QWidget* parent) {
    StudioLabel* label = text(value, color, StudioTextStyle::caption, parent, false);
    label->setFont(studioMonospacedFont(spec(StudioTextStyle::caption).size));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// A text cut to a number of lines, in a palette colour.
class ClampedText : public StudioClampedLabel {
public:
    ClampedText(const QString& value, int lines, ThemeColor color, StudioTextStyle style, QWidget* parent)
        : StudioClampedLabel(value, lines, parent), color_(color) {
        setTextInteractionFlags(Qt::NoTextInteraction);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        studioText(this, style);
        setToolTip({});
        applyColor();
    }

protected:
    void changeEvent(QEvent* event) override {
        StudioClampedLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) applyColor();
    }

private:
    void applyColor() {
        QPalette p = palette();
        QColor c = color_.in(this);
        // setPalette sends another PaletteChange, which leads back here; the second time the
        // colour already matches and the round ends.
        if (p.color(QPalette::WindowText) == c) return;
        p.setColor(QPalette::WindowText, c);
        setPalette(p);
    }
    ThemeColor color_;
};

// A wrapping text with its own line spacing, optionally led by a caption-style lead-in
// run on in another colour.
class ReadingText : public QWidget {
public:
    struct Part {
        QString text;
        StudioTextStyle style;
        ThemeColor color;
    };
    ReadingText(std::optional<Part> lead, Part body, double lineSpacing, QWidget* parent, int bottom = 0)
        : QWidget(parent), lead_(std::move(lead)), body_(std::move(body)), spacing_(lineSpacing), bottom_(bottom) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(plain());
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QString plain() const { return (lead_ ? lead_->text : QString()) + body_.text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Laying the text out is the dear part of a card: once per width is enough (a
        // layout asks for a few widths in turn).
        if (auto found = measured_.find(width); found != measured_.end()) return found->second;
        // Width alone can be the key, as text, styles and spacing are fixed at construction. A
        // resize runs through many widths, so the map is emptied at four entries and stays small.
        if (measured_.size() >= 4) measured_.clear();
        int height = static_cast<int>(std::ceil(document(width)->size().height())) + bottom_;
        measured_.emplace(width, height);
        return height;
    }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    // Asks for the height at the present width: at the bare 40 a long text would claim a far
    // taller minimum.
    QSize minimumSizeHint() const override { return {40, heightForWidth(std::max(width(), 40))}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A new document for each paint resolves the colours then, so a theme change shows without
        // any stored state.
        document(width())->drawContents(&painter);
    }

private:
    std::unique_ptr<QTextDocument> document(int width) const {
        auto doc = std::make_unique<QTextDocument>();
        doc->setDocumentMargin(0);
        doc->setUndoRedoEnabled(false);
        QTextCursor cursor(doc.get());
        QTextBlockFormat block;
        block.setLineHeight(spacing_, QTextBlockFormat::LineDistanceHeight);
        cursor.setBlockFormat(block);
        auto insert = [&](const Part& part) {
            QTextCharFormat format;
            format.setFont(velbo::font(part.style));
            format.setForeground(part.color.in(this));
            QString flat = part.text;
            // insertText turns a newline into a new block; a line separator breaks the line and
            // keeps the text in the one block formatted above.
            flat.replace(u'\n', QChar::LineSeparator);
            cursor.insertText(flat, format);
        };
        if (lead_) insert(*lead_);
        insert(body_);
        // A negative text width would switch wrapping off, so the width is held at 1 or more.
        doc->setTextWidth(std::max(width, 1));
        return doc;
    }
    std::optional<Part> lead_;
    Part body_;
    double spacing_;
    int bottom_;
    mutable std::map<int, int> measured_; // height by width
};

ReadingText* runOn(const QString& lead, ThemeColor leadColor, const std::string& body, QWidget* parent) {
    return new ReadingText(ReadingText::Part{lead, StudioTextStyle::caption, leadColor},
                           {qt(body), StudioTextStyle::control, Theme::text}, 3, parent);
}

// A button that draws nothing of its own: its label is the layout it holds.
class LabelButton : public QAbstractButton {
public:
    explicit LabelButton(QWidget* parent) : QAbstractButton(parent) {
        // Texts inside take their own colours: a button's roles would hand them ButtonText.
        setBackgroundRole(QPalette::Window);
        setForegroundRole(QPalette::WindowText);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    std::function<void(bool)> hovering;

protected:
    void paintEvent(QPaintEvent*) override {}
    void enterEvent(QEnterEvent* event) override {
        if (hovering) hovering(true);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        if (hovering) hovering(false);
        QAbstractButton::leaveEvent(event);
    }
};

// Does two jobs: that the property exists tells headerFactory which widgets are headings, and its
// value is the selected state read by HeaderAccessible.
constexpr const char* selectedProperty = "velboSelected";

// The header reads as a button, selected on the current row.
class HeaderAccessible : public QAccessibleWidget {
public:
    explicit HeaderAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) { addControllingSignal("clicked()"); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = widget()->property(selectedProperty).toBool();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        // click() takes the same path as the mouse. The cast holds because the property that leads
        // here is set on a LabelButton and nothing else in these cards.
        if (name == pressAction()) static_cast<QAbstractButton*>(widget())->click();
        else QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* headerFactory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (w && w->property(selectedProperty).isValid()) return new HeaderAccessible(w);
    return nullptr;
}

// The lane canvas: drawn over the card's leading edge, it takes no clicks.
class LaneCanvas : public QWidget {
public:
    explicit LaneCanvas(StoryReadingPoint* card) : QWidget(card), card_(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        StudioAccessibility::hide(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Read from the card at paint time, so takeGutter needs no more than an update() to show
        // new lanes.
        const auto& f = card_->fields();
        StoryLaneGutter::paint(painter, {&f.entry, f.width, f.current, f.selectedID}, height(), this);
    }

private:
    StoryReadingPoint* card_;
};

// The top of the gutter chooses the row on a single click.
class SelectStrip : public QWidget {
public:
    SelectStrip(std::function<void()> select, QWidget* parent) : QWidget(parent), select_(std::move(select)) {
        StudioAccessibility::hide(this);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) select_();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::function<void()> select_;
};

} // namespace

StoryReadingPoint::StoryReadingPoint(Fields fields, Traced traced, std::function<void()> select,
                                     std::function<void(const StoryGraph::Node&)> follow, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), traced_(std::move(traced)), select_(std::move(select)),
      follow_(std::move(follow)) {
    StudioAccessibility::installFactory(headerFactory);
    setObjectName(qt(id()));
    auto* column = new QVBoxLayout(this);
    // The left margin keeps the gutter free, so the texts start beside the lanes; the canvas and
    // strip stand outside the layout and are placed by resizeEvent.
    column->setContentsMargins(static_cast<int>(std::round(gutterWidth())), 0, 13, 0);
    column->setSpacing(0);

    auto* header = new LabelButton(this);
    header->hovering = [this](bool on) { setHover(on); };
    header->setProperty(selectedProperty, fields_.current);
    connect(header, &QAbstractButton::clicked, this, [this] { select_(); });
    heading_ = header;
    column->addWidget(header);
    if (fields_.entry.row.node) buildNode();
    else buildChapter();

    canvas_ = new LaneCanvas(this);
    strip_ = new SelectStrip([this] { select_(); }, this);
    // Raised in this order, the strip ends on top and gets the clicks; the canvas lets the mouse
    // through anyway.
    canvas_->raise();
    strip_->raise();
}

// Used for the layout margin once, in the constructor. A new lane count therefore needs a new
// card, and takeGutter does not accept it.
double StoryReadingPoint::gutterWidth() const { return StoryLaneGutter::width(fields_.width, fields_.lanes); }

QString StoryReadingPoint::timeText(double at, double railWidth) {
    QString full = qt(timestamp(at));
    // A rail under 285 wide drops the last three characters, so a text of 8 keeps 5. The max
    // matters for short texts: left() with a negative count would return the whole string.
    return railWidth < 285 ? full.left(std::max<qsizetype>(full.size() - 3, 0)) : full;
}

std::optional<QString> StoryReadingPoint::tag(const StoryGraph::Node& node, bool context, bool current,
                                              std::optional<Lens> lens) {
    // The first match wins: a context entry shows its role, then comes the thread's title, then
    // the first lens that differs from the chosen one. A node whose single lens is the chosen one
    // gets no tag, as that would say nothing new.
    if (context) return current ? QStringLiteral("当前镜头") : QStringLiteral("关联");
    if (node.threadTitle) return qt(*node.threadTitle);
    for (Lens l : node.lenses)
        if (!lens || l != *lens) return StoryLensBar::label(l);
    return std::nullopt;
}

std::vector<StoryGraph::Link> StoryReadingPoint::links(const StoryGraph& graph, const std::string& nodeID) {
    std::vector<StoryGraph::Link> out;
    // Incoming links come first, and openLink falls back to the front one, so a node with incoming
    // links shows one of those by default.
    if (auto in = graph.incomingByID.find(nodeID); in != graph.incomingByID.end()) out = in->second;
    if (auto o = graph.outgoingByID.find(nodeID); o != graph.outgoingByID.end())
        out.insert(out.end(), o->second.begin(), o->second.end());
    return out;
}

std::optional<StoryReadingPoint::LinkID> StoryReadingPoint::openLink(const std::vector<StoryGraph::Link>& links,
                                                                    const std::optional<LinkID>& traced) {
    // The traced link may belong to another node; then, as with no trace, the first link counts as
    // open. An empty result means the node has no links.
    if (traced)
        for (const auto& link : links)
            if (link.id() == *traced) return link.id();
    if (links.empty()) return std::nullopt;
    return links.front().id();
}

void StoryReadingPoint::buildChapter() {
    const StoryGraph::Chapter& chapter = *fields_.entry.row.chapter;
    auto* row = new QHBoxLayout(heading_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Chapter ids count from 0, the shown numbers from 01: id 0 reads 01 and id 11 reads 12.
    QString number = QString::asprintf("%02d", chapter.id + 1);
    row->addWidget(digits(number, Theme::voice, heading_), 0, Qt::AlignVCenter);
    auto* name = new ClampedText(qt(SceneRail::displayName(chapter.name, number.toStdString())), 2,
                                 fields_.current ? Theme::accentInk : Theme::voice, StudioTextStyle::title, heading_);
    row->addWidget(name, 1, Qt::AlignVCenter);
    heading_->setMinimumHeight(38);
    heading_->setToolTip(plainToolTip(qt(SceneRail::displayName(chapter.name, number.toStdString()) + "  ·  " + timestamp(chapter.start))));
    heading_->setAccessibleName(number + QStringLiteral(" ") + name->fullText());
}

void StoryReadingPoint::buildNode() {
    const StoryGraph::Node& node = *fields_.entry.row.node;
    bool context = fields_.entry.context;
    auto* stack = new QVBoxLayout(heading_);
    stack->setContentsMargins(0, 9, 0, 9);
    stack->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(5);
    QString time = timeText(node.at, fields_.width);
    line->addWidget(digits(time, fields_.current ? Theme::accentInk : Theme::tertiary, heading_));
    std::optional<QString> tagText = tag(node, context, fields_.current, fields_.lens);
    if (tagText) line->addWidget(new ClampedText(*tagText, 1, Theme::tertiary, StudioTextStyle::caption, heading_), 0);
    line->addStretch(1);
    chevron_ = new StudioIcon(fields_.open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9,
                              StudioWeight::regular, heading_);
    chevron_->setColor(Theme::tertiary);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy keep = chevron_->sizePolicy();
    // The hidden chevron keeps its room, so showing it on hover does not shift the line.
    keep.setRetainSizeWhenHidden(true);
    chevron_->setSizePolicy(keep);
    chevron_->setVisible(fields_.open || fields_.current);
    line->addWidget(chevron_);
    stack->addLayout(line);

    ThemeColor titleColor = fields_.current ? Theme::accentInk : context ? Theme::tertiary : Theme::text;
    StudioLabel* title = text(qt(node.title), titleColor, fields_.open ? StudioTextStyle::title : StudioTextStyle::control, heading_);
    stack->addWidget(title);
    QStringList spoken{time};
    if (tagText) spoken << *tagText;
    spoken << qt(node.title);
    // A closed card under the cognition lens shows node.after; an open one leaves it out here,
    // because buildDetail shows the same text.
    if (!fields_.open && !context && fields_.lens == Lens::cognition) {
        stack->addWidget(new ReadingText(std::nullopt, {qt(node.after), StudioTextStyle::control, Theme::secondary}, 2, heading_));
        spoken << qt(node.after);
    }
    // The tool tip has the full timestamp, as the visible time may have been shortened for a
    // narrow rail.
    heading_->setToolTip(plainToolTip(qt(node.title + "  ·  " + timestamp(node.at))));
    heading_->setAccessibleName(spoken.join(QStringLiteral(", ")));
    if (fields_.open) buildDetail(node);
}

void StoryReadingPoint::buildDetail(const StoryGraph::Node& node) {
    // The detail is a child of the card and not of heading_, so clicks in it do not select the
    // row.
    auto* detail = new QWidget(this);
    auto* stack = new QVBoxLayout(detail);
    stack->setContentsMargins(0, 0, 0, 12);
    stack->setSpacing(7);
    stack->addWidget(runOn(QStringLiteral("起初  "), Theme::tertiary, node.before, detail));
    stack->addWidget(runOn(QStringLiteral("镜头  "), Theme::music, node.why, detail));
    stack->addWidget(runOn(QStringLiteral("再看  "), Theme::accentInk, node.after, detail));
    QStringList lenses;
    for (Lens lens : node.lenses) lenses << StoryLensBar::label(lens);
    stack->addWidget(text(lenses.join(QStringLiteral(" · ")), Theme::tertiary, StudioTextStyle::caption, detail));

    std::vector<StoryGraph::Link> all = links(*fields_.graph, node.id);
    // traced_.get may be an empty function; that counts as no trace.
    std::optional<LinkID> shown = openLink(all, traced_.get ? traced_.get() : std::nullopt);
    if (!all.empty()) {
        hairline_ = new StudioHairline(Qt::Horizontal, detail);
        stack->addWidget(hairline_);
        auto* rows = new QVBoxLayout;
        rows->setSpacing(2);
        for (const StoryGraph::Link& link : all) {
            // Direction is seen from this card: for a link from A to B, B's card has backwards
            // true, A as the peer and the arrow up to the left, A's card the opposite.
            bool backwards = link.to == node.id;
            const StoryGraph::Node* peer = fields_.graph->node(backwards ? link.from : link.to);
            // A link whose other end is not in the graph gets no line, so the button lists can be
            // shorter than all.
            if (!peer) continue;
            bool show = shown && link.id() == *shown;
            ThemeColor color = StoryLaneGutter::relationColor(link.relation);
            QString relation = qt(std::string(StoryGraph::label(link.relation)));

            auto* line = new QHBoxLayout;
            line->setSpacing(3);
            auto* followButton = new LabelButton(detail);
            followButton->setMinimumHeight(22);
            auto* label = new QHBoxLayout(followButton);
            label->setContentsMargins(0, 0, 0, 0);
            label->setSpacing(4);
            auto* arrow = new StudioIcon(backwards ? QStringLiteral("arrow.up.left") : QStringLiteral("arrow.down.right"), 10,
                                         StudioWeight::regular, followButton);
            arrow->setColor(color);
            arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->addWidget(arrow);
            StudioLabel* name = text(relation, color, StudioTextStyle::caption, followButton, false);
            name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            label->addWidget(name);
            label->addWidget(new ClampedText(qt(peer->title), 1, Theme::secondary, StudioTextStyle::caption, followButton), 1);
            label->addStretch(0);
            followButton->setToolTip(plainToolTip(qt(timestamp(peer->at) + "  ·  " + peer->title + "\n" + link.note)));
            followButton->setAccessibleName((backwards ? QStringLiteral("回看") : QStringLiteral("往后看")) +
                                            QStringLiteral(" · ") + relation + QStringLiteral(" · ") + qt(peer->title));
            StoryGraph::Node target = *peer;
            connect(followButton, &QAbstractButton::clicked, this, [this, id = link.id(), target] {
                // Traced first, because the rail's follow keeps the link set here. Setting it can
                // make the rail replace this very card; its deletion waits for the event loop, so
                // follow_ can still be called.
                if (traced_.set) traced_.set(id);
                follow_(target);
            });
            line->addWidget(followButton, 1);

            auto* noteButton = new LabelButton(detail);
            noteButton->setFixedSize(22, 22);
            noteButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            auto* holder = new QHBoxLayout(noteButton);
            holder->setContentsMargins(0, 0, 0, 0);
            auto* bubble = new StudioIcon(show ? QStringLiteral("text.bubble.fill") : QStringLiteral("text.bubble"), 12,
                                          StudioWeight::regular, noteButton);
            bubble->setColor(color);
            bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
            holder->addWidget(bubble, 0, Qt::AlignCenter);
            noteButton->setToolTip(plainToolTip(qt(link.note)));
            noteButton->setAccessibleName(QStringLiteral("查看联系 · ") + qt(peer->title));
            // Traces the link while the playhead stays: the rail remakes its open cards, and this
            // link's note appears below its line.
            connect(noteButton, &QAbstractButton::clicked, this, [this, id = link.id()] {
                if (traced_.set) traced_.set(id);
            });
            line->addWidget(noteButton);

            auto* connection = new QVBoxLayout;
            connection->setSpacing(2);
            connection->addLayout(line);
            if (show) {
                connection->addWidget(
                    new ReadingText(std::nullopt, {qt(link.note), StudioTextStyle::caption, color}, 2, detail, 4));
            }
            rows->addLayout(connection);
            // Both lists grow together, so one index means the same link in each.
            followButtons_.push_back(followButton);
            noteButtons_.push_back(noteButton);
        }
        stack->addLayout(rows);
    }
    // The constructor installed this QVBoxLayout, which is what the cast relies on; the detail
    // lands below the heading.
    static_cast<QVBoxLayout*>(layout())->addWidget(detail);
}

// Answers whether the change is confined to the gutter: the four values that matter there are
// copied from the new fields into the old ones, and if the two then match, a repaint of the canvas
// is enough. A field may join this list only if no widget built by the constructor depends on it.
// On false the card is untouched and the caller makes a new one.
bool StoryReadingPoint::takeGutter(const Fields& fields) {
    Fields drawn = fields_;
    drawn.selectedID = fields.selectedID;
    drawn.entry.segments = fields.entry.segments;
    drawn.entry.first = fields.entry.first;
    drawn.entry.last = fields.entry.last;
    if (!(drawn == fields)) return false;
    fields_ = fields;
    canvas_->update();
    return true;
}

void StoryReadingPoint::setHover(bool on) {
    if (hover_ == on) return;
    hover_ = on;
    // Chapter cards have no chevron. The rule is buildNode's with hover added, so leaving an open
    // or current card does not hide it.
    if (chevron_) chevron_->setVisible(hover_ || fields_.open || fields_.current);
    update();
}

QStringList StoryReadingPoint::texts() const {
    QStringList out;
    for (QWidget* w : findChildren<QWidget*>()) {
        // Clamped labels give their full text and not the cut one. ReadingText has no Q_OBJECT, so
        // it takes a dynamic_cast.
        if (auto* label = qobject_cast<QLabel*>(w)) out << (qobject_cast<StudioClampedLabel*>(w)
                                                                ? static_cast<StudioClampedLabel*>(w)->fullText()
                                                                : label->text());
        else if (auto* reading = dynamic_cast<ReadingText*>(w)) out << reading->plain();
    }
    return out;
}

void StoryReadingPoint::paintEvent(QPaintEvent*) {
    std::optional<ThemeColor> fill;
    // Current outranks hover and open; a card with none of them stays unpainted.
    if (fields_.current) fill = Theme::activeFill;
    else if (hover_ || fields_.open) fill = Theme::hover;
    if (!fill) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With a gutter of 40 the fill starts at 31, 9 left of the text, and stops 5 short of the
    // right edge; 1 pixel above and below keeps the fills of neighbouring cards apart.
    QRectF box = QRectF(rect()).adjusted(gutterWidth() - 9, 1, -5, -1);
    QPainterPath path;
    path.addRoundedRect(box, StudioRadius::panel, StudioRadius::panel);
    painter.fillPath(path, fill->in(this));
}

void StoryReadingPoint::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rounded up, so a gutter of 40.3 is covered to 41. The canvas takes the card's full height to
    // let lanes run on into the next card, the strip just the top 36 at most.
    int gutter = static_cast<int>(std::ceil(gutterWidth()));
    canvas_->setGeometry(0, 0, gutter, height());
    strip_->setGeometry(0, 0, gutter, std::min(36, height()));
}

} // namespace velbo
