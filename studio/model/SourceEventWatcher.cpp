/*
 * Turns raw file events into one debounced callback. The stream's handler posts each batch to a
 * serial queue, where EventState filters it by path, flags, announced publication and file age,
 * then schedules a work item on the media clock that calls `onEvent`. Each restart builds a new
 * stream and EventState pair; update() and stop() swap the pair out under `lock_`, then deactivate
 * the old state before destroying its stream, so batches still queued for it have no effect.
 */
#include "SourceEventWatcher.hpp"

#include "studio/runtime/WorkItem.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace velbo {

namespace {

constexpr std::uint32_t lossOrRoot = 0x27; // must scan, user dropped, kernel dropped, root changed
constexpr std::uint32_t structure = 0xB00; // created, removed, renamed
// `structure` without the removal bit 0x200; only these events go through the publication and age
// checks.
constexpr std::uint32_t createdOrRenamed = 0x900;
constexpr std::uint32_t isDirectory = 0x20000;

// The wall clock that stamps files: the kernel takes status-change times from the coarse
// clock, which can lag the precise one by a tick, so a file made right after the watcher
// started would otherwise look older than it.
double wallClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::int64_t nanoseconds(double seconds) {
    // Whole seconds × 10^9 plus the fraction truncated; negative becomes 0.
    if (!(seconds > 0)) return 0;
    double whole = std::floor(seconds);
    // Keeps the product within 64 bits: 9e9 seconds would be 9e18 ns, just under the limit. Below
    // that, 1.5 s gives 1500000000.
    if (whole >= 9e9) return INT64_MAX;
    auto result = static_cast<std::int64_t>(whole) * 1000000000 + static_cast<std::int64_t>((seconds - whole) * 1e9);
    return std::max<std::int64_t>(result, 0);
}

} // namespace

// The state of one running stream: its roots, the pending debounced call and the
// announced publication.
class SourceEventWatcher::EventState : public std::enable_shared_from_this<EventState> {
public:
    EventState(std::shared_ptr<SerialExecutor> queue, std::shared_ptr<MediaClock> clock, std::vector<std::string> roots,
               std::int64_t debounceNs, std::function<void()> onEvent)
        : queue_(std::move(queue)), clock_(std::move(clock)), canonicalRoots(std::move(roots)), debounceNs_(debounceNs),
          onEvent_(std::move(onEvent)), started(wallClockSeconds()) {}

    void handle(const InotifyStream::Batch& batch);
    // Clearing `active_` stops later scheduling and also an item that has begun but not yet passed
    // its own check; cancel() is called outside the lock.
    void deactivate() {
        std::shared_ptr<WorkItem> taken;
        {
            std::lock_guard guard(lock_);
            active_ = false;
            taken = std::move(pending_);
        }
        if (taken) taken->cancel();
    }
    void expect(std::optional<std::string> path) {
        std::lock_guard guard(lock_);
        publication_ = std::move(path);
    }

private:
    bool triggers(const InotifyStream::Event& event);
    void schedule();

    std::shared_ptr<SerialExecutor> queue_;
    std::shared_ptr<MediaClock> clock_;

public:
    const std::vector<std::string> canonicalRoots;

private:
    std::int64_t debounceNs_;
    std::function<void()> onEvent_;
    std::mutex lock_;
    bool active_ = true;
    std::shared_ptr<WorkItem> pending_;

public:
    const double started;

private:
    std::optional<std::string> publication_;
};

bool SourceEventWatcher::EventState::triggers(const InotifyStream::Event& event) {
    if (!isRelevant(event.path, event.flags, canonicalRoots)) return false;
    // Lost events, root changes, plain edits and removals count at once. Only creations and
    // renames go on to the checks below.
    if ((event.flags & lossOrRoot) || !(event.flags & createdOrRenamed)) return true;
    {
        std::lock_guard guard(lock_);
        // The expectation is used up by its first match, so a second creation of the same path
        // triggers. The comparison is by exact string, hence the canonical form built in
        // expectPublication().
        if (publication_ && *publication_ == event.path) {
            publication_.reset();
            return false;
        }
    }
    struct stat status {};
    // lstat judges a link itself, not its target. An item that is already gone counts as a change.
    if (lstat(event.path.c_str(), &status) != 0) return true;
    double changed = static_cast<double>(status.st_ctim.tv_sec) + static_cast<double>(status.st_ctim.tv_nsec) * 1e-9;
    // Status-change time is fresh even when a copy keeps an old modification time. A time equal to
    // `started` counts as new.
    return !(changed < started);
}

