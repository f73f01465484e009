#pragma once

#include "studio/preview/StoryGraph.hpp"
#include "studio/preview/StoryRow.hpp"

#include <QWidget>

#include <functional>

namespace velbo {

class StoryPlainButton;

// One row of the story rail: a chapter's heading, or a node's card with its heading and,
// when open, the situation before, the evidence, the situation after and its links.
// Everything the file says is shown as plain text.
class StoryCard : public QWidget {
    Q_OBJECT
public:
    StoryCard(const StoryRow& row, const StoryGraph& graph, bool current, bool open, std::function<void()> select,
              QWidget* parent = nullptr);
    const StoryRow& row() const { return row_; }
    bool isOpen() const { return open_; }
    bool isCurrent() const { return current_; }
    StoryPlainButton* heading() const { return heading_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StoryRow row_;
    bool current_;
    bool open_;
    StoryPlainButton* heading_;
};

} // namespace velbo
