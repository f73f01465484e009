// End-to-end: `velbo transpile` on real files.
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

// Runs `transpile` on small files in a temporary folder and checks the JavaScript it prints, or
// the single error line and status 1 when it fails. Successes look for fragments of the output,
// while the table of failures compares the whole message.
TEST(Transpile, PrintsCommonJSWithJsxCallsAndNoTrailingNewline) {
    TempDir dir;
    dir.write("scene.tsx",
              "import { defineRuzodi } from 'velbo';\n"
              "const label: string = 'hi';\n"
              "export default defineRuzodi({ frame: () => <group><text>{label}</text></group> });\n");
    Result r = runVelbo({"transpile", (dir.path() / "scene.tsx").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Pins the nesting, the null for absent attributes and the line break before the inner call.
    EXPECT_NE(r.out.find("__jsx(\"group\", null,\n        __jsx(\"text\", null, label))"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("require(\"velbo\")"), std::string::npos);
    EXPECT_EQ(r.out.find(": string"), std::string::npos);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n'); // the compiler's own last line break, none added
    EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n");
}

TEST(Transpile, RelativePathResolvesAgainstCurrentFolder) {
    TempDir dir;
    dir.write("a.ts", "export const x = 1;\n");
    Result r = runVelbo({"transpile", "a.ts"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("exports.x = 1;"), std::string::npos);
}

struct FailureCase {
    std::string name;
    std::string file;       // written into a fresh folder; empty: nothing written
    std::string bytes;
    std::string argument;   // relative to the folder
    std::string message;    // after "velbo: "; "{dir}" stands for the folder
};

// Lets GoogleTest show a failing case by its name instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TranspileFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TranspileFailures, OneLineAndExit1) {
    const FailureCase& c = GetParam();
    TempDir dir;
    if (!c.file.empty()) dir.write(c.file, c.bytes);
    // Made for every case, though only Directory passes it as the argument.
    std::filesystem::create_directories(dir.path() / "folder");
    Result r = runVelbo({"transpile", (dir.path() / c.argument).string()});
    std::string message = c.message;
    // Replaces the five characters of the placeholder, once; the syntax errors have none, as they
    // name the file without its folder.
    if (auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velbo: " + message + "\n");
}

// Positions count from 1: in the second line of SyntaxError the semicolon is character 12. In a
// .ts file <b> reads as a type assertion, so the slash at column 24 starts a regular expression.
// The byte E9 followed by t is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Transpile, TranspileFailures, ::testing::Values(
    FailureCase{"SyntaxError", "scene.tsx", "const a = 1\nconst b = (;\n", "scene.tsx",
                "scene.tsx: Error: 2:12 Expression expected."},
    FailureCase{"JsxInTs", "scene.ts", "export const x = <b>hi</b>;\n", "scene.ts",
                "scene.ts: Error: 1:24 Unterminated regular expression literal."},
    FailureCase{"Missing", "", "", "absent.tsx", "Cannot read {dir}/absent.tsx: No such file or directory"},
    FailureCase{"Directory", "", "", "folder", "Cannot read {dir}/folder: Is a directory"},
    FailureCase{"NotUtf8", "latin.ts", "const s = '\xE9t\xE9';\n", "latin.ts", "Cannot read {dir}/latin.ts: not UTF-8 text"}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace velbo::test
