#pragma once

#include "studio/preview/ProjectInfo.hpp"
#include "studio/preview/StoryGraph.hpp"
#include "studio/preview/StoryReadingPath.hpp"
#include "studio/preview/StoryRow.hpp"
#include "studio/views/StoryReadingPoint.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace velbo {

class StoryEvents;
class StoryLensBar;
class StoryPlainButton;
class StudioLabel;
class StudioModel;
class ToolButton;

// The Studio's story panel: the lens bar, the chapters and node cards of the reading
// path, the chapter's event list, and the following of the playhead. Following stops
// when the person scrolls the list (wheel, scroll bar, scrolling keys), never when the
// rail scrolls itself.
class StoryRail : public QWidget {
    Q_OBJECT
public:
    StoryRail(StudioModel& model, ProjectInfo info, double width, QWidget* parent = nullptr);

    // A reload of the same project: new rows, the reading state kept.
    void setInfo(ProjectInfo info);
    void setRailWidth(double width);
    double railWidth() const { return width_; }

    // The rail's width beside a stage `available` points wide.
    static double widthFor(double available);
    // The frame a row stands for: its time, never before its chapter's first frame.
    static std::int64_t frame(const StoryRow& row, const FrameTimeline& timeline);
    // The frame a seek to a story time lands on: never before its chapter's first frame.
    static std::int64_t seekFrame(double seconds, const StoryGraph& graph, const FrameTimeline& timeline);

    // Moves the playhead; pauses and sets the model's frame unless replaced.
    std::function<void(std::int64_t)> seekTo;

    const std::vector<StoryRow>& rows() const { return rows_; }
    const StoryRow& current() const;
    const std::optional<std::string>& expanded() const { return expanded_; }
    bool following() const { return following_; }
    std::optional<StoryGraph::Lens> lens() const { return lens_; }
    StoryLensBar* lensBar() const { return lensBar_; }
    QScrollArea* list() const { return list_; }
    ToolButton* followButton() const { return followButton_; }
    StoryPlainButton* eventsToggle() const { return eventsToggle_; }
    StoryEvents* events() const { return events_; }
    // The card of a row when it is built.
    StoryReadingPoint* card(const std::string& rowID) const;
    int builtCards() const;
    // How many cards were made since the rail was built: a move of the current row
    // remakes only the cards it changes.
    int madeCards() const { return madeCards_; }
    // Up to this many cards are built at once; more are built as they scroll into view.
    static constexpr std::size_t eagerLimit = 128;
    const std::optional<StoryGraph::Link::ID>& traced() const { return traced_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void modelChanged(int property);
    void refresh();
    // One entry of the reading path in the list: its card, or on longer paths a
    // stand-in of the card's closed height until it comes near the viewport.
    struct Slot {
        std::string id;
        StoryReadingPoint::Fields fields;
        QWidget* widget = nullptr;
        StoryReadingPoint* card = nullptr;
    };
    // Brings the list in line with the reading path: cards whose inputs are unchanged
    // stay as they are; `remake` names cards to make again whatever their inputs.
    void syncCards(const std::function<bool(const Slot&)>& remake = {});
    StoryReadingPoint* makeCard(const StoryReadingPoint::Fields& fields);
    void buildSlot(Slot& slot);
    void dropSlot(Slot& slot);
    Slot* slot(const std::string& rowID);
    void fillSlots();
    void rebuildBars();
    void scrollTo(const std::string& rowID, bool centred);
    void pause();
    void setFollowing(bool on);
    void seek(double seconds);
    void select(const StoryRow& row);
    void jump(const StoryGraph::Node& node);
    void follow(const StoryGraph::Node& node);
    int playheadRow() const;

    StudioModel& model_;
    ProjectInfo info_;
    double width_;
    std::vector<StoryRow> rows_;
    std::vector<std::int64_t> frames_;

    int active_ = 0;
    std::optional<std::string> expanded_;
    bool following_ = true;
    bool showEvents_ = false;
    std::optional<StoryGraph::Lens> lens_;
    std::optional<StoryGraph::Link::ID> traced_;
    bool shown_ = false;
    bool requested_ = false; // the model's play request, as last seen

    StoryLensBar* lensBar_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    StudioLabel* summary_ = nullptr;
    StoryPlainButton* eventsToggle_ = nullptr;
    ToolButton* followButton_ = nullptr;
    StoryEvents* events_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<Slot> slots_;
    std::unordered_map<std::string, std::size_t> slotIndex_;
    int madeCards_ = 0;
    bool filling_ = false;
};

} // namespace velbo
