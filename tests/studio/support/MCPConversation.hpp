#pragma once

#include "support/MainLoop.hpp"

#include "engine/base/RuzodiError.hpp"
#include "studio/mcp/StudioMCPConnection.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace velbo::test {

// A connection fed line by line on the main thread, with its replies, openings and end
// recorded.
struct MCPConversation {
    StudioModel model;
    std::mutex lock;
    std::vector<std::string> written; // reply lines without their LF
    std::atomic<int> opened{0};
    std::atomic<int> ended{0};
    std::atomic<bool> terminated{false};
    std::atomic<bool> failWrites{false};
    StudioMCPConnection connection;

    explicit MCPConversation(StudioMCPConnection::Tools tools = nullptr,
                             std::function<const StudioSkill::Loaded&()> skill = nullptr)
        : connection(model, services(std::move(tools), std::move(skill))) {}

    StudioMCPConnection::Services services(StudioMCPConnection::Tools tools,
                                           std::function<const StudioSkill::Loaded&()> skill) {
        StudioMCPConnection::Services s;
        s.openProject = [this] { ++opened; };
        s.write = [this](std::string_view line) {
            if (failWrites) throw RuzodiError("Cannot write MCP reply: Broken pipe");
            std::lock_guard guard(lock);
            written.emplace_back(line.substr(0, line.size() - 1));
        };
        s.endOfInput = [this] { ++ended; };
        s.terminate = [this] { terminated = true; };
        s.tools = std::move(tools);
        s.skill = std::move(skill);
        return s;
    }

    void send(const std::string& line) { connection.receive(line); }
    size_t count() {
        std::lock_guard guard(lock);
        return written.size();
    }
    // Waits for `n` replies in all.
    bool await(size_t n, double seconds = 10) {
        return runMainUntil([&] { return count() >= n; }, seconds);
    }
    // Ends the input and waits until every request read is answered and the end is asked.
    std::vector<std::string> end() {
        auto finishing = spawn(MainExecutor::shared(), connection.finish());
        runMainUntil([&] { return finishing.isDone(); });
        std::lock_guard guard(lock);
        return written;
    }
    // The handshake, answered.
    void initialize() {
        size_t before = count();
        send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
        await(before + 1);
    }
    std::string last() {
        std::lock_guard guard(lock);
        return written.empty() ? std::string() : written.back();
    }
};

// The stateless style's protocol fields, as a `_meta` member's value.
inline const std::string statelessMeta =
    R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// A request line with an id, a method and params (empty: none).
inline std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"" +
           (params.empty() ? "" : ",\"params\":" + params) + "}";
}

inline std::string errorReply(const std::string& id, int code, const std::string& message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
}

} // namespace velbo::test
