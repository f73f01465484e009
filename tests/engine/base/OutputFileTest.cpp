/*
 * Checks that output is first written in a private folder beside the target and then takes its
 * final name, without replacing anything already there. The tests work in temporary directories
 * and compare the names left behind, so a forgotten folder shows up as a difference. Working
 * folder names carry a process id, which lets a later write tell the leftovers of a finished
 * process from the folder of a running one.
 */
#include "engine/base/FileData.hpp"
#include "engine/base/OutputFile.hpp"
#include "engine/base/RuzodiError.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::fileNames;

// The stream is a temporary, so the file is flushed and closed before the function returns.
void writeText(const fs::path& file) { std::ofstream(file) << "new"; }

TEST(OutputFile, WritesThroughAPrivateHiddenFolder) {
    test::TempDir dir;
    fs::path seen;
    OutputFile::write(dir.path() / "Frame.PNG", "png", [&](const fs::path& file) {
        seen = file;
        struct stat st {};
        ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
        // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly
        // read, write and search for the owner.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        writeText(file);
    });
    // The extension comes from the "png" argument, not from the target, whose upper-case .PNG is
    // accepted as the same.
    EXPECT_EQ(seen.filename(), "output.png");
    EXPECT_EQ(seen.parent_path().parent_path(), dir.path());
    std::string folder = seen.parent_path().filename().string();
    // The last 36 characters, the length of a UUID in text, are put back from the name itself.
    // This checks the prefix, the process id and the length, but not the UUID's own characters.
    EXPECT_EQ(folder, ".velbo-" + std::to_string(::getpid()) + "-" + folder.substr(folder.size() - 36)) << folder;
    EXPECT_EQ(fileNames(dir.path()), std::set<std::string>{"Frame.PNG"});
    EXPECT_EQ(FileData::read(dir.path() / "Frame.PNG"), "new");
}

TEST(OutputFile, RefusesAndLeavesNothingBehind) {
    test::TempDir dir;
    fs::path taken = dir.write("taken.mp4", "old");
    fs::create_directory(dir.path() / "folder.mp4");
    struct Case {
        fs::path target;
        std::string error;
    } cases[] = {
        {dir.path() / "frame.jpg", "Expected a local .mp4 output file"},
        {dir.path() / "mp4", "Expected a local .mp4 output file"},
        {taken, "Output already exists: " + taken.string()},
        {dir.path() / "folder.mp4", "Output already exists: " + (dir.path() / "folder.mp4").string()},
        {dir.path() / "absent" / "x.mp4", "Cannot create folder "},
    };
    for (const Case& c : cases) {
        bool called = false;
        std::string error = errorOf([&] { OutputFile::write(c.target, "mp4", [&](const fs::path&) { called = true; }); });
        // Only the start is compared, because the absent folder's case gives just the beginning of
        // its message.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.target;
        // A target must be refused before the writer runs, so no work is spent on output that
        // cannot be kept.
        EXPECT_FALSE(called) << c.target;
    }
    // The writer fails, or the target appears while the file is written: the target is
    // untouched and the working folder is gone.
    EXPECT_EQ(errorOf([&] { OutputFile::write(dir.path() / "late.mp4", "mp4", [](const fs::path&) { throw RuzodiError("boom"); }); }),
              "boom");
    fs::path raced = dir.path() / "raced.mp4";
    EXPECT_EQ(errorOf([&] {
                  // The target does not exist when the write begins and is created by the writer
                  // itself. Putting the finished file in place must therefore refuse an existing
                  // name too, or "first" would be overwritten.
                  OutputFile::write(raced, "mp4", [&](const fs::path& file) {
                      writeText(file);
                      std::ofstream(raced) << "first";
                  });
              }),
              "Output already exists: " + raced.string());
    EXPECT_EQ(FileData::read(raced), "first");
    EXPECT_EQ(FileData::read(taken), "old");
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"taken.mp4", "folder.mp4", "raced.mp4"}));
}

// Folders left by a process that is gone (SIGKILL, a crash) are removed by the next
// write beside them; a live process's folder, a foreign name and a file are kept.
TEST(OutputFile, RemovesStaleWorkingFolders) {
    test::TempDir dir;
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // A child that has exited and been reaped: its pid is free.
    pid_t child = ::fork();
    // _exit ends the child without running the exit handlers or flushing the stream buffers it
    // copied from the test process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    std::string gone = ".velbo-" + std::to_string(child) + "-" + uuid;
    // The parent process stands for a live owner other than this process.
    std::string live = ".velbo-" + std::to_string(::getppid()) + "-" + uuid;
    fs::create_directory(dir.path() / gone);
    // With a file inside, the stale folder can only go if its contents are removed as well.
    std::ofstream(dir.path() / gone / "output.mp4") << "partial";
    fs::create_directory(dir.path() / live);
    fs::create_directory(dir.path() / ".velbo-other");
    // The one extra character after the UUID makes this a name that must not match, and it is a
    // file rather than a folder.
    std::ofstream(dir.path() / (".velbo-" + std::to_string(child) + "-" + uuid + "x")) << "file";
    OutputFile::write(dir.path() / "a.png", "png", writeText);
    EXPECT_EQ(fileNames(dir.path()),
              (std::set<std::string>{"a.png", live, ".velbo-other", ".velbo-" + std::to_string(child) + "-" + uuid + "x"}));
}

} // namespace
} // namespace velbo

namespace velbo {
namespace {

TEST(OutputFile, CreatesOnlyNewFiles) {
    test::TempDir dir;
    fs::path file = dir.path() / "chart.png";
    OutputFile::create(file, "abc", 3);
    EXPECT_EQ(FileData::read(file), "abc");
    EXPECT_EQ(test::errorOf([&] { OutputFile::create(file, "xyz", 3); }), "Output already exists: " + file.string());
    EXPECT_EQ(FileData::read(file), "abc");
    fs::path nowhere = dir.path() / "missing" / "chart.png";
    // The end of the message is the system's text for ENOENT.
    EXPECT_EQ(test::errorOf([&] { OutputFile::create(nowhere, "x", 1); }), "Cannot write " + nowhere.string() + ": No such file or directory");
}

TEST(OutputFile, WorkingFolderGoesWithItsFiles) {
    test::TempDir dir;
    fs::path folder;
    {
        // The inner scope ends the object's life, and its destructor must remove the folder
        // although mix.wav is still in it.
        OutputFile::WorkingFolder working(dir.path());
        folder = working.path();
        EXPECT_EQ(folder.parent_path(), dir.path());
        EXPECT_EQ(folder.filename().string().rfind(".velbo-", 0), 0u);
        std::ofstream(folder / "mix.wav") << "x";
    }
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
} // namespace velbo
