/*
 * Describes the playback, reload and check tools to an MCP client and runs them on the open
 * project. call refuses bad arguments before anything is opened, waits until the model has a
 * loaded project, turns seconds into frames, and then drives the model or hands a check to
 * validate on the thread pool. Both the wait and the check suspend, so the model can change
 * meanwhile; state copied beforehand is compared again before a result counts. Argument errors
 * leave as InvalidArguments, project errors as RuzodiError.
 */
#include "StudioMCPControls.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

using json = nlohmann::json;

json secondsProperty() { return {{"type", "number"}, {"minimum", 0}}; }

// Stray keys are ruled out here as they are in call, which refuses them instead of ignoring them;
// a new argument has to be added in both places.
json inputSchema(json properties, json required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
            {"additionalProperties", false}};
}

// A number that is not a boolean; JSON booleans are their own type here.
bool isNumber(const json& value) { return value.is_number(); }

// An empty object passes, so a key that must be present needs a check of its own.
bool onlyKeys(const json& args, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : args.items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
    return true;
}

} // namespace

std::string_view StudioMCPControls::name(Tool tool) {
    switch (tool) {
    case Tool::playback: return "velbo_playback";
    case Tool::reload: return "velbo_reload";
    case Tool::check: return "velbo_check";
    }
    // The switch has no default case, which lets a compiler warn when a new Tool has no name yet.
    return {};
}

std::optional<StudioMCPControls::Tool> StudioMCPControls::tool(std::string_view text) {
    for (Tool t : tools)
        if (name(t) == text) return t;
    return std::nullopt;
}

json StudioMCPControls::schemas() {
    // The schema cannot tell that from and to belong together or that pause stands alone; the
    // description says so, and call and seconds enforce it.
    json playback = {
        {"name", name(Tool::playback)},
        {"description",
         "Play or pause Studio. Play with both from and to (seconds) sets the work area and plays [from, to) once "
         "unless loop is true. Without a range, play from the playhead and optionally change looping of the current "
         "work area. Pause accepts only action."},
        {"inputSchema", inputSchema({{"from", secondsProperty()},
                                     {"to", secondsProperty()},
                                     {"action", {{"type", "string"}, {"enum", {"play", "pause"}}}},
                                     {"loop", {{"type", "boolean"}}}},
                                    {"action"})}};
    // Empty braces would become a JSON null as an argument here, so the empty object and array are
    // spelled out.
    json reload = {
        {"name", name(Tool::reload)},
        {"description", "Pause and reload the current Studio project from disk after edits, including after a failed load."},
        {"inputSchema", inputSchema(json::object(), json::array())}};
    json check = {
        {"name", name(Tool::check)},
        {"description",
         "Validate frame descriptions from disk at source FPS, over the entire project or both from and to in seconds "
         "[from, to). This does not render pixels or verify audio."},
        {"inputSchema", inputSchema({{"from", secondsProperty()}, {"to", secondsProperty()}}, json::array())}};
    return json::array({std::move(playback), std::move(reload), std::move(check)});
}

std::optional<StudioMCPControls::Seconds> StudioMCPControls::seconds(const json& args) {
    bool hasFrom = args.contains("from"), hasTo = args.contains("to");
    if (!hasFrom && !hasTo) return std::nullopt;
    const InvalidArguments invalid("Expected finite seconds with 0 <= from < to");
    if (!hasFrom || !hasTo || !isNumber(args["from"]) || !isNumber(args["to"])) throw invalid;
    double from = args["from"].get<double>(), to = args["to"].get<double>();
    // An empty range is refused as well: from 2 to 2 throws, from 0 to 0.5 passes.
    if (!std::isfinite(from) || !std::isfinite(to) || !(from >= 0) || !(from < to)) throw invalid;
    return Seconds{from, to};
}

