#pragma once

#include "engine/bindings/RuzodiProject.hpp"
#include "studio/model/EditorActions.hpp"
#include "studio/preview/FrameTimeline.hpp"

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace velbo {

class LazyRows;
class StudioLabel;
class StudioModel;
class StudioSegmentedControl;
class StudioIcon;
class StoryRail;
class ToolButton;

// The editor's sidebar: the scenes as cards (thumbnail, ordinal, name, duration) with
// the one under the playhead marked and kept in view, or the story side panel when the
// project has chapters and the user picked it. (The scene naming rule is SceneRail's.)
class SceneRailView final : public QWidget {
    Q_OBJECT

public:
    SceneRailView(StudioModel& model, EditorActions actions, QWidget* parent = nullptr);

    // Structure mode: the user picked it and the story has chapters.
    static double railWidth(bool structure, double available);
    // The frame a scene's card seeks to: the first of its frames on the timeline.
    static std::int64_t firstFrame(const RuzodiProject::Scene& scene, const FrameTimeline& timeline);
    // The card's hover text: the full name and the start time.
    static QString cardHelp(const RuzodiProject::Scene& scene);
    static QString ordinal(int index);

    // What the root view gives: the user's choice and the width it measured.
    void setShowStructure(bool show);
    void setAvailableWidth(double width);
    bool structure() const;

    LazyRows* list() const { return list_; }
    // The story panel while structure mode is on.
    StoryRail* storyRail() const { return storyRail_; }
    QString title() const;
    QString countText() const;
    QString footerText() const;
    void clickCard(int index);

signals:
    // The user switched between the story structure and the scene list.
    void structureChosen(bool structure);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void showActive();
    void showStory(bool structureMode);
    QWidget* makeCard(int index);
    double cardHeight() const;

    StudioModel& model_;
    EditorActions actions_;
    bool showStructure_ = false;
    double available_ = 0;
    int active_ = -1;
    StudioSegmentedControl* choice_ = nullptr;
    QWidget* choiceSlot_;
    StudioLabel* title_;
    StudioLabel* count_;
    StudioIcon* warning_;
    ToolButton* hide_;
    QWidget* listPane_;
    LazyRows* list_;
    QWidget* story_;
    StoryRail* storyRail_ = nullptr;
    // The folder and entry the story panel was built for: another one starts it afresh.
    std::pair<std::optional<std::filesystem::path>, std::optional<std::string>> storyProject_;
    StudioLabel* size_;
    StudioLabel* fps_;
};

} // namespace velbo
