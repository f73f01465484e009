#include "LibraryPreviewStore.hpp"

#include "engine/base/UserFolders.hpp"

#include "LibraryPreviewImages.hpp"

#include "engine/base/ErrorText.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/OutputFile.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Sha256.hpp"
#include "engine/base/UUID.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Larger cache files are not ours: two small JPEG files and a few numbers.
constexpr std::uint64_t recordLimit = std::uint64_t(64) << 20;

// The pictures we write are at most 512 pixels on a side and the contact sheet five of
// them across; a file claiming far more is not ours and is not decoded into memory.
constexpr int pictureLimit = 4096;

// Seconds between 1970 and 1 January 2001, the epoch of the stored times.
constexpr std::int64_t referenceEpoch = 978307200;

constexpr std::array<std::string_view, 7> ignoredNames = {".git", ".build", "node_modules", "dist", "out", "target", ".DS_Store"};

void check(const CancellationToken& cancel) {
    if (cancel.isCancelled()) throw CancellationError();
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// One line of the signature: path, NUL, size, NUL, the time's bit pattern.
std::string line(const std::string& path, const struct stat& st) {
    double seconds = static_cast<double>(static_cast<std::int64_t>(st.st_mtim.tv_sec) - referenceEpoch) +
                     static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    std::string out = path;
    out.push_back('\0');
    out += std::to_string(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
    out.push_back('\0');
    out += std::to_string(std::bit_cast<std::uint64_t>(seconds));
    return out;
}

// The line's NFC form, by whose code points (UTF-8 byte order) lines are sorted.
std::string composed(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

struct Walk {
    const std::vector<std::string>& skipped; // the store's root, as given and resolved
    const CancellationToken& cancel;
    std::vector<std::string> lines;

    // False when the folder cannot be listed.
    bool folder(const std::string& path) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return false;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            check(cancel);
            if (std::find(ignoredNames.begin(), ignoredNames.end(), name) != ignoredNames.end()) continue;
            std::string full = path == "/" ? "/" + name : path + "/" + name;
            if (std::find(skipped.begin(), skipped.end(), full) != skipped.end()) continue;
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0)
                throw RuzodiError("Cannot read " + ErrorText::shown(full) + ": " + std::strerror(errno));
            if (S_ISDIR(st.st_mode)) folder(full); // unlistable folders are passed over
            else lines.push_back(line(full, st));
        }
        return true;
    }
};

// Whole numbers and times a preview can be shown with.
bool usable(const LibraryPreviewRecord& record) {
    if (record.width < 1 || record.height < 1 || record.width > INT_MAX || record.height > INT_MAX) return false;
    if (!std::isfinite(record.fps) || record.fps <= 0 || !std::isfinite(record.duration)) return false;
    if (record.times.size() != 15) return false;
    return std::all_of(record.times.begin(), record.times.end(), [&](double t) { return t >= 0 && t < record.duration; });
}

} // namespace

LibraryPreviewStore::LibraryPreviewStore() : LibraryPreviewStore(defaultRoot()) {}

// A thread of its own, for the whole process: a generation runs a project and renders
// for a second or more, which must not hold one of the shared pool's few threads. It is
// never destroyed, so a store dropped while it generates leaves no thread to join.
LibraryPreviewStore::LibraryPreviewStore(Path root) : root_(std::move(root)) {
    static const std::shared_ptr<ThreadPool> thread = ThreadPool::make(1);
    executor_ = SerialExecutor::make("velbo.library.previews", thread);
}

LibraryPreviewStore::~LibraryPreviewStore() = default;

LibraryPreviewStore::Path LibraryPreviewStore::defaultRoot() {
    return UserFolders::cache().value_or(Path("/tmp")) / "Velbo" / "LibraryPreviews";
}

LibraryPreviewStore::Path LibraryPreviewStore::file(const LibraryItem& item) const {
    std::string identity = LibraryItem::resolved(item.directory).string();
    identity.push_back('\0');
    identity += item.entry.value_or(std::string());
    return root_ / (Sha256::hex(Sha256::digest(identity)) + ".plist");
}