void SourceEventWatcher::EventState::handle(const InotifyStream::Batch& batch) {
    for (const auto& event : batch) {
        if (triggers(event)) {
            // Later events of the batch are not looked at.
            schedule();
            return;
        }
    }
}

void SourceEventWatcher::EventState::schedule() {
    std::weak_ptr<EventState> weak = weak_from_this();
    auto item = std::make_shared<WorkItem>([weak] {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard guard(state->lock_);
            if (!state->active_) return;
            // Cleared before the call, so an event handled afterwards schedules a new item; the
            // lock is released first so that the callback may lead back into this state.
            state->pending_.reset();
        }
        state->onEvent_();
    });
    {
        std::lock_guard guard(lock_);
        if (!active_) return;
        // Each new trigger restarts the wait: with 0.25 s of debounce, triggers at 0, 0.1 and 0.2
        // s give one call at 0.45 s.
        if (pending_) pending_->cancel();
        pending_ = item;
    }
    clock_->schedule(clock_->now() + static_cast<double>(debounceNs_) * 1e-9, queue_, item);
}

SourceEventWatcher::SourceEventWatcher(const std::vector<std::filesystem::path>& roots, double debounceSeconds,
                                       std::function<void()> onEvent, std::shared_ptr<MediaClock> clock)
    : queue_(SerialExecutor::make("velbo.source-watch")), clock_(clock ? std::move(clock) : MediaClock::system()),
      debounceNs_(nanoseconds(debounceSeconds)), onEvent_(std::move(onEvent)) {
    update(roots);
}

SourceEventWatcher::~SourceEventWatcher() { stop(); }

void SourceEventWatcher::update(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::string> paths;
    for (const auto& root : roots) paths.push_back(realPath(root));
    // Sorted and without duplicates, so the same folders in another order do not restart the
    // stream.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

    std::unique_ptr<InotifyStream> oldStream;
    std::shared_ptr<EventState> oldState;
    {
        std::lock_guard guard(lock_);
        // The same list without a stream is tried again, which covers an earlier start that
        // failed.
        if (paths == canonicalRoots_ && (stream_ || paths.empty())) return;
        oldStream = std::move(stream_);
        oldState = std::move(state_);
        // Recorded before the new stream is built, so the check at the end can tell whether
        // another update() or stop() came in between.
        canonicalRoots_ = paths;
    }
    if (oldState) oldState->deactivate();
    oldStream.reset(); // stops the reader
    if (paths.empty()) return;

    auto state = std::make_shared<EventState>(queue_, clock_, paths, debounceNs_, onEvent_);
    auto stream = std::make_unique<InotifyStream>(paths);
    if (!stream->valid()) return;
    // The stream holds its state strongly; debounced calls hold it weakly.
    std::shared_ptr<SerialExecutor> queue = queue_;
    // The handler captures the state and queue but not the watcher, so a late batch does not
    // depend on the watcher's lifetime.
    bool started = stream->start([state, queue](InotifyStream::Batch batch) {
        queue->post([state, batch = std::move(batch)] { state->handle(batch); });
    });
    if (!started) return;
    {
        std::lock_guard guard(lock_);
        // If the roots have changed meanwhile, the new pair is not installed: its state is
        // deactivated and the stream ends with this scope.
        if (canonicalRoots_ == paths) {
            stream_ = std::move(stream);
            state_ = std::move(state);
            return;
        }
    }
    state->deactivate();
}

