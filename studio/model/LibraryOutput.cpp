/*
 * Picks the newest movie among the places where a library item's exports may lie. Every candidate,
 * remembered or found, goes through one running best that checks the file and compares dates, so
 * the search order matters only between equal dates. The defaults are touched for the remembered
 * path alone, which is read first and removed if it fails the checks.
 */
#include "LibraryOutput.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <system_error>

namespace velbo {

namespace {

namespace fs = std::filesystem;

bool movieExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    if (extension.empty()) return false;
    // tolower is undefined for negative char values, hence the unsigned char parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mp4" || extension == ".mov" || extension == ".m4v";
}

// The path as written, made absolute and without "." or "..", links untouched.
fs::path standardised(const fs::path& path) {
    std::error_code failed;
    fs::path absolute = fs::absolute(path, failed);
    return (failed ? path : absolute).lexically_normal();
}

// Whether any component of the path is a symbolic link.
bool throughLink(const fs::path& path) {
    fs::path plain = standardised(path);
    std::error_code failed;
    fs::path real = fs::weakly_canonical(plain, failed);
    // Any difference after resolving means a link: /a/link/x.mp4 that resolves to /a/real/x.mp4 is
    // refused. A path that cannot be resolved counts as a link too.
    return failed || real != plain;
}

struct Best {
    std::optional<fs::path> file;
    std::optional<LibraryOutput::Date> date;

    // Counts the candidate when it is a usable movie strictly newer than the best so far.
    bool consider(const fs::path& candidate) {
        auto modified = LibraryOutput::modificationDate(candidate);
        if (!modified || (date && *modified <= *date) || throughLink(candidate)) return false;
        file = standardised(candidate);
        date = modified;
        return true;
    }
};

} // namespace

std::string LibraryOutput::key(const Path& folder, const std::optional<std::string>& entry) {
    Path path = LibraryItem::resolved(folder);
    if (entry) path /= *entry;
    return StudioDefaults::pathKey("studio.movie.", path);
}

std::optional<LibraryOutput::Date> LibraryOutput::modificationDate(const Path& file) {
    if (!movieExtension(file)) return std::nullopt;
    std::error_code failed;
    // symlink_status does not follow a link, so a link to a movie is not a regular file here.
    fs::file_status status = fs::symlink_status(file, failed);
    if (failed || !fs::is_regular_file(status)) return std::nullopt;
    std::uintmax_t size = fs::file_size(file, failed);
    if (failed || size == 0) return std::nullopt;
    Date date = fs::last_write_time(file, failed);
    if (failed) return std::nullopt;
    return date;
}

std::optional<LibraryOutput::Path> LibraryOutput::latest(const LibraryItem& item, StudioDefaults defaults) {
    const Path root = LibraryItem::resolved(item.directory);
    Path project = root;
    if (item.entry) project = (root / *item.entry).lexically_normal().parent_path();
    // An entry leading out of the item's folder has no outputs of its own.
    auto [rootEnd, projectAt] = std::mismatch(root.begin(), root.end(), project.begin(), project.end());
    // The comparison goes by path components: with root /lib/demo, an entry in /lib/demo/a passes,
    // while ../demo2/x.html ends in /lib/demo2 and is rejected.
    if (rootEnd != root.end()) return std::nullopt;

    Best best;
    const std::string remembered = key(item.directory, item.entry);
    // best is still empty here, so a refusal can only mean an unusable file, not an older one.
    if (auto text = defaults.text(remembered); text && !best.consider(Path(*text))) defaults.remove(remembered);

    for (const char* folder : {"exports", "out"}) {
        Path place = project / folder;
        if (throughLink(place)) continue;
        std::error_code failed;
        fs::directory_iterator listing(place, failed);
        // A folder that is missing or cannot be opened is skipped without failing the search.
        if (failed) continue;
        for (const fs::directory_entry& entry : listing) {
            const Path& file = entry.path();
            std::string name = file.filename().string();
            if (name.empty() || name.front() == '.' || !movieExtension(file)) continue;
            best.consider(file);
        }
    }
    const std::string own = project.filename().string();
    for (const std::string& name : {own, std::string("render"), std::string("output"), std::string("final")})
        best.consider(project / (name + ".mp4"));

    Path sibling = root.parent_path() / "out";
    // An entry scenes/a.html of /lib/demo looks for /lib/out/demo/scenes.mp4; without an entry it
    // is /lib/out/demo.mp4.
    if (item.entry) best.consider(sibling / root.filename() / (own + ".mp4"));
    else best.consider(sibling / (own + ".mp4"));
    return best.file;
}

} // namespace velbo
