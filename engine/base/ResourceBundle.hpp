#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velbo {

// One of the two resource folders the build lays beside the executable
// (velbo_Velbo.bundle, velbo_VelboStudio.bundle).
class ResourceBundle {
public:
    static const ResourceBundle& engine();
    static const ResourceBundle& studio();

    // The file `name.ext` (or `name` when ext is empty) in `subdirectory`, when present.
    std::optional<std::filesystem::path> url(std::string_view name, std::string_view ext,
                                             std::string_view subdirectory = {}) const;

    // Empty when the bundle was not found.
    const std::filesystem::path& root() const { return root_; }

private:
    explicit ResourceBundle(std::string_view folderName);
    std::filesystem::path root_;
};

} // namespace velbo
