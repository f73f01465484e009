/*
 * Creates projects from the built-in templates and opens the results through the ordinary
 * RuzodiProject constructor, so a template counts as good when its frames pass check(). Creation
 * has to make the target folder itself: an occupied path or an absent parent is refused, and the
 * disk must look as it did before the call. The bundled example is opened in the same way and its
 * title and tempo are read back.
 */
#include "engine/bindings/RuzodiProject.hpp"

#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include "engine/base/FileData.hpp"

#include <algorithm>
#include <filesystem>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::TempDir;

TEST(ProjectTemplates, NamesAreExactAndInOrder) {
    std::vector<std::string> names;
    for (auto t : RuzodiProject::allTemplates()) names.emplace_back(RuzodiProject::name(t));
    EXPECT_EQ(names, (std::vector<std::string>{"dot", "ruby", "pulse"}));
    EXPECT_EQ(RuzodiProject::templateNamed("ruby"), RuzodiProject::Template::ruby);
    // The lookup is exact: other case, a longer word, a leading space and empty text all find no
    // template.
    for (const char* text : {"Dot", "PULSE", "", "dots", " dot"}) EXPECT_FALSE(RuzodiProject::templateNamed(text)) << text;
}

TEST(ProjectTemplates, EveryTemplateCopiesWithTypesAndOpens) {
    for (auto t : RuzodiProject::allTemplates()) {
        TempDir dir;
        fs::path at = dir.path() / "new";
        RuzodiProject::create(at, t);
        for (const char* file : {"project.tsx", "velbo.d.ts", "tsconfig.json"}) EXPECT_TRUE(fs::is_regular_file(at / file)) << file;
        RuzodiProject project(at, std::nullopt);
        // Without at least one frame the check() below would have nothing to test.
        EXPECT_GE(project.frameCount(), 1);
        EXPECT_NO_THROW(project.check()) << RuzodiProject::name(t);
    }
}

// Hash of every file name and its bytes below a folder.
std::string snapshot(const fs::path& folder) {
    // The text holds whole paths and file contents, so a renamed, added, removed or edited file
    // changes it; a folder adds its path alone.
    std::string out;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) files.push_back(e.path());
    // Directory iteration has no specified order, so two snapshots of an unchanged folder could
    // differ without the sort.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        out += f.string() + "\n";
        if (fs::is_regular_file(f)) out += FileData::read(f) + "\n";
    }
    return out;
}

TEST(ProjectTemplates, RefusesAnExistingTargetAndLeavesItUnchanged) {
    TempDir dir;
    fs::path at = dir.path() / "mine";
    dir.write("mine/project.tsx", "// my own work\n");
    dir.write("mine/notes/a.txt", "keep");
    std::string before = snapshot(at);
    std::string error = errorOf([&] { RuzodiProject::create(at, RuzodiProject::Template::pulse); });
    EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    EXPECT_EQ(snapshot(at), before);

    // An existing file and a dangling link are refused too.
    dir.write("file", "x");
    EXPECT_NE(errorOf([&] { RuzodiProject::create(dir.path() / "file", RuzodiProject::Template::dot); }), "");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "link");
    EXPECT_NE(errorOf([&] { RuzodiProject::create(dir.path() / "link", RuzodiProject::Template::dot); }), "");
    // The link's target must not appear either, which would mean that creation had followed the
    // link.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(ProjectTemplates, TargetInsideAMissingFolderFails) {
    TempDir dir;
    std::string error = errorOf([&] { RuzodiProject::create(dir.path() / "absent" / "p", RuzodiProject::Template::dot); });
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST(ProjectTemplates, StudioExampleIsTheBundledPulse) {
    auto example = RuzodiProject::studioExample();
    // The optional is dereferenced from here on, so an absent example has to end the test.
    ASSERT_TRUE(example);
    EXPECT_EQ(example->filename(), "Pulse");
    EXPECT_EQ(example->parent_path().filename(), "Examples");
    RuzodiProject project(*example, std::nullopt);
    EXPECT_EQ(project.title(), "Pulse");
    ASSERT_TRUE(project.tempo());
    EXPECT_EQ(project.tempo()->bpm, 120);
    EXPECT_EQ(project.tempo()->perBar, 4);
}

} // namespace
} // namespace velbo
