#pragma once

#include "studio/preview/ClosedRange.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace velbo {

class StudioModel;
class StudioSound;

// The playback and work-area operations the timeline and the transport call on the
// model. SEAM: the model's own seek, pause, play, changeLoop, markIn, markOut and audible
// come with playback control; until then these keep to their visible effects on the
// observed state (no frames, no sound) so the views can be driven and tested.
struct PlaybackSeam {
    // Pauses, limits the frame to the timeline and moves the playhead; nothing while no
    // project is ready.
    static void seek(StudioModel& model, std::int64_t frame);
    static void pause(StudioModel& model);
    static void play(StudioModel& model, bool inWorkArea);
    // Switches looping and, when given, sets the work area (limited to the timeline).
    static void changeLoop(StudioModel& model, bool on, std::optional<ClosedRange> range);
    // The work area from the playhead to its end (or the last frame), looping on.
    static void markIn(StudioModel& model);
    // The work area from its start (or frame 0) to the playhead, looping on.
    static void markOut(StudioModel& model);
    // Whether the sound is heard under the mute and solo settings.
    static bool audible(const StudioModel& model, const StudioSound& sound);
    // Play is requested: playing, or waiting for cached frames or for sound.
    static bool playRequested(const StudioModel& model);
};

} // namespace velbo
