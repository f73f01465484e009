#pragma once

#include "studio/preview/StoryGraph.hpp"
#include "studio/preview/StoryReadingPath.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace velbo {

class StudioIcon;

// One row of the story rail as a card: a chapter's heading, or a node with its time, tag
// and title that opens in place to its situation before and after, its lenses and its
// links, each of which can be followed to its peer or opened to read its note. Left of
// the card runs the lane gutter. The card owns only its hover state; everything else
// comes from the rail, and what it changes goes back through `select`, `follow` and the
// traced link.
class StoryReadingPoint : public QWidget {
    Q_OBJECT
public:
    using Lens = StoryGraph::Lens;
    using LinkID = StoryGraph::Link::ID;

    struct Fields {
        StoryReadingPath::Entry entry;
        const StoryGraph* graph = nullptr;
        std::optional<Lens> lens;
        double width = 0; // the rail's
        bool current = false;
        bool open = false;
        std::optional<std::string> selectedID;
        int lanes = 0;
        bool operator==(const Fields&) const = default;
    };
    // The rail's traced link: the one whose note is open.
    struct Traced {
        std::function<std::optional<LinkID>()> get;
        std::function<void(std::optional<LinkID>)> set;
    };

    StoryReadingPoint(Fields fields, Traced traced, std::function<void()> select,
                      std::function<void(const StoryGraph::Node&)> follow, QWidget* parent = nullptr);

    // The node's time; minutes and seconds only on a rail narrower than 285 points.
    static QString timeText(double at, double railWidth);
    // "当前镜头"/"关联" on context rows, else the thread's title, else the first lens other
    // than the chosen one.
    static std::optional<QString> tag(const StoryGraph::Node& node, bool context, bool current, std::optional<Lens> lens);
    // The links ending at the node, then those leaving it.
    static std::vector<StoryGraph::Link> links(const StoryGraph& graph, const std::string& nodeID);
    // The link whose note an opened card shows: the traced one when it is among them, else the first.
    static std::optional<LinkID> openLink(const std::vector<StoryGraph::Link>& links, const std::optional<LinkID>& traced);

    const Fields& fields() const { return fields_; }
    // Takes `fields` when they differ from the card's only in what the lane gutter draws
    // (the link segments, the selected node) and repaints the gutter; false, with nothing
    // changed, when they differ in more.
    bool takeGutter(const Fields& fields);
    std::string id() const { return fields_.entry.id(); }
    bool hovered() const { return hover_; }
    double gutterWidth() const;
    QAbstractButton* heading() const { return heading_; }
    QWidget* canvas() const { return canvas_; }
    QWidget* strip() const { return strip_; }
    StudioIcon* chevron() const { return chevron_; }
    // The opened part's pieces; empty or null on a closed card.
    QWidget* hairline() const { return hairline_; }
    const std::vector<QAbstractButton*>& followButtons() const { return followButtons_; }
    const std::vector<QAbstractButton*>& noteButtons() const { return noteButtons_; }
    // Every text the card shows, in order (the run-on texts as plain text).
    QStringList texts() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildChapter();
    void buildNode();
    void buildDetail(const StoryGraph::Node& node);
    void setHover(bool on);

    Fields fields_;
    Traced traced_;
    std::function<void()> select_;
    std::function<void(const StoryGraph::Node&)> follow_;
    bool hover_ = false;
    QAbstractButton* heading_ = nullptr;
    StudioIcon* chevron_ = nullptr;
    QWidget* canvas_ = nullptr;
    QWidget* strip_ = nullptr;
    QWidget* hairline_ = nullptr;
    std::vector<QAbstractButton*> followButtons_;
    std::vector<QAbstractButton*> noteButtons_;
};

} // namespace velbo
