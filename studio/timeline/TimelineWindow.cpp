/*
 * Maps points of the track area to time, and uses that to place beats, write hover text and turn a
 * pointer position into a range of frames. make builds the window from a viewport, whose fractions
 * become seconds here; zoomOrigin gives the viewport its new left edge when it zooms. detail and
 * selection find the lane by comparing y with the tops in a LaneLayout, so the layout has to come
 * from the same ProjectInfo. The project, layout and marks are only read.
 */
#include "TimelineWindow.hpp"

#include "LaneLayout.hpp"
#include "Timestamp.hpp"

#include "engine/base/NumberText.hpp"
#include "studio/preview/FrameMath.hpp"
#include "studio/preview/ProjectInfo.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// The doubles that convert to a 64-bit integer.
bool fitsInt64(double value) { return value >= -9223372036854775808.0 && value < 9223372036854775808.0; }

// How close, in points, the pointer must be to a mark or cue to name it.
constexpr double reach = 6;

// The lane index under y, counted from `top` in steps of `step`; y ≥ top.
std::int64_t laneIndex(double y, double top, double step) { return frames::truncate((y - top) / step); }

// Of the items within reach of x (by their own x), the nearest in time to t; the first
// in list order wins a tie.
template <class Items, class TimeOf>
auto nearest(const Items& items, double x, double t, const TimelineWindow& window, TimeOf timeOf) {
    // Stays null when nothing is within reach. The strict comparison below is what lets the first
    // item keep a tie.
    const typename Items::value_type* best = nullptr;
    double bestDistance = 0;
    for (const auto& item : items) {
        double time = timeOf(item);
        if (!(std::fabs(window.scale() * (time - window.origin) - x) <= reach)) continue;
        double distance = std::fabs(time - t);
        if (!best || distance < bestDistance) {
            best = &item;
            bestDistance = distance;
        }
    }
    return best;
}

// The last line or cue that lasts over t (one without an end never does).
const TimeEvent* lastLasting(const std::vector<TimeEvent>& events, double t) {
    // Walks backwards so that the later entry in the list wins where several overlap.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->end && it->time <= t && t < *it->end) return &*it;
    return nullptr;
}

std::string level(double gain) {
    // Zero, negative and NaN gains stop here, as they have no finite logarithm; a gain of 0.5 goes
    // on to give about −6 dB.
    if (!(gain > 0)) return "静音";
    return NumberText::fixed(20 * std::log10(gain), 1, true) + " dB";
}

// The clip's name in hover text: its file's name, or 合成 and its lane for a synthesised one.
std::string clipName(const AudioPlan::Clip& clip) {
    if (clip.peak()) return "合成" + std::string(StudioSound::label(clip.lane));
    return clip.url.filename().string();
}

} // namespace

TimelineWindow TimelineWindow::make(const FrameTimeline& timeline, double width, const TimelineViewport& viewport) {
    TimelineWindow window;
    window.duration = static_cast<double>(timeline.count) / timeline.fps;
    // At least one point wide, because zoomOrigin divides by the width.
    window.width = std::max(1.0, width);
    window.zoom = std::max(1.0, viewport.zoom);
    double span = window.span();
    double raw = (viewport.center - 0.5 / viewport.zoom) * window.duration;
    // Half a span may hang over either end, so the first and last moments can still be brought to
    // the middle of the view.
    window.origin = std::max(std::min(raw, window.duration - span / 2), -span / 2);
    return window;
}

double TimelineWindow::zoomOrigin(double x, double to) const {
    double t = std::min(std::max(time(x), 0.0), duration);
    double zoomed = to >= 1 ? to : 1;
    double span = duration / zoomed;
    // The moment under x stays under x: with 100 s on 500 points, x = 250 and zoom 4, x lies 100 ·
    // 250 / 500 / 4 = 12.5 s from the left edge, so a moment at 40 s gives a left edge of 27.5 s.
    double left = t - (duration * x / width) / zoomed;
    return std::max(std::min(left, duration - span / 2), -span / 2);
}

