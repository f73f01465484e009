#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// One project of a library folder, found without reading or running any of its code.
struct LibraryItem {
    // The folder whose files the project uses; for an example, the enclosing project's.
    std::filesystem::path directory;
    // An example's entry file relative to `directory` ("examples/…/project.tsx"); absent
    // means the default entry file of `directory`.
    std::optional<std::string> entry;
    // Where the project lives in the library, "/"-joined, as users see and filter it;
    // the library folder's own name when that folder is itself the project. Names that
    // are not UTF-8 read with U+FFFD.
    std::string path;
    // The library folder itself is this project.
    bool library = false;

    // The identity of the item among its library's: its `path`, except the empty text for
    // the library folder's own item, whose `path` a child folder of the same name shares.
    std::string id() const { return library ? std::string() : path; }
    // The last non-empty component of `path`, or `path` when it has none.
    std::string name() const;
    // The first run of number characters of `name` read as a decimal integer; the largest
    // 64-bit integer when there is none, it holds anything but ASCII digits, or it overflows.
    std::int64_t number() const;
    // {"entry": …, "path": …}, "entry" only for examples.
    nlohmann::json encode() const;
    // The item's folder and entry are the given ones (folders compared standardised and
    // with their symbolic links resolved); a missing folder never matches.
    bool matches(const std::optional<std::filesystem::path>& folder, const std::optional<std::string>& entry) const;

    // The projects at and below `folder`, sorted by `path` (LibraryCollation). Links below
    // the folder are never followed; node_modules, dist, out, _fonts, .build, target and
    // hidden folders are never entered. Throws RuzodiError "Cannot list <folder>: <reason>"
    // for any folder that cannot be listed, and "Cancelled" once `cancel` is set (checked
    // at every folder).
    static std::vector<LibraryItem> discover(const std::filesystem::path& folder, const std::atomic<bool>* cancel = nullptr);

    // "project.tsx" when anything of that name is in `folder`, else "project.ts" likewise;
    // never opens the file.
    static std::optional<std::string> projectFile(const std::filesystem::path& folder);

    // `path` made absolute, standardised (no "." or "..") and its symbolic links resolved
    // where it exists.
    static std::filesystem::path resolved(const std::filesystem::path& path);
};

} // namespace velbo
