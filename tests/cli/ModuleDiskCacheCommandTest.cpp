// End-to-end: compiled project modules kept on disk between runs.
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A velbo of its own (the binary linked, its bundle copied) whose TypeScript compiler
// can be taken away: a run that still opens the project compiled nothing.
class Installation {
public:
    // The binary is linked to save a copy, but the bundle has to be a real copy: removeCompiler
    // deletes a file inside it, and that must not reach the build folder other tests run from.
    Installation() {
        fs::path build = fs::path(VELBO_EXE).parent_path();
        std::error_code ec;
        // A hard link cannot cross file systems, which happens when the temporary folder is on
        // another one. The error code keeps that from throwing, and the copy below takes over.
        fs::create_hard_link(VELBO_EXE, exe(), ec);
        if (ec) fs::copy_file(VELBO_EXE, exe());
        fs::copy(build / "velbo_Velbo.bundle", dir.path() / "velbo_Velbo.bundle", fs::copy_options::recursive);
    }
    fs::path exe() const { return dir.path() / "velbo"; }
    // Must stay in step with `run`: XDG_CACHE_HOME points at "cache" in this folder, and the
    // program adds "velbo/modules" below it.
    fs::path cache() const { return dir.path() / "cache" / "velbo" / "modules"; }
    // From here on a run of this installation can succeed only with modules it finds already
    // compiled. Removing a file that is gone is no error, so a second call does no harm.
    void removeCompiler() const { fs::remove(dir.path() / "velbo_Velbo.bundle" / "TypeScript" / "typescript.deflate"); }
    // The private cache folder makes each Installation start with no entries and keeps the user's
    // own cache out of the counts.
    Result run(const std::vector<std::string>& arguments) const {
        return runProgram(exe(), arguments, {"XDG_CACHE_HOME=" + (dir.path() / "cache").string()});
    }
    // Lists whatever lies in the cache folder, so a leftover temporary file would be counted too.
    // Before the first run the folder may not exist; the error code then yields an end iterator
    // and the list is empty.
    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache(), ec)) out.push_back(e.path());
        return out;
    }

private:
    // Members are built before the constructor body runs, so the body can already use exe() and
    // dir.path().
    TempDir dir;
};

// Three modules, hence the three entries the tests count. The entry imports one value for the
// title and one for the width, so either small file can be edited alone and its effect traced to a
// single module.
const Files project{
    {"project.tsx", "import { label } from './src/label';\n"
                    "import { size } from './src/size';\n"
                    "export default { title: label, width: size, height: 180, duration: 2, fps: 30,\n"
                    "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 2 }] };\n"
                    "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: size, height: 180,\n"
                    "  layers: [{ sceneId: 'a', root: { kind: 'node', x: t, y: 0, w: 0, h: 0 } }] });\n"},
    {"src/label.ts", "export const label: string = 'Kept';\n"},
    {"src/size.ts", "export const size: number = 320;\n"},
};

TEST(ModuleDiskCacheCommand, ASecondRunNeedsNoCompilerAndAnswersTheSame) {
    Installation velbo;
    TempDir dir;
    writeFiles(dir, project);
    Result inspect = velbo.run({"inspect", dir.path().string(), "--json"});
    // The second command compiles the same three files, so it must share the entries that
    // `inspect` left and the count below stays at 3 instead of growing.
    Result frame = velbo.run({"frame", dir.path().string(), "--index", "3"});
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    ASSERT_EQ(frame.status, 0) << frame.err;
    EXPECT_EQ(velbo.entries().size(), 3u);

    velbo.removeCompiler();
    Result inspectAgain = velbo.run({"inspect", dir.path().string(), "--json"});
    Result frameAgain = velbo.run({"frame", dir.path().string(), "--index", "3"});
    EXPECT_EQ(inspectAgain.status, 0) << inspectAgain.err;
    // The outputs are compared with those of the first runs, since a module loaded from disk must
    // behave just like one freshly compiled.
    EXPECT_EQ(inspectAgain.out, inspect.out);
    EXPECT_EQ(frameAgain.out, frame.out);

    // An edited file needs the compiler again, and only that file does.
    dir.write("src/label.ts", "export const label: string = 'Edited';\n");
    // The new text of label.ts matches no stored entry, so the compiler is asked for and its
    // absence becomes the error. The count of 3 afterwards shows that the failed run neither added
    // an entry nor dropped one.
    Result edited = velbo.run({"inspect", dir.path().string(), "--json"});
    EXPECT_EQ(edited.status, 1);
    EXPECT_EQ(edited.err, "velbo: Cannot load the embedded TypeScript compiler\n");
    EXPECT_EQ(velbo.entries().size(), 3u);
}

