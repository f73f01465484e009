#pragma once

#include "studio/preview/StoryGraph.hpp"

#include <QFontMetricsF>
#include <QHash>
#include <QScrollArea>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace velbo {

// The timeline events of one chapter of the story rail, in groups by kind (lines, marks,
// sound, cues) of which one at most is open; a click on an event seeks to it. The rows of
// the open group are made only as they scroll into view, so a group of thousands of
// lines opens as fast as a short one.
class StoryEvents : public QScrollArea {
    Q_OBJECT
public:
    using Kind = StoryGraph::Event::Kind;

    StoryEvents(const StoryGraph::Chapter& chapter, std::vector<StoryGraph::Event> marks, QString captionLabel,
                std::function<void(double)> seek, QWidget* parent = nullptr);

    // The chapter's marks changed while the list is shown; the open group stays open.
    void setMarks(std::vector<StoryGraph::Event> marks);

    std::optional<Kind> open() const { return open_; }
    // The header of a kind's group; none when the kind has no events.
    QAbstractButton* header(Kind kind) const;
    // How many events the open group lists.
    int openCount() const { return static_cast<int>(group_.size()); }
    // The rows of the open group made so far, in order.
    std::vector<QAbstractButton*> rows() const;
    // "标题  ·  00:01.00 – 00:02.00".
    static QString tooltip(const StoryGraph::Event& event);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void rebuild();
    // Positions every header and row for the current width and sizes the content.
    void place();
    // Makes the rows near the viewport.
    void fill();
    QAbstractButton* makeRow(std::size_t index);
    // The fonts of a row and the widths of the characters measured so far.
    struct Advances {
        QFontMetricsF time;
        QFontMetricsF text;
        QHash<char16_t, double> timeWidths;
        QHash<char16_t, double> textWidths;
    };
    int estimate(const StoryGraph::Event& event, int width, Advances& advances) const;

    std::vector<StoryGraph::Event> chapterEvents_;
    std::vector<StoryGraph::Event> events_;
    QString captionLabel_;
    std::function<void(double)> seek_;
    std::optional<Kind> open_;
    QWidget* content_;
    QLabel* none_ = nullptr;
    std::vector<std::pair<Kind, QAbstractButton*>> headers_;
    // The open group: its events, each row's height and top.
    std::vector<const StoryGraph::Event*> group_;
    std::vector<int> heights_;
    std::vector<int> tops_;
    std::map<std::size_t, QAbstractButton*> built_;
    int placedWidth_ = -1;
    bool filling_ = false;
};

} // namespace velbo
