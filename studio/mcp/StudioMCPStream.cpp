#include "StudioMCPStream.hpp"

#include "engine/base/RuzodiError.hpp"
#include "studio/runtime/MainExecutor.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace velbo {

int StudioMCPStream::reserveOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (replies < 0) throw RuzodiError(std::string("Cannot keep standard output for MCP replies: ") + std::strerror(errno));
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return replies;
}

void StudioMCPStream::writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw RuzodiError(std::string("Cannot write MCP reply: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void StudioMCPStream::read(int fd, std::function<void(std::string)> line, std::function<void()> end) {
    auto main = MainExecutor::shared();
    // Detached: it may still wait for input when the application ends for another reason.
    std::thread([fd, main, line = std::move(line), end = std::move(end)] {
        auto post = [&](std::string text) {
            if (!text.empty() && text.back() == '\r') text.pop_back();
            main->post([line, text = std::move(text)] { line(text); });
        };
        std::string buffer;
        char chunk[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t lf; (lf = buffer.find('\n', start)) != std::string::npos; start = lf + 1)
                post(buffer.substr(start, lf - start));
            buffer.erase(0, start);
        }
        // A last line without its LF is a line too.
        if (!buffer.empty()) post(std::move(buffer));
        main->post([end] { end(); });
    }).detach();
}

} // namespace velbo
