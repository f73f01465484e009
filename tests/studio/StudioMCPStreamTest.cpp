#include "support/MainLoop.hpp"

#include "engine/base/RuzodiError.hpp"
#include "studio/mcp/StudioMCPStream.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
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
    StudioMCPStream::read(fds[0], [&](std::optional<std::string> line) { lines.push_back(line.value_or("<long>")); },
                          [&] { ended = true; });
    const std::string input = "a\r\n\nb\r\r\n{\"x\":1}\nlast";
    for (char c : input) ASSERT_EQ(::write(fds[1], &c, 1), 1); // byte by byte: lines cut anywhere
    ::close(fds[1]);
    ASSERT_TRUE(runMainUntil([&] { return ended; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\r", "{\"x\":1}", "last"}));
    ::close(fds[0]);
}

// A line one byte over the cap comes as none, and the lines after it as usual; one of
// exactly the cap is kept. The reader keeps at most the cap, whatever the line's length.
TEST(StudioMCPStream, LinesOverTheCapAreReadPast) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::optional<std::size_t>> lines;
    bool ended = false;
    StudioMCPStream::read(
        fds[0], [&](std::optional<std::string> line) { lines.push_back(line ? std::optional(line->size()) : std::nullopt); },
        [&] { ended = true; });
    const std::size_t cap = StudioMCPStream::maxLineBytes;
    std::thread writer([&] {
        std::string block(1 << 20, 'x');
        auto send = [&](std::size_t count) {
            for (std::size_t sent = 0; sent < count;) {
                std::size_t part = std::min(block.size(), count - sent);
                ASSERT_EQ(::write(fds[1], block.data(), part), static_cast<ssize_t>(part));
                sent += part;
            }
        };
        send(cap + 1);
        ASSERT_EQ(::write(fds[1], "\n{}\n", 4), 4);
        send(cap);
        ASSERT_EQ(::write(fds[1], "\n", 1), 1);
        send(3 * cap); // the last line, without its LF
        ::close(fds[1]);
    });
    bool done = runMainUntil([&] { return ended; }, 600);
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(lines, (std::vector<std::optional<std::size_t>>{std::nullopt, 2, cap, std::nullopt}));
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
