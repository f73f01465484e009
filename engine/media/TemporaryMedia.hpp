#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velbo {

// Names for short-lived media files (preview movies, rendered sound lanes), all in
// one private folder per process: "velbo-<pid>-<UUID>" in the temporary folder, mode
// 0700, made on first use and removed when the process exits normally or is ended by
// a signal; one left by a process that was killed is removed by the next that makes
// its own. Files are written, read and deleted by whoever asked for them.
struct TemporaryMedia {
    enum class Format { caf, mp4 };

    // "caf" or "mp4"; nothing for any other text.
    static std::optional<Format> format(std::string_view raw);
    static std::string_view raw(Format format);

    // The folder, made on first use; throws the error that prevented it, the same
    // one on every call (the folder is never tried again).
    static const std::filesystem::path& directory();

    // A new unused name "<UUID>.<format>" in the folder; the file is not created.
    static std::filesystem::path url(Format format);
};

} // namespace velbo
