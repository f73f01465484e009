#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velbo {

// A recursive file-event stream over inotify, reporting batches of (path, flags) with the
// flag values of the folder watcher's table. inotify is not recursive: every visible,
// non-ignored folder under the roots gets a watch, and folders that appear get theirs.
class InotifyStream {
public:
    // Flag values of a reported event.
    enum Flag : std::uint32_t {
        mustScanSubdirectories = 0x1,
        kernelDropped = 0x4,
        historyDone = 0x10,
        rootChanged = 0x20,
        itemCreated = 0x100,
        itemRemoved = 0x200,
        itemInodeMetadataModified = 0x400,
        itemRenamed = 0x800,
        itemModified = 0x1000,
        itemIsDirectory = 0x20000,
    };
    struct Event {
        std::string path;
        std::uint32_t flags = 0;
    };
    using Batch = std::vector<Event>;

    // Watches the roots (canonical folder paths). valid() is false when inotify or a
    // root's watch cannot be had. Events queue in the kernel from here on.
    explicit InotifyStream(const std::vector<std::string>& roots);
    ~InotifyStream();
    InotifyStream(const InotifyStream&) = delete;
    InotifyStream& operator=(const InotifyStream&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Starts the reader thread, which calls `deliver` with every batch read; false when
    // the stream is not valid or the thread cannot start.
    bool start(std::function<void(Batch)> deliver);
    // Stops the reader; no delivery happens after it returns. Safe to call twice.
    void stop();

    // Folder names never watched: dependencies and build output.
    static bool ignoredFolder(const std::string& name);

private:
    void run();
    Batch translate(const char* buffer, long length);
    void addTree(const std::string& folder);
    void removeTree(const std::string& folder);

    int fd_ = -1;
    int wake_ = -1;
    std::vector<std::string> roots_;
    std::map<int, std::string> folders_; // watch descriptor → folder path (reader thread only after start)
    std::map<int, std::string> rootWatches_;
    std::function<void(Batch)> deliver_;
    std::thread reader_;
    std::mutex stopLock_;
    bool stopped_ = false;
};

} // namespace velbo
