#pragma once

#include "studio/preview/StoryGraph.hpp"

#include <QScrollArea>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace velbo {


// The timeline events of one chapter of the story rail, in groups by kind (lines, marks,
// sound, cues) of which one at most is open; a click on an event seeks to it.
class StoryEvents : public QScrollArea {
    Q_OBJECT
public:
    using Kind = StoryGraph::Event::Kind;

    StoryEvents(const StoryGraph::Chapter& chapter, std::vector<StoryGraph::Event> marks, QString captionLabel,
                std::function<void(double)> seek, QWidget* parent = nullptr);

    std::optional<Kind> open() const { return open_; }
    // The header of a kind's group; none when the kind has no events.
    QAbstractButton* header(Kind kind) const;
    // The rows of the open group, in order.
    const std::vector<QAbstractButton*>& rows() const { return rows_; }
    // "标题  ·  00:01.00 – 00:02.00".
    static QString tooltip(const StoryGraph::Event& event);

private:
    void rebuild();

    std::vector<StoryGraph::Event> events_;
    QString captionLabel_;
    std::function<void(double)> seek_;
    std::optional<Kind> open_;
    QWidget* content_;
    QVBoxLayout* column_;
    std::vector<std::pair<Kind, QAbstractButton*>> headers_;
    std::vector<QAbstractButton*> rows_;
};

} // namespace velbo
