// The guide's complete projects check and type-check, so the guide cannot rot.
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/TypeCheck.hpp"

#include "engine/audio/GeneratedAudio.hpp"
#include "engine/base/FileData.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> projectsInGuide() {
    std::string guide = FileData::readText(fs::path(VELBO_SOURCE_DIR) / "docs/scripting.md");
    std::vector<std::string> out;
    const std::string open = "```tsx\n// project.tsx\n";
    for (size_t at = guide.find(open); at != std::string::npos; at = guide.find(open, at)) {
        size_t start = at + 7;
        size_t end = guide.find("```", start);
        out.push_back(guide.substr(start, end - start));
        at = end;
    }
    return out;
}

TEST(ScriptingGuide, EveryCompleteProjectChecksAndTypeChecks) {
    auto projects = projectsInGuide();
    ASSERT_GE(projects.size(), 5u);
    TempDir dir;
    fs::path base = dir.path() / "base";
    ASSERT_EQ(runVelbo({"init", base.string()}).status, 0);
    // One folder with the declarations once and every example below it, type-checked in one run.
    fs::path guide = dir.path() / "guide";
    fs::create_directories(guide);
    fs::copy_file(base / "velbo.d.ts", guide / "velbo.d.ts");
    fs::copy_file(base / "tsconfig.json", guide / "tsconfig.json");
    std::vector<fs::path> folders;
    for (size_t i = 0; i < projects.size(); ++i)
        folders.push_back(dir.write("guide/example" + std::to_string(i) + "/project.tsx", projects[i]).parent_path());
    // The checks run in this process, a few side by side, sharing its one script compiler
    // (a process per example loaded the compiler again for each), with the type-check
    // beside them. `velbo check` itself has tests of its own.
    auto types = std::async(std::launch::async, [&] { return typeCheck(guide); });
    std::vector<std::string> errors(folders.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < folders.size();)
                errors[i] = errorOf([&] { RuzodiProject(folders[i], std::nullopt).check(); });
        });
    for (std::thread& worker : workers) worker.join();
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i], "") << "example " << i;
    EXPECT_EQ(types.get(), "");
}

// The guide's scores synthesise: every part and the effects track gives a clip that sounds.
TEST(ScriptingGuide, EveryScoreSynthesises) {
    std::size_t scores = 0;
    for (const std::string& source : projectsInGuide()) {
        if (source.find("sound: {") == std::string::npos) continue;
        ++scores;
        TempDir dir;
        dir.write("p/project.tsx", source);
        RuzodiProject project(dir.path() / "p", std::nullopt);
        AudioPlan plan = project.audioPlan();
        EXPECT_GE(plan.clips.size(), 2u) << source.substr(0, 80);
        for (const AudioPlan::Clip& clip : plan.clips) {
            ASSERT_TRUE(clip.generated);
            EXPECT_GT(clip.generated->peak(), 0.01f) << rawValue(clip.lane) << " clip at " << clip.start;
        }
    }
    EXPECT_GE(scores, 2u);
}

} // namespace
} // namespace velbo::test
