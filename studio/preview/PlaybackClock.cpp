/*
 * Derives the playing position from the media time elapsed since `start`, so late calls skip
 * frames instead of delaying them. `sync` shifts `start.time` to follow the sound, which changes
 * the frame the next `reached` finds; `reached` restarts the clock when it loops. `highestFrame`
 * carries over between calls, so a backward correction repeats a frame rather than stepping back.
 * `upcomingFrames` uses none of this state and lists frames from its arguments.
 */
#include "PlaybackClock.hpp"

#include "FrameMath.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace velbo {

double PlaybackClock::time(double at) const {
    return static_cast<double>(start.frame) / timeline.fps + std::max(0.0, at - start.time);
}

PlaybackClock::AudioSync PlaybackClock::sync(double audioSeconds, double at) {
    const double fps = timeline.fps;
    double end = static_cast<double>(timeline.count) / fps;
    if (std::isnan(audioSeconds) || audioSeconds < 0 || audioSeconds >= end) return {};
    if (playbackRange) {
        // The range widened by one frame on each side.
        double lo = static_cast<double>(playbackRange->lower);
        double hi = static_cast<double>(playbackRange->upper);
        if (audioSeconds < lo / fps - 1 / fps || audioSeconds > (hi + 1) / fps) return {};
    }
    double drift = audioSeconds - time(at);
    // At 60 fps half a frame is 8.3 ms, so the 15 ms floor applies; at 25 fps it is 20 ms.
    double tolerance = std::max(0.5 / fps, 0.015);
    if (std::abs(drift) > 0.5) return {};
    if (std::abs(drift) <= tolerance) return {AudioSync::Kind::inSync, 0};
    // Sound 0.1 s ahead moves the start 0.1 s earlier, so the clock reads 0.1 s later from now on.
    start.time -= drift;
    return {AudioSync::Kind::corrected, drift};
}

PlaybackClock::Reached PlaybackClock::reached(double at, bool loop) {
    // The added nanosecond keeps a time that falls a rounding error short of a frame boundary from
    // truncating to the frame before.
    double n = timeline.fps * (std::max(0.0, at - start.time) + 0.000000001);
    std::int64_t f = start.frame + frames::truncate(n);
    // `highestFrame` is tested too because it is what gets reported: one left above the range
    // would otherwise be returned for a frame inside it.
    bool within = playbackRange ? (f >= playbackRange->lower && f <= playbackRange->upper &&
                                   highestFrame <= playbackRange->upper)
                                : f < timeline.count;
    if (within) {
        highestFrame = std::max(highestFrame, f);
        return {Reached::Kind::frame, highestFrame};
    }
    if (!loop) return {Reached::Kind::ended, 0};
    std::int64_t restart = playbackRange ? playbackRange->lower : 0;
    // Time past the end is dropped, and the restart frame is reported by the next call, not by
    // this one.
    start = {at, restart};
    highestFrame = restart;
    return {Reached::Kind::looped, 0};
}

std::vector<std::int64_t> PlaybackClock::upcomingFrames(std::int64_t after, std::int64_t count,
                                                        const FrameTimeline& timeline, bool loop,
                                                        std::optional<ClosedRange> playbackRange) {
    std::vector<std::int64_t> result;
    if (count <= 0 || timeline.count < 2) return result;
    std::int64_t last = timeline.count - 1;
    std::optional<ClosedRange> range;
    if (playbackRange) range = playbackRange->clamped(last);

    // Seeding with `after` ends a loop after one round: range 10 to 13 after frame 12 gives 13,
    // 10, 11 and stops, however many were asked for.
    std::unordered_set<std::int64_t> seen{after};
    std::int64_t cur = after;
    while (static_cast<std::int64_t>(result.size()) < count) {
        std::int64_t next = 0;
        if (!range) {
            next = cur + 1;
            if (next >= timeline.count) {
                if (!loop) break;
                next = 0;
            }
        } else if (cur >= range->upper) {
            if (!loop) break;
            next = range->lower;
        } else if (cur < range->lower) {
            next = range->lower;
        } else {
            next = cur + 1;
        }
        if (next == cur || seen.count(next)) break;
        result.push_back(next);
        seen.insert(next);
        cur = next;
    }
    return result;
}

} // namespace velbo
