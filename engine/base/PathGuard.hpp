#pragma once

#include <filesystem>

namespace velbo {

// The one rule that keeps project-relative paths inside the project folder.
struct PathGuard {
    // `path` with symbolic links resolved and "." and ".." removed; throws
    // RuzodiError "Path escapes project: <last component of path>" unless the
    // result lies strictly inside `root` (callers pass the canonical folder). The
    // file need not exist.
    static std::filesystem::path inside(const std::filesystem::path& path, const std::filesystem::path& root);
    // `relative` appended to `root` as text (an absolute `relative` stays below
    // root), then checked as above.
    static std::filesystem::path file(const std::filesystem::path& root, std::string_view relative);
};

} // namespace velbo