void SourceEventWatcher::stop() {
    std::unique_ptr<InotifyStream> stream;
    std::shared_ptr<EventState> state;
    {
        std::lock_guard guard(lock_);
        stream = std::move(stream_);
        state = std::move(state_);
        // Without this, isWatching() would still be false, but the old roots would let an
        // unfinished update() install its stream after the stop.
        canonicalRoots_.clear();
    }
    if (state) state->deactivate();
    stream.reset();
}

void SourceEventWatcher::expectPublication(const std::optional<std::filesystem::path>& location) {
    std::shared_ptr<EventState> state;
    {
        std::lock_guard guard(lock_);
        state = state_;
    }
    if (!state) return;
    std::optional<std::string> expected;
    // The file may not exist yet, so only its folder is resolved: with /p linking to /data/p,
    // /p/out.mp4 becomes /data/p/out.mp4. Without a running state the announcement is dropped.
    if (location) expected = realPath(location->parent_path()) + "/" + location->filename().string();
    state->expect(std::move(expected));
}

bool SourceEventWatcher::isWatching() const {
    std::lock_guard guard(lock_);
    return stream_ != nullptr;
}

std::string SourceEventWatcher::realPath(const std::filesystem::path& location) {
    std::string standardised = location.lexically_normal().string();
    // "/a/b/../c/" normalises to "/a/c/" and loses its last slash here, so roots compare equal
    // however they were written.
    if (standardised.size() > 1 && standardised.back() == '/') standardised.pop_back();
    if (char* resolved = ::realpath(standardised.c_str(), nullptr)) {
        std::string result = resolved;
        std::free(resolved);
        return result;
    }
    std::error_code error;
    std::filesystem::path weak = std::filesystem::weakly_canonical(location, error);
    std::string fallback = (error ? location : weak).lexically_normal().string();
    if (fallback.size() > 1 && fallback.back() == '/') fallback.pop_back();
    return fallback;
}

bool SourceEventWatcher::watchedExtension(const std::string& path) {
    // Every sound format a project may use reloads it, FLAC, Ogg and .aif included.
    static const std::array<const char*, 30> extensions{
        "ts", "tsx", "js", "jsx", "json", "meta", "jpg", "jpeg", "png", "webp", "svg", "gif", "heic", "wav",
        "mp3", "aac", "m4a", "aiff", "caf", "mov", "mp4", "m4v", "ttf", "otf", "ttc", "metal", "srt",
        "flac", "ogg", "aif"};
    size_t slash = path.rfind('/');
    // Cutting at the slash first keeps a dot in a folder name from counting: "v1.2/readme" has no
    // extension, while "a.test.TSX" gives "tsx".
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = last.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(extensions.begin(), extensions.end(), [&](const char* e) { return extension == e; });
}

bool SourceEventWatcher::isRelevant(const std::string& path, std::uint32_t flags,
                                    const std::vector<std::string>& canonicalRoots) {
    // Only this exact value is dropped; combined with other bits, the event is judged below.
    if (flags == 0x10) return false;
    if (flags & lossOrRoot) return true;
    const std::string* root = nullptr;
    for (const auto& candidate : canonicalRoots) {
        // The slash test keeps the root /p/app from claiming /p/apple/x.ts.
        if (path == candidate || (path.size() > candidate.size() && path.compare(0, candidate.size(), candidate) == 0 &&
                                  path[candidate.size()] == '/')) {
            root = &candidate;
            break;
        }
    }
    if (!root) return false;
    if (path.size() == root->size()) return (flags & structure) != 0;
    std::string relative = path.substr(root->size() + 1);
    size_t begin = 0;
    // Checks each component below the root, the file name included: "src/.cache/a.ts" fails at
    // ".cache". Hidden folders above the root do not matter.
    while (begin <= relative.size()) {
        size_t end = relative.find('/', begin);
        if (end == std::string::npos) end = relative.size();
        std::string component = relative.substr(begin, end - begin);
        if (!component.empty() && (component[0] == '.' || InotifyStream::ignoredFolder(component))) return false;
        begin = end + 1;
    }
    // A folder counts only when it is created, removed or renamed, whatever its name ends in.
    if (flags & isDirectory) return (flags & structure) != 0;
    return watchedExtension(path);
}

} // namespace velbo
