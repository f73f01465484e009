#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace velbo {

// Output files are never overwritten: each is written into a hidden
// ".velbo-<pid>-<UUID>" folder beside its target (a WorkingFolder) and then moved
// into place with a move that fails when the target exists, so no check-then-rename
// race can clobber a file.
struct OutputFile {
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
};

} // namespace velbo
