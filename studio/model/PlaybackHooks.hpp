#pragma once

#include "studio/preview/DrawnFrame.hpp"

#include <memory>
#include <optional>

namespace velbo {

class AudioPlayer;
class StudioModel;
class StudioSound;

// What opening, reloading, closing and pre-rendering ask of playback: pausing, playing,
// showing a frame, moving the sound and making players. live() is the model's own
// playback (the applications install it); plain(), the model's default, keeps the flags
// and the revision the load relies on, shows by remembering the frame and makes no
// players, so that loads are tested without a window or a sound output.
class PlaybackHooks {
public:
    virtual ~PlaybackHooks() = default;

    // Stops playback and every wait; pauseRevision moves on.
    virtual void pause(StudioModel& model) = 0;
    virtual void play(StudioModel& model, bool inWorkArea) = 0;
    // Puts a rendered frame on the frame view.
    virtual void show(StudioModel& model, DrawnFrame frame) = 0;
    // Chooses, positions and starts or stops the players for timeline time `t`.
    virtual void audio(StudioModel& model, double t, bool restart) = 0;
    // A prepared player of `sound` at `volume`, or none without a sound output. Throws
    // the file's errors and "无法准备" + lane label + "音轨".
    virtual std::shared_ptr<AudioPlayer> player(StudioModel& model, const StudioSound& sound, float volume) = 0;

    // The last frame shown, when the hooks remember it.
    virtual std::optional<DrawnFrame> shown() const { return std::nullopt; }

    static std::shared_ptr<PlaybackHooks> plain();
    static std::shared_ptr<PlaybackHooks> live();
};

} // namespace velbo
