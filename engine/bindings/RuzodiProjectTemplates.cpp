// New projects copied from the templates in the engine bundle's Examples folder.
#include "RuzodiProject.hpp"

#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// The error number is an argument rather than read from errno here, so callers can save it before
// cleanup. Only the source's last name is shown, but the whole target path: "Cannot copy
// tsconfig.json to /tmp/a/tsconfig.json: File exists".
[[noreturn]] void copyFailed(const fs::path& from, const fs::path& to, int error) {
    throw RuzodiError("Cannot copy " + from.filename().string() + " to " + to.string() + ": " + std::strerror(error));
}

// Creates `to` with O_EXCL, so an existing file is never overwritten.
void copyFile(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) copyFailed(from, to, errno);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(in);
        copyFailed(from, to, error);
    }
    char buffer[65536];
    int error = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a negative count a failure; both end the loop, but only
        // the failure is recorded.
        if (n <= 0) {
            if (n < 0) error = errno;
            break;
        }
        // A write may take fewer bytes than asked: of 65536 read, a first write of 40000 leaves
        // 25536, sent from offset 40000 on the next turn.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = errno;
                break;
            }
            done += w;
        }
        // The break above left only the write loop.
        if (error) break;
    }
    ::close(in);
    // Closing can report a write that failed late; an earlier error is kept in preference to it.
    if (::close(out) != 0 && !error) error = errno;
    if (error) copyFailed(from, to, error);
}

// mkdir refuses an existing item, so the target is claimed before anything is copied
// into it and an existing folder is never merged into.
void copyFolder(const fs::path& from, const fs::path& to) {
    if (::mkdir(to.c_str(), 0755) != 0) copyFailed(from, to, errno);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
        fs::path target = to / entry.path().filename();
        // Links are tested before folders, since is_directory follows them and a link to a folder
        // would be copied as a full folder.
        if (entry.is_symlink(ec)) {
            fs::copy_symlink(entry.path(), target, ec);
            if (ec) copyFailed(entry.path(), target, ec.value());
        } else if (entry.is_directory(ec)) {
            copyFolder(entry.path(), target);
        } else {
            copyFile(entry.path(), target);
        }
    }
    // When the folder cannot be opened, the iterator starts at its end, so the loop is skipped and
    // the failure surfaces here.
    if (ec) copyFailed(from, to, ec.value());
}

std::optional<fs::path> examplesFolder() {
    const fs::path& root = ResourceBundle::engine().root();
    if (root.empty()) return std::nullopt;
    std::error_code ec;
    fs::path examples = root / "Examples";
    if (!fs::is_directory(examples, ec)) return std::nullopt;
    return examples;
}

} // namespace

const std::array<RuzodiProject::Template, 3>& RuzodiProject::allTemplates() {
    static const std::array<Template, 3> all{Template::dot, Template::ruby, Template::pulse};
    return all;
}

std::string_view RuzodiProject::name(Template value) {
    switch (value) {
    case Template::dot: return "dot";
    case Template::ruby: return "ruby";
    case Template::pulse: return "pulse";
    }
    // Reached only by a value outside the enumeration.
    return "dot";
}

// The match is exact and case-sensitive: "ruby" is found, "Ruby" gives nullopt.
std::optional<RuzodiProject::Template> RuzodiProject::templateNamed(std::string_view text) {
    for (Template t : allTemplates())
        if (name(t) == text) return t;
    return std::nullopt;
}

void RuzodiProject::create(const fs::path& at, Template value) {
    auto examples = examplesFolder();
    if (!examples) throw RuzodiError("Missing project templates");
    std::string folder(name(value));
    // Template names are lowercase but their folders start with a capital: 'd' (100) - 97 + 65 is
    // 'D', so "dot" becomes "Dot". This holds only for names starting with a to z.
    folder[0] = static_cast<char>(folder[0] - 'a' + 'A');
    fs::path source = *examples / folder;
    std::error_code ec;
    // Checked first because copyFolder makes the target before it reads the source; a missing
    // template thus leaves no empty project folder behind.
    if (!fs::is_directory(source, ec)) copyFailed(source, at, ENOENT);
    copyFolder(source, at);
    // These two are shared by the templates and sit beside their folders. copyFile refuses
    // existing targets, so a template folder must not carry its own copy of either.
    copyFile(*examples / "velbo.d.ts", at / "velbo.d.ts");
    copyFile(*examples / "tsconfig.json", at / "tsconfig.json");
}

std::optional<fs::path> RuzodiProject::studioExample() {
    auto examples = examplesFolder();
    if (!examples) return std::nullopt;
    return *examples / "Pulse";
}

} // namespace velbo
