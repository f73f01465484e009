/*
 * Exercises the search for projects below a folder and the items it yields: their order, owning
 * directory, id, name, JSON form and matching. Trees are described as lists of strings, which
 * build turns into real files, folders and links in a temporary folder. The discovered items are
 * then turned back into short strings, so that a whole result can be compared with one expected
 * list. Listing errors are checked by message, and the permission case runs without root's
 * privileges, in a child process where necessary.
 */
#include "engine/library/LibraryItem.hpp"

#include "engine/base/JSONWriter.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A tree of folders and files: "a/" is an empty folder, "a/x" a file, "a -> b" a
// symbolic link named a pointing at b.
void build(const TempDir& dir, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        if (auto arrow = entry.find(" -> "); arrow != std::string::npos) {
            fs::path link = dir.path() / entry.substr(0, arrow);
            fs::create_directories(link.parent_path());
            // The target is stored as written, so a relative one resolves from the link's own
            // folder: "lib/linked -> ../elsewhere" leads to "elsewhere" beside "lib". The 4 is the
            // length of " -> ".
            fs::create_symlink(entry.substr(arrow + 4), link);
        } else if (entry.ends_with('/')) {
            fs::create_directories(dir.path() / entry);
        } else {
            dir.write(entry, "");
        }
    }
}

// One item as its path, followed by " = directory + entry" (the directory relative to the
// temporary folder) when its directory is not the folder the path names.
std::string shown(const LibraryItem& item, const fs::path& base, const fs::path& root) {
    std::string text = item.path;
    // The library folder's own item is expected at the root itself, others at root/path. With root
    // "lib", the item "examples/e1" whose directory is "lib" differs from "lib/examples/e1" and so
    // reads "examples/e1 = lib + examples/e1/project.tsx".
    if (item.directory != (item.library ? root : root / item.path))
        text += " = " + item.directory.lexically_relative(base).string() + " + " + item.entry.value_or("");
    return text;
}

std::vector<std::string> discovered(const TempDir& dir, const std::string& root) {
    // Items carry resolved directories, so base and root must be resolved as well; a temporary
    // folder reached through a link would otherwise make the comparison in shown fail.
    fs::path base = fs::canonical(dir.path());
    std::vector<std::string> out;
    for (const LibraryItem& item : LibraryItem::discover(dir.path() / root))
        out.push_back(shown(item, base, fs::weakly_canonical(dir.path() / root)));
    return out;
}

