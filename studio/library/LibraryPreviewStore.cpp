#include "LibraryPreviewStore.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/base/Sha256.hpp"

#include <cstdlib>

namespace velbo {

LibraryPreviewStore::LibraryPreviewStore() : LibraryPreviewStore(defaultRoot()) {}

LibraryPreviewStore::LibraryPreviewStore(Path root)
    : executor_(SerialExecutor::make("velbo.library.previews")), root_(std::move(root)) {}

LibraryPreviewStore::~LibraryPreviewStore() = default;

LibraryPreviewStore::Path LibraryPreviewStore::defaultRoot() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    Path base;
    if (cache && *cache && Path(cache).is_absolute()) base = cache;
    else if (const char* home = std::getenv("HOME"); home && *home) base = Path(home) / ".cache";
    else base = Path("/tmp");
    return base / "Velbo" / "LibraryPreviews";
}

LibraryPreviewStore::Path LibraryPreviewStore::file(const LibraryItem& item) const {
    std::string identity = LibraryItem::resolved(item.directory).string();
    identity.push_back('\0');
    identity += item.entry.value_or(std::string());
    return root_ / (Sha256::hex(Sha256::digest(identity)) + ".plist");
}

// SEAM: the record file, the signature and rendering come with the preview store's own
// work; until then nothing is cached and nothing can be generated.
Task<std::optional<LibraryPreview>> LibraryPreviewStore::cached(LibraryItem) { co_return std::nullopt; }

Task<LibraryPreview> LibraryPreviewStore::generate(LibraryItem item) {
    throw RuzodiError("Cannot generate a preview of " + item.path);
    co_return LibraryPreview{};
}

} // namespace velbo
