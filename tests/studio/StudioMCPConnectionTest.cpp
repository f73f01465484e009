/*
 * Feeds an MCP connection one line of JSON-RPC at a time and compares what it writes back, mostly
 * as exact text. A conversation helper sends lines, collects the replies and counts the callbacks
 * for opening the project, end of input and termination. The first tests cover parsing, ids and
 * the two ways to negotiate a version, by handshake or by fields in each request. The later ones
 * put a fake tool behind the connection to check reply order, cancellation and failures. Each test
 * starts its own conversation, so no handshake carries over from one to the next.
 */
#include "support/MCPConversation.hpp"

#include "studio/mcp/StudioMCPControls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velbo::test {
namespace {

using json = nlohmann::json;

// Lines on a fresh connection and what each is answered (empty: nothing is written).
struct LineCase {
    // Sent as it stands, so it may be broken JSON.
    std::string line;
    // Compared character by character, which is why the keys in the expected texts are in sorted
    // order.
    std::string reply;
};

// The id is null even where the line holds a usable one: a request with id 1 but no method is
// refused as a whole.
const std::string badRequest = errorReply("null", -32600, "Invalid request");
const std::string badID = errorReply("null", -32600, "Invalid request id");
// Here the envelope was accepted, so the error carries the request's own id.
const std::string needsMeta = errorReply("1", -32602, "Expected MCP protocolVersion and clientCapabilities in params._meta");

// All these lines run on one connection, so none of them may complete a handshake; otherwise the
// later lines would no longer need their _meta fields. The groups go from unreadable text through
// the envelope and the id to params and the stateless fields. 1e400 is a parse error and not a bad
// id, since it does not fit a double and fails before the id is looked at. 2025-11-25 is refused
// in _meta although the reply lists it as supported.
const LineCase envelopeCases[] = {
    {"", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
    {"{\"jsonrpc\":", errorReply("null", -32700, "Parse error")},
    {"7", badRequest},
    {"\"ping\"", badRequest},
    {"[1]", badRequest},
    {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", badRequest},
    {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", badRequest},
    {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", badRequest},
    {R"({"jsonrpc":"2.0","id":1,"method":7})", badRequest},
    {R"({"jsonrpc":"2.0","id":1})", badRequest},
    {R"({"method":"ping"})", badRequest},
    {R"({"jsonrpc":"2.0","method":null})", badRequest},
    {request("7.5", "ping"), badID},
    {request("true", "ping"), badID},
    {request("null", "ping"), badID},
    {request("{}", "ping"), badID},
    {request("[7]", "ping"), badID},
    {request("1e400", "ping"), errorReply("null", -32700, "Parse error")},
    // Notifications are never answered, whatever they hold.
    {R"({"jsonrpc":"2.0","method":"ping"})", ""},
    {R"({"jsonrpc":"2.0","method":"tools/call","params":[1]})", ""},
    {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})", ""},
    {request("1", "ping", "[]"), errorReply("1", -32602, "Expected object params")},
    {request("1", "ping", R"({"_meta":3})"), errorReply("1", -32602, "Expected object _meta")},
    // Before a handshake every request needs the stateless fields.
    {request("1", "tools/list"), needsMeta},
    {request("1", "ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})"), needsMeta},
    {request("1", "ping", R"({"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}})"), needsMeta},
    {request("1", "ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":7,"io.modelcontextprotocol/clientCapabilities":{}}})"),
     needsMeta},
    {request("1", "ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}})"),
     needsMeta},
    {request("2", "ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}}})"),
     R"({"error":{"code":-32022,"data":{"requested":"2025-11-25","supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"]},"message":"Unsupported protocol version"},"id":2,"jsonrpc":"2.0"})"},
    {request("3", "ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"x"}}})"),
     errorReply("3", -32602, "Invalid clientInfo")},
    {request("3", "ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"x","version":"1","more":[]}}})"),
     R"({"id":3,"jsonrpc":"2.0","result":{"resultType":"complete"}})"},
    {request("4", "ping", R"({"_meta":)" + statelessMeta + "}"), R"({"id":4,"jsonrpc":"2.0","result":{"resultType":"complete"}})"},
    {request("\"s\"", "ping", R"({"cursor":"x","_meta":)" + statelessMeta + "}"),
     R"({"id":"s","jsonrpc":"2.0","result":{"resultType":"complete"}})"},
    {request("5", "resources/templates/list", R"({"_meta":)" + statelessMeta + "}"),
     R"({"id":5,"jsonrpc":"2.0","result":{"cacheScope":"public","resourceTemplates":[],"resultType":"complete","ttlMs":300000}})"},
    {request("6", "tools/list", R"({"cursor":"x","_meta":)" + statelessMeta + "}"),
     errorReply("6", -32602, "Invalid cursor for a single page")},
    {request("6", "resources/directory/read", R"({"cursor":"x","_meta":)" + statelessMeta + "}"),
     errorReply("6", -32602, "Invalid cursor for a single page")},
    {request("7", "initialize", R"({"_meta":)" + statelessMeta + "}"), errorReply("7", -32601, "Method not found")},
    {request("8", "tools/call", R"({"name":"velbo_status","arguments":[],"_meta":)" + statelessMeta + "}"),
     errorReply("8", -32602, "Expected tool name and optional object arguments")},
    {request("8", "tools/call", R"({"arguments":{},"_meta":)" + statelessMeta + "}"),
     errorReply("8", -32602, "Expected tool name and optional object arguments")},
};

// Every line is answered in order, exactly; notifications are not; the end of input
// answers everything read, then makes the setting's end-of-input call once.
TEST(StudioMCPConnection, EnvelopeAndNegotiationReplies) {
    MCPConversation talk;
    std::vector<std::string> expected;
    for (const LineCase& c : envelopeCases) {
        talk.send(c.line);
        // Lines without a reply add nothing here, so a stray answer to a notification would shift
        // the list and fail the comparison.
        if (!c.reply.empty()) expected.push_back(c.reply);
    }
    EXPECT_EQ(talk.end(), expected);
    EXPECT_EQ(talk.ended, 1);
    EXPECT_FALSE(talk.terminated);
    // The table's initialize request carries stateless fields and is refused, so it must not count
    // as a handshake.
    EXPECT_FALSE(talk.connection.initialized());
}

TEST(StudioMCPConnection, ValidIDs) {
    // What counts is a whole value, not how it is written: 7.0 and 1e3 parse as decimals yet pass,
    // while 1e-3 is 0.001 and fails. 18446744073709551615 is the largest unsigned 64-bit integer,
    // and an empty string is still a string.
    for (const char* id : {"7", "7.0", "-3", "\"x\"", "\"\"", "18446744073709551615", "1e3"})
        EXPECT_TRUE(StudioMCPConnection::validID(json::parse(id))) << id;
    for (const char* id : {"7.5", "true", "false", "null", "{}", "[]", "1e-3"})
        EXPECT_FALSE(StudioMCPConnection::validID(json::parse(id))) << id;
    // JSON text cannot spell infinity or NaN, so these two are built directly instead of parsed.
    EXPECT_FALSE(StudioMCPConnection::validID(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(StudioMCPConnection::validID(std::nan("")));
}

// Integers, decimals and booleans stay what they were in the line.
TEST(StudioMCPConnection, ParsedLinesKeepTheirNumberKinds) {
    auto parsed = StudioMCPConnection::parse(R"({"a":7,"b":7.0,"c":true,"d":18446744073709551615,"e":-1})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE((*parsed)["a"].is_number_integer());
    EXPECT_TRUE((*parsed)["b"].is_number_float());
    EXPECT_TRUE((*parsed)["c"].is_boolean());
    // One more than half this range would already overflow a signed 64-bit integer, so the value
    // survives only as unsigned.
    EXPECT_TRUE((*parsed)["d"].is_number_unsigned());
    EXPECT_EQ((*parsed)["e"], -1);
    // Parsing accepts a bare value; that a request must be an object is checked later, with
    // "Invalid request" as the answer.
    EXPECT_EQ(StudioMCPConnection::parse("7"), json(7));
    EXPECT_FALSE(StudioMCPConnection::parse(""));
    // Text after a complete value spoils the whole line; the object before it is not returned.
    EXPECT_FALSE(StudioMCPConnection::parse("{\"a\":1} x"));
}

TEST(StudioMCPConnection, HandshakeChoosesAVersionAndLetsPlainRequestsThrough) {
    MCPConversation talk;
    // The instructions are pasted in unescaped, so this matches only while they hold no character
    // that JSON escapes.
    const std::string answer =
        R"("capabilities":{"resources":{},"tools":{}},"instructions":")" + StudioMCPConnection::instructions +
        R"(","protocolVersion":")";
    // The asked version is raw JSON with its own quotes, which lets the number 7 stand in for a
    // wrong type. 2024-11-05 and 2025-06-18 are echoed; 2026-07-28, an unknown version and a
    // non-string all get 2025-11-25.
    for (auto [asked, chosen] : std::vector<std::pair<std::string, std::string>>{
             {R"("2024-11-05")", "2024-11-05"}, {R"("2025-06-18")", "2025-06-18"}, {R"("2026-07-28")", "2025-11-25"},
             {R"("1.0")", "2025-11-25"}, {"7", "2025-11-25"}}) {
        // Replies pile up over the loop, so the wait is for one more than before; only then is
        // last() the answer to this request.
        size_t before = talk.count();
        talk.send(request("1", "initialize", R"({"protocolVersion":)" + asked + "}"));
        ASSERT_TRUE(talk.await(before + 1));
        EXPECT_EQ(talk.last(), R"({"id":1,"jsonrpc":"2.0","result":{)" + answer + chosen +
                                   R"(","serverInfo":{"name":"velbo-studio","version":")" VELBO_VERSION R"("}}})")
            << asked;
    }
    // Without params the handshake still succeeds and falls back to 2025-11-25.
    talk.send(request("1", "initialize"));
    talk.send(request("7", "ping"));
    // The id 7.0 comes back as 7, and ping ignores the cursor that a list request would refuse.
    talk.send(request("7.0", "ping", R"({"cursor":1})"));
    talk.send(request("\"a\"", "tools/list"));
    talk.send(request("9", "server/discover"));
    talk.send(request("9", "skills/list"));
    talk.send(request("9", "resources/directory/read", R"({"uri":"skill://velbo-studio"})"));
    talk.send(request("10", "resources/list"));
    talk.send(request("11", "nothing/here"));
    // With an id this is a request in spite of its method name, so it gets an answer.
    talk.send(R"({"jsonrpc":"2.0","id":12,"method":"notifications/cancelled","params":{"requestId":3}})");
    auto replies = talk.end();
    // Five handshakes in the loop and ten requests after it; the indexes below follow the order of
    // sending.
    ASSERT_EQ(replies.size(), 15u);
    EXPECT_NE(replies[5].find("\"protocolVersion\":\"2025-11-25\""), std::string::npos);
    EXPECT_EQ(replies[6], R"({"id":7,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(replies[7], R"({"id":7,"jsonrpc":"2.0","result":{}})");
    json tools = json::parse(replies[8]);
    EXPECT_EQ(tools["id"], "a");
    EXPECT_EQ(tools["result"]["tools"].size(), 9u);
    // The resultType and ttlMs members belong to stateless answers; after a handshake they are
    // left out.
    EXPECT_FALSE(tools["result"].contains("resultType"));
    const std::string needs = "Expected MCP protocolVersion and clientCapabilities in params._meta";
    // Discovery, the skill list and directory reads need the stateless fields even on a connection
    // that has shaken hands.
    for (size_t i : {9, 10, 11}) EXPECT_EQ(replies[i], errorReply("9", -32602, needs)) << i;
    json resources = json::parse(replies[12]);
    EXPECT_EQ(resources["result"]["resources"].size(), 3u);
    EXPECT_FALSE(resources["result"].contains("ttlMs"));
    EXPECT_EQ(replies[13], errorReply("11", -32601, "Method not found"));
    EXPECT_EQ(replies[14], errorReply("12", -32601, "Method not found"));
    EXPECT_TRUE(talk.connection.initialized());
}

TEST(StudioMCPConnection, StatelessDiscoveryDescribesTheServer) {
    MCPConversation talk;
    talk.send(request("1", "server/discover", R"({"_meta":)" + statelessMeta + "}"));
    auto replies = talk.end();
    ASSERT_EQ(replies.size(), 1u);
    json result = json::parse(replies[0])["result"];
    EXPECT_EQ(result["supportedVersions"], json(StudioMCPConnection::versions()));
    EXPECT_EQ(result["capabilities"],
              json::parse(R"({"extensions":{"io.modelcontextprotocol/skills":{"directoryRead":true}},"resources":{},"tools":{}})"));
    EXPECT_EQ(result["_meta"]["io.modelcontextprotocol/serverInfo"], StudioMCPConnection::serverInfo());
    EXPECT_EQ(result["instructions"], StudioMCPConnection::instructions);
    EXPECT_EQ(result["ttlMs"], 300000);
    EXPECT_EQ(result["cacheScope"], "public");
    EXPECT_EQ(result["resultType"], "complete");
}

// A tool that sleeps `seconds` (cancellable) before answering its own name; "nan" answers
// a number JSON cannot hold, "fails" a tool failure, "refuses" an argument error.
Task<json> fakeTool(std::string name, json args, StudioModel&, std::function<void()> ensureOpen) {
    // Thrown ahead of ensureOpen, as a real argument check would be, so this call must not open
    // the project.
    if (name == "refuses") throw StudioMCPControls::InvalidArguments("Invalid arguments");
    ensureOpen();
    if (name == "fails") throw RuzodiError("Timed out loading project");
    // The point where a running call can be cancelled.
    if (args.contains("seconds")) co_await sleepFor(args["seconds"].get<double>());
    if (name == "nan") co_return json::array({{{"type", "text"}, {"value", std::nan("")}}});
    co_return json::array({{{"type", "text"}, {"text", name}}});
}

// The id is raw JSON, so a string id needs its quotes. Seconds are sent even when 0, so a quick
// call still passes through the sleep.
std::string call(const std::string& id, const std::string& tool, double seconds = 0) {
    return request(id, "tools/call",
                   R"({"name":")" + tool + R"(","arguments":{"seconds":)" + std::to_string(seconds) + "}}");
}

std::string answered(const std::string& id, const std::string& text) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" + text + R"(","type":"text"}]}})";
}

std::string cancel(const std::string& id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}";
}

TEST(StudioMCPConnection, ToolOutcomesBecomeResultsOrErrors) {
    MCPConversation talk(fakeTool);
    // The handshake's reply takes index 0, so the tool replies start at 1.
    talk.initialize();
    talk.send(call("1", "refuses"));
    talk.send(call("2", "fails"));
    talk.send(call("3", "nan"));
    talk.send(call("4", "quick"));
    auto replies = talk.end();
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[1], errorReply("1", -32602, "Invalid arguments"));
    // A tool that fails still yields a result, marked isError; the JSON-RPC error form is kept for
    // refused arguments and for results that cannot be encoded.
    EXPECT_EQ(replies[2],
              R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Timed out loading project","type":"text"}],"isError":true}})");
    EXPECT_EQ(replies[3], errorReply("3", -32603, "Could not encode result"));
    EXPECT_EQ(replies[4], answered("4", "quick"));
    // The project opens once, on the first call past its argument checks.
    EXPECT_EQ(talk.opened, 1);
}

// Replies follow the requests whatever each one takes; a cancellation acts at once,
// ahead of the queue, on a running request as on a waiting one.
TEST(StudioMCPConnection, OrderAndCancellation) {
    MCPConversation talk(fakeTool);
    talk.initialize();
    talk.send(call("1", "slow", 0.3));
    talk.send(call("2", "quick"));
    talk.send(call("3", "waits", 0.2));
    // Request 3 is still queued behind the slow first one, so it is dropped before its turn.
    talk.send(cancel("3"));
    talk.send(call("4", "running", 5));
    talk.send(call("5", "last"));
    // Handshake, 1 and 2 are out. With 3 cancelled, 4 is the next to run.
    ASSERT_TRUE(talk.await(3));
    talk.send(cancel("4")); // by now 4 sleeps inside its tool
    // An id that was never used is ignored, and the string "1" is not the number 1.
    talk.send(cancel("404"));
    talk.send(cancel("\"1\""));
    auto replies = talk.end();
    // Cancelled requests get no reply at all, not even an error.
    std::vector<std::string> expected{answered("1", "slow"), answered("2", "quick"), answered("5", "last")};
    EXPECT_EQ(std::vector<std::string>(replies.begin() + 1, replies.end()), expected);
}

// A client reusing an id while the first request runs: the first one's end must leave
// the second one's entry, so the second can still be cancelled.
TEST(StudioMCPConnection, ReusedIDStaysCancellable) {
    MCPConversation talk(fakeTool);
    talk.initialize();
    talk.send(call("5", "first", 0.1));
    talk.send(call("5", "second", 5));
    ASSERT_TRUE(talk.await(2));
    runMainFor(0.2); // the first request's task ends after its reply is out
    // If the first task's end had removed the shared entry, this would find nothing, and "second"
    // would turn up in the replies after its five seconds.
    talk.send(cancel("5"));
    talk.send(call("6", "after"));
    auto replies = talk.end();
    std::vector<std::string> expected{answered("5", "first"), answered("6", "after")};
    EXPECT_EQ(std::vector<std::string>(replies.begin() + 1, replies.end()), expected);
}

// A reply that cannot be written asks the application to end; the connection does not
// pretend it was sent.
TEST(StudioMCPConnection, FailedWriteTerminates) {
    MCPConversation talk;
    // Set before the first line is sent, so the very first reply fails.
    talk.failWrites = true;
    talk.send(request("1", "ping", R"({"_meta":)" + statelessMeta + "}"));
    ASSERT_TRUE(runMainUntil([&] { return talk.terminated.load(); }));
    EXPECT_EQ(talk.count(), 0u);
}

} // namespace
} // namespace velbo::test
