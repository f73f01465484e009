#include "support/MainLoop.hpp"

#include "engine/base/RuzodiError.hpp"
#include "studio/mcp/StudioMCPStream.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace velbo::test {
namespace {

// Lines arrive on the main thread in order, without LF or CR LF, empty ones included,
// a last line without its LF too; then the end.
TEST(StudioMCPStream, ReadsLinesInOrder) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> lines;
    bool ended = false;
    StudioMCPStream::read(fds[0], [&](std::string line) { lines.push_back(std::move(line)); }, [&] { ended = true; });
    const std::string input = "a\r\n\nb\r\r\n{\"x\":1}\nlast";
    for (char c : input) ASSERT_EQ(::write(fds[1], &c, 1), 1); // byte by byte: lines cut anywhere
    ::close(fds[1]);
    ASSERT_TRUE(runMainUntil([&] { return ended; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\r", "{\"x\":1}", "last"}));
    ::close(fds[0]);
}

// A reader that went away makes the write fail instead of ending the process.
TEST(StudioMCPStream, WriteToAClosedPipeFails) {
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StudioMCPStream::writeAll(fds[1], "{}\n");
    char buffer[8];
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 3);
    ::close(fds[0]);
    EXPECT_THROW(StudioMCPStream::writeAll(fds[1], "{}\n"), RuzodiError);
    ::close(fds[1]);
    std::signal(SIGPIPE, previous);
}

} // namespace
} // namespace velbo::test
