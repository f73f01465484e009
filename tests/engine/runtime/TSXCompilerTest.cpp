/*
 * Checks what the script compiler reports about a module and the code it emits. The tests go
 * through one shared compiler, which turns a source text and a file name into a module with its
 * imports, its async flag and its code, or into plain transpiled text. A syntax error is expected
 * as a thrown RuzodiError, and the compiler must still work after it.
 */
#include "engine/runtime/TSXCompiler.hpp"

#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// Loading the compiler costs half a second: share one across the suite.
TSXCompiler& compiler() {
    static TSXCompiler instance;
    return instance;
}

// The compiler breaks nested JSX calls over lines; compare with runs of white space as one blank.
std::string squeezed(const std::string& code) {
    std::string out;
    for (char c : code) {
        bool space = c == ' ' || c == '\n';
        // A blank is dropped only when the output already ends in one, so "null,\n    __jsx"
        // becomes "null, __jsx".
        if (!(space && !out.empty() && out.back() == ' ')) out += space ? ' ' : c;
    }
    return out;
}

using Imports = std::vector<std::string>;

TEST(TSXCompiler, ListsTopLevelRequiresOnceInOrder) {
    auto m = compiler().module("import a from './a';\n"
                               "export * from './b';\n"
                               "import { c } from 'velbo/kit';\n"
                               "import again from './a';\n"
                               "function later() { return require('./lazy'); }\n"
                               "const x = require(name);\n"
                               "export const y = [a, c, again, later, x];\n",
                               "m.ts");
    // The second import of './a' adds no entry; the require inside later() and the one with a
    // computed name are left out.
    EXPECT_EQ(m->imports, (Imports{"./a", "./b", "velbo/kit"}));
    EXPECT_FALSE(m->async);
}

TEST(TSXCompiler, FindsTopLevelAwaitOutsideFunctionsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"async function f() { await 1; }\nexport default f;\n", false},
        {"const g = async () => { await 2; };\nclass K { async m() { await 3; } }\n", false},
        {"const v = await Promise.resolve(1);\nexport default v;\n", true},
        {"{ await 0; }\n", true},
        {"for (const x of [1]) { await x; }\n", true},
        {"", false},
    };
    // The source is printed on failure, as the cases have no names.
    for (auto [source, async] : cases) EXPECT_EQ(compiler().module(source, "m.ts")->async, async) << source;
}

TEST(TSXCompiler, HoistsImportsAboveTheirFirstUse) {
    auto m = compiler().module("export const early = value;\nimport { value } from './v';\n", "m.ts");
    EXPECT_LT(m->code.find("require(\"./v\")"), m->code.find("exports.early = v_1.value"));
}

TEST(TSXCompiler, EmptySourceAndJsxFragments) {
    auto empty = compiler().module("", "empty.ts");
    EXPECT_TRUE(empty->imports.empty());
    EXPECT_FALSE(empty->async);
    std::string code = squeezed(compiler().transpile("export const f = <><a x={1} /></>;\n", "f.tsx"));
    EXPECT_NE(code.find("__jsx(__Fragment, null, __jsx(\"a\", { x: 1 }))"), std::string::npos) << code;
}

TEST(TSXCompiler, SyntaxErrorsNameFileLineAndColumn) {
    try {
        compiler().module("let a = 1;\nlet b = 2\n    c d;\n", "scene.tsx");
        FAIL();
    } catch (const RuzodiError& error) {
        // Line and column count from one: c stands on the third line after four blanks, hence 3:5.
        EXPECT_EQ(error.description(), "scene.tsx: Error: 3:5 Unexpected keyword or identifier.");
    }
    // The compiler stays usable after a failure.
    EXPECT_EQ(compiler().module("export {}\n", "ok.ts")->imports, Imports{});
}

} // namespace
} // namespace velbo
