/*
 * Keeps opened video streams in a map, with a list of keys ordered by last use to choose what to
 * drop. stream() looks a key up, builds the stream without holding the lock if it is missing, and
 * lets store() settle races and evict. Both containers and the running cost change together under
 * the mutex.
 */
#include "VideoLibrary.hpp"

#include "engine/base/PathGuard.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velbo {

namespace fs = std::filesystem;

VideoLibrary::VideoLibrary(std::size_t countLimit, std::size_t costLimit) : countLimit_(countLimit), costLimit_(costLimit) {}

std::size_t VideoLibrary::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::shared_ptr<VideoStream> VideoLibrary::cached(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    // Splicing moves the node without invalidating the iterator kept in the entry.
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return found->second.stream;
}

std::shared_ptr<VideoStream> VideoLibrary::store(const std::string& key, const std::shared_ptr<VideoStream>& stream) {
    const auto& m = stream->metadata();
    // For example, 1920 × 1080 × 12 gives 24883200 bytes.
    double estimate = std::ceil(m.width * m.height * 12); // three BGRA pictures
    auto cost = static_cast<std::size_t>(std::min(estimate, 536870912.0));
    std::lock_guard lock(mutex_);
    if (auto made = entries_.find(key); made != entries_.end()) return made->second.stream; // another thread was first
    ages_.push_front(key);
    entries_[key] = Entry{stream, cost, ages_.begin()};
    cost_ += cost;
    // The newest entry stays even when it alone exceeds the cost limit. Callers that hold an
    // evicted stream keep it alive.
    while (ages_.size() > 1 && (entries_.size() > countLimit_ || cost_ > costLimit_)) {
        auto oldest = entries_.find(ages_.back());
        cost_ -= oldest->second.cost;
        entries_.erase(oldest);
        ages_.pop_back();
    }
    return stream;
}

std::shared_ptr<VideoStream> VideoLibrary::stream(const fs::path& file, double start) {
    // The bits of the offset keep close values apart, where decimal text would round them.
    std::string key = std::to_string(std::bit_cast<std::uint64_t>(start)) + "/" + file.string();
    if (auto found = cached(key)) return found;
    std::shared_ptr<VideoStream> made;
    if (start != 0) made = std::make_shared<VideoStream>(stream(file, 0)->metadata());
    else made = std::make_shared<VideoStream>(file);
    return store(key, made);
}

std::array<double, 4> VideoLibrary::probe(const fs::path& projectFolder, std::string_view relativePath) {
    try {
        fs::path file = PathGuard::inside(projectFolder / fs::path(relativePath), projectFolder);
        const auto& m = stream(file, 0)->metadata();
        return {m.width, m.height, m.duration, m.fps};
    } catch (...) {
        return {0, 0, 0, 0};
    }
}

} // namespace velbo
