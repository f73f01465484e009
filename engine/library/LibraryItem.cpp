/*
 * Finds the projects of a library folder from directory listings and file names alone, and derives
 * each one's name, number, JSON form and identity. Discovery resolves the starting folder, walks
 * down from it depth first while handing each subtree its nearest enclosing project, and sorts the
 * collected items by path after the walk. A listing error or a cancellation leaves by exception,
 * so a caller gets the complete list or none.
 */
#include "LibraryItem.hpp"

#include "LibraryCollation.hpp"

#include "engine/base/ErrorText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace velbo {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> entryNames{"project.tsx", "project.ts"};
// Folders that hold dependencies, build outputs and font caches: never entered.
constexpr std::array<std::string_view, 6> skipped{"node_modules", "dist", "out", "_fonts", ".build", "target"};

RuzodiError cannotList(const fs::path& folder, int error) {
    return RuzodiError("Cannot list " + ErrorText::shown(Utf8::repairing(folder.string())) + ": " + std::strerror(error));
}

// The names of the folders directly in `folder` that discovery enters, in listing order.
// Children are typed from the listing (or lstat where it does not tell), so a link to a
// folder is never taken for one.
std::vector<std::string> childFolders(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw cannotList(folder, errno);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and sets errno only on failure, so
        // it is cleared before each call.
        errno = 0;
        const dirent* child = ::readdir(dir);
        if (!child) {
            // Saved first because closedir may change errno.
            int error = errno;
            ::closedir(dir);
            if (error != 0) throw cannotList(folder, error);
            return names;
        }
        std::string_view name = child->d_name;
        if (name.starts_with('.')) continue;
        if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) continue;
        unsigned char type = child->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            // An entry that cannot be examined, for instance because it was just deleted, is
            // passed over rather than failing the whole listing.
            if (::fstatat(::dirfd(dir), child->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_DIR) names.emplace_back(name);
    }
}

struct Enclosing {
    fs::path folder;
    std::string prefix; // the enclosing project's path and "/", or empty for the library's own
};

// Gathers items in visiting order, a project before those below it; the order users see comes from
// the later sort.
class Walk {
public:
    explicit Walk(const std::atomic<bool>* cancel) : cancel_(cancel) {}

    // `enclosing` is a copy, so a project found here applies to its own subtree and not to the
    // folder's siblings.
    void visit(const fs::path& folder, const std::string& relative, std::optional<Enclosing> enclosing) {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw RuzodiError("Cancelled");
        if (auto file = LibraryItem::projectFile(folder)) {
            // With an enclosing project at "a", a project file in "a/examples/x" gives the
            // directory of "a" and the entry "examples/x/project.tsx". Examples do not replace
            // `enclosing`, so a project deeper inside one is still an example of "a". One directly
            // in "a/examples" lacks the final slash and becomes a project of its own.
            if (enclosing && relative.starts_with(enclosing->prefix + "examples/")) {
                items.push_back({enclosing->folder, relative.substr(enclosing->prefix.size()) + "/" + *file,
                                 Utf8::repairing(relative), false});
            } else {
                bool library = relative.empty();
                items.push_back({folder, std::nullopt, Utf8::repairing(library ? folder.filename().string() : relative), library});
                enclosing = Enclosing{folder, library ? std::string() : relative + "/"};
            }
        }
        for (const std::string& name : childFolders(folder))
            visit(folder / name, relative.empty() ? name : relative + "/" + name, enclosing);
    }

    std::vector<LibraryItem> items;

private:
    const std::atomic<bool>* cancel_;
};

} // namespace

std::string LibraryItem::name() const {
    // Trailing slashes are dropped one at a time: "a/b//" shrinks to "a/b" and gives "b".
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.rfind('/');
        std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!last.empty()) return std::string(last);
        rest = rest.substr(0, slash);
    }
    return path;
}

std::int64_t LibraryItem::number() const {
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    std::string text = name();
    // Counts more than ASCII digits, so that "3½" is one run and reads as no number, not as 3.
    auto numeric = [](char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; };
    size_t at = 0;
    while (at < text.size() && !numeric(Utf8::next(text, at).codePoint)) at += Utf8::next(text, at).length;
    if (at == text.size()) return none;
    std::int64_t value = 0;
    for (; at < text.size(); ) {
        Utf8::Decoded d = Utf8::next(text, at);
        if (!numeric(d.codePoint)) break;
        if (d.codePoint < U'0' || d.codePoint > U'9') return none;
        int digit = static_cast<int>(d.codePoint - U'0');
        // Tested before multiplying, since signed overflow is undefined; it holds exactly when
        // value * 10 + digit would exceed the largest integer.
        if (value > (none - digit) / 10) return none;
        value = value * 10 + digit;
        at += d.length;
    }
    return value;
}

nlohmann::json LibraryItem::encode() const {
    nlohmann::json object = nlohmann::json::object();
    if (entry) object["entry"] = Utf8::repairing(*entry);
    object["path"] = path;
    return object;
}

bool LibraryItem::matches(const std::optional<fs::path>& folder, const std::optional<std::string>& other) const {
    // Two absent entries are equal, so a folder's default project matches only when `other` is
    // absent too.
    return folder && resolved(directory) == resolved(*folder) && entry == other;
}

std::vector<LibraryItem> LibraryItem::discover(const fs::path& folder, const std::atomic<bool>* cancel) {
    Walk walk(cancel);
    walk.visit(resolved(folder), "", std::nullopt);
    std::stable_sort(walk.items.begin(), walk.items.end(),
                     [](const LibraryItem& a, const LibraryItem& b) { return LibraryCollation::before(a.path, b.path); });
    return std::move(walk.items);
}

std::optional<std::string> LibraryItem::projectFile(const fs::path& folder) {
    for (std::string_view name : entryNames) {
        struct stat st {};
        // lstat does not follow links, so even a link whose target is gone counts as present.
        if (::lstat((folder / name).c_str(), &st) == 0) return std::string(name);
    }
    return std::nullopt;
}

fs::path LibraryItem::resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    // Normalising keeps a trailing slash, which is cut so that "/a/b/" and "/a/b" compare equal;
    // the root "/" stays.
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // realpath allocates the result, which must be freed here. For a path that does not exist it
    // returns null and the normalised text stands.
    if (char* real = ::realpath(text.c_str(), nullptr)) {
        text = real;
        std::free(real);
    }
    return fs::path(text);
}

} // namespace velbo