// Rounds both ends up to the next frame start. At 30 fps, [1, 2) gives frames 30 up to but not
// including 60. [0.11, 0.12) lies between two starts: 3.3 and 3.6 both round up to 4, so it holds
// no frame and throws.
StudioMCPControls::Frames StudioMCPControls::frameRange(const std::optional<Seconds>& range,
                                                        const FrameTimeline& timeline, const ProjectInfo& info) {
    if (!range) return {0, timeline.count};
    double studioLength = static_cast<double>(info.timeline.count) / info.timeline.fps;
    // The limit is the longer of the project's duration and the studio timeline, whichever
    // timeline is passed in; the small margin absorbs rounding in a division such as 100 / 30. An
    // end within the limit can still lie past the last frame, which is why it is cut to
    // timeline.count below.
    double limit = std::max(info.duration, studioLength) + 1e-8;
    if (range->to > limit) throw RuzodiError("Range exceeds the project duration");
    // A product a hair above a whole frame number counts as that frame. Both ends lie
    // within the project here, so the frame numbers fit.
    auto frame = [&](double seconds) { return static_cast<std::int64_t>(std::ceil(seconds * timeline.fps - 1e-6)); };
    std::int64_t first = frame(range->from);
    std::int64_t end = std::min(timeline.count, frame(range->to));
    if (end <= first) throw RuzodiError("Range contains no frames");
    return {first, end};
}