std::vector<TimelineWindow::Beat> TimelineWindow::beats(const std::optional<RuzodiProject::Tempo>& tempo) const {
    if (!tempo) return {};
    // Infinity equals its own floor, so the range check has to catch it before the cast, which is
    // undefined for values that do not fit.
    if (!(tempo->bpm > 0) || tempo->perBar != std::floor(tempo->perBar) || !fitsInt64(tempo->perBar)) return {};
    auto perBar = static_cast<std::int64_t>(tempo->perBar);
    if (perBar < 1) return {};
    double beat = 60 / tempo->bpm;
    // A tiny tempo can overflow the division to infinity.
    if (!std::isfinite(beat)) return {};
    // Beats closer than 8 points are left out altogether, which also bounds the length of the
    // list: 120 bpm needs at least 16 points per second.
    if (!(beat * scale() >= 8)) return {};
    double first = std::ceil((std::max(origin, 0.0) - tempo->offset) / beat);
    double last = std::floor((std::min(origin + span(), duration) - tempo->offset) / beat);
    if (!fitsInt64(first) || !fitsInt64(last)) return {};
    auto from = static_cast<std::int64_t>(first);
    auto to = static_cast<std::int64_t>(last);
    // Beat 0 falls at the offset and earlier ones are not listed. With an offset of 1 s, beats of
    // 0.5 s and a view of 0–3 s, the range is −2 to 4, and beats 0 to 4 are returned.
    if ((from < 0 && to < 0) || (from >= 0 && to < from)) return {};
    std::vector<Beat> beats;
    for (std::int64_t n = std::max<std::int64_t>(from, 0); n <= to; ++n) {
        // Multiplied afresh for each beat, so rounding errors do not add up along the timeline.
        double product = beat * static_cast<double>(n);
        beats.push_back({product + tempo->offset, n % perBar == 0});
    }
    return beats;
}

std::string TimelineWindow::detail(Point point, const ProjectInfo& info, const LaneLayout& layout,
                                   const std::vector<StudioMark>& marks) const {
    // Where the view hangs over an end of the timeline, the time is held to that end.
    const double t = std::min(std::max(time(point.x), 0.0), duration);
    const std::string head = timestamp(t);
    const double fps = info.timeline.fps;
    auto with = [&](const std::string& detail) { return head + "  ·  " + detail; };

    if (point.y < LaneLayout::rulerBottom) {
        auto markTime = [&](const StudioMark& mark) { return static_cast<double>(mark.frame) / fps; };
        if (const StudioMark* mark = nearest(marks, point.x, t, *this, markTime))
            return timestamp(markTime(*mark)) + "  ·  " + mark->title;
        return with("F " + std::to_string(info.timeline.frame(t)));
    }

    // From here the lanes are tested from the bottom up, so each test needs just the lane's top: a
    // lower lane has already returned.
    if (point.y >= layout.sounds) {
        std::int64_t index = laneIndex(point.y, layout.sounds, LaneLayout::soundLaneHeight);
        if (index >= static_cast<std::int64_t>(info.sounds.size())) return head;
        const StudioSound& sound = *info.sounds[static_cast<std::size_t>(index)];
        std::string prefix = sound.reference() ? "参考 · " : "";
        std::vector<const AudioPlan::Clip*> active;
        for (const auto& clip : sound.clips())
            if (clip.start <= t && t < clip.start + clip.duration) active.push_back(&clip);
        // Between clips the lane's label stands in; a sound with no clips at all shows its own
        // name.
        if (active.empty())
            return with(prefix + (sound.clips().empty() ? sound.name() : std::string(StudioSound::label(sound.lane()))));
        std::string names;
        for (const auto* clip : active) names += (names.empty() ? "" : " + ") + clipName(*clip);
        // Overlapping clips are all named, but the times and the level come from the first in the
        // list.
        const auto& first = *active.front();
        double end = std::min(static_cast<double>(info.timeline.count) / fps, first.start + first.duration);
        return with(prefix + names + " · " + timestamp(first.start) + "–" + timestamp(end) + " · " + level(first.gain));
    }

    if (layout.subtitles && point.y >= *layout.subtitles) {
        const TimeEvent* line = lastLasting(info.subtitles, t);
        return line ? with(line->name) : head;
    }

    if (layout.events && point.y >= *layout.events) {
        // A cue close to the pointer goes before one that lasts over t, so a cue without an end
        // can still be named.
        const TimeEvent* cue = nearest(info.cues, point.x, t, *this, [](const TimeEvent& event) { return event.time; });
        if (!cue) cue = lastLasting(info.cues, t);
        return cue ? with(cue->name) : head;
    }

    // Above the scene rows, in the thumbnail strip, a scene of any row will do.
    bool anyRow = point.y < LaneLayout::rowsTop;
    std::int64_t row = anyRow ? 0 : laneIndex(point.y, LaneLayout::rowsTop, LaneLayout::rowHeight);
    // Backwards, so the later scene wins an overlap. The test comes before the decrement, which
    // keeps the unsigned index from wrapping at 0.
    for (std::size_t i = info.scenes.size(); i-- > 0;) {
        const auto& scene = info.scenes[i];
        if (!(scene.start <= t && t < scene.start + scene.duration)) continue;
        if (anyRow || (i < layout.rows.size() && layout.rows[i] == row)) return with(scene.name);
    }
    return head;
}

