/*
 * Turns inotify's per-folder watches into one recursive stream. The constructor registers the
 * roots and the folders below them, start launches a thread that polls the inotify descriptor
 * together with an eventfd, and translate resolves each kernel event to a path through folders_,
 * adding or dropping watches as folders come and go. stop writes to the eventfd to end that
 * thread's wait; the destructor calls it before closing the descriptors.
 */
#include "InotifyStream.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velbo {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW refuse files and symbolic links, which is why roots must be
// canonical paths. IN_EXCL_UNLINK ends events for files that were deleted but are still held open.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                        IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The dot test also drops "." and "..", which readdir returns and addTree would otherwise descend
// into without end.
bool visibleFolderName(const std::string& name) {
    return !name.empty() && name[0] != '.' && !InotifyStream::ignoredFolder(name);
}

} // namespace

bool InotifyStream::ignoredFolder(const std::string& name) {
    return name == "node_modules" || name == "out" || name == "dist";
}

InotifyStream::InotifyStream(const std::vector<std::string>& roots) : roots_(roots) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0) return;
    for (const auto& root : roots_) {
        int wd = inotify_add_watch(fd_, root.c_str(), watchedEvents);
        if (wd < 0) {
            // One root that cannot be watched makes the whole stream invalid; closing the
            // descriptor also ends the watches already added.
            close(fd_);
            fd_ = -1;
            return;
        }
        // addTree watches the root a second time, but inotify returns the same descriptor for the
        // same folder, so wd is a key in both maps.
        rootWatches_[wd] = root;
        addTree(root);
    }
}

InotifyStream::~InotifyStream() {
    stop();
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
}

// Watches `folder` and every visible, non-ignored folder below it.
void InotifyStream::addTree(const std::string& folder) {
    // Watching comes before listing, so a subfolder made in between is found by the listing, by
    // its create event or by both.
    int wd = inotify_add_watch(fd_, folder.c_str(), watchedEvents);
    if (wd < 0) return;
    folders_[wd] = folder;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> children;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!visibleFolderName(name)) continue;
        std::string path = folder + "/" + name;
        struct stat status {};
        if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) children.push_back(path);
    }
    // The handle is closed before descending, so open directories do not add up with the depth of
    // the tree.
    closedir(dir);
    for (const auto& child : children) addTree(child);
}

// Forgets the watches of `folder` and below, after the folder moved away or went.
void InotifyStream::removeTree(const std::string& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        const std::string& path = it->second;
        // The slash is part of the comparison: for "/a/src" the first 7 characters must be
        // "/a/src/", so "/a/src/x" is inside and "/a/src2" is not.
        bool inside = path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
        // A root nested in another root keeps its watch, since its own removal is still to be
        // reported as rootChanged.
        if (inside && !rootWatches_.count(it->first)) {
            inotify_rm_watch(fd_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

bool InotifyStream::start(std::function<void(Batch)> deliver) {
    if (fd_ < 0 || reader_.joinable()) return false;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    deliver_ = std::move(deliver);
    try {
        reader_ = std::thread([this] { run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void InotifyStream::stop() {
    // Held through the join, so a second thread calling stop returns only once the first has
    // finished.
    std::lock_guard guard(stopLock_);
    if (stopped_) return;
    stopped_ = true;
    if (!reader_.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
    // `deliver` may itself call stop on the reader thread; a thread cannot join itself, so it is
    // detached.
    if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
    else reader_.join();
}

void InotifyStream::run() {
    // Aligned because translate reads the event headers in place.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before reading, so a stop takes precedence over events still queued.
        if (fds[1].revents) return;
        long length = read(fd_, buffer, sizeof buffer);
        // The descriptor does not block: a read with nothing to fetch fails at once and the loop
        // polls again.
        if (length <= 0) continue;
        Batch batch = translate(buffer, length);
        if (!batch.empty()) deliver_(std::move(batch));
    }
}

// One read's worth of kernel events as (path, flags) in the table's terms; keeps the
// watches in step with folders that appear, move and go.
InotifyStream::Batch InotifyStream::translate(const char* buffer, long length) {
    Batch batch;
    for (long offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // len counts the name with its zero padding, so "a.txt" takes 16 bytes after the 16-byte
        // header and the next event starts 32 further on.
        offset += static_cast<long>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
            // Events were lost: report it, and watch any folder that appeared meanwhile.
            batch.push_back({"", mustScanSubdirectories | kernelDropped});
            for (const auto& root : roots_) addTree(root);
            continue;
        }
        auto folder = folders_.find(event->wd);
        // The kernel's last word on a watch, after a removal or inotify_rm_watch; removeTree may
        // already have erased the entry.
        if (event->mask & IN_IGNORED) {
            if (folder != folders_.end()) folders_.erase(folder);
            continue;
        }
        if (folder == folders_.end()) continue;
        auto root = rootWatches_.find(event->wd);
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            // A subfolder's own removal is reported by its parent; a root's is ours to tell.
            if (root != rootWatches_.end()) batch.push_back({root->second, rootChanged});
            continue;
        }
        std::string name = event->len ? std::string(event->name) : std::string();
        std::string path = name.empty() ? folder->second : folder->second + "/" + name;
        std::uint32_t flags = 0;
        if (event->mask & IN_CREATE) flags |= itemCreated;
        if (event->mask & IN_DELETE) flags |= itemRemoved;
        if (event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= itemRenamed;
        if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) flags |= itemModified;
        if (event->mask & IN_ATTRIB) flags |= itemInodeMetadataModified;
        bool directory = event->mask & IN_ISDIR;
        if (directory) {
            flags |= itemIsDirectory;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                // A folder moved in may already have subfolders, so its whole tree is walked.
                if (visibleFolderName(name)) addTree(path);
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                // A watch follows its folder through a rename, so a kept entry would go on
                // reporting the old path.
                removeTree(path);
            }
        }
        batch.push_back({path, flags});
    }
    return batch;
}

} // namespace velbo