// What `body` returns when run without privileges: root lists every folder, so as root
// it runs in a child process that has become nobody. "" when nobody cannot reach `dir`.
std::string unprivileged(const TempDir& dir, const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    // The child gives up root's rights and then counts as "others" here, so it needs read and
    // search permission on the folder.
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. access checks the real user id, which setuid called by root changes too.
        bool nobody = ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::access(dir.path().c_str(), R_OK | X_OK) == 0;
        std::string text = nobody ? body() : "";
        // The child leaves through _exit, which runs no destructors or exit handlers, so objects
        // copied by fork, such as the TempDir, do not clean up the parent's files.
        ssize_t written = ::write(pipe[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent's copy of the write end must be closed before reading, or read would wait for
    // more data and never report the end.
    std::string text;
    char buffer[512];
    // A read may return just part of the text, so pieces of up to 512 bytes are joined until read
    // gives 0 at the end or a negative value on error.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    // Waiting comes after the pipe is drained: a child blocked on a full pipe could not exit.
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

struct DiscoveryCase {
    const char* name;
    // Written in the notation of build.
    std::vector<std::string> tree;
    std::string root;
    // Expected items in the form that shown gives. Vectors are compared, so the order counts as
    // well.
    std::vector<std::string> items;
};

// An example belongs to the nearest enclosing project that is not itself an example:
// "examples/e1/examples/deep" is owned by "lib", not by "e1". Without such a project the folder
// stands for itself. Skipped names are matched with letter case, so "dist" is passed over while
// "Dist" is searched. In the sorting row "demo2" precedes "Demo10" because 2 < 10 and case is set
// aside. In the row with the link, "via/../via/." resolves to "real", which becomes the path of
// the root's own item.
const DiscoveryCase discoveryCases[] = {
    {"library that is a project owns its examples, however deep",
     {"lib/project.tsx", "lib/examples/e1/project.tsx", "lib/examples/e1/examples/deep/project.ts",
      "lib/examples/e2/sub/project.tsx"},
     "lib",
     {"examples/e1 = lib + examples/e1/project.tsx",
      "examples/e1/examples/deep = lib + examples/e1/examples/deep/project.ts",
      "examples/e2/sub = lib + examples/e2/sub/project.tsx", "lib"}},
    {"a nested project outside examples is its own, and owns its examples",
     {"lib/a/project.tsx", "lib/a/sub/b/project.tsx", "lib/a/sub/b/examples/x/project.tsx", "lib/a/examples/y/project.ts"},
     "lib",
     {"a", "a/examples/y = lib/a + examples/y/project.ts", "a/sub/b",
      "a/sub/b/examples/x = lib/a/sub/b + examples/x/project.tsx"}},
    {"examples of a folder that is no project are ordinary",
     {"lib/examples/x/project.tsx", "lib/group/examples/y/project.tsx"},
     "lib",
     {"examples/x", "group/examples/y"}},
    {"both entry files make one item; a folder without is still searched",
     {"lib/both/project.tsx", "lib/both/project.ts", "lib/none/inner/project.ts", "lib/none/readme.md"},
     "lib",
     {"both", "none/inner"}},
    {"skipped, hidden and linked folders are never entered",
     {"lib/node_modules/p/project.tsx", "lib/dist/project.tsx", "lib/out/project.tsx", "lib/target/project.tsx",
      "lib/_fonts/project.tsx", "lib/.build/project.tsx", "lib/.hidden/project.tsx", "lib/x/node_modules/q/project.tsx",
      "lib/Dist/project.tsx", "lib/Out/project.tsx", "elsewhere/project.tsx", "lib/linked -> ../elsewhere",
      "lib/project.ts.d/"},
     "lib",
     {"Dist", "Out"}},
    {"numbers by value, case only breaking ties",
     {"lib/demo2/project.tsx", "lib/Demo10/project.tsx", "lib/10-a/project.tsx", "lib/2-b/project.tsx",
      "lib/Dist/q/project.tsx"},
     "lib",
     {"2-b", "10-a", "demo2", "Demo10", "Dist/q"}},
    {"an empty library is no error", {"lib/"}, "lib", {}},
    {"a root with .. or reached through a link is resolved first",
     {"real/p/project.tsx", "real/project.tsx", "via -> real"},
     "via/../via/.",
     {"p", "real"}},
    {"a project file of any kind counts; a dangling link too",
     {"lib/a/project.tsx/", "lib/b/project.ts -> nowhere"},
     "lib",
     {"a", "b"}},
};

TEST(LibraryItem, DiscoversProjectsBelowAFolder) {
    for (const DiscoveryCase& c : discoveryCases) {
        // A new folder for each row, since the rows reuse names such as "lib" and leftovers would
        // show up as extra items.
        TempDir dir;
        build(dir, c.tree);
        EXPECT_EQ(discovered(dir, c.root), c.items) << c.name;
    }
}

TEST(LibraryItem, AFolderThatCannotBeListedEndsDiscovery) {
    TempDir dir;
    build(dir, {"lib/project.tsx", "lib/a/project.tsx", "file"});
    fs::path base = fs::canonical(dir.path());
    // The message names the resolved path, hence base rather than dir.path().
    EXPECT_EQ(errorOf([&] { LibraryItem::discover(dir.path() / "missing"); }),
              "Cannot list " + (base / "missing").string() + ": No such file or directory");
    EXPECT_EQ(errorOf([&] { LibraryItem::discover(dir.path() / "file"); }),
              "Cannot list " + (base / "file").string() + ": Not a directory");
    fs::create_directories(dir.path() / "lib/a/locked");
    ::chmod((dir.path() / "lib/a/locked").c_str(), 0);
    // The mode is restored before the result is looked at, so the early return of GTEST_SKIP also
    // leaves a folder that can be listed again. The two projects in the tree do not help: one
    // folder that cannot be listed fails the whole discovery.
    std::string error = unprivileged(dir, [&] { return errorOf([&] { LibraryItem::discover(dir.path() / "lib"); }); });
    ::chmod((dir.path() / "lib/a/locked").c_str(), 0755);
    if (error.empty()) GTEST_SKIP() << "the user nobody cannot reach " << dir.path();
    EXPECT_EQ(error, "Cannot list " + (base / "lib/a/locked").string() + ": Permission denied");
}

TEST(LibraryItem, CancellationStopsTheWalk) {
    TempDir dir;
    build(dir, {"lib/a/project.tsx"});
    // The flag is set before the walk begins, so a walk that looked at it just at the end, or
    // returned a partial list, would not give this text.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(errorOf([&] { LibraryItem::discover(dir.path() / "lib", &cancel); }), "Cancelled");
}

TEST(LibraryItem, NamesThatAreNotUtf8ReadWithReplacement) {
    TempDir dir;
    // In UTF-8 the byte E9 must be followed by continuation bytes, and FF never occurs, so neither
    // name is valid text.
    build(dir, {"lib/caf\xe9/project.tsx", "lib/x/examples/b\xff/project.tsx", "lib/x/project.tsx"});
    auto items = LibraryItem::discover(dir.path() / "lib");
    ASSERT_EQ(items.size(), 3u);
    nlohmann::json array = nlohmann::json::array();
    for (const LibraryItem& item : items) array.push_back(item.encode());
    // Each bad byte becomes U+FFFD, written EF BF BD. The replacement belongs to the JSON text
    // alone; the item keeps the raw bytes, without which the file could not be found again.
    EXPECT_EQ(JSONWriter::write(array), "[{\"path\":\"caf\xef\xbf\xbd\"},{\"path\":\"x\"},"
                                        "{\"entry\":\"examples/b\xef\xbf\xbd/project.tsx\",\"path\":\"x/examples/b\xef\xbf\xbd\"}]");
    // The entry still names the file on disk.
    EXPECT_TRUE(fs::exists(items[2].directory / *items[2].entry));
}

// The library folder's own item and a child folder of the same name share a path, never an id.
TEST(LibraryItem, TheLibraryFoldersOwnItemHasTheEmptyId) {
    TempDir dir;
    build(dir, {"lib/project.tsx", "lib/lib/project.tsx"});
    auto items = LibraryItem::discover(dir.path() / "lib");
    ASSERT_EQ(items.size(), 2u);
    // On equal paths the folder's own item comes first. Code that needs to tell the two apart must
    // use the id or the directory.
    EXPECT_EQ(items[0].path, "lib");
    EXPECT_EQ(items[1].path, "lib");
    EXPECT_EQ(items[0].id(), "");
    EXPECT_EQ(items[1].id(), "lib");
    EXPECT_NE(items[0].directory, items[1].directory);
}

TEST(LibraryItem, NameAndEncoding) {
    // The name is the last part of the path with trailing slashes dropped, so "a//" gives "a"; a
    // path of slashes alone stays as it is. The entry is left out of the JSON when there is none,
    // and the directory does not appear at all.
    struct Case {
        LibraryItem item;
        std::string name, json;
    } cases[] = {
        {{"/l/a/b", std::nullopt, "a/b"}, "b", R"({"path":"a/b"})"},
        {{"/l", "examples/e/project.tsx", "examples/e"}, "e", R"({"entry":"examples/e/project.tsx","path":"examples/e"})"},
        {{"/l", std::nullopt, "a//"}, "a", R"({"path":"a//"})"},
        {{"/l", std::nullopt, "//"}, "//", R"({"path":"//"})"},
        {{"/l", std::nullopt, ""}, "", R"({"path":""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.item.name(), c.name) << c.item.path;
        EXPECT_EQ(JSONWriter::write(c.item.encode()), c.json) << c.item.path;
    }
}

TEST(LibraryItem, MatchesAResolvedFolderAndTheSameEntry) {
    TempDir dir;
    build(dir, {"p/project.tsx", "link -> p"});
    fs::path base = fs::canonical(dir.path());
    LibraryItem plain{base / "p", std::nullopt, "p"};
    // No such file is made in the tree, so matching cannot depend on the entry being there.
    LibraryItem example{base / "p", "examples/e/project.tsx", "examples/e"};
    EXPECT_TRUE(plain.matches(dir.path() / "link", std::nullopt));
    // There is no folder x, so resolving must cope with a missing part that ".." takes away again,
    // and with the slash at the end.
    EXPECT_TRUE(plain.matches(dir.path() / "x/../p/", std::nullopt));
    EXPECT_FALSE(plain.matches(dir.path() / "p", "examples/e/project.tsx"));
    EXPECT_FALSE(plain.matches(std::nullopt, std::nullopt));
    EXPECT_TRUE(example.matches(dir.path() / "p", "examples/e/project.tsx"));
    // A missing entry is no wildcard: it matches just an item that has none either.
    EXPECT_FALSE(example.matches(dir.path() / "p", std::nullopt));
    EXPECT_FALSE(example.matches(dir.path() / "other", "examples/e/project.tsx"));
}

TEST(LibraryItem, ProjectFilePrefersTsxAndNeverOpensTheFile) {
    TempDir dir;
    // The trailing slash makes an empty folder, ready to take the FIFO created next.
    build(dir, {"both/project.tsx", "both/project.ts", "ts/project.ts", "none/main.tsx", "fifo/"});
    ASSERT_EQ(::mkfifo((dir.path() / "fifo/project.tsx").c_str(), 0644), 0);
    EXPECT_EQ(LibraryItem::projectFile(dir.path() / "both"), "project.tsx");
    EXPECT_EQ(LibraryItem::projectFile(dir.path() / "ts"), "project.ts");
    EXPECT_EQ(LibraryItem::projectFile(dir.path() / "none"), std::nullopt);
    // A missing folder gives no project file rather than an error, unlike discover.
    EXPECT_EQ(LibraryItem::projectFile(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(LibraryItem::projectFile(dir.path() / "fifo"), "project.tsx"); // opening it would wait for a writer
}

} // namespace
} // namespace velbo::test
