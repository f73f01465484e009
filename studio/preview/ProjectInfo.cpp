/*
 * Turns the raw readings of an opened project into a checked description, extends it with sound,
 * and maps timeline selections back to source frames. `describe` validates before it derives
 * anything, so the later rounding and casts work on values in range. `appendTracks` may follow
 * once sound is resolved. In both, the snap times go through mergeSorted, which keeps them
 * ascending and distinct.
 */
#include "ProjectInfo.hpp"

#include "FrameMath.hpp"

#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// Neither list has to be sorted beforehand. Only exactly equal times merge: {0, 2} with {2, 1}
// gives {0, 1, 2}, while times a rounding error apart both stay.
void mergeSorted(std::vector<double>& into, const std::vector<double>& more) {
    into.insert(into.end(), more.begin(), more.end());
    std::sort(into.begin(), into.end());
    into.erase(std::unique(into.begin(), into.end()), into.end());
}

// The declared title, or the folder's name for an untitled project: the folder holding
// the entry file when one was given.
std::string displayTitle(const ProjectInfo::Inputs& in) {
    if (!in.title.empty() && in.title != "Untitled Ruzodi") return in.title;
    std::filesystem::path folder = in.directory.lexically_normal();
    if (in.entry) folder = (folder / *in.entry).lexically_normal().parent_path();
    // A path ending in a slash has no filename, so "/a/show/" is first cut to "/a/show" and gives
    // "show".
    if (!folder.has_filename()) folder = folder.parent_path();
    return folder.filename().string();
}

// count = max(1, Int(round(seconds × fps))); refused when it would not fit.
std::int64_t frameCount(double seconds, double fps) {
    double frames = std::round(seconds * fps);
    // Written as a negation so that NaN is refused as well. At 60 fps, 2.51 s gives 150.6 and so
    // 151 frames; zero seconds still gives one.
    if (!(frames <= static_cast<double>(ProjectInfo::maxFrames))) throw RuzodiError("Invalid preview dimensions, rate or scene times");
    return frames < 1 ? 1 : static_cast<std::int64_t>(frames);
}

void validate(const ProjectInfo::Inputs& in) {
    auto fail = [] { throw RuzodiError("Invalid preview dimensions, rate or scene times"); };
    for (double size : {in.projectWidth, in.projectHeight}) {
        // The rounded size is what counts: 0.5 passes as 1 and 16384.4 as 16384. NaN fails the
        // negated test.
        double rounded = std::round(size);
        if (!(rounded >= 1 && rounded <= 16384)) fail();
    }
    if (!(in.fps <= 1000)) fail();
    if (!std::isfinite(in.duration) || in.duration < 0) fail();
    for (const auto& scene : in.scenes) {
        // With a duration of 10, a scene from 7 lasting 3.0005 s passes and one lasting 3.002 s is
        // refused.
        if (!(scene.start + scene.duration <= in.duration + 0.001)) fail();
    }
}

} // namespace

ProjectInfo ProjectInfo::describe(const Inputs& in) {
    validate(in);
    ProjectInfo info;
    info.duration = in.duration;
    info.timeline = {60, frameCount(in.duration, 60)};
    info.scenes = in.scenes;
    info.width = in.renderWidth;
    info.height = in.renderHeight;
    info.nativeWidth = static_cast<int>(std::round(in.projectWidth));
    info.nativeHeight = static_cast<int>(std::round(in.projectHeight));

    info.strip = StripPlan(in.duration, in.scenes, stripTiles);
    info.tilesByScene.assign(in.scenes.size(), {});
    for (size_t k = 0; k < info.strip.tiles.size(); ++k) {
        // A negative scene index would turn into a huge number here, so the bounds check below
        // drops it along with indexes past the end.
        auto scene = static_cast<size_t>(info.strip.tiles[k].scene);
        if (scene < info.tilesByScene.size()) info.tilesByScene[scene].push_back(static_cast<int>(k));
    }

    info.cues = in.cues;
    info.subtitles = in.subtitles;
    info.textTiming = in.textTiming;

    // The end comes from the rounded count, not the duration: 2.504 s gives 150 frames and an end
    // of 2.5, so a scene end at 2.504 is dropped below.
    double end = static_cast<double>(info.timeline.count) / 60;
    std::vector<double> candidates;
    for (const auto& scene : in.scenes) {
        candidates.push_back(scene.start);
        candidates.push_back(scene.start + scene.duration);
    }
    for (const auto& cue : in.cues) candidates.push_back(cue.time);
    for (const auto& line : in.subtitles) candidates.push_back(line.time);
    candidates.push_back(end);
    for (const auto& line : in.subtitles) {
        if (line.end) candidates.push_back(*line.end);
    }
    for (const auto& cue : in.cues) {
        if (cue.end) candidates.push_back(*cue.end);
    }
    std::vector<double> inRange;
    for (double t : candidates) {
        if (t >= 0 && t <= end) inRange.push_back(t);
    }
    mergeSorted(info.snapTimes, inRange);

    info.title = displayTitle(in);
    // Counts at the project's own rate: 10 s at 24 fps is 240 source frames against 600 on the
    // timeline. frameCount uses only the product, so the argument order has no effect.
    info.source = {in.fps, frameCount(in.fps, in.duration)};
    info.story = in.story;
    info.tempo = in.tempo;
    return info;
}

void ProjectInfo::appendTracks(const std::vector<std::shared_ptr<StudioSound>>& tracks) {
    sounds.insert(sounds.end(), tracks.begin(), tracks.end());
    // Runs after the insertion so that the story sees earlier and new sounds together; the loop
    // below visits only the new tracks.
    story.updateEvents(cues, subtitles, sounds);
    double end = static_cast<double>(timeline.count) / timeline.fps;
    std::vector<double> times;
    for (const auto& track : tracks) {
        for (const auto& clip : track->clips()) {
            for (double t : {clip.start, clip.start + clip.duration}) {
                if (t >= 0 && t <= end) times.push_back(t);
            }
        }
    }
    mergeSorted(snapTimes, times);
}

HalfOpenRange ProjectInfo::exportRange(ClosedRange selection) const {
    auto sourceFrame = [&](double timelineFrame) {
        // The first source frame at or after the timeline frame's time. The small subtraction
        // stops a rounding error from pushing an exact hit up by one.
        return frames::saturate(std::ceil(source.fps * (timelineFrame / timeline.fps) - 1e-8));
    };
    std::int64_t start = sourceFrame(static_cast<double>(selection.lower));
    // The selection includes its upper frame, so the end is where the next one starts: 10 to 19 at
    // 24 fps gives 4 up to 8. The last timeline frame takes everything left in the source.
    std::int64_t end = selection.upper == timeline.count - 1
                           ? source.count
                           : std::min(source.count, sourceFrame(static_cast<double>(selection.upper) + 1));
    std::int64_t lower = std::min(start, source.count);
    // Never runs backwards but can be empty: at 24 fps, frame 1 alone gives start 1 and end 1.
    return {lower, std::max(end, lower)};
}

} // namespace velbo
