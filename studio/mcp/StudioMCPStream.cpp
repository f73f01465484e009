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

void StudioMCPStream::read(int fd, std::function<void(std::optional<std::string>)> line, std::function<void()> end) {
    auto main = MainExecutor::shared();
    // Detached: it may still wait for input when the application ends for another reason.
    std::thread([fd, main, line = std::move(line), end = std::move(end)] {
        auto post = [&](std::optional<std::string> text) {
            if (text && !text->empty() && text->back() == '\r') text->pop_back();
            main->post([line, text = std::move(text)] { line(text); });
        };
        // Each byte is looked at once: a line without its LF costs its length, not its square.
        std::string buffer;
        bool overlong = false;
        char chunk[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string_view data(chunk, static_cast<size_t>(n));
            for (;;) {
                size_t lf = data.find('\n');
                std::string_view piece = data.substr(0, lf);
                if (!overlong && buffer.size() + piece.size() > maxLineBytes) {
                    // The rest of the line is read past, never kept.
                    overlong = true;
                    std::string().swap(buffer);
                }
                if (!overlong) buffer.append(piece);
                if (lf == std::string_view::npos) break;
                post(overlong ? std::nullopt : std::optional<std::string>(std::move(buffer)));
                buffer = std::string();
                overlong = false;
                data.remove_prefix(lf + 1);
            }
        }
        // A last line without its LF is a line too.
        if (overlong) post(std::nullopt);
        else if (!buffer.empty()) post(std::move(buffer));
        main->post([end] { end(); });
    }).detach();
}

} // namespace velbo
