#include "StudioModel.hpp"

namespace velbo {

// SEAM: both end by re-steering the players at the playhead once the sound players come
// with playback; until then only the monitor settings change.

void StudioModel::toggleMute(const StudioSound& sound) {
    if (sound.reference()) return;
    std::set<AudioLane> lanes = mutedLanes();
    if (!lanes.erase(sound.lane())) lanes.insert(sound.lane());
    mutedLanes.set(lanes);
    if (solo()) solo.set(std::nullopt);
}

void StudioModel::toggleSolo(AudioLane lane) {
    muted.set(false);
    solo.set(solo() == lane ? std::nullopt : std::optional<AudioLane>(lane));
}

} // namespace velbo
