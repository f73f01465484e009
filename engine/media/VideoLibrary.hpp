#pragma once

#include "VideoStream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velbo {

// A project's video sources: one `VideoStream` per file and start offset, kept in a
// bounded cache (by count, and by an estimate of three BGRA pictures per stream)
// that drops the least recently used stream first. Safe to use from several threads;
// each stream itself serves one thread at a time.
class VideoLibrary {
public:
    explicit VideoLibrary(std::size_t countLimit = 24, std::size_t costLimit = 536870912);

    // The stream of `file` for the start offset `start` (seconds), made on first use.
    // The offset only selects the entry: a stream's times always count from the file's
    // start; streams at other offsets reuse the metadata of the one at 0. A failure
    // caches nothing.
    std::shared_ptr<VideoStream> stream(const std::filesystem::path& file, double start = 0);

    // What the project's video-probe host functions return for `relativePath` inside
    // the (canonical) project folder: [width, height, duration, fps] of the displayed
    // picture, or [0, 0, 0, 0] when the path leaves the folder or the file cannot be
    // opened as a video.
    std::array<double, 4> probe(const std::filesystem::path& projectFolder, std::string_view relativePath);

    std::size_t count() const;

private:
    struct Entry {
        std::shared_ptr<VideoStream> stream;
        std::size_t cost = 0;
        std::list<std::string>::iterator age;
    };
    std::shared_ptr<VideoStream> cached(const std::string& key);
    std::shared_ptr<VideoStream> store(const std::string& key, const std::shared_ptr<VideoStream>& stream);

    std::size_t countLimit_, costLimit_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::list<std::string> ages_; // most recently used first
    std::size_t cost_ = 0;
};

} // namespace velbo
