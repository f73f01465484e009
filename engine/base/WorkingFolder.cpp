/*
 * Makes private, process-tagged folders and clears away those left by processes that are gone.
 * make() first sweeps the parent: each entry whose name carries a dead pid, and which is a real
 * directory of this user, goes to removeTree(). Only then does it create its own folder from the
 * current pid and a fresh UUID. removeTree() works relative to open descriptors and uses no heap
 * or library directory stream, which keeps it usable inside a signal handler.
 */
#include "WorkingFolder.hpp"

#include "RuzodiError.hpp"
#include "UUID.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velbo {

namespace fs = std::filesystem;

namespace {

bool uuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Upper-case hex only: a name with lower-case digits is not taken for one of these
        // folders.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Removes the stale folders of `prefix` in `parent` that belong to this user.
void sweep(const fs::path& parent, std::string_view prefix) {
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A parent that cannot be opened is passed over in silence; the mkdir in make() then reports
    // the reason.
    if (dir < 0) return;
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return;
    }
    uid_t me = ::geteuid();
    while (dirent* entry = ::readdir(listing)) {
        if (!WorkingFolder::stale(entry->d_name, prefix)) continue;
        struct stat st {};
        // The link itself is examined, not its target, so a link with a matching name is left
        // alone.
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
        WorkingFolder::removeTree(dir, entry->d_name);
    }
    ::closedir(listing);
}

} // namespace

bool WorkingFolder::stale(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    std::size_t dash = name.find('-');
    // At most nine digits of pid, so the sum below stays under 1,000,000,000 and fits pid_t.
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || !uuidText(name.substr(dash + 1))) return false;
    long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0 || pid == ::getpid()) return false;
    // Signal 0 delivers nothing and only tests whether the pid exists. EPERM means it runs under
    // another user, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

fs::path WorkingFolder::make(const fs::path& parent, std::string_view prefix) {
    fs::path base = parent.empty() ? fs::path(".") : parent;
    sweep(base, prefix);
    fs::path folder = base / (std::string(prefix) + std::to_string(::getpid()) + "-" + UUID::random());
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw RuzodiError("Cannot create folder " + folder.string() + ": " + std::strerror(errno));
    ::chmod(folder.c_str(), 0700); // whatever the umask
    return folder;
}

void WorkingFolder::removeTree(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            // The raw call replaces readdir, which may allocate or lock and so must not run in a
            // signal handler.
            long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                struct Entry {
                    ino64_t ino;
                    off64_t off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
                at += e->reclen;
                const char* child = e->name;
                if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0))) continue;
                // Each child is first unlinked as a file, which removes a link without touching
                // its target. A directory answers EISDIR or EPERM and is then emptied by
                // recursion.
                if (::unlinkat(fd, child, 0) != 0 && (errno == EISDIR || errno == EPERM)) removeTree(fd, child);
            }
        }
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace velbo
