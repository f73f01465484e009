#pragma once

#include "KeyMonitor.hpp"
#include "studio/model/EditorActions.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace velbo {


class LayerInspector;
class PreviewStage;
class SceneRailView;
class StudioHeader;
class StudioLibrary;
class StudioModel;
class StudioTimeline;
class TimelineToolbar;
class TransportBar;

// The root of the Studio window: the project library or the editor, whose column holds
// the title bar, the failure and notice banners, the stage with the transport bar and
// the layer inspector, the timeline toolbar and the timeline, with the scene rail at the
// trailing edge. When first shown it opens what was asked for and installs the key hook.
class StudioView final : public QWidget {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    StudioView(StudioModel& model, EditorActions actions, std::optional<Path> directory,
               std::optional<std::string> entry, double seconds, QWidget* parent = nullptr);
    ~StudioView() override;

    static constexpr QSize minimum{880, 540};
    // What opening on show does: open() the request, or show the folder as a library.
    enum class Start { open, library };
    static Start start(bool automated, const std::optional<Path>& directory, const std::optional<std::string>& entry,
                       double seconds);
    // The width the rail is given: the window less the inspector when it shows.
    static double railAvailable(double width, bool inspector);

    // Removes the key hook and closes the model (the window going away).
    void remove();

    StudioHeader* header() const { return header_; }
    PreviewStage* stage() const { return stage_; }
    LayerInspector* inspector() const { return inspector_; }
    SceneRailView* rail() const { return rail_; }
    QWidget* failureBanner() const { return failure_; }
    QWidget* noticeBanner() const { return notice_; }
    QWidget* placeholder() const { return placeholder_; }
    QWidget* library() const { return library_; }
    // The library screen, made the first time a library shows.
    StudioLibrary* libraryScreen() const { return libraryScreen_; }
    KeyMonitor* keyboard() const { return keyboard_; }
    // Slots of the panes other parts bring.
    QWidget* transportSlot() const { return transport_; }
    QWidget* toolbarSlot() const { return toolbar_; }
    QWidget* timelineSlot() const { return timeline_; }
    // The panes themselves: none before the first description, then the same ones.
    TransportBar* transportBar() const { return transportBar_; }
    TimelineToolbar* timelineToolbar() const { return timelineToolbar_; }
    StudioTimeline* timelinePane() const { return timelinePane_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void rebuildBanners();
    // The panes under the stage: made for the first description, then told of each new one.
    void placePanes();
    void relayoutRail();
    bool storyFlag() const;

    StudioModel& model_;
    EditorActions actions_;
    std::optional<Path> directory_;
    std::optional<std::string> entry_;
    double seconds_;
    bool started_ = false;
    bool removed_ = false;
    std::optional<bool> showStructure_;
    std::optional<bool> lastStory_;
    std::optional<std::pair<std::string, std::optional<std::string>>> lastProject_;

    QWidget* library_;
    StudioLibrary* libraryScreen_ = nullptr;
    QWidget* editor_;
    QVBoxLayout* banners_;
    StudioHeader* header_;
    QWidget* failure_ = nullptr;
    QWidget* notice_ = nullptr;
    QWidget* placeholder_;
    QWidget* loadingPane_;
    QWidget* welcomePane_;
    QWidget* panes_;
    PreviewStage* stage_;
    QWidget* transport_;
    QWidget* inspectorLine_;
    LayerInspector* inspector_;
    QWidget* toolbar_;
    QWidget* timeline_;
    TransportBar* transportBar_ = nullptr;
    TimelineToolbar* timelineToolbar_ = nullptr;
    StudioTimeline* timelinePane_ = nullptr;
    QWidget* railLine_;
    SceneRailView* rail_;
    QPointer<KeyMonitor> keyboard_;
};

} // namespace velbo
