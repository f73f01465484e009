/*
 * Checks the names TemporaryMedia hands out and that its folder goes away with the process. The
 * second part cannot be seen from inside, so runChild() starts this same binary again with an
 * environment variable that names an ending. TemporaryMediaChild.Run acts that ending out and
 * prints KEY=value lines, which line() picks from the captured output. The parent then judges the
 * exit status and looks for the folder itself.
 */
#include "engine/base/RuzodiError.hpp"
#include "engine/media/TemporaryMedia.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

TEST(TemporaryMedia, HandsOutUniqueNamesInOnePrivateFolder) {
    fs::path a = TemporaryMedia::url(TemporaryMedia::Format::mp4);
    fs::path b = TemporaryMedia::url(TemporaryMedia::Format::mp4);
    fs::path c = TemporaryMedia::url(TemporaryMedia::Format::caf);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), b.parent_path());
    EXPECT_EQ(a.parent_path(), c.parent_path());
    EXPECT_EQ(a.extension(), ".mp4");
    EXPECT_EQ(c.extension(), ".caf");
    EXPECT_EQ(a.stem().string().size(), 36u);
    // Only a name is handed out; creating the file is left to the caller.
    EXPECT_FALSE(fs::exists(a));

    fs::path folder = TemporaryMedia::directory();
    EXPECT_EQ(folder, a.parent_path());
    EXPECT_EQ(folder.filename().string().rfind("velbo-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    EXPECT_EQ(TemporaryMedia::format("caf"), TemporaryMedia::Format::caf);
    EXPECT_EQ(TemporaryMedia::format("mp4"), TemporaryMedia::Format::mp4);
    EXPECT_FALSE(TemporaryMedia::format("MP4"));
    EXPECT_FALSE(TemporaryMedia::format("wav"));
}

// The folder's end is seen from a child process: this test binary runs itself with
// VELBO_TEMPORARY_MEDIA_CHILD set to the way the child should end.
struct Child {
    std::string out;
    // The raw wait status from pclose, not an exit code; the W macros take it apart.
    int status = 0;
};

Child runChild(const std::string& how, const std::string& environment = "") {
    // `exec` puts the child in the shell's place, so a death by signal reaches pclose as such and
    // not as a shell's exit code. The path uses this process's number because /proc/self would
    // mean whichever process opens it. Both arguments go in unquoted.
    std::string command = "exec env " + environment + " VELBO_TEMPORARY_MEDIA_CHILD=" + how +
                          " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=TemporaryMediaChild.Run 2>/dev/null";
    Child child;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) child.out.append(buffer, n);
    // Waits for the child to end, so its cleanup is over before the caller looks at the folder.
    child.status = ::pclose(pipe);
    return child;
}

// Returns the text up to the end of the line, or an empty string when the key is missing. The key
// is found anywhere in the output, not just at the start of a line.
std::string line(const std::string& out, const std::string& key) {
    size_t at = out.find(key + "=");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 1;
    return out.substr(start, out.find('\n', start) - start);
}

TEST(TemporaryMediaChild, Run) {
    const char* how = std::getenv("VELBO_TEMPORARY_MEDIA_CHILD");
    if (!how) GTEST_SKIP() << "runs only as a child of the tests below";
    std::string mode = how;
    if (mode == "broken") {
        std::printf("FIRST=%s\nSECOND=%s\n", errorOf([] { TemporaryMedia::url(TemporaryMedia::Format::mp4); }).c_str(),
                    errorOf([] { TemporaryMedia::url(TemporaryMedia::Format::caf); }).c_str());
        std::fflush(stdout);
        return;
    }
    fs::path file = TemporaryMedia::url(TemporaryMedia::Format::mp4);
    // The unnamed stream is closed at the end of this statement, so the file is on disk before the
    // process ends.
    std::ofstream(file) << "left behind";
    std::printf("FOLDER=%s\n", file.parent_path().c_str());
    // Output to a pipe is buffered: a signal would lose it, and a fork would copy it into the
    // child to be printed twice.
    std::fflush(stdout);
    if (mode == "SIGTERM") std::raise(SIGTERM);
    if (mode == "SIGINT") std::raise(SIGINT);
    if (mode == "fork") {
        // A forked child that exits must leave its parent's folder alone.
        pid_t pid = ::fork();
        // std::exit runs the exit handlers inherited from the parent, which is the case under
        // test; _exit would skip them.
        if (pid == 0) std::exit(0);
        ::waitpid(pid, nullptr, 0);
        std::printf("AFTER_FORK=%d\n", fs::exists(file) ? 1 : 0);
        std::fflush(stdout);
    }
}

TEST(TemporaryMedia, FolderIsRemovedAtExitWithItsFiles) {
    for (std::string how : {"exit", "fork"}) {
        Child child = runChild(how);
        EXPECT_EQ(child.status, 0) << how;
        std::string folder = line(child.out, "FOLDER");
        // An empty path does not exist either, so without this the check below would pass with no
        // folder reported.
        ASSERT_FALSE(folder.empty()) << child.out;
        EXPECT_FALSE(fs::exists(folder)) << how;
        if (how == "fork") {
            EXPECT_EQ(line(child.out, "AFTER_FORK"), "1");
        }
    }
}

TEST(TemporaryMedia, FolderIsRemovedWhenInterruptedOrTerminated) {
    for (auto [how, signal] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT}}) {
        Child child = runChild(how);
        // The process must still die from the signal itself, not turn it into an ordinary exit
        // after cleaning up.
        EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == signal) << how << " status " << child.status;
        std::string folder = line(child.out, "FOLDER");
        ASSERT_FALSE(folder.empty()) << child.out;
        EXPECT_FALSE(fs::exists(folder)) << how;
    }
}

TEST(TemporaryMedia, UnusableTemporaryFolderFailsEveryCallAlike) {
    Child child = runChild("broken", "TMPDIR=/nonexistent/velbo-test");
    EXPECT_EQ(child.status, 0);
    std::string first = line(child.out, "FIRST");
    // Two missing lines would also compare equal, so the first message must be there.
    EXPECT_FALSE(first.empty()) << child.out;
    EXPECT_EQ(first, line(child.out, "SECOND"));
}

} // namespace
} // namespace velbo
