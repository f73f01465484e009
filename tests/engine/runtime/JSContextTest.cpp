/*
 * Checks how results, errors and text pass between C++ and a JavaScript context. Scripts are
 * evaluated and handed to checked(), which returns the value or throws a RuzodiError that starts
 * with the given source name. The same context is used again after failures, because a pending
 * exception left behind would spoil the next call.
 */
#include "engine/runtime/JSContext.hpp"

#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// Turns the thrown error into text to compare; a script that does not fail gives a marker, so a
// missing error shows up as a mismatch.
std::string failure(JSContext& js, std::string_view script, std::string_view source) {
    try {
        js.checked(js.evaluate(script), source);
    } catch (const RuzodiError& error) {
        return error.description();
    }
    return "(no error)";
}

TEST(JSContext, CheckedNamesTheSourceAndClearsTheException) {
    JSContext js;
    // A thrown value with empty text, or one whose toString itself throws, falls back to a general
    // message.
    const std::pair<const char*, const char*> cases[] = {
        {"throw new Error('boom')", "frame: Error: boom"},
        {"throw new TypeError('bad type')", "frame: TypeError: bad type"},
        {"throw 'bare string'", "frame: bare string"},
        {"throw ''", "frame: JavaScript error"},
        {"throw { toString() { throw 1; } }", "frame: JavaScript error"},
        {"undefinedName + 1", "frame: ReferenceError: Can't find variable: undefinedName"},
    };
    for (auto [script, message] : cases) {
        EXPECT_EQ(failure(js, script, "frame"), message);
        EXPECT_FALSE(js.exception());
    }
    // The context stays usable, and undefined is a present result.
    EXPECT_TRUE(js.checked(js.evaluate("undefined"), "x").isUndefined());
    EXPECT_EQ(js.checked(js.evaluate("6 * 7"), "x").toNumber(), 42);
}

TEST(JSContext, MissingResultWithoutException) {
    JSContext js;
    try {
        // An empty result with no pending exception has no script error to quote, yet must still
        // throw.
        js.checked(std::nullopt, "Score");
        FAIL();
    } catch (const RuzodiError& error) {
        EXPECT_EQ(error.description(), "Score: no JavaScript result");
    }
}

TEST(JSContext, HostFunctionsHoldStateAndRaiseScriptErrors) {
    JSContext js;
    int calls = 0;
    js.global().setProperty("__count", js.function("__count", [&](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        // Counted before the throw, so failing calls are included in the total.
        ++calls;
        if (args.empty()) throw RuzodiError("Path escapes project: ../x");
        return c.number(args[0].toNumber() * 2);
    }));
    EXPECT_EQ(js.checked(js.evaluate("__count(21)"), "t").toNumber(), 42);
    EXPECT_EQ(js.checked(js.evaluate("__count.call(null, 2) + __count.apply(null, [3])"), "t").toNumber(), 10);
    // The C++ exception reaches the script as an ordinary Error that it can catch.
    EXPECT_EQ(js.checked(js.evaluate("try { __count() } catch (e) { e instanceof Error && e.message }"), "t").toString(),
              "Path escapes project: ../x");
    EXPECT_EQ(failure(js, "__count()", "entry"), "entry: Error: Path escapes project: ../x");
    // One direct call, one each through call and apply, one caught in the script and one reported
    // by checked().
    EXPECT_EQ(calls, 5);
}

TEST(JSContext, TextCrossesTheBoundaryIntact) {
    JSContext js;
    // The explicit length keeps the text from ending at the NUL: 4 single bytes, 3 for 中, a space
    // and 4 for 🎬 make 12.
    std::string text = std::string("a\0b \xE4\xB8\xAD \xF0\x9F\x8E\xAC", 12);
    js.global().setProperty("s", js.string(text));
    EXPECT_EQ(js.checked(js.evaluate("s.length"), "t").toNumber(), 8); // a, NUL, b, space, 中, space, 🎬 (2 units)
    EXPECT_EQ(js.global().property("s").toString(), text);
    EXPECT_EQ(js.checked(js.evaluate("'\\ud800x'"), "t").toString(), "\xEF\xBF\xBDx"); // lone surrogate
    auto parsed = js.parseJSON(R"({"a":[1,"two"]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->property("a").at(1).toString(), "two");
    EXPECT_FALSE(js.parseJSON("{oops"));
}

// A script that keeps what it allocates ends as a failed allocation does, even when it
// catches errors; a try in the script cannot keep it going, and the context and its
// next call are unaffected.
TEST(JSContext, ARunawayHeapEndsAsOutOfMemory) {
    JSContext js;
    EXPECT_EQ(failure(js, "const kept = []; for (;;) { try { kept.push(new Array(64).fill(kept.length)); } catch (e) {} }", "frame"),
              "frame: RangeError: Out of memory");
    EXPECT_FALSE(js.exception());
    EXPECT_EQ(js.checked(js.evaluate("6 * 7"), "x").toNumber(), 42);
    EXPECT_EQ(failure(js, "throw new Error('next')", "frame"), "frame: Error: next");
}

} // namespace
} // namespace velbo
