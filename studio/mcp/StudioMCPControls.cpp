#include "StudioMCPControls.hpp"

#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

using json = nlohmann::json;

json secondsProperty() { return {{"type", "number"}, {"minimum", 0}}; }

json inputSchema(json properties, json required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
            {"additionalProperties", false}};
}

// A number that is not a boolean; JSON booleans are their own type here.
bool isNumber(const json& value) { return value.is_number(); }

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
    return {};
}

std::optional<StudioMCPControls::Tool> StudioMCPControls::tool(std::string_view text) {
    for (Tool t : tools)
        if (name(t) == text) return t;
    return std::nullopt;
}

json StudioMCPControls::schemas() {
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
    if (!std::isfinite(from) || !std::isfinite(to) || !(from >= 0) || !(from < to)) throw invalid;
    return Seconds{from, to};
}

StudioMCPControls::Frames StudioMCPControls::frameRange(const std::optional<Seconds>& range,
                                                        const FrameTimeline& timeline, const ProjectInfo& info) {
    if (!range) return {0, timeline.count};
    double studioLength = static_cast<double>(info.timeline.count) / info.timeline.fps;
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

Task<json> StudioMCPControls::call(std::string name, json args, StudioModel& model, std::function<void()> ensureOpen) {
    (void)model;
    auto found = tool(name);
    if (!found) throw InvalidArguments("Unknown tool");
    switch (*found) {
    case Tool::playback: {
        const json* action = args.contains("action") && args["action"].is_string() ? &args["action"] : nullptr;
        bool play = action && *action == "play", pause = action && *action == "pause";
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
    seconds(args);
    ensureOpen();
    // SEAM: acting on the model (waiting for the load, playing, reloading, validating)
    // comes with the project-facing tools.
    throw RuzodiError(name + " is not available in this build");
    co_return json();
}

} // namespace velbo
