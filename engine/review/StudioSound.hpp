#pragma once

#include "WaveformBin.hpp"

#include "engine/audio/AudioLane.hpp"
#include "engine/audio/AudioPlan.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class RuzodiProject;

// One playable sound file of a lane: the user's own file when a lane is a single
// untouched file, else a temporary CAF file this sound renders and removes when it
// goes. Made complete and never changed; one owner at a time.
class StudioSound {
public:
    // The label of a lane in names and warnings: 母带, 人声, 音乐, 音效.
    static std::string_view label(AudioLane lane);

    StudioSound(AudioLane lane, std::filesystem::path url, bool reference, bool temporary, std::vector<AudioPlan::Clip> clips);
    ~StudioSound();
    StudioSound(const StudioSound&) = delete;
    StudioSound& operator=(const StudioSound&) = delete;

    const std::string& id() const { return id_; }
    AudioLane lane() const { return lane_; }
    const std::filesystem::path& url() const { return url_; }
    bool reference() const { return reference_; }
    bool temporary() const { return temporary_; }
    const std::vector<AudioPlan::Clip>& clips() const { return clips_; }

    std::string name() const;
    // Synthesised: a temporary effects-only sound, or any clip with a synthesis peak.
    bool generated() const;
    // 0.94 / the loudest synthesised peak of a reference track above 0.94, else 1.
    float auditionVolume() const;
    // At most 32,768 columns of the file's first `duration` seconds. Throws the file's
    // errors and "Cancelled".
    std::vector<WaveformBin> waveform(double duration, const std::atomic<bool>* cancel = nullptr) const;

    struct Primary {
        std::vector<std::shared_ptr<StudioSound>> tracks;
        std::shared_ptr<StudioSound> program; // only when playing several lanes back
    };
    // One sound per lane of the plan and, for playback of several lanes, the programme
    // mix, rendered in one pass with the temporary lanes' stems.
    static Primary primary(const AudioPlan& plan, double duration, bool playback, const std::atomic<bool>* cancel = nullptr);

    // Reference recordings for the voice, music and effects lanes of a project that
    // mixes only a master lane: the lane's reference plan, else assets/<name>.wav of
    // the project's length. A lane whose plan fails adds a warning; only "Cancelled"
    // is thrown.
    static std::vector<std::shared_ptr<StudioSound>> referenceTracks(RuzodiProject& project, const AudioPlan& plan,
                                                                     const std::optional<std::filesystem::path>& referenceRoot,
                                                                     bool synthesize, std::vector<std::string>& warnings,
                                                                     const std::atomic<bool>* cancel = nullptr);

private:
    // The sound of a plan by the direct-file rule, not rendered yet.
    static std::shared_ptr<StudioSound> asset(const AudioPlan& plan, double duration, AudioLane lane, bool reference);
    // Writes the plan's mix into a temporary sound's file, with the stems of the
    // temporary sounds among `stems`.
    void render(const AudioPlan& plan, double duration, const std::vector<std::shared_ptr<StudioSound>>& stems,
                const std::atomic<bool>* cancel) const;

    std::string id_;
    AudioLane lane_;
    std::filesystem::path url_;
    bool reference_;
    bool temporary_;
    std::vector<AudioPlan::Clip> clips_;
};

} // namespace velbo