TEST(ModuleDiskCacheCommand, AnEditMakesOneNewEntryAndErrorsAreNeverKept) {
    Installation velbo;
    TempDir dir;
    writeFiles(dir, project);
    ASSERT_EQ(velbo.run({"inspect", dir.path().string()}).status, 0);
    ASSERT_EQ(velbo.entries().size(), 3u);
    dir.write("src/size.ts", "export const size: number = 640;\n");
    ASSERT_EQ(velbo.run({"inspect", dir.path().string()}).status, 0);
    // The entry for the old text of size.ts stays beside the new one: 3 + 1 = 4. The other two
    // modules are unchanged and add nothing.
    EXPECT_EQ(velbo.entries().size(), 4u);

    dir.write("src/size.ts", "export const size: number = ;\n");
    Result broken = velbo.run({"inspect", dir.path().string()});
    EXPECT_EQ(broken.status, 1);
    // The broken source is run twice because a stored failure could show up as a different message
    // on the second run. The count must remain at the 4 entries of the valid sources.
    Result brokenAgain = velbo.run({"inspect", dir.path().string()});
    EXPECT_EQ(brokenAgain.err, broken.err);
    EXPECT_EQ(velbo.entries().size(), 4u);
}

TEST(ModuleDiskCacheCommand, DamagedEntriesAreRebuilt) {
    Installation velbo;
    TempDir dir;
    writeFiles(dir, project);
    Result first = velbo.run({"inspect", dir.path().string(), "--json"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Opening the stream empties the file before the replacement is written, and the temporary
    // stream closes at the end of the statement, so the bytes are on disk before the next run
    // starts.
    for (const auto& entry : velbo.entries()) std::ofstream(entry, std::ios::binary) << "velbo compiled module 1\n12\nnot a digest\n{}";
    Result damaged = velbo.run({"inspect", dir.path().string(), "--json"});
    EXPECT_EQ(damaged.out, first.out);
    // The right output above could come from compiling without storing anything. With the compiler
    // gone, this last run succeeds only if the damaged entries were replaced by good ones.
    velbo.removeCompiler();
    Result rebuilt = velbo.run({"inspect", dir.path().string(), "--json"});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(rebuilt.out, first.out);
}

TEST(ModuleDiskCacheCommand, ProcessesFillingTheCacheAtOnceLeaveWholeEntries) {
    Installation velbo;
    TempDir dir;
    writeFiles(dir, project);
    // Declared after `velbo` and `dir`, which the tasks capture by reference. A future from
    // std::async waits in its destructor, so the tasks end before those two are destroyed, even on
    // an early exit.
    std::vector<std::future<Result>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return velbo.run({"inspect", dir.path().string(), "--json"}); }));
    std::string out;
    for (auto& run : runs) {
        Result r = run.get();
        EXPECT_EQ(r.status, 0) << r.err;
        // The first output becomes the reference for the rest; which process that is does not
        // matter, as the four must agree.
        if (out.empty()) out = r.out;
        EXPECT_EQ(r.out, out);
    }
    EXPECT_EQ(velbo.entries().size(), 3u) << "no temporary file left";
    velbo.removeCompiler();
    // With the compiler removed, this run has to read the entries the four processes wrote, so a
    // half-written one would show here.
    Result after = velbo.run({"inspect", dir.path().string(), "--json"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, out);
}

} // namespace
} // namespace velbo::test
