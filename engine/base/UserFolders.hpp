#pragma once

#include <filesystem>
#include <optional>

namespace velbo {

// The user's base folders by the XDG convention: $XDG_CACHE_HOME or ~/.cache, and
// $XDG_CONFIG_HOME or ~/.config. A relative variable is ignored, as the convention says;
// nothing when neither it nor an absolute $HOME is set.
struct UserFolders {
    static std::optional<std::filesystem::path> cache();
    static std::optional<std::filesystem::path> config();
};

} // namespace velbo
