/*
 * Works out a project's size, frame rate, description and last change, treating whatever cannot be
 * read as absent. The constructor locates the entry file, takes project.meta from the entry's
 * folder or else from the project's root, and scans the source for literal properties. Each value
 * is then the first usable one among ranked candidates, settings coming before literals. The
 * manifest is parsed strictly and dropped whole on any error, whereas the source is only matched
 * against patterns. The modification time comes last, from a walk that cancellation can cut short.
 */
#include "LibraryMetadata.hpp"

#include "LibraryPattern.hpp"
#include "LibraryText.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/JSONReader.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/Utf8.hpp"

#include <algorithm>
#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velbo {

namespace fs = std::filesystem;

namespace {

constexpr int maxSide = 16384;

std::optional<std::string> data(const fs::path& file) {
    try {
        return FileData::readHead(file, LibraryMetadata::readLimit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A missing file and an empty one both give empty text, which the callers need not tell apart.
std::string text(const fs::path& file) {
    auto bytes = data(file);
    return bytes ? Utf8::repairing(*bytes) : std::string();
}

// The sum is in nanoseconds; the cast drops what the system clock's own unit cannot hold.
LibraryMetadata::Date dateOf(const struct stat& st) {
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return LibraryMetadata::Date(std::chrono::duration_cast<LibraryMetadata::Date::duration>(since));
}

bool pruned(std::string_view name) {
    static constexpr std::array<std::string_view, 7> names{"out", "dist", "frames", "target", "node_modules", "exports", "_fonts"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Walks one folder; false once cancelled.
bool walk(const fs::path& folder, LibraryMetadata::Date& newest, const std::atomic<bool>* cancel) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened adds nothing but does not end the walk: false is kept for
    // cancellation.
    if (!dir) return true;
    std::vector<std::string> folders;
    bool going = true;
    while (const dirent* child = ::readdir(dir)) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            going = false;
            break;
        }
        std::string_view name = child->d_name;
        if (name.starts_with('.')) continue;
        struct stat st {};
        // Links are not followed and are neither folder nor regular file below, so they neither
        // count nor lead the walk into a cycle.
        if (::fstatat(::dirfd(dir), child->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!pruned(name)) folders.emplace_back(name);
        } else if (S_ISREG(st.st_mode)) {
            newest = std::max(newest, dateOf(st));
        }
    }
    ::closedir(dir);
    // Subfolders are entered only after this folder is closed, so a deep tree does not hold one
    // open handle per level.
    for (size_t i = 0; going && i < folders.size(); ++i) going = walk(folder / folders[i], newest, cancel);
    return going;
}

// Decimal integer with an optional sign, in 1…16384.
std::optional<int> side(const std::map<std::string, std::string>& table, const std::string& key) {
    auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    auto value = NumberText::parseInteger(found->second);
    if (!value || *value < 1 || *value > maxSide) return std::nullopt;
    return static_cast<int>(*value);
}

// NaN fails the comparisons and so is unusable too.
bool usableFps(std::optional<double> fps) { return fps && *fps > 0 && *fps <= 1000; }

} // namespace

std::optional<LibraryMetadata::Meta> LibraryMetadata::manifest(const fs::path& folder) {
    auto bytes = data(folder / "project.meta");
    if (!bytes || bytes->empty()) return std::nullopt;
    // The numbers passed to `record` below are positions in this list, from 0 for "version" to 5
    // for "blurb"; reordering it means changing them as well.
    static const JSONKeys keys{"version", "shared", "preview", "rendering", "description", "blurb"};
    static const JSONKeys sharedKeys{"size"};
    static const JSONKeys settingsKeys{"fps"};
    try {
        auto document = JSONDocument::parse(*bytes);
        JSONPath top;
        JSONRecord record(document->root(), top, keys);
        Meta meta;
        meta.version = record.optionalInteger(0);
        if (auto shared = record.value(1)) {
            JSONPath here = record.pathOf(1);
            JSONRecord fields(*shared, here, sharedKeys);
            meta.size = fields.optionalList(0, [](JSONValue v, const JSONPath& p) { return JSONReader::integer(v, p); });
        }
        // Position 2 is "preview" and 3 is "rendering"; both are objects of the same form, read
        // for their "fps".
        for (size_t field : {size_t(2), size_t(3)}) {
            auto settings = record.value(field);
            if (!settings) continue;
            JSONPath here = record.pathOf(field);
            JSONRecord fields(*settings, here, settingsKeys);
            (field == 2 ? meta.previewFps : meta.renderingFps) = fields.optionalNumber(0);
        }
        meta.description = record.optionalText(4);
        meta.blurb = record.optionalText(5);
        return meta;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::map<std::string, std::string> LibraryMetadata::literals(std::string_view source) {
    // The call must open with an object literal, and the match ends just after its brace, where
    // the property scan begins.
    static const LibraryPattern start(u"(?m)^\\h*export\\s+default\\s+(?:defineRuzodi|makeProject)\\s*\\(\\s*\\{");
    // Values are quoted strings without backslashes or line breaks, or unsigned numbers; anything
    // else, such as a variable or an expression, does not match. The closing comma is only looked
    // at, not consumed, because the next property's match has to begin with it: in "width: 1080,
    // fps: 30," both are found.
    static const LibraryPattern property(
        uR"re((?:^|,)\s*(\w+)\s*:\s*(?:"([^"\\\n]*)"|'([^'\\\n]*)'|(\d+(?:\.\d+)?))\s*(?=[,}]))re");
    std::map<std::string, std::string> table;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())));
    auto opening = start.first(text);
    if (!opening) return table;
    std::int32_t end = text.length();
    // Stopping at the first nested brace or bracket keeps the properties of inner objects from
    // being taken for the project's own.
    for (std::int32_t at = opening->end; at < text.length(); ++at) {
        if (text.charAt(at) == u'{' || text.charAt(at) == u'[') {
            end = at;
            break;
        }
    }
    icu::UnicodeString scanned(text, opening->end, end - opening->end);
    for (const auto& match : property.all(scanned)) {
        std::string key, value;
        match.groups[0]->toUTF8String(key);
        // Groups 1 to 3 are the double-quoted, single-quoted and numeric forms, of which one took
        // part in the match. An empty string is a present group and gives an empty value.
        for (size_t group = 1; group < 4; ++group) {
            if (!match.groups[group]) continue;
            match.groups[group]->toUTF8String(value);
            break;
        }
        // A name that occurs twice keeps its last value.
        table[key] = value;
    }
    return table;
}

LibraryMetadata::Date LibraryMetadata::latest(const fs::path& folder, const std::atomic<bool>* cancel) {
    Date newest = distantPast;
    walk(folder, newest, cancel);
    return newest;
}

LibraryMetadata::LibraryMetadata(const LibraryItem& item, const std::atomic<bool>* cancel) {
    // Where the entry file lies; an entry outside the item's folder, or another file than
    // a project file, is described as nothing.
    fs::path root = LibraryItem::resolved(item.directory);
    // Without an entry the root's own project file is used; if there is none, the default name
    // lets the rest go on with an empty source.
    std::string entryName = item.entry.value_or(LibraryItem::projectFile(root).value_or("project.tsx"));
    fs::path entryFile = (root / entryName).lexically_normal();
    fs::path entryFolder = LibraryItem::resolved(entryFile.parent_path());
    std::string rootText = root.string(), folderText = entryFolder.string();
    // The added slash keeps "/lib/ab" from passing as inside "/lib/a"; the root "/" already ends
    // in one. Both sides have their links resolved, so a linked folder that leads outside is
    // noticed.
    bool inside = folderText == rootText || folderText.starts_with(rootText == "/" ? rootText : rootText + "/");
    std::string fileName = entryFile.filename().string();
    if (!inside || (fileName != "project.ts" && fileName != "project.tsx")) return;
    bool atRoot = entryFolder == root;

    std::optional<Meta> local = manifest(entryFolder);
    // `local` stays separate from `settings` because the description below uses only the entry
    // folder's own project.meta, while size and frame rate may come from the root's.
    std::optional<Meta> settings = local || atRoot ? local : manifest(root);
    std::string source = text(entryFile);
    std::map<std::string, std::string> table = literals(source);
    auto literal = [&](const std::string& key) -> std::optional<std::string> {
        auto found = table.find(key);
        return found == table.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    bool version1 = settings && settings->version == 1;

    // Size: settings, then literals, then the "1080p" canvas, then the default of a
    // version-1 project that names no size list at all.
    if (settings && settings->size && settings->size->size() == 2 &&
        std::all_of(settings->size->begin(), settings->size->end(), [](std::int64_t v) { return v >= 1 && v <= maxSide; })) {
        width = static_cast<int>((*settings->size)[0]);
        height = static_cast<int>((*settings->size)[1]);
    } else if (auto w = side(table, "width"), h = side(table, "height"); w && h) {
        width = w;
        height = h;
    } else if (literal("canvas") == "1080p" || (version1 && !settings->size)) {
        // A version 1 size list such as [0, 1080] fails the range test above yet still blocks this
        // default, leaving both sides absent unless the literals supply them.
        width = 1920;
        height = 1080;
    }

    // Frame rate: a present but unusable settings value suppresses the default of 60.
    std::optional<double> literalFps;
    if (auto value = literal("fps")) literalFps = NumberText::parseDouble(*value);
    // The rendering rate wins over the preview rate, and both over the source's literal; unusable
    // ones are passed over.
    for (auto candidate : {settings ? settings->renderingFps : std::nullopt, settings ? settings->previewFps : std::nullopt, literalFps}) {
        if (usableFps(candidate)) {
            fps = candidate;
            break;
        }
    }
    // `version1` implies that `settings` is present, so it must be tested before the dereferences.
    // A version 1 project with a rendering rate of 0 and no other rate ends with none, not 60.
    if (!fps && version1 && !settings->renderingFps && !settings->previewFps) fps = 60;

    // Description: the first candidate whose sentence is neither empty nor the folder's name.
    std::vector<std::optional<std::string>> candidates{
        local ? local->description : std::nullopt, local ? local->blurb : std::nullopt,
        LibraryText::readmeSummary(text(entryFolder / "README.md")), literal("blurb"), literal("description"),
        LibraryText::header(source), literal("title")};
    std::string name = item.name();
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::string sentence = LibraryText::summary(*candidate);
        if (!sentence.empty() && sentence != name) {
            description = sentence;
            break;
        }
    }

    modified = latest(entryFolder, cancel);
    // Here the entry's folder lies below the root, so the walk did not see the root's
    // project.meta; a change to it must count as a change of this project.
    if (!atRoot && !local) {
        struct stat st {};
        if (::stat((root / "project.meta").c_str(), &st) == 0) modified = std::max(modified, dateOf(st));
    }
}

} // namespace velbo
