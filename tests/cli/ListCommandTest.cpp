/*
 * Runs the program on small libraries built in temporary folders and compares what it prints and
 * how it exits. A library is a folder searched for projects, and a project counts by the name of
 * its file alone, so empty files do. The first three tests pin down which folders are found, their
 * order, and the plain and JSON output. The last two cover folders that cannot be listed and the
 * catalog of `studio --all`, which reports a missing folder in the same words as `list`.
 */
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// The subcommand is the first of `arguments`, so the `studio` cases run through here too;
// `environment` holds NAME=value entries.
Result list(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    return runProgram(VELBO_EXE, arguments, environment);
}

// Whatever the locale, numbers sort by value and letter case only breaks ties; folders
// that hold dependencies or builds, hidden ones and links are never entered.
TEST(ListCommand, ListsPathsInOneOrderInEveryLocale) {
    TempDir dir;
    // Each folder to be skipped has a project file of its own, so entering it would add a line to
    // the output. `Dist/q` beside `dist` shows that skipped names match by exact case.
    for (const char* name : {"2-b", "10-a", "Demo10", "Dist/q", "node_modules/n", "dist", "out", "target", "_fonts",
                             ".build", ".hidden", "x/node_modules/y"})
        dir.write(std::string("lib/") + name + "/project.tsx", "");
    dir.write("elsewhere/project.tsx", "");
    fs::create_directories(dir.path() / "lib/demo2");
    // A FIFO is never opened: listing does not wait for a writer.
    ASSERT_EQ(::mkfifo((dir.path() / "lib/demo2/project.tsx").c_str(), 0644), 0);
    // Needs `lib/x`, which exists only because `x/node_modules/y` was written above. Following the
    // link would list `x/linked`.
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "lib/x/linked");
    for (const char* locale : {"C.UTF-8", "C", "en_US.UTF-8"}) {
        auto start = std::chrono::steady_clock::now();
        Result r = list({"list", (dir.path() / "lib").string()}, {std::string("LC_ALL=") + locale});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Plain byte order would put `10-a` before `2-b` and `Demo10` before `demo2`.
        EXPECT_EQ(r.out, "2-b\n10-a\ndemo2\nDemo10\nDist/q\n") << locale;
    }
}

TEST(ListCommand, JSONOfALibraryThatIsAProject) {
    TempDir dir;
    writeFiles(dir, {{"lib/project.tsx", ""}, {"lib/examples/e1/project.tsx", ""}, {"lib/node_modules/m/project.tsx", ""}});
    fs::create_directory_symlink(dir.path() / "lib", dir.path() / "link");
    // The library's own project goes by its folder's name, and the nested one then carries an
    // `entry`; in a library that is no project itself, paths come without it.
    const std::string expected = R"([{"entry":"examples/e1/project.tsx","path":"examples/e1"},{"path":"lib"}])" "\n";
    // Even `link` must give the path `lib`: the name comes from the resolved folder, not from the
    // argument as typed.
    for (const std::string folder : {"lib", "lib/../lib", "link", "lib/"}) {
        Result r = list({"list", (dir.path() / folder).string(), "--json"});
        EXPECT_EQ(r.status, 0) << folder << ": " << r.err;
        EXPECT_EQ(r.out, expected) << folder;
    }
    Result plain = list({"list", (dir.path() / "lib").string()});
    EXPECT_EQ(plain.out, "examples/e1\nlib\n");
}

TEST(ListCommand, JSONOfOtherLibraries) {
    TempDir dir;
    // The search goes on below a found project, so `a/inner/b` is listed beside `a`. The byte E9
    // alone is not valid UTF-8, so JSON shows U+FFFD (EF BF BD) in its place.
    writeFiles(dir, {{"nested/a/project.tsx", ""}, {"nested/a/inner/b/project.ts", ""},
                     {"odd/caf\xe9/project.tsx", ""}});
    fs::create_directories(dir.path() / "empty");
    struct Case {
        std::string folder, json;
    } cases[] = {
        {"nested", R"([{"path":"a"},{"path":"a/inner/b"}])"},
        {"empty", "[]"},
        {"odd", "[{\"path\":\"caf\xef\xbf\xbd\"}]"},
    };
    for (const Case& c : cases) {
        Result r = list({"list", (dir.path() / c.folder).string(), "--json"});
        EXPECT_EQ(r.status, 0) << c.folder << ": " << r.err;
        EXPECT_EQ(r.out, c.json + "\n") << c.folder;
    }
    Result none = list({"list", (dir.path() / "empty").string()});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

TEST(ListCommand, FoldersThatCannotBeListed) {
    TempDir dir;
    dir.write("file", "x");
    // Errors name the resolved path, which differs from `dir.path()` when the temporary folder is
    // reached through a link.
    fs::path base = fs::canonical(dir.path());
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"list", (dir.path() / "missing").string()}, "Cannot list " + (base / "missing").string() + ": No such file or directory"},
        {{"list", (dir.path() / "file").string(), "--json"}, "Cannot list " + (base / "file").string() + ": Not a directory"},
        {{"studio", (dir.path() / "missing").string(), "--all", "--measure", "2"},
         "Cannot list " + (base / "missing").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        Result r = list(c.arguments);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velbo: " + c.error + "\n");
    }
}

// The catalog of `studio --all` is checked before any Studio starts.
TEST(ListCommand, StudioAllNeedsProjects) {
    TempDir dir;
    fs::create_directories(dir.path() / "empty/node_modules/p");
    dir.write("empty/node_modules/p/project.tsx", "");
    dir.write("full/p/project.tsx", "");
    Result empty = list({"studio", (dir.path() / "empty").string(), "--all", "--measure", "2"});
    // A library without projects is a usage error, status 2, whereas a folder that cannot be
    // listed gives 1.
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "velbo: No projects in library\n\n" + usageText() + "\n");
    // A found project is measured: this empty one fails to open, as its line says.
    Result full = list({"studio", (dir.path() / "full").string(), "--all", "--measure", "2"},
                       {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir.path() / "config").string()});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out.rfind("{\"error\":", 0), 0u) << full.out;
    EXPECT_NE(full.out.find("\"path\":\"p\"}"), std::string::npos) << full.out;
}

} // namespace
} // namespace velbo::test
