#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velbo {

// The newest movie of a library item: the one the Studio last exported for it, remembered
// in the user defaults, else the usual output places of a project.
struct LibraryOutput {
    // "studio.movie." and the standardised, symlink-resolved project folder (with the
    // entry appended as a path component, unchanged), percent-encoded for the settings
    // file. A folder reached through a link maps to the same key.
    static std::string key(const std::filesystem::path& folder, const std::optional<std::string>& entry);
};

} // namespace velbo
