#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

// The MCP server's side of standard input and output.
struct StudioMCPStream {
    // Keeps the protocol stream clean: returns a copy of standard output for the replies
    // and points descriptor 1 at standard error, so that nothing else (a script's
    // console, a library's message) lands between replies. Ignores SIGPIPE: a client
    // that went away makes a write fail, never ends the process.
    static int reserveOutput();

    // Writes all of `bytes`, across short writes and interruptions; throws RuzodiError
    // when the descriptor refuses (a closed pipe included).
    static void writeAll(int fd, std::string_view bytes);

    // The longest input line kept, far above any real request; a longer one is read past
    // up to its LF and reaches `read`'s caller as none.
    static constexpr std::size_t maxLineBytes = std::size_t(64) << 20;

    // Reads `fd` on a thread of its own, in time linear in its length: each line, without
    // its LF or CR LF and empty ones included, goes to `line` on the main executor, in
    // order (none for a line over `maxLineBytes`); then `end` does.
    static void read(int fd, std::function<void(std::optional<std::string>)> line, std::function<void()> end);
};

} // namespace velbo
