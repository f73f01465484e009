#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

// The Studio's user defaults: "studio.appearance", "studio.libraryDirectory" and the
// "studio.movie." keys, in $XDG_CONFIG_HOME/velbo/studio.conf (~/.config when unset).
// Every write reaches the file at once, so a second process (or a test's fresh reader)
// sees it.
class StudioDefaults {
public:
    using Path = std::filesystem::path;

    // The user's file.
    StudioDefaults();
    explicit StudioDefaults(Path file);

    const Path& file() const { return file_; }
    std::optional<std::string> text(std::string_view key) const;
    void setText(std::string_view key, std::string_view value);
    void remove(std::string_view key);

    // The file the user's defaults live in.
    static Path userFile();
    // `prefix` followed by `path` with everything but unreserved ASCII percent-encoded:
    // the settings file reads "/" in a key as a group separator, and paths hold anything.
    static std::string pathKey(std::string_view prefix, const Path& path);

private:
    Path file_;
};

} // namespace velbo
