#pragma once

#include "InotifyStream.hpp"
#include "studio/runtime/MediaClock.hpp"
#include "studio/runtime/SerialExecutor.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// Watches the open project's folder and calls its owner once, a quiet period after the
// last change that can alter the rendered project: a source, data, image, sound, video,
// font or shader file, or a folder created, removed or renamed. Hidden items, dependency
// and build output folders, other kinds of files, items older than the watcher reported
// as new, and the one file the Studio announced it is about to write are ignored. Event
// work runs on the watcher's own serial queue; `onEvent` is called there, never on the
// main thread.
class SourceEventWatcher {
public:
    SourceEventWatcher(const std::vector<std::filesystem::path>& roots, double debounceSeconds,
                       std::function<void()> onEvent, std::shared_ptr<MediaClock> clock = nullptr);
    ~SourceEventWatcher();
    SourceEventWatcher(const SourceEventWatcher&) = delete;
    SourceEventWatcher& operator=(const SourceEventWatcher&) = delete;

    // Replaces the watched folders; the same non-empty list while watching changes nothing.
    void update(const std::vector<std::filesystem::path>& roots);
    void stop();
    // The file the Studio is about to create inside the project (an export): its first
    // creation or rename event is skipped. None clears the expectation.
    void expectPublication(const std::optional<std::filesystem::path>& location);
    bool isWatching() const;

    std::int64_t debounceNanoseconds() const { return debounceNs_; }

    // The canonical path: realpath, or when that fails the path with links resolved as far
    // as they exist, normalised.
    static std::string realPath(const std::filesystem::path& location);
    // The event filter.
    static bool isRelevant(const std::string& path, std::uint32_t flags, const std::vector<std::string>& canonicalRoots);
    // Whether a file's extension (any case) is one the project can use.
    static bool watchedExtension(const std::string& path);

    class EventState;

private:
    mutable std::mutex lock_;
    std::shared_ptr<SerialExecutor> queue_;
    std::shared_ptr<MediaClock> clock_;
    std::int64_t debounceNs_ = 0;
    std::function<void()> onEvent_;
    std::vector<std::string> canonicalRoots_;
    std::unique_ptr<InotifyStream> stream_;
    std::shared_ptr<EventState> state_;
};

} // namespace velbo
