/*
 * Finds a resource folder near the running executable and looks up files in it. Each of the two
 * bundles is searched for once, on first use, and then shared. If the search fails, root_ stays
 * empty and lookups return nullopt.
 */
#include "ResourceBundle.hpp"

#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

ResourceBundle::ResourceBundle(std::string_view folderName) {
    std::error_code ec;
    // Linux's link to the running binary makes the search independent of the current folder.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    // Beside the executable when installed; a few levels up for test binaries in the build tree.
    fs::path dir = exe.parent_path();
    // Tries the executable's own folder and at most four parents; the nearest match wins.
    for (int depth = 0; depth < 5 && !dir.empty(); ++depth) {
        fs::path candidate = dir / folderName;
        if (fs::is_directory(candidate, ec)) {
            root_ = candidate;
            return;
        }
        // The parent of the root is the root itself, so going on would only test it again.
        if (dir == dir.root_path()) break;
        dir = dir.parent_path();
    }
}

const ResourceBundle& ResourceBundle::engine() {
    static const ResourceBundle bundle("velbo_Velbo.bundle");
    return bundle;
}

const ResourceBundle& ResourceBundle::studio() {
    static const ResourceBundle bundle("velbo_VelboStudio.bundle");
    return bundle;
}

std::optional<fs::path> ResourceBundle::url(std::string_view name, std::string_view ext,
                                            std::string_view subdirectory) const {
    if (root_.empty()) return std::nullopt;
    std::string file(name);
    if (!ext.empty()) file += "." + std::string(ext);
    fs::path path = subdirectory.empty() ? root_ / file : root_ / subdirectory / file;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

} // namespace velbo
