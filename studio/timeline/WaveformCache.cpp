#include "WaveformCache.hpp"

#include "LaneLayout.hpp"
#include "TimelineWindow.hpp"

#include <algorithm>

namespace velbo {

namespace {

// The waveform's height inside its sound lane.
constexpr double waveformHeight = 30;

} // namespace

WaveformCache::Key WaveformCache::key(const std::string& soundId, std::size_t index, const TimelineWindow& window,
                                      const LaneLayout& layout) {
    const double p = window.scale();
    const double left = std::max(-window.origin * p, 0.0);
    Rect rect{left, layout.sounds + LaneLayout::soundLaneHeight * static_cast<double>(index),
              std::min(p * (window.duration - window.origin), window.width) - left, waveformHeight};
    return {soundId, rect, std::max(window.origin, 0.0) / window.duration,
            std::min(window.origin + window.span(), window.duration) / window.duration};
}

const WaveformPath& WaveformCache::path(AudioLane lane, const Key& key, const std::vector<WaveformBin>& bins) {
    // A lane without bins draws nothing and stores nothing, so its path is built when
    // they come.
    static const WaveformPath none;
    if (bins.empty()) return none;
    std::string name(rawValue(lane));
    auto found = entries.find(name);
    if (found != entries.end() && found->second.first == key) return found->second.second;
    auto& entry = entries[name];
    entry = {key, WaveformPath(bins, key.rect, key.from, key.to)};
    return entry.second;
}

} // namespace velbo
