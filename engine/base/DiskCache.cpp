/*
 * Keeps payloads as files in a bounded folder and checks them on the way back. store writes header
 * and payload to a temporary file, renames it into place and then trims; find reads, verifies and
 * refreshes the timestamp that trim sorts by. The mutex guards only the folder and the limit,
 * which are copied out first, so file work runs without the lock. Failures end as a miss or as a
 * store that leaves nothing behind.
 */
#include "engine/base/DiskCache.hpp"
#include "engine/base/UserFolders.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/UUID.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velbo {

namespace fs = std::filesystem;

namespace {

constexpr off_t largestEntry = 64 * 1024 * 1024;
constexpr std::string_view temporarySuffix = ".tmp";

// An entry larger than any we write is cut here and then fails its own length.
std::optional<std::string> readEntry(const fs::path& path) {
    // A missing or unreadable file arrives as an exception and becomes an ordinary miss.
    try {
        return FileData::readHead(path, static_cast<std::size_t>(largestEntry) + 1);
    } catch (const RuzodiError&) {
        return std::nullopt;
    }
}

// write may accept only part of the bytes, so the rest is offered again until none is left; an
// interrupted call is simply repeated.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The payload after the kind line and its own length and digest lines.
std::optional<std::string> decodeEntry(std::string_view bytes, std::string_view magic) {
    if (bytes.substr(0, magic.size()) != magic) return std::nullopt;
    bytes.remove_prefix(magic.size());
    // Takes one line off the front of bytes. The calls below must therefore run in file order,
    // length before digest, after which bytes holds just the payload.
    auto line = [&]() -> std::optional<std::string_view> {
        size_t end = bytes.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        return text;
    };
    auto length = line();
    auto digest = line();
    // At most 12 digits keeps count far from overflowing a 64-bit size_t in the loop below.
    if (!length || !digest || length->empty() || length->size() > 12) return std::nullopt;
    size_t count = 0;
    for (char c : *length) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<size_t>(c - '0');
    }
    // The length must match exactly, so a cut entry and one with trailing bytes both fail; the
    // cheap comparison comes first and spares hashing those.
    if (count != bytes.size() || Sha256::fromHex(*digest) != Sha256::digest(bytes)) return std::nullopt;
    return std::string(bytes);
}

} // namespace

DiskCache::DiskCache(std::string kind) : magic_("velbo " + kind + " 1\n") {}

std::optional<fs::path> DiskCache::userFolder(std::string_view name) {
    if (auto cache = UserFolders::cache()) return *cache / "velbo" / name;
    return std::nullopt;
}

void DiskCache::open(fs::path folder, std::uintmax_t byteLimit) {
    std::lock_guard guard(lock_);
    folder_ = std::move(folder);
    byteLimit_ = byteLimit;
}

void DiskCache::close() {
    std::lock_guard guard(lock_);
    // An empty folder is the closed state that isOpen and entryPath test for.
    folder_.clear();
}

bool DiskCache::isOpen() {
    std::lock_guard guard(lock_);
    return !folder_.empty();
}

std::optional<fs::path> DiskCache::entryPath(const Digest& key) {
    std::lock_guard guard(lock_);
    if (folder_.empty()) return std::nullopt;
    return folder_ / Sha256::hex(key);
}

std::optional<std::string> DiskCache::find(const Digest& key) {
    auto path = entryPath(key);
    if (!path) return std::nullopt;
    auto bytes = readEntry(*path);
    if (!bytes) return std::nullopt;
    auto payload = decodeEntry(*bytes, magic_);
    // A use makes the entry young again, so trimming removes the ones not used for longest.
    if (payload) ::utimensat(AT_FDCWD, path->c_str(), nullptr, 0);
    return payload;
}

void DiskCache::store(const Digest& key, std::string_view payload) {
    auto path = entryPath(key);
    if (!path) return;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return;
    // The temporary file sits in the entry's own folder because rename cannot cross file systems.
    // The random part keeps simultaneous writers of one key apart, and the suffix is what trim
    // recognises.
    fs::path temporary = path->parent_path() / ("." + path->filename().string() + "." + UUID::random() + std::string(temporarySuffix));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string entry = magic_;
    entry += std::to_string(payload.size());
    entry += '\n';
    entry += Sha256::hex(Sha256::digest(payload));
    entry += '\n';
    entry += payload;
    bool written = writeAll(fd, entry);
    // close comes first in the expression so that it runs even after a failed write; its own
    // failure also counts, since a write error may surface only there.
    written = ::close(fd) == 0 && written;
    // rename replaces a damaged entry, or one another process wrote at the same time
    // from the same input: either way the entry stays whole.
    if (!written || ::rename(temporary.c_str(), path->c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    trim();
}

// Measures the folder and, when it is over the limit, deletes the oldest entries. If the cache was
// closed since the store, the copied folder is empty, the iterator reports an error and nothing is
// removed.
void DiskCache::trim() {
    fs::path folder;
    std::uintmax_t limit = 0;
    {
        std::lock_guard guard(lock_);
        folder = folder_;
        limit = byteLimit_;
    }
    struct Item {
        fs::path path;
        std::uintmax_t size;
        fs::file_time_type time;
    };
    std::vector<Item> items;
    std::uintmax_t total = 0;
    std::error_code ec;
    auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError)) continue;
        std::uintmax_t size = it->file_size(entryError);
        auto time = it->last_write_time(entryError);
        if (entryError) continue;
        std::string name = it->path().filename().string();
        bool temporary = name.size() > temporarySuffix.size() && name.ends_with(temporarySuffix);
        // A temporary file an hour old belongs to a process that died while writing.
        if (temporary) {
            if (now - time > std::chrono::hours(1)) fs::remove(it->path(), entryError);
            continue;
        }
        items.push_back({it->path(), size, time});
        total += size;
    }
    if (total <= limit) return;
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.time < b.time; });
    // Down to nine tenths, so that the next few stores do not trim again.
    for (const Item& item : items) {
        // Dividing before multiplying cannot overflow, even for the largest limit. With a limit of
        // 1000 bytes, deletion goes on until at most 900 remain.
        if (total <= limit / 10 * 9) break;
        std::error_code removeError;
        // Only a file actually removed here lowers the total; one that fails to go, or is already
        // gone, leaves it unchanged.
        if (fs::remove(item.path, removeError)) total -= item.size;
    }
}

} // namespace velbo
