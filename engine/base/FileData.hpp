#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

// Whole-file reads with errors worded for a person. Only regular files are read: a
// FIFO, device or socket would block or never end ("Cannot read <path>: not a regular
// file"), and none larger than `maxBytes` ("Cannot read <path>: larger than 1 GiB").
struct FileData {
    static constexpr std::uint64_t maxBytes = std::uint64_t(1) << 30;

    // The file's bytes; throws RuzodiError "Cannot read <path>: <reason>".
    static std::string read(const std::filesystem::path& path);

    // For files another library opens by name (fonts, video, sound): throws as `read`
    // would when `path` is no regular file.
    static void requireRegular(const std::filesystem::path& path);

    // At most the first `limit` bytes of a regular file reached without a symbolic link
    // as its last component, for readers that look only at a file's start. A FIFO is
    // refused without waiting for a writer. Throws as `read` does.
    static std::string readHead(const std::filesystem::path& path, std::size_t limit);

    // A regular file of at most `limit` bytes, opened once without blocking and measured
    // both as opened and as read (a file growing meanwhile is caught); nothing for any
    // other item or a larger file. Throws as `read` does when it cannot be opened or read.
    static std::optional<std::string> readBounded(const std::filesystem::path& path, std::uint64_t limit);

    // The file as UTF-8 text; a file that is not valid UTF-8 is an error.
    static std::string readText(const std::filesystem::path& path);

    // Raw DEFLATE (no zlib or gzip header) to bytes; throws RuzodiError naming `what`.
    static std::string inflateRaw(std::string_view compressed, std::string_view what);
};

} // namespace velbo
