#include "PathGuard.hpp"

#include "ErrorText.hpp"
#include "RuzodiError.hpp"

#include <system_error>

namespace velbo {

std::filesystem::path PathGuard::inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    // The system would read the name only up to a NUL: another file than the one named.
    if (path.native().find('\0') != std::string::npos) throw RuzodiError("Path contains a NUL character");
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) resolved = path.lexically_normal();
    // "dir/" names dir itself, so the root given with a trailing slash still fails.
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    resolved = text;
    std::string rootText = root.string();
    if (!rootText.ends_with('/')) rootText += '/';
    if (!resolved.string().starts_with(rootText)) {
        std::string last = path.filename().string();
        if (last.empty()) last = path.parent_path().filename().string();
        throw RuzodiError("Path escapes project: " + ErrorText::shown(last));
    }
    return resolved;
}

std::filesystem::path PathGuard::file(const std::filesystem::path& root, std::string_view relative) {
    std::string joined = root.string();
    if (!joined.ends_with('/')) joined += '/';
    joined += relative;
    return inside(joined, root);
}

} // namespace velbo
