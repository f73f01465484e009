#pragma once

#include "StudioMCPControls.hpp"

#include "studio/preview/DrawnFrame.hpp"
#include "studio/preview/StoryGraph.hpp"
#include "studio/runtime/Task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class StudioModel;

// The MCP tool table: the five inspection tools, the descriptors of all nine tools for
// tools/list, and the one entry point behind tools/call.
struct StudioMCP {
    enum class Tool { status, seek, still, outline, listen };
    static constexpr Tool tools[] = {Tool::status, Tool::seek, Tool::still, Tool::outline, Tool::listen};
    static std::string_view name(Tool tool);
    // Exact, case-sensitive.
    static std::optional<Tool> tool(std::string_view name);

    // One inspection tool's descriptor.
    static nlohmann::json schema(Tool tool);
    // All nine: the inspection tools, the control tools, then velbo_skill.
    static nlohmann::json schemas();

    // The text item holding `object` as compact JSON; throws when it cannot be written
    // (a number that is not finite).
    static nlohmann::json text(const nlohmann::json& object);

    // Checks the arguments of `name`, opens the project through `ensureOpen` when the
    // tool needs it, runs the tool and answers its content items. Bad arguments throw
    // StudioMCPControls::InvalidArguments before anything opens the project.
    static Task<nlohmann::json> content(std::string name, nlohmann::json args, StudioModel& model,
                                        std::function<void()> ensureOpen);

    // Runs one inspection tool with its checked time or range: waits (at most 60 s) until
    // the project is ready, answers from a snapshot of it, and for seek, still and outline
    // moves the Studio to the frame and waits until the view shows it.
    static Task<nlohmann::json> call(Tool tool, std::optional<double> seconds,
                                     std::optional<StudioMCPControls::Seconds> interval, StudioModel& model);

    // The story as velbo_status reports it.
    static nlohmann::json storyStatus(const StoryGraph& story);
    // velbo_status's members beyond the header, read from the model and its snapshot.
    static void addStatus(nlohmann::json& answer, const StudioModel& model, const ProjectInfo& info);
    // The shown frame's pixels as a PNG in Base64, made on the thread pool. Throws
    // "Cannot read preview" and "Cannot encode preview".
    static Task<std::string> encode(DrawnFrame frame);
    // Standard Base64, padded, without line breaks.
    static std::string base64(const std::vector<std::uint8_t>& bytes);
    // The image item of a PNG given in Base64.
    static nlohmann::json image(std::string base64PNG);

    // Serves MCP over standard input and output for `model`: starts the reading thread
    // and returns at once. `openProject` opens the command's project on the first tool
    // call that needs it (none beside a window, which opens its own); `endOfInput` is
    // the setting's call once the input has ended and every request is answered.
    static void serve(StudioModel& model, std::function<void()> openProject, std::function<void()> endOfInput);
};

} // namespace velbo
