#pragma once

#include "LibraryPreview.hpp"

#include "engine/library/LibraryItem.hpp"
#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace velbo {

// The library's previews on disk: one file per project in `root`, made by running the
// project once and reused while a signature of the project's files still matches. A serial
// worker on a thread of its own; callers await its operations, which carry the caller's
// cancellation. Virtual so the browser's worker can be tested with a fake store.
class LibraryPreviewStore {
public:
    using Path = std::filesystem::path;

    // The Studio's store: $XDG_CACHE_HOME/Velbo/LibraryPreviews (~/.cache when unset).
    LibraryPreviewStore();
    explicit LibraryPreviewStore(Path root);
    virtual ~LibraryPreviewStore();

    const Path& root() const { return root_; }
    // The item's cache file: the hash of its resolved folder, NUL and entry, ".plist".
    Path file(const LibraryItem& item) const;

    // The stored preview when its file is intact and the project's files are unchanged;
    // nothing otherwise. Throws only cancellation and errors of computing the signature.
    virtual Task<std::optional<LibraryPreview>> cached(LibraryItem item);
    // Renders, stores (replacing the item's earlier file) and returns a new preview.
    virtual Task<LibraryPreview> generate(LibraryItem item);

    static Path defaultRoot();

protected:
    std::shared_ptr<SerialExecutor> executor_;

private:
    Path root_;
};

} // namespace velbo