std::string LibraryPreviewStore::signature(const LibraryItem& item, const CancellationToken& cancel) const {
    std::vector<std::string> skipped{withoutTrailingSlash(root_.lexically_normal().string())};
    if (std::string resolved = LibraryItem::resolved(root_).string(); resolved != skipped.front()) skipped.push_back(resolved);
    Walk walk{skipped, cancel, {}};
    check(cancel);
    if (!walk.folder(withoutTrailingSlash(item.directory.string()))) throw RuzodiError("Cannot inspect " + item.path);

    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(walk.lines.size());
    for (std::string& text : walk.lines) keyed.emplace_back(composed(text), std::move(text));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text("v1\0", 3);
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i) text.push_back('\0');
        text += keyed[i].second;
    }
    return Sha256::hex(Sha256::digest(text));
}

Task<std::optional<LibraryPreview>> LibraryPreviewStore::cached(LibraryItem item) {
    co_await resumeOn(executor_);
    CancellationToken cancel = co_await currentToken();
    co_await checkCancellation();
    std::optional<std::string> bytes;
    try {
        bytes = FileData::readBounded(file(item), recordLimit);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!bytes) co_return std::nullopt;
    std::optional<LibraryPreviewRecord> record = LibraryPreviewRecord::decode(*bytes);
    if (!record || !usable(*record)) co_return std::nullopt;
    if (signature(item, cancel) != record->signature) co_return std::nullopt;
    co_await checkCancellation();
    co_return decode(*record);
}

Task<LibraryPreview> LibraryPreviewStore::generate(LibraryItem item) {
    co_await resumeOn(executor_);
    CancellationToken cancel = co_await currentToken();
    co_await checkCancellation();
    const std::string before = signature(item, cancel);
    LibraryPreviewRecord record = render(item, before, cancel);
    co_await checkCancellation();
    std::optional<LibraryPreview> preview = decode(record);
    if (!preview) throw RuzodiError("Cannot read preview images");
    if (signature(item, cancel) != before) throw RuzodiError("Project changed during preview generation");
    std::string bytes = record.encode();
    co_await checkCancellation();
    store(item, bytes);
    co_return std::move(*preview);
}

void LibraryPreviewStore::store(const LibraryItem& item, const std::string& bytes) const {
    std::error_code error;
    fs::create_directories(root_, error);
    if (error) throw RuzodiError("Cannot create folder " + ErrorText::shown(root_.string()) + ": " + error.message());
    // A new file beside the old one, then renamed over it: a reader sees the old file or
    // the new one, whole, and two stores writing at once each leave a whole file.
    const Path target = file(item);
    const Path temporary = root_ / (".velbo-" + UUID::random() + ".plist");
    OutputFile::create(temporary, bytes.data(), bytes.size());
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw RuzodiError("Cannot write " + ErrorText::shown(target.string()) + ": " + reason);
    }
}

std::optional<LibraryPreview> LibraryPreviewStore::decode(const LibraryPreviewRecord& record) {
    LibraryPreview preview;
    preview.poster = LibraryPreviewImages::decode(record.poster, pictureLimit);
    if (preview.poster.isNull()) return std::nullopt;
    QImage atlas = LibraryPreviewImages::decode(record.atlas, pictureLimit);
    if (atlas.isNull() || atlas.width() % 5 != 0 || atlas.height() % 3 != 0) return std::nullopt;
    const int tileWidth = atlas.width() / 5, tileHeight = atlas.height() / 3;
    for (int i = 0; i < 15; ++i) {
        QImage tile = atlas.copy(tileWidth * (i % 5), tileHeight * (i / 5), tileWidth, tileHeight);
        if (tile.isNull()) return std::nullopt;
        preview.frames.push_back(std::move(tile));
    }
    preview.width = static_cast<int>(record.width);
    preview.height = static_cast<int>(record.height);
    preview.fps = record.fps;
    preview.duration = record.duration;
    preview.title = record.title;
    preview.times = record.times;
    return preview;
}

} // namespace velbo
