#pragma once

#include "WaveformPath.hpp"

#include "engine/audio/AudioLane.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velbo {

struct LaneLayout;
struct TimelineWindow;

// The last waveform path of every sound lane, rebuilt only when the lane's sound, its
// rectangle or the visible span changed (compared exactly). The bins are not part of the
// key: the path of a sound is the same whatever bins arrive later for it.
class WaveformCache {
public:
    // Where and what a lane shows: its waveform rectangle and the visible span as
    // fractions of the duration.
    struct Key {
        std::string id; // the sound's
        Rect rect;
        double from = 0;
        double to = 0;
        bool operator==(const Key&) const = default;
    };

    // The key of the sound `index` (from the top) with the id `soundId` in a window.
    static Key key(const std::string& soundId, std::size_t index, const TimelineWindow& window, const LaneLayout& layout);

    // The stored path of the lane when its key is `key`, else one built from `bins` and
    // kept in its place; without bins an empty path, nothing stored.
    const WaveformPath& path(AudioLane lane, const Key& key, const std::vector<WaveformBin>& bins);

    // By the lane's raw value.
    std::map<std::string, std::pair<Key, WaveformPath>, std::less<>> entries;
};

} // namespace velbo
