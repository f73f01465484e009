/*
 * Answers JSON-RPC requests of the MCP protocol, one per line. receive parses a line and spawns a
 * message task that first awaits the one before it, so requests run and reply in the order they
 * came; a cancellation notice skips that queue and acts at once. message passes the request to
 * handle, which checks envelope, protocol fields and method in that order, and then awaits write.
 * pending_ finds a task by request id for cancellation, last_ is the end of the chain, and
 * initialized_ remembers the handshake. finish belongs after the last receive, as it waits for the
 * chain as it stands then.
 */
#include "StudioMCPConnection.hpp"

#include "StudioMCP.hpp"
#include "StudioMCPControls.hpp"

#include "engine/base/JSONReader.hpp"
#include "engine/base/JSONWriter.hpp"
#include "studio/runtime/MainExecutor.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

using json = nlohmann::json;

constexpr std::string_view versionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view capabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view clientInfoKey = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view statelessVersion = "2026-07-28";

// The parsed document as a value of its own, keeping integers, decimals and booleans apart.
json convert(JSONValue value) {
    switch (value.type()) {
    case JSONValue::Type::null: return nullptr;
    case JSONValue::Type::flag: return value.flag();
    case JSONValue::Type::integer: return value.integer();
    case JSONValue::Type::unsignedInteger: return value.unsignedInteger();
    case JSONValue::Type::number: return value.number();
    case JSONValue::Type::text: return std::string(value.text());
    case JSONValue::Type::list: {
        json list = json::array();
        value.forEachElement([&](std::uint32_t, JSONValue item) { list.push_back(convert(item)); });
        return list;
    }
    case JSONValue::Type::object:
    case JSONValue::Type::key: break;
    }
    json object = json::object();
    value.forEachMember([&](std::string_view name, JSONValue member) { object[std::string(name)] = convert(member); });
    return object;
}

// handle asks this for the skill methods alone; the other branches pass their cache flag to reply
// themselves.
bool cacheable(const std::string& method) {
    static const std::vector<std::string> methods{"server/discover",  "tools/list",    "resources/templates/list",
                                                  "skills/list",      "skills/get",    "resources/list",
                                                  "resources/read",   "resources/directory/read"};
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

bool isSkillMethod(const std::string& method) {
    return method == "skills/list" || method == "skills/get" || method == "resources/list" ||
           method == "resources/read" || method == "resources/directory/read";
}

json capabilities() { return {{"resources", json::object()}, {"tools", json::object()}}; }

} // namespace

const std::string StudioMCPConnection::instructions =
    "Inspect and control the current Velbo project. Use skill://velbo-studio/SKILL.md for planning, editing and "
    "verification. Clients without Skills can read the guide with velbo_skill. Project source changes belong in the "
    "authorized workspace.";

StudioMCPConnection::StudioMCPConnection(StudioModel& model, Services services)
    : model_(model), services_(std::move(services)) {
    // Services left empty get the real tool table and the bundled guide; write has no default and
    // must be set.
    if (!services_.tools) services_.tools = StudioMCP::content;
    if (!services_.skill) services_.skill = StudioSkill::bundled;
}

// The stateless version is listed too, but it is reached through the protocol fields only;
// initialize does not agree on it.
const std::vector<std::string>& StudioMCPConnection::versions() {
    static const std::vector<std::string> all{std::string(statelessVersion), "2025-11-25", "2025-06-18", "2025-03-26",
                                              "2024-11-05"};
    return all;
}

const json& StudioMCPConnection::serverInfo() {
#ifdef VELBO_VERSION
    static const json info = {{"name", "velbo-studio"}, {"version", VELBO_VERSION}};
#else
    // A build that does not name its version.
    static const json info = {{"name", "velbo-studio"}, {"version", "1.0"}};
#endif
    return info;
}

