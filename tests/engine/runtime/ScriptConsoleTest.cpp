// The script console: what a call writes, at which level, formatted as a JavaScript
// runtime would, and bounded whatever the script hands it.
#include "engine/runtime/ScriptConsole.hpp"

#include "engine/runtime/JSContext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velbo {
namespace {

using Level = ScriptConsole::Level;

// The installed callback holds this, so an instance has to stay at the address where it was built;
// copying or moving it would leave the callback writing to the old object. Text arrives as a view
// and is copied into a string so that it outlives the call.
struct Captured {
    JSContext js;
    std::vector<std::pair<Level, std::string>> entries;
    Captured() {
        ScriptConsole::install(js, [this](Level level, std::string_view text) { entries.emplace_back(level, std::string(text)); });
    }
    void run(const std::string& script) { js.checked(js.evaluate(script), "test"); }
};

// A script that makes one console call, and the exact text that call must write.
struct Case {
    const char* script;
    const char* text;
};

TEST(ScriptConsole, FormatsValuesOnOneLine) {
    // Nesting is cut after three levels inside the outermost value, so { a: { b: { c: { d: 1 } } }
    // } ends in c: [Object]. Strings passed directly print raw, while strings inside arrays and
    // objects are quoted and escaped. A lone argument is not treated as a format, which is why
    // '%%' alone stays '%%' but becomes '%' when another argument follows.
    const Case cases[] = {
        {"console.log('plain', 'words', 3)", "plain words 3"},
        {"console.log()", ""},
        {"console.log(-0, 0.5, 10n, NaN, true, null, undefined, Symbol('s'))", "-0 0.5 10n NaN true null undefined Symbol(s)"},
        {"console.log({ a: 1, 'b-c': 'x', s: \"it's\", [Symbol('k')]: 2 })", "{ a: 1, 'b-c': 'x', s: \"it's\", [Symbol(k)]: 2 }"},
        {"console.log('line\\nbreak', ['line\\nbreak', 'tab\\t', 'q\\'\"'])", "line\nbreak [ 'line\\nbreak', 'tab\\t', `q'\"` ]"},
        {"console.log({ a: { b: { c: { d: 1 } } } })", "{ a: { b: { c: [Object] } } }"},
        {"console.log([[[[1]]]], {})", "[ [ [ [Array] ] ] ] {}"},
        {"console.log([1, , , 4], [])", "[ 1, <2 empty items>, 4 ] []"},
        {"class Point { constructor() { this.x = 1; this.y = 2; } } console.log(new Point(), Object.create(null))",
         "Point { x: 1, y: 2 } [Object: null prototype] {}"},
        {"const o = { name: 'loop' }; o.self = o; o.list = [o]; console.log(o)",
         "<ref *1> { name: 'loop', self: [Circular *1], list: [ [Circular *1] ] }"},
        {"console.log(new Map([['k', { v: 1 }]]), new Set([1, 'a']), new Map())", "Map(1) { 'k' => { v: 1 } } Set(2) { 1, 'a' } Map(0) {}"},
        {"console.log(new Float32Array([1.5, 2]), new Uint8Array(0))", "Float32Array(2) [ 1.5, 2 ] Uint8Array(0) []"},
        {"function named() {} console.log(named, () => 1, class Box {}, async function go() {})",
         "[Function: named] [Function (anonymous)] [class Box] [AsyncFunction: go]"},
        {"console.log(new Date(0), new Date(NaN), /a+/g, new Number(3), new String('s'))",
         "1970-01-01T00:00:00.000Z Invalid Date /a+/g [Number: 3] [String: 's']"},
        {"console.log({ get a() { throw new Error('ran'); }, set b(v) {}, get c() { return 1; }, set c(v) {} })",
         "{ a: [Getter], b: [Setter], c: [Getter/Setter] }"},
        {"console.log([new RangeError('inner')])", "[ [RangeError: inner] ]"},
        {"const e = new TypeError('bad'); e.code = 'E1'; console.log(String(console.log).length > 0, { e })",
         "true { e: [TypeError: bad] { code: 'E1' } }"},
        {"console.dir('text')", "'text'"},
        // Node's format rules: a first string with further arguments is a format.
        {"console.log('%s is %d, %i, %f', 'Bob', 42.5, '42.5', '1.5x')", "Bob is 42.5, 42, 1.5"},
        {"console.log('%j %o %O %c|%%', { a: [1] }, [1], { b: 2 }, 'color: red')", "{\"a\":[1]} [ 1 ] { b: 2 } |%"},
        {"console.log('%s and %s', 'one')", "one and %s"},
        {"console.log('100%', 'sure')", "100% sure"},
        {"console.log('%%')", "%%"},
        {"console.log('%s', { a: { b: 1 } }, { toString() { return 'custom'; } })", "{ a: [Object] } { toString: [Function: toString] }"},
        {"console.log('%s', { toString() { return 'custom'; } }, 5n)", "custom 5n"},
        {"const o = {}; o.o = o; console.log('%j', o)", "[Circular]"},
        {"console.log('%d %x', 1, 2)", "1 %x 2"},
    };
    for (const Case& c : cases) {
        // Each case gets its own context because the scripts declare top-level names, and two of
        // them declare const o, which would clash in a shared one.
        Captured con;
        con.run(c.script);
        // Stops before entries[0] is read if nothing was written. An empty console.log() still
        // counts as one entry, with empty text.
        ASSERT_EQ(con.entries.size(), 1u) << c.script;
        EXPECT_EQ(con.entries[0].second, c.text) << c.script;
    }
}

TEST(ScriptConsole, MethodsWriteAtTheirLevels) {
    Captured con;
    con.run("console.log('l'); console.info('i'); console.warn('w'); console.error('e'); console.debug('d');"
            "console.assert(true, 'never'); console.assert(false, 'x is %d', 3); console.assert(0, { a: 1 }); console.assert(false)");
    // The passing assertion leaves no entry. A failing one writes at warn level: a string message
    // is formatted and follows a colon, any other value follows after a space, and with no message
    // the prefix stands alone.
    std::vector<std::pair<Level, std::string>> expected{
        {Level::log, "l"}, {Level::info, "i"}, {Level::warn, "w"}, {Level::error, "e"}, {Level::debug, "d"},
        {Level::warn, "Assertion failed: x is 3"}, {Level::warn, "Assertion failed { a: 1 }"}, {Level::warn, "Assertion failed"}};
    EXPECT_EQ(con.entries, expected);
}

TEST(ScriptConsole, ErrorsShowNameMessageAndFunctionsWithoutTranspiledLineNumbers) {
    Captured con;
    // Evaluated separately under the name scene.tsx so that the stack frames carry that name; both
    // functions remain global for the call in the next line.
    con.js.evaluate("function inner() { return new Error('boom'); }\nfunction outer() { console.error(inner()); }", "scene.tsx");
    con.run("outer()");
    ASSERT_EQ(con.entries.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and further stack frames may follow. The expected frames name the file with no line or
    // column.
    EXPECT_EQ(con.entries[0].second.rfind("Error: boom\n    at inner (scene.tsx)\n    at outer (scene.tsx)", 0), 0u)
        << con.entries[0].second;
}

// Huge, deep and wide values cost a bounded amount of output.
TEST(ScriptConsole, BoundsWhatItPrints) {
    Captured con;
    con.run("console.log(new Array(1e6).fill(7)); console.log(new Float64Array(1e6));"
            "let deep = {}; for (let i = 0; i < 1e4; i++) deep = { deep }; console.log(deep);"
            "console.log(['x'.repeat(20005)]);"
            "const wide = Array.from({ length: 100 }, () => Array.from({ length: 100 }, () => 'y'.repeat(1000))); console.log(wide);"
            "console.log(new Map(Array.from({ length: 300 }, (_, i) => [i, i])));");
    ASSERT_EQ(con.entries.size(), 6u);
    const std::string& many = con.entries[0].second;
    // The expected tail is 26 characters long. Of 1000000 items 100 are printed, which leaves
    // 999900.
    EXPECT_EQ(many.substr(many.size() - 26), "7, ... 999900 more items ]");
    EXPECT_NE(con.entries[1].second.find("Float64Array(1000000) [ 0, 0,"), std::string::npos);
    // The script nests 10000 objects, yet the output stops at the usual depth.
    EXPECT_EQ(con.entries[2].second, "{ deep: { deep: { deep: [Object] } } }");
    // A single string is cut at 10000 characters, and 20005 - 10000 = 10005 are reported as left
    // out.
    EXPECT_EQ(con.entries[3].second, "[ '" + std::string(10000, 'x') + "'... 10005 more characters ]");
    // Here 100 rows of 100 strings with 1000 characters each make 10 million characters, though no
    // list exceeds 100 items and no string exceeds 10000 characters. Only a limit on the whole
    // output can keep this entry below 1.2 million.
    EXPECT_LT(con.entries[4].second.size(), 1200000u);
    EXPECT_NE(con.entries[4].second.find("..."), std::string::npos);
    // Maps share the limit of 100 entries: keys 0 to 99 are shown and 200 of 300 are counted as
    // the rest.
    EXPECT_NE(con.entries[5].second.find("99 => 99, ... 200 more items }"), std::string::npos);
}

// The engine's console has more methods than velbo prints; those stay callable and silent.
TEST(ScriptConsole, OtherConsoleMethodsStaySilent) {
    Captured con;
    // A missing method would raise a TypeError and end the script at that call, so the calls are
    // chained in one script that must run through to its last expression.
    con.run("console.time('a'); console.timeEnd('a'); console.table([1]); console.count(); 'done'");
    EXPECT_TRUE(con.entries.empty());
}

} // namespace
} // namespace velbo
