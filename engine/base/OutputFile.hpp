#pragma once

#include "Interruption.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace velbo {

// Output files are never overwritten: each is written into a hidden
// ".velbo-<pid>-<UUID>" folder beside its target (a WorkingFolder) and then moved
// into place with a move that fails when the target exists, so no check-then-rename
// race can clobber a file.
struct OutputFile {
    // The hidden ".velbo-<pid>-<UUID>" folder (0700) beside the targets, removed with
    // all it holds when this goes, or by the signal handler when the process must end
    // at once. Stale folders of runs that are gone are removed first. Throws "Cannot
    // create folder <path>: <reason>".
    class WorkingFolder {
    public:
        explicit WorkingFolder(const std::filesystem::path& parent);
        ~WorkingFolder();
        WorkingFolder(const WorkingFolder&) = delete;
        WorkingFolder& operator=(const WorkingFolder&) = delete;
        const std::filesystem::path& path() const { return path_; }

    private:
        std::filesystem::path path_;
        std::unique_ptr<Interruption::Guard> guard_;
    };

    // Checks that `target` ends in `.extension` (any letter case) and does not exist,
    // makes the hidden folder (0700), lets `write` write "output.<extension>" in it,
    // moves that file to `target`, and always removes the folder.
    // Throws "Expected a local .<extension> output file", "Output already exists: <path>",
    // the folder's creation error, and whatever `write` throws.
    static void write(const std::filesystem::path& target, std::string_view extension,
                      const std::function<void(const std::filesystem::path&)>& write);

    // Moves the file `from` to `to` unless something exists at `to`: renameat2 with
    // RENAME_NOREPLACE, or link + unlink where the file system lacks it.
    // Throws "Output already exists: <to>" or "Cannot move <from> to <to>: <reason>".
    static void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

    // Creates `target` with O_CREAT | O_EXCL and writes `bytes`: a file that exists is
    // never replaced, and a failed write removes the partial file. Throws "Output
    // already exists: <path>" or "Cannot write <path>: <reason>".
    static void create(const std::filesystem::path& target, const void* bytes, std::size_t size);
};

} // namespace velbo
