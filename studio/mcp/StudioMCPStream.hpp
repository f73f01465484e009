#pragma once

#include <functional>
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

    // Reads `fd` on a thread of its own: each line, without its LF or CR LF and empty
    // ones included, goes to `line` on the main executor, in order; then `end` does.
    static void read(int fd, std::function<void(std::string)> line, std::function<void()> end);
};

} // namespace velbo