std::optional<ClosedRange> TimelineWindow::selection(Point point, const ProjectInfo& info, const LaneLayout& layout) const {
    const double p = scale();
    // Space outside the timeline selects nothing: with an origin of −10 s at 5 points per second,
    // the timeline starts at x = 50.
    if (!(point.x >= std::max(-origin * p, 0.0) && point.x <= std::min((duration - origin) * p, width))) return std::nullopt;
    const double t = std::min(std::max(time(point.x), 0.0), duration);
    const FrameTimeline& timeline = info.timeline;
    const double end = static_cast<double>(timeline.count) / timeline.fps;

    auto frames = [&](double a, double b) -> std::optional<ClosedRange> {
        // An item with no length, or wholly outside the project, has no frames to select; one that
        // sticks out is cut to the project first, so −1 to 3 s in a 2 s project becomes 0 to 2 s.
        if (!(a < b && b > 0 && a < end)) return std::nullopt;
        return timeline.frames(std::max(a, 0.0), std::min(end, b)).clamped(timeline.count - 1);
    };
    auto lasting = [&](const std::vector<TimeEvent>& events) -> std::optional<ClosedRange> {
        const TimeEvent* event = lastLasting(events, t);
        // The end can be read without a check because lastLasting returns only events that have
        // one.
        return event ? frames(event->time, *event->end) : std::nullopt;
    };

    if (point.y >= layout.sounds) {
        std::int64_t index = laneIndex(point.y, layout.sounds, LaneLayout::soundLaneHeight);
        if (index >= static_cast<std::int64_t>(info.sounds.size())) return std::nullopt;
        const auto& clips = info.sounds[static_cast<std::size_t>(index)]->clips();
        for (auto it = clips.rbegin(); it != clips.rend(); ++it)
            if (it->start <= t && t < it->start + it->duration) return frames(it->start, it->start + it->duration);
        return std::nullopt;
    }
    if (layout.subtitles && point.y >= *layout.subtitles) return lasting(info.subtitles);
    if (layout.events && point.y >= *layout.events) return lasting(info.cues);
    if (point.y >= LaneLayout::rowsTop) {
        std::int64_t row = laneIndex(point.y, LaneLayout::rowsTop, LaneLayout::rowHeight);
        for (std::size_t i = info.scenes.size(); i-- > 0;) {
            const auto& scene = info.scenes[i];
            // The index check covers a layout with fewer rows than the project has scenes.
            if (i < layout.rows.size() && layout.rows[i] == row && scene.start <= t && t < scene.start + scene.duration)
                return frames(scene.start, scene.start + scene.duration);
        }
    }
    // Reached for the ruler, the thumbnail strip and the empty parts of scene rows.
    return std::nullopt;
}

} // namespace velbo
