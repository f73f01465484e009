#pragma once

#include "LibraryPreview.hpp"
#include "LibraryPreviewRecord.hpp"

#include "engine/library/LibraryItem.hpp"
#include "studio/runtime/CancellationToken.hpp"
#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velbo {

// The library's previews on disk: one file per project in `root`, made by running the
// project once and reused while a signature of the project's files still matches. A serial
// worker on a thread of its own; callers await its operations, which carry the caller's
// cancellation. Virtual so the browser's worker can be tested with a fake store. Whoever
// awaits an operation keeps the store alive until it ends.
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

    // The digest of every file's path, size and modification time below the item's folder
    // (links not followed; .git, .build, node_modules, dist, out, target, .DS_Store and
    // `root` left out). Throws "Cannot inspect <path>" when the folder cannot be listed,
    // the file system's error when an entry cannot be read, and CancellationError.
    // Virtual so that a test can change the project between the two walks of a generation.
    virtual std::string signature(const LibraryItem& item, const CancellationToken& cancel) const;

    // Runs the project and renders its record (the fifteen frames, poster and contact
    // sheet) carrying `signature`. Opens and drops the project and its renderer.
    static LibraryPreviewRecord render(const LibraryItem& item, const std::string& signature, const CancellationToken& cancel);
    // The poster time "preview"."poster" of the project.meta beside the entry file asks
    // for, kept just below `duration`; nothing when absent, outside [0, duration], not a
    // number, or a file that leads out of the project folder.
    static std::optional<double> posterTime(const LibraryItem& item, double duration);
    // The preview of a record, or nothing when its images do not decode or the contact
    // sheet does not split into 5 × 3 tiles.
    static std::optional<LibraryPreview> decode(const LibraryPreviewRecord& record);

protected:
    std::shared_ptr<SerialExecutor> executor_;

private:
    // Replaces the item's file by `bytes` through a new temporary file in `root`.
    void store(const LibraryItem& item, const std::string& bytes) const;

    Path root_;
};

} // namespace velbo
