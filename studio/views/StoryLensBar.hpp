#pragma once

#include "studio/preview/StoryGraph.hpp"
#include "studio/preview/StoryReadingPath.hpp"
#include "studio/preview/StoryRow.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace velbo {

class StudioButton;
class StudioLabel;
class ToolButton;

// The strip above the story rail: the lens menu, where the current row stands among the
// lens's nodes, previous and next, and where every node lies in the film. It keeps no
// state; the rail hands it new values and hears the choices back.
class StoryLensBar : public QWidget {
    Q_OBJECT
public:
    using Lens = StoryGraph::Lens;
    struct State {
        const StoryGraph* graph = nullptr;
        std::optional<Lens> lens;
        const StoryReadingPath* path = nullptr;
        StoryRow current;
        double duration = 0;
    };

    StoryLensBar(std::function<void(std::optional<Lens>)> choose, std::function<void(const StoryGraph::Node&)> jump,
                 QWidget* parent = nullptr);
    void setState(const State& state);

    // 认知变化 ... ; "全部节点" for none.
    static QString label(std::optional<Lens> lens);
    // The match nearest to a click at `x` in a strip `width` wide over `duration` seconds;
    // the earlier wins a tie.
    static std::optional<StoryGraph::Node> nearest(const std::vector<StoryGraph::Node>& matches, double x, double width,
                                                   double duration);

    QMenu* menu() const { return menu_; }
    StudioButton* lensButton() const { return lensButton_; }
    StudioLabel* counter() const { return counter_; }
    ToolButton* previous() const { return previous_; }
    ToolButton* next() const { return next_; }
    QWidget* strip() const { return strip_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class StoryLensStrip;
    void step(bool forward);

    std::function<void(std::optional<Lens>)> choose_;
    std::function<void(const StoryGraph::Node&)> jump_;
    State state_;
    std::vector<StoryGraph::Node> nodes_;
    std::vector<StoryGraph::Node> matches_;
    int ticksRevision_ = 0; // moves on when the strip's ticks change
    std::optional<StoryReadingPath> path_;
    StudioButton* lensButton_;
    QMenu* menu_;
    StudioLabel* counter_;
    ToolButton* previous_;
    ToolButton* next_;
    QWidget* strip_;
};

} // namespace velbo
