// The monitor settings: muted lanes, the solo and the lane levels. They steer only the
// Studio's players, never the project, an export or a review.
#include "StudioModel.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

void StudioModel::resetMonitor() {
    muted.set(false);
    mutedLanes.set({});
    levels.set({});
    if (solo()) solo.set(std::nullopt);
    // Also when nothing changed: the players are put back in step.
    audio(time(), true);
}

void StudioModel::toggleMute(const StudioSound& sound) {
    if (sound.reference()) return;
    std::set<AudioLane> lanes = mutedLanes();
    if (!lanes.erase(sound.lane())) lanes.insert(sound.lane());
    mutedLanes.set(lanes);
    if (solo()) solo.set(std::nullopt);
    audio(time(), false);
}

void StudioModel::toggleSolo(AudioLane lane) {
    muted.set(false);
    solo.set(solo() == lane ? std::nullopt : std::optional<AudioLane>(lane));
    audio(time(), true);
}

void StudioModel::setLevel(double level, const StudioSound& sound) {
    // NaN fails the comparison too.
    const double clamped = level >= 0 ? std::min(level, 1.0) : 0.0;
    std::map<AudioLane, double> lanes = levels();
    lanes[sound.lane()] = clamped;
    levels.set(lanes);
    // A reference is heard only alone: moving its level solos it.
    if (sound.reference() && solo() != sound.lane()) {
        toggleSolo(sound.lane());
        return;
    }
    audio(time(), false);
}

} // namespace velbo