// Ids are strings or whole numbers: 7 and 7.0 pass, while 7.5, null and booleans do not.
bool StudioMCPConnection::validID(const json& id) {
    if (id.is_string() || id.is_number_integer() || id.is_number_unsigned()) return true;
    if (!id.is_number_float()) return false;
    double value = id.get<double>();
    return std::isfinite(value) && std::trunc(value) == value;
}

std::optional<json> StudioMCPConnection::parse(std::string_view line) {
    try {
        // Both bad syntax and a failed conversion end as nullopt, which handle answers with a
        // parse error. A line holding just null does parse, and is refused as an invalid request
        // instead.
        auto document = JSONDocument::parse(line);
        return convert(document->root());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void StudioMCPConnection::receive(std::string_view line) {
    std::optional<json> parsed = parse(line);
    if (parsed && parsed->is_object() && !parsed->contains("id")) {
        const json& notice = *parsed;
        auto params = notice.find("params");
        // Handled here and not in the chain, where the notice would wait behind the very request
        // it is meant to stop. An id that is not pending is ignored, since the request may have
        // ended already.
        if (notice.value("method", json()) == "notifications/cancelled" && notice.value("jsonrpc", json()) == "2.0" &&
            params != notice.end() && params->is_object() && params->contains("requestId") &&
            validID((*params)["requestId"])) {
            auto found = pending_.find((*params)["requestId"]);
            if (found != pending_.end()) found->second.cancel();
            return;
        }
    }
    std::optional<json> id;
    if (parsed && parsed->is_object() && parsed->contains("id")) id = (*parsed)["id"];
    TaskHandle<> task = spawn(MainExecutor::shared(), message(last_, id, std::move(parsed)));
    // A repeated id replaces the entry, so a cancellation then reaches the later request; the
    // earlier one keeps its place in the chain.
    if (id) pending_[*id] = task;
    last_ = task;
}

Task<> StudioMCPConnection::message(TaskHandle<> predecessor, std::optional<json> id, std::optional<json> parsed) {
    CancellationToken token = co_await currentToken();
    if (predecessor) {
        try {
            co_await predecessor;
        } catch (...) {
            // A predecessor's failure is its own; the chain goes on.
        }
        predecessor = TaskHandle<>(); // the chain holds one link at a time
    }
    // A request cancelled while it queued does not reach handle, so its tool has no effect.
    if (!token.isCancelled()) {
        try {
            std::optional<std::string> reply = co_await handle(std::move(parsed));
            // Asked again because a tool may finish although it was cancelled meanwhile; that
            // result is dropped.
            if (reply && !token.isCancelled()) {
                try {
                    co_await write(std::move(*reply));
                } catch (const CancellationError&) {
                } catch (const std::exception&) {
                    // When output fails, no reply can be expected to reach the client, so the
                    // process is asked to end.
                    if (services_.terminate) services_.terminate();
                }
            }
        } catch (const CancellationError&) {
            // A cancelled request ends silently.
        }
    }
    // A reused id may have handed the entry to a later request: leave that one's.
    if (id) {
        auto entry = pending_.find(*id);
        if (entry != pending_.end() && entry->second.token() == token) pending_.erase(entry);
    }
}

Task<> StudioMCPConnection::write(std::string reply) {
    // Output can block when the client reads slowly, so it is written from the pool. message
    // awaits this before it ends, which keeps two replies from mixing.
    co_await resumeOn(ThreadPool::shared());
    co_await checkCancellation();
    reply += '\n';
    services_.write(reply);
}

Task<> StudioMCPConnection::finish() {
    // Each task awaits the one before it, so waiting for the last covers the whole chain. last_ is
    // empty when no line came in.
    if (last_) co_await last_;
    if (services_.endOfInput) services_.endOfInput();
}

StudioMCPConnection::Answer StudioMCPConnection::skillAnswer(const StudioSkill::Loaded& loaded,
                                                             const std::string& method, const json& params) {
    // Results give no code, and handle takes a nonzero one as an error.
    if (!loaded.skill) return {{}, -32603, "Cannot load bundled Studio skill"};
    const StudioSkill& skill = *loaded.skill;
    if (method == "skills/list") return {{{"skills", json::array({skill.entry()})}}};
    if (method == "resources/list") return {{{"resources", skill.resources()}}};
    // The two lists need no uri and are answered above; the remaining methods share this check.
    auto uri = params.find("uri");
    if (uri == params.end() || !uri->is_string()) return {{}, -32602, "Expected uri"};
    std::string at = uri->get<std::string>();
    if (method == "skills/get" && at == StudioSkill::uri) return {{{"skill", skill.entry()}}};
    if (method == "resources/read")
        if (auto contents = skill.content(at)) return {{{"contents", json::array({*contents})}}};
    if (method == "resources/directory/read")
        if (auto listing = skill.directory(at)) return {{{"resources", *listing}}};
    // Also reached by a known method whose uri names nothing it serves, as when skills/get asks
    // for anything but the skill's own URI.
    return {{}, -32602, "Unknown skill or resource URI for " + method};
}

Task<std::optional<std::string>> StudioMCPConnection::handle(std::optional<json> message) {
    // Stays null until the request's id has passed validID, so errors found earlier go out with a
    // null id.
    json replyID = nullptr;
    auto encode = [&](const char* member, json body) -> std::optional<std::string> {
        json reply = {{"jsonrpc", "2.0"}, {"id", replyID}};
        reply[member] = std::move(body);
        try {
            return JSONWriter::write(reply);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto error = [&](int code, std::string text, std::optional<json> data = std::nullopt) {
        json body = {{"code", code}, {"message", std::move(text)}};
        if (data) body["data"] = std::move(*data);
        return encode("error", std::move(body));
    };
    bool stateless = false;
    std::string method;
    auto reply = [&](json result, bool cache) -> std::optional<std::string> {
        // Only stateless replies carry these members; a client that used the handshake gets the
        // bare result. 300000 ms lets a client keep a cacheable result for five minutes.
        if (stateless) {
            result["resultType"] = "complete";
            if (cache) {
                result["ttlMs"] = 300000;
                result["cacheScope"] = "public";
            }
        }
        try {
            return JSONWriter::write(json{{"jsonrpc", "2.0"}, {"id", replyID}, {"result", std::move(result)}});
        } catch (const std::exception&) {
            // A value that cannot be written, such as a number that is not finite, still gets an
            // answer under the same id.
            return error(-32603, "Could not encode result");
        }
    };

    // The envelope.
    if (!message) co_return error(-32700, "Parse error");
    const json& request = *message;
    if (!request.is_object() || !request.contains("jsonrpc") || request["jsonrpc"] != "2.0" ||
        !request.contains("method") || !request["method"].is_string())
        co_return error(-32600, "Invalid request");
    if (!request.contains("id")) co_return std::nullopt; // a notification
    if (!validID(request["id"])) co_return error(-32600, "Invalid request id");
    replyID = request["id"];
    method = request["method"].get<std::string>();
    json params = json::object();
    if (request.contains("params")) {
        if (!request["params"].is_object()) co_return error(-32602, "Expected object params");
        params = request["params"];
    }
    json meta = json::object();
    if (params.contains("_meta")) {
        if (!params["_meta"].is_object()) co_return error(-32602, "Expected object _meta");
        meta = params["_meta"];
    }

    // Negotiation: the handshake, or the protocol fields every stateless request carries.
    stateless = meta.contains(versionKey) || meta.contains(capabilitiesKey);
    // An initialize that carries protocol fields is no handshake: it goes through the stateless
    // checks and, when they pass, ends at Method not found.
    if (method == "initialize" && !stateless) {
        std::string requested = params.contains("protocolVersion") && params["protocolVersion"].is_string()
                                    ? params["protocolVersion"].get<std::string>()
                                    : "";
        initialized_ = true;
        const auto& all = versions();
        // A known version is echoed and others are answered with 2025-11-25: asking for 2024-11-05
        // gives that back, while 2026-07-28, an unknown one or none gives 2025-11-25. The
        // connection counts as initialized in either case.
        bool known = requested != statelessVersion && std::find(all.begin(), all.end(), requested) != all.end();
        co_return encode("result", {{"protocolVersion", known ? requested : "2025-11-25"},
                                    {"capabilities", capabilities()},
                                    {"serverInfo", serverInfo()},
                                    {"instructions", instructions}});
    }
    bool alwaysStateless =
        method == "server/discover" || method.starts_with("skills/") || method == "resources/directory/read";
    // After a handshake tools/list passes without protocol fields, but skills/list still needs
    // them. Before one, even ping does.
    if (stateless || !initialized_ || alwaysStateless) {
        auto version = meta.find(versionKey);
        auto clientCapabilities = meta.find(capabilitiesKey);
        if (version == meta.end() || !version->is_string() || clientCapabilities == meta.end() ||
            !clientCapabilities->is_object())
            co_return error(-32602, "Expected MCP protocolVersion and clientCapabilities in params._meta");
        if (*version != statelessVersion)
            co_return error(-32022, "Unsupported protocol version", json{{"requested", *version}, {"supported", versions()}});
        auto client = meta.find(clientInfoKey);
        if (client != meta.end() && !(client->is_object() && client->contains("name") && (*client)["name"].is_string() &&
                                      client->contains("version") && (*client)["version"].is_string()))
            co_return error(-32602, "Invalid clientInfo");
        stateless = true;
    }

    // The lists go out as a single page, so there is no later page a cursor could mean.
    if (params.contains("cursor") && (method.ends_with("/list") || method == "resources/directory/read"))
        co_return error(-32602, "Invalid cursor for a single page");

    if (method == "server/discover") {
        json described = capabilities();
        described["extensions"] = {{"io.modelcontextprotocol/skills", {{"directoryRead", true}}}};
        co_return reply({{"supportedVersions", versions()},
                         {"capabilities", std::move(described)},
                         {"_meta", {{"io.modelcontextprotocol/serverInfo", serverInfo()}}},
                         {"instructions", instructions}},
                        true);
    }
    if (method == "ping") co_return reply(json::object(), false);
    if (method == "tools/list") co_return reply({{"tools", StudioMCP::schemas()}}, true);
    if (method == "resources/templates/list") co_return reply({{"resourceTemplates", json::array()}}, true);
    if (isSkillMethod(method)) {
        Answer answer = skillAnswer(services_.skill(), method, params);
        if (answer.code) co_return error(answer.code, answer.message);
        co_return reply(std::move(answer.result), cacheable(method));
    }
    if (method == "tools/call") {
        if (!params.contains("name") || !params["name"].is_string() ||
            (params.contains("arguments") && !params["arguments"].is_object()))
            co_return error(-32602, "Expected tool name and optional object arguments");
        json args = params.contains("arguments") ? params["arguments"] : json::object();
        auto ensureOpen = [this] {
            // Taking the callback out before the call makes it run at most once per connection;
            // later tools find it empty and go on. It is not tried again even if it throws.
            if (auto open = std::exchange(services_.openProject, nullptr)) open();
        };
        json items;
        std::optional<std::string> failure;
        try {
            // Failures part three ways: bad arguments become a JSON-RPC error, a cancellation goes
            // up to message and ends without a reply, and other exceptions become a normal result
            // with isError, so the client can read the tool's message.
            items = co_await services_.tools(params["name"].get<std::string>(), std::move(args), model_, ensureOpen);
        } catch (const StudioMCPControls::InvalidArguments& invalid) {
            failure = invalid.message();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& thrown) {
            co_return reply({{"isError", true}, {"content", json::array({{{"type", "text"}, {"text", thrown.what()}}})}},
                            false);
        }
        if (failure) co_return error(-32602, *failure);
        co_return reply({{"content", std::move(items)}}, false);
    }
    // Comes after the negotiation, so an unknown method sent without protocol fields before the
    // handshake is told about the fields first.
    co_return error(-32601, "Method not found");
}

} // namespace velbo
