#include "LibraryOutput.hpp"

#include "StudioDefaults.hpp"

#include "engine/library/LibraryItem.hpp"

namespace velbo {

std::string LibraryOutput::key(const std::filesystem::path& folder, const std::optional<std::string>& entry) {
    std::filesystem::path path = LibraryItem::resolved(folder);
    if (entry) path /= *entry;
    return StudioDefaults::pathKey("studio.movie.", path);
}

} // namespace velbo
