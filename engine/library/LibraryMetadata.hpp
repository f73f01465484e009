#pragma once

#include "LibraryItem.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// What the library shows of a project before any preview exists: stage size, frame
// rate, one sentence and its last change, read from at most the first 64 KiB of the
// entry file, project.meta and README.md. No project code runs.
struct LibraryMetadata {
    using Date = std::chrono::system_clock::time_point;
    static constexpr Date distantPast = Date::min();
    static constexpr std::size_t readLimit = 0x10000;

    std::optional<int> width, height; // both or neither, 1…16384
    std::optional<double> fps;        // in (0, 1000]
    std::string description;          // empty when none was found
    Date modified = distantPast;      // the newest file of the project

    LibraryMetadata() = default;
    // Never fails: whatever cannot be read is absent. `cancel` cuts the modification-time
    // walk short.
    explicit LibraryMetadata(const LibraryItem& item, const std::atomic<bool>* cancel = nullptr);

    // The library's own reading of project.meta.
    struct Meta {
        std::optional<std::int64_t> version;
        std::optional<std::vector<std::int64_t>> size; // "shared" "size"
        std::optional<double> previewFps, renderingFps; // "preview" and "rendering" "fps"
        std::optional<std::string> description, blurb;
    };
    // The folder's project.meta; absent when unreadable, not JSON, or any of the library's
    // keys holds a value of the wrong type.
    static std::optional<Meta> manifest(const std::filesystem::path& folder);
    // The literal properties of the source's default export (before its first nested
    // object or array), by name.
    static std::map<std::string, std::string> literals(std::string_view source);
    // The newest modification time of the regular files below `folder`, skipping hidden
    // entries and build, frame, export and dependency folders; stops early once `cancel`
    // is set.
    static Date latest(const std::filesystem::path& folder, const std::atomic<bool>* cancel = nullptr);
};

} // namespace velbo