// The strings and JSON are taken by value so that they live in the coroutine through its
// suspensions; model is a reference and must outlive the task.
Task<json> StudioMCPControls::call(std::string name, json args, StudioModel& model, std::function<void()> ensureOpen) {
    auto found = tool(name);
    if (!found) throw InvalidArguments("Unknown tool");
    // Still read after the switch. Reload and check refuse an action key, so past that point it
    // can be true for playback alone.
    const bool pause = args.contains("action") && args["action"] == "pause";
    switch (*found) {
    case Tool::playback: {
        const bool play = args.contains("action") && args["action"] == "play";
        // With the action known to be pause, a size of 1 leaves no room for a range or loop.
        // Checking the type of loop here lets the later get<bool>() run without throwing.
        bool shape = (play || pause) && onlyKeys(args, {"action", "from", "to", "loop"}) &&
                     (!pause || args.size() == 1) && (!args.contains("loop") || args["loop"].is_boolean());
        if (!shape) throw InvalidArguments("Expected play with optional range and loop, or pause alone");
        break;
    }
    case Tool::reload:
        if (!args.empty()) throw InvalidArguments("Reload takes no arguments");
        break;
    case Tool::check:
        if (!onlyKeys(args, {"from", "to"})) throw InvalidArguments("Expected an optional from/to range");
        break;
    }
    // Must come before ensureOpen, so that a malformed range is refused without opening the
    // project.
    const std::optional<Seconds> range = seconds(args);
    ensureOpen();

    if (!model.directory() || model.showLibrary()) throw RuzodiError("No open project");
    // Copies, not references: moved compares them with the model's values after each sleep.
    const std::filesystem::path directory = *model.directory();
    const std::optional<std::string> entry = model.entry();
    if (*found == Tool::reload) {
        model.pause();
        model.reload(std::nullopt);
    } else if (*found == Tool::playback && pause) {
        // Pausing takes effect at once, even during a load. The wait below still follows, because
        // the answer describes a loaded project.
        model.pause();
    }

    // Loaded, not loading, nothing failed, no sound being prepared: reference tracks still
    // being produced do not hold these tools up.
    auto loaded = [&] { return model.info() && !model.loading() && !model.failure() && !model.preparingSound(); };
    auto moved = [&] { return model.directory() != directory || model.entry() != entry || model.showLibrary(); };
    // One deadline for the whole wait, on the same clock that the sleeps use.
    const double deadline = model.mediaClock->now() + 60;
    while (!loaded()) {
        // A failure counts once no load is running; while one runs, its outcome is still open.
        if (model.failure() && !model.loading()) throw RuzodiError(*model.failure());
        if (moved()) throw RuzodiError("Project changed during load");
        if (model.mediaClock->now() >= deadline) throw RuzodiError("Timed out loading project");
        co_await sleepFor(0.020, model.mediaClock);
    }
    // Another project may have been opened and fully loaded within one sleep, which ends the loop
    // without reaching its own check.
    if (moved()) throw RuzodiError("Project changed during load");
    // Info and revision are read with no suspension between them, so they describe the same state,
    // and the copy stays valid across the validation.
    const ProjectInfo info = *model.info();
    const std::int64_t revision = model.sourceRevision;
    // A check counts on the source grid, playback on the studio timeline: with 60 and 30 fps, [1,
    // 2) is frames 60 to 120 for one and 30 to 60 for the other.
    const Frames frames = frameRange(range, *found == Tool::check ? info.source : info.timeline, info);

    if (*found == Tool::check) {
        co_await validate(directory, entry, info.source, frames);
        // What the wait asked for, again: a reload or a failure meanwhile voids the result.
        if (!loaded() || model.sourceRevision != revision || model.showLibrary())
            throw RuzodiError("Project changed during validation");
        // The reported times are those of the frames checked, not the ones asked for: at 30 fps,
        // [0.11, 0.2) becomes frames 4 to 6, so from is about 0.133 and checkedFrames is 2.
        const double fps = info.source.fps;
        co_return json{{"title", info.title},
                       {"revision", revision},
                       {"sourceFPS", fps},
                       {"startFrame", frames.first},
                       {"endFrameExclusive", frames.end},
                       {"checkedFrames", frames.end - frames.first},
                       {"from", static_cast<double>(frames.first) / fps},
                       {"to", static_cast<double>(frames.end) / fps}};
    }
    if (*found == Tool::playback && !pause) {
        // With a range, a missing loop means no looping; without one, it leaves the current
        // setting alone. The work area includes its last frame, so [30, 60) is passed as 30 to 59.
        if (range) {
            model.seek(frames.first);
            model.changeLoop(args.contains("loop") && args["loop"].get<bool>(), ClosedRange{frames.first, frames.end - 1});
        } else if (args.contains("loop")) {
            model.changeLoop(args["loop"].get<bool>());
        }
        if (!model.playing()) model.play(range.has_value());
    }
    // Read after the changes above, so the answer shows their effect. The inclusive upper frame
    // needs the + 1: 30 to 59 at 30 fps is 1 to 2 seconds.
    const double fps = info.timeline.fps;
    const ClosedRange area = model.area();
    co_return json{{"title", info.title},
                   {"revision", revision},
                   {"warnings", info.warnings},
                   {"frame", model.index()},
                   {"seconds", model.time()},
                   {"playing", model.playing()},
                   {"loop", model.loop()},
                   {"workArea", {{"from", static_cast<double>(area.lower) / fps}, {"to", static_cast<double>(area.upper + 1) / fps}}}};
}

Task<> StudioMCPControls::validate(std::filesystem::path directory, std::optional<std::string> entry, FrameTimeline source,
                                   Frames frames) {
    co_await resumeOn(ThreadPool::shared());
    CancellationToken token = co_await currentToken();
    try {
        // Built from disk apart from the model, so the pool thread does not touch the model's
        // state.
        RuzodiProject project(directory, entry);
        // The frame numbers were worked out on source. On another grid they would mean other
        // times: frame 30 is second 1 at 30 fps but second 0.5 at 60.
        if (project.fps() != source.fps || project.frameCount() != source.count)
            throw RuzodiError("Timeline changed on disk. Reload before validating.");
        project.check(frames.first, frames.end, token.flag());
    } catch (const RuzodiError&) {
        // The engine's "Cancelled" is the request's cancellation, never an answer.
        if (token.isCancelled()) throw CancellationError();
        throw;
    }
}

} // namespace velbo
