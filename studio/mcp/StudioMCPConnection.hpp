#pragma once

#include "StudioSkill.hpp"

#include "studio/runtime/Task.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class StudioModel;

// One MCP conversation: JSON-RPC messages, one per line, handled strictly one after
// another on the main thread. Each message becomes a task that awaits its predecessor,
// so replies leave in the order the requests came; a cancellation notice bypasses the
// chain and cancels a pending request at once.
class StudioMCPConnection {
public:
    using Tools = std::function<Task<nlohmann::json>(std::string name, nlohmann::json args, StudioModel& model,
                                                     std::function<void()> ensureOpen)>;

    // What the connection needs from its setting.
    struct Services {
        // Opens the project of the `mcp` command; run once, before the first tool call
        // that needs it. None beside a window.
        std::function<void()> openProject;
        // Writes one reply line (with its LF) in full; called off the main thread, one at
        // a time; throws when the write fails.
        std::function<void(std::string_view)> write;
        // The setting's one call at the end of input, once every message read is
        // answered: windowless, close the model and end; beside a window, end only as
        // the window's close guard allows, then close.
        std::function<void()> endOfInput;
        // Asks the application to end (a reply that could not be written).
        std::function<void()> terminate;
        // tools/call; the tool table by default.
        Tools tools;
        // The skill the skill and resource methods serve; the bundle's by default.
        std::function<const StudioSkill::Loaded&()> skill;
    };

    StudioMCPConnection(StudioModel& model, Services services);

    // One input line without its line end (main thread).
    void receive(std::string_view line);
    // The reply to one parsed message (none when the line was not JSON); none when
    // nothing is to be written.
    Task<std::optional<std::string>> handle(std::optional<nlohmann::json> message);
    // At the end of input: awaits every message read, then makes the end-of-input call.
    Task<> finish();

    // A string, or a finite whole number that is not a boolean.
    static bool validID(const nlohmann::json& id);
    // The line as JSON, any top-level value; none when it is not valid JSON.
    static std::optional<nlohmann::json> parse(std::string_view line);

    // The protocol versions named: the stateless one first, then the handshake ones.
    static const std::vector<std::string>& versions();
    // {"name", "version"} of this server.
    static const nlohmann::json& serverInfo();
    static const std::string instructions;

    bool initialized() const { return initialized_; }

private:
    Task<> message(TaskHandle<> predecessor, std::optional<nlohmann::json> id, std::optional<nlohmann::json> message);
    Task<> write(std::string reply);
    // A method's result, or its error.
    struct Answer {
        nlohmann::json result;
        int code = 0; // 0: a result
        std::string message;
    };
    // The answer of a skill or resource method.
    static Answer skillAnswer(const StudioSkill::Loaded& loaded, const std::string& method,
                              const nlohmann::json& params);

    StudioModel& model_;
    Services services_;
    bool initialized_ = false;
    TaskHandle<> last_;
    std::map<nlohmann::json, TaskHandle<>> pending_;
};

} // namespace velbo
