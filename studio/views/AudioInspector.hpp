#pragma once

#include "studio/preview/ProjectInfo.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QSlider;

namespace velbo {

class ElidedLabel;
class LazyRows;
class SoundReviewPanel;
class StudioButton;
class StudioIcon;
class StudioLabel;
class StudioModel;

// The mixer in the timeline toolbar's sound popover: one row per sound to mute, solo and
// level its lane and to jump to its clips, the reference library and the synthesis of
// reference tracks, and the work area's sound review in its place while checking. It
// changes only the model's monitor settings; `dismiss` closes the popover.
class AudioInspector : public QWidget {
    Q_OBJECT
public:
    AudioInspector(StudioModel& model, ProjectInfo info, std::function<void()> dismiss, QWidget* parent = nullptr);

    static constexpr int panelWidth = 350;
    // Slider steps over the level 0...1.
    static constexpr int sliderSteps = 1000;

    // "0.0 dB", "-6.0 dB", ... for a level above 0; "静音" at 0.
    static QString levelText(double level);

    struct LaneRow {
        const StudioSound* sound;
        StudioButton* mute;        // none for a reference sound
        StudioButton* solo;
        QSlider* slider;
        StudioLabel* readout;
        StudioButton* clipsToggle; // none with fewer than two clips
        StudioIcon* clipsChevron;  // the toggle's chevron
        LazyRows* clips;           // none with fewer than two clips
    };
    const std::vector<LaneRow>& lanes() const { return lanes_; }
    StudioButton* checkButton() const { return check_; }
    StudioButton* resetButton() const { return reset_; }
    StudioButton* libraryButton() const { return library_; }
    StudioButton* disconnectButton() const { return disconnect_; }
    QCheckBox* synthesisSwitch() const { return synthesis_; }
    std::optional<AudioLane> expanded() const { return expanded_; }
    bool checking() const { return review_ != nullptr; }
    SoundReviewPanel* review() const { return review_; }
    // The mixer, hidden while the review stands in for it.
    QWidget* mixer() const { return mixer_; }

    // The review in place of the mixer, or the mixer back.
    void setChecking(bool on);
    // Opens a lane's clip list (closing any other), or closes it when it is open.
    void toggleClips(AudioLane lane);

private:
    void buildLane(QWidget* parent, const StudioSound& sound);
    QWidget* clipRow(const StudioSound& sound, int index);
    void refresh();

    StudioModel& model_;
    ProjectInfo info_;
    std::function<void()> dismiss_;
    std::optional<AudioLane> expanded_;
    QWidget* mixer_;
    StudioButton* check_;
    StudioButton* reset_;
    std::vector<LaneRow> lanes_;
    QCheckBox* synthesis_ = nullptr;
    StudioButton* library_;
    ElidedLabel* folder_;
    StudioButton* disconnect_;
    SoundReviewPanel* review_ = nullptr;
};

} // namespace velbo
