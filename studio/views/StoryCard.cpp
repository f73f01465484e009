/*
 * Builds one row of the story list, either a chapter heading or a story node, and paints its
 * highlight. The constructor does all the layout once from the row and the graph: a chapter or a
 * closed node stops after its heading, and an open node goes on to its texts and links. Nothing
 * updates the labels afterwards, so another current or open state needs a new card. The heading is
 * the clickable part and calls the given select function.
 */
#include "StoryCard.hpp"

#include "StoryPlainButton.hpp"

#include "studio/timeline/Timestamp.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace velbo {

namespace {

// Plain text format keeps characters such as < in story texts from being read as markup. Mouse
// events pass through the label, so a click on heading text reaches the button beneath.
StudioLabel* text(const std::string& value, std::optional<ThemeColor> color, StudioTextStyle style, QWidget* parent,
                  bool wrap = true) {
    auto* label = new StudioLabel(QString::fromStdString(value), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setColor(color);
    studioText(label, style);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

StoryCard::StoryCard(const StoryRow& row, const StoryGraph& graph, bool current, bool open, std::function<void()> select,
                     QWidget* parent)
    : QWidget(parent), row_(row), current_(current), open_(open) {
    setObjectName(QString::fromStdString(row.id()));
    auto* column = new QVBoxLayout(this);
    // The 16 points on the left leave room for the marker that paintEvent() draws from 8 to 10.
    // Chapters get more space above to set them apart from the nodes before them.
    column->setContentsMargins(16, row.node ? 4 : 10, 12, 4);
    column->setSpacing(4);

    heading_ = new StoryPlainButton(this);
    connect(heading_, &QAbstractButton::clicked, this, [select = std::move(select)] { select(); });
    // A row without a node is a chapter: name and start time only, whatever the open flag says.
    if (!row.node) {
        heading_->row()->addWidget(text(row.chapter.name, Theme::text, StudioTextStyle::title, heading_, false), 1);
        auto* start = text(timestamp(row.chapter.start), Theme::tertiary, StudioTextStyle::caption, heading_, false);
        start->setFont(studioMonospacedFont(spec(StudioTextStyle::caption).size));
        heading_->row()->addWidget(start);
        column->addWidget(heading_);
        return;
    }
    const StoryGraph::Node& node = *row.node;
    auto* time = text(timestamp(node.at), Theme::tertiary, StudioTextStyle::caption, heading_, false);
    time->setFont(studioMonospacedFont(spec(StudioTextStyle::caption).size));
    // Top alignment keeps the time beside the first line when the title wraps.
    heading_->row()->addWidget(time, 0, Qt::AlignTop);
    heading_->row()->addWidget(text(node.title, current ? Theme::accentInk : Theme::text, StudioTextStyle::control, heading_), 1);
    column->addWidget(heading_);
    if (!open) return;

    auto part = [&](const char* label, const std::string& value) {
        column->addWidget(text(label, Theme::tertiary, StudioTextStyle::caption, this, false));
        column->addWidget(text(value, Theme::secondary, StudioTextStyle::control, this));
    };
    if (node.threadTitle) column->addWidget(text("线索 · " + *node.threadTitle, Theme::tertiary, StudioTextStyle::caption, this));
    part("之前", node.before);
    part("证据", node.why);
    part("之后", node.after);
    auto linkLine = [&](const StoryGraph::Link& link, const std::string& peer) {
        const StoryGraph::Node* other = graph.node(peer);
        // A link whose peer isn't in the graph shows the peer's id in place of its title, so the
        // line is never lost.
        std::string line = std::string(StoryGraph::label(link.relation)) + " → " + (other ? other->title : peer);
        column->addWidget(text(line, Theme::voice, StudioTextStyle::caption, this));
    };
    // Outgoing links come first and name their target; incoming ones follow and name their source.
    // A node absent from either map adds no lines for it.
    if (auto out = graph.outgoingByID.find(node.id); out != graph.outgoingByID.end())
        for (const auto& link : out->second) linkLine(link, link.to);
    if (auto in = graph.incomingByID.find(node.id); in != graph.incomingByID.end())
        for (const auto& link : in->second) linkLine(link, link.from);
}

void StoryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (open_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(8, 2, -6, -2), 6, 6);
        painter.fillPath(path, Theme::raised.in(this));
    }
    // Drawn after the fill so that it stays visible on an open card. It keeps 6 points clear at
    // top and bottom: a card 40 points high gets a bar of 28.
    if (current_) painter.fillRect(QRectF(8, 6, 2, height() - 12), Theme::accentInk.in(this));
}

} // namespace velbo
