#pragma once

#include "studio/preview/FrameTimeline.hpp"
#include "studio/preview/ProjectInfo.hpp"
#include "studio/runtime/Task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

class StudioModel;

// The MCP tools that act on the open project (play or pause, reload, validate), and the
// argument pieces every tool shares: the argument error, a from/to pair of seconds and
// its frames on a timeline.
struct StudioMCPControls {
    // Arguments a tool does not accept; the connection answers it as error -32602.
    class InvalidArguments : public std::exception {
    public:
        explicit InvalidArguments(std::string message) : message_(std::move(message)) {}
        const std::string& message() const noexcept { return message_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    enum class Tool { playback, reload, check };
    static constexpr Tool tools[] = {Tool::playback, Tool::reload, Tool::check};
    static std::string_view name(Tool tool);
    // Exact, case-sensitive.
    static std::optional<Tool> tool(std::string_view name);

    // The three descriptors for tools/list, in the order of `tools`.
    static nlohmann::json schemas();

    // A half-open [from, to) of finite seconds.
    struct Seconds {
        double from = 0, to = 0;
    };
    // A half-open [first, end) of frames.
    struct Frames {
        std::int64_t first = 0, end = 0;
        bool operator==(const Frames&) const = default;
    };

    // None without `from` and `to`; both finite numbers (not booleans) with 0 <= from < to,
    // else InvalidArguments.
    static std::optional<Seconds> seconds(const nlohmann::json& args);
    // The frames of `timeline` that start in the range (all of them without one); throws
    // RuzodiError when the range ends past the project or holds no frame.
    static Frames frameRange(const std::optional<Seconds>& range, const FrameTimeline& timeline,
                             const ProjectInfo& info);

    // Runs one control tool: checks its arguments (InvalidArguments), then opens the
    // project through `ensureOpen` and acts on the model. Any other name is "Unknown tool".
    static Task<nlohmann::json> call(std::string name, nlohmann::json args, StudioModel& model,
                                     std::function<void()> ensureOpen);

    // Validates `frames` of a fresh copy of the project on the thread pool, looking for
    // cancellation before each frame. Throws "Timeline changed on disk. Reload before
    // validating." when the copy's grid is not `source`, and the engine's errors.
    static Task<> validate(std::filesystem::path directory, std::optional<std::string> entry, FrameTimeline source,
                           Frames frames);
};

} // namespace velbo
