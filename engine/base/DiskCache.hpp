#pragma once

#include "engine/base/Sha256.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

// Bytes kept on disk between runs under a digest key: one file per entry, named by the
// digest. Each entry starts with a line naming its kind, then its payload's length and
// digest, and one that fails them is a miss. Writes go to a temporary file renamed into
// place, so concurrent processes only ever see whole entries. The folder is bounded:
// the entries used least recently go first. Nothing here is ever an error: a folder
// that cannot be made or written simply caches nothing.
class DiskCache {
public:
    // `kind` names what is kept (e.g. "compiled module"): entries of another kind are misses.
    explicit DiskCache(std::string kind);

    // $XDG_CACHE_HOME/velbo/<name>, else ~/.cache/velbo/<name>.
    static std::optional<std::filesystem::path> userFolder(std::string_view name);

    // Off until a folder is given.
    void open(std::filesystem::path folder, std::uintmax_t byteLimit);
    void close();
    bool isOpen();

    std::optional<std::string> find(const Digest& key);
    void store(const Digest& key, std::string_view payload);

    // The entry file of a key, when open.
    std::optional<std::filesystem::path> entryPath(const Digest& key);

private:
    void trim();

    std::string magic_;
    std::mutex lock_;
    std::filesystem::path folder_;
    std::uintmax_t byteLimit_ = 0;
};

} // namespace velbo
