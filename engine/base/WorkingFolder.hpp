#pragma once

#include <filesystem>
#include <string_view>

namespace velbo {

// Private folders a run makes for itself and removes when it is done: the hidden
// ".velbo-" folder beside an output, the temporary media folder. Each is named
// <prefix><pid>-<UUID>, so that a later run can tell one whose process is gone (ended
// by SIGKILL or a crash) and remove it before it makes its own.
struct WorkingFolder {
    // Removes the stale folders of `prefix` in `parent`, then makes a new one (mode
    // 0700, the parent must exist). Throws RuzodiError "Cannot create folder <path>: <reason>".
    static std::filesystem::path make(const std::filesystem::path& parent, std::string_view prefix);

    // Whether `name` is <prefix><pid>-<UUID> with a pid that no longer runs. Only
    // folders of the same user are ever considered (the caller checks the owner).
    static bool stale(std::string_view name, std::string_view prefix);

    // Removes `name` under the folder `parent` (a descriptor, or AT_FDCWD) with all it
    // holds, without following links; system calls only, so that a signal handler may
    // call it. Errors are ignored.
    static void removeTree(int parent, const char* name);
};

} // namespace velbo
