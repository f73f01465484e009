#pragma once

#include "StudioDefaults.hpp"

#include "engine/library/LibraryItem.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velbo {

// The newest movie of a library item: the one the Studio last exported for it, remembered
// in the user defaults, else the usual output places of a project.
struct LibraryOutput {
    using Path = std::filesystem::path;
    using Date = std::filesystem::file_time_type;

    // "studio.movie." and the standardised, symlink-resolved project folder (with the
    // entry appended as a path component, unchanged), percent-encoded for the settings
    // file. A folder reached through a link maps to the same key.
    static std::string key(const Path& folder, const std::optional<std::string>& entry);

    // The newest usable movie of the item: the remembered one (forgotten when it no
    // longer counts), the project's exports/ and out/, the conventional names in its
    // folder, and the library's sibling out/ folder. Ties go to the first found; movies
    // reached through a symbolic link never count.
    static std::optional<Path> latest(const LibraryItem& item, StudioDefaults defaults = StudioDefaults());

    // The modification date of a non-empty regular file (not a link) with a movie
    // extension (mp4, mov, m4v, any letter case); nothing otherwise.
    static std::optional<Date> modificationDate(const Path& file);
};

} // namespace velbo
