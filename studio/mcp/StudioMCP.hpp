#pragma once

#include "StudioMCPControls.hpp"

#include "studio/runtime/Task.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

    // Runs one inspection tool with its checked time or range.
    static Task<nlohmann::json> call(Tool tool, std::optional<double> seconds,
                                     std::optional<StudioMCPControls::Seconds> interval, StudioModel& model);

    // Serves MCP over standard input and output for `model`: starts the reading thread
    // and returns at once. `openProject` opens the command's project on the first tool
    // call that needs it (none beside a window, which opens its own); `endOfInput` is
    // the setting's call once the input has ended and every request is answered.
    static void serve(StudioModel& model, std::function<void()> openProject, std::function<void()> endOfInput);
};

} // namespace velbo
