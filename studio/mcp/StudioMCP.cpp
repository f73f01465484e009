/*
 * Builds the tool descriptors, checks the arguments of a tool call and ties a connection to
 * standard input and output. serve leaves the tool callback unset, so the connection falls back to
 * content. content passes the skill tool and names outside its own table on, and validates the
 * inspection tools itself before it opens the project and awaits call. That order matters: a
 * request with bad arguments must fail while the project is still untouched. Lookup and
 * descriptors both walk the tools array, so a new tool belongs there as well as in the switches.
 */
#include "StudioMCP.hpp"

#include "StudioMCPConnection.hpp"
#include "StudioMCPStream.hpp"
#include "StudioSkill.hpp"

#include "engine/base/JSONWriter.hpp"
#include "engine/base/RuzodiError.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"

#include <QCoreApplication>

#include <cmath>
#include <unistd.h>

namespace velbo {

namespace {

using json = nlohmann::json;
using InvalidArguments = StudioMCPControls::InvalidArguments;

// Seek, still and outline use this as it stands or with seconds made required; status and listen
// replace the properties. additionalProperties stays false in each case, matching the key check in
// content.
json secondsSchema() {
    return {{"type", "object"},
            {"properties", {{"seconds", {{"type", "number"}, {"minimum", 0}}}}},
            {"required", json::array()},
            {"additionalProperties", false}};
}

} // namespace

std::string_view StudioMCP::name(Tool tool) {
    switch (tool) {
    case Tool::status: return "velbo_status";
    case Tool::seek: return "velbo_seek";
    case Tool::still: return "velbo_still";
    case Tool::outline: return "velbo_outline";
    case Tool::listen: return "velbo_listen";
    }
    return {};
}

// Compares with name for each entry of the table, so the spelling exists once. No match is not an
// error here: content reads nullopt as a tool for StudioMCPControls.
std::optional<StudioMCP::Tool> StudioMCP::tool(std::string_view text) {
    for (Tool t : tools)
        if (name(t) == text) return t;
    return std::nullopt;
}

json StudioMCP::schema(Tool tool) {
    json input = secondsSchema();
    std::string description;
    switch (tool) {
    case Tool::status:
        description = "Read the active Studio timeline, scenes, editorial evidence, viewer hypotheses, story links, "
                      "cues, subtitles and audio tracks.";
        input["properties"] = json::object();
        break;
    case Tool::seek:
        description = "Pause and move Studio to the nearest preview frame at the requested time.";
        input["required"] = {"seconds"};
        break;
    case Tool::still:
        description = "Pause and return the actual frame shown in Studio as a PNG. Optionally seek first.";
        break;
    case Tool::outline:
        description = "Pause and list the first 256 rendered layer bounds in preview pixels. Optionally seek first.";
        break;
    case Tool::listen:
        description = "Analyze the work area or a from/to pair in seconds without moving playback. Returns LUFS, true "
                      "peak, silences, stem peaks, cue alignment, and a PNG waveform and spectrogram.";
        input["properties"] = {{"from", {{"type", "number"}, {"minimum", 0}}}, {"to", {{"type", "number"}, {"minimum", 0}}}};
        break;
    }
    return {{"name", name(tool)}, {"description", description}, {"inputSchema", std::move(input)}};
}

json StudioMCP::schemas() {
    json all = json::array();
    for (Tool t : tools) all.push_back(schema(t));
    for (auto& control : StudioMCPControls::schemas()) all.push_back(std::move(control));
    all.push_back(StudioSkill::schema());
    return all;
}

json StudioMCP::text(const json& object) { return {{"type", "text"}, {"text", JSONWriter::write(object)}}; }

Task<json> StudioMCP::content(std::string toolName, json args, StudioModel& model, std::function<void()> ensureOpen) {
    // Answered first because the guide needs neither the model nor an open project.
    if (toolName == StudioSkill::toolName) co_return json::array({StudioSkill::tool(StudioSkill::bundled(), args)});
    auto inspection = tool(toolName);
    if (!inspection) {
        json result = co_await StudioMCPControls::call(toolName, std::move(args), model, std::move(ensureOpen));
        co_return json::array({text(result)});
    }
    // Keys first, then values: a stray key is reported even beside a bad time.
    for (const auto& [key, value] : args.items()) {
        bool allowed = *inspection == Tool::status ? false
                       : *inspection == Tool::listen ? key == "from" || key == "to"
                                                     : key == "seconds";
        if (!allowed) throw InvalidArguments("Invalid arguments");
    }
    std::optional<double> seconds;
    // A boolean or a negative number gives Invalid seconds, while other types such as the string
    // "3" leave seconds empty and end at Expected seconds below.
    if (args.contains("seconds") && args["seconds"].is_boolean()) throw InvalidArguments("Invalid seconds");
    if (args.contains("seconds") && args["seconds"].is_number()) {
        double value = args["seconds"].get<double>();
        if (!std::isfinite(value) || value < 0) throw InvalidArguments("Invalid seconds");
        seconds = value;
    }
    // Still and outline may omit the time, which means the current frame; seek may not.
    if (!seconds && (*inspection == Tool::seek || args.contains("seconds"))) throw InvalidArguments("Expected seconds");
    auto interval = StudioMCPControls::seconds(args);
    // From here on a call may have effects, so the argument checks stand above this line.
    ensureOpen();
    co_return co_await call(*inspection, seconds, interval, model);
}

void StudioMCP::serve(StudioModel& model, std::function<void()> openProject, std::function<void()> endOfInput) {
    int replies = StudioMCPStream::reserveOutput();
    StudioMCPConnection::Services services;
    services.openProject = std::move(openProject);
    // The descriptor is captured by value since this callback outlives serve.
    services.write = [replies](std::string_view line) { StudioMCPStream::writeAll(replies, line); };
    services.endOfInput = std::move(endOfInput);
    services.terminate = [] { QCoreApplication::exit(0); };
    // One connection per process, alive until the process ends (tasks on the main
    // executor may still refer to it while the application winds down).
    auto* connection = new StudioMCPConnection(model, std::move(services));
    // The view passed to receive points into the line and ends with the callback; receive parses
    // it into values of its own before it returns. The end of input starts finish, which waits for
    // the requests still queued.
    StudioMCPStream::read(
        STDIN_FILENO,
        // A line over the cap is no JSON: it answers the parse error like any other.
        [connection](std::optional<std::string> line) { connection->receive(line ? std::string_view(*line) : std::string_view()); },
        [connection] { (void)spawn(MainExecutor::shared(), connection->finish()); });
}

} // namespace velbo
