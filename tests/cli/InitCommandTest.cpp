// End-to-end: init copies a template that checks, type-checks and refuses to merge.
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/TypeCheck.hpp"

#include <gtest/gtest.h>

#include "engine/base/FileData.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

TEST(InitCommand, PrintsTheEntryAndRefusesASecondInit) {
    TempDir dir;
    std::string target = (dir.path() / "t").string();
    Result first = runVelbo({"init", target, "--template", "pulse"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, target + "/project.tsx\n");

    dir.write("t/project.tsx", "// edited\n");
    Result second = runVelbo({"init", target});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err.rfind("velbo: ", 0), 0u) << second.err;
    std::string listing;
    for (const auto& e : fs::directory_iterator(target)) listing += e.path().filename().string() + " ";
    EXPECT_EQ(FileData::read(fs::path(target) / "project.tsx"), "// edited\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 4) << listing;
}

struct TemplateCase {
    std::string name;
    std::string okLine;
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class InitTemplates : public ::testing::TestWithParam<TemplateCase> {};

// The new project checks, and type-checks with the pinned TypeScript compiler against
// velbo.d.ts, so the declarations cannot drift from the library.
TEST_P(InitTemplates, ChecksAndTypeChecks) {
    const TemplateCase& c = GetParam();
    TempDir dir;
    fs::path target = dir.path() / c.name;
    Result init = runVelbo({"init", target.string(), "--template", c.name});
    ASSERT_EQ(init.status, 0) << init.err;
    Result check = runVelbo({"check", target.string()});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, c.okLine);

    EXPECT_EQ(typeCheck(target), "");

    // `npm install && npm run check` gets the compiler the declarations are checked with here.
    auto package = nlohmann::json::parse(FileData::read(target / "package.json"));
    auto ours = nlohmann::json::parse(FileData::read(fs::path(VELBO_SOURCE_DIR) / "package.json"));
    EXPECT_EQ(package["devDependencies"]["typescript"], ours["devDependencies"]["typescript"]);
    EXPECT_EQ(package["scripts"]["check"], "tsc --noEmit");
}

INSTANTIATE_TEST_SUITE_P(InitCommand, InitTemplates, ::testing::Values(
    TemplateCase{"dot", "OK \u00b7 Dot \u00b7 1 scenes \u00b7 90 frames\n"},
    TemplateCase{"ruby", "OK \u00b7 Ruby \u00b7 2 scenes \u00b7 210 frames\n"},
    TemplateCase{"pulse", "OK \u00b7 Pulse \u00b7 2 scenes \u00b7 480 frames\n"}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace velbo::test
