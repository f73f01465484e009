#pragma once

#include "engine/base/PixelBuffer.hpp"
#include "engine/base/PixelBufferPool.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace velbo {

// One video file decoded on demand (FFmpeg's libavformat, libavcodec and swscale):
// answers the picture shown at a time as an upright BGRA buffer, reading forward
// through the file and seeking back to a key frame only when it must go back or
// jump far ahead. Used on one thread at a time.
class VideoStream {
public:
    struct Metadata {
        std::filesystem::path file;
        int naturalWidth = 0;  // coded picture size, before orientation
        int naturalHeight = 0;
        // The track's display matrix as (a, b, c, d): a source pixel (x, y) is shown at
        // (a·x + c·y, b·x + d·y) up to a shift. Reduced to quarter turns and mirrors.
        std::array<int, 4> transform{1, 0, 0, 1};
        double width = 0;  // displayed size: the natural size after `transform`
        double height = 0;
        double duration = 0; // seconds
        double fps = 30;     // nominal frame rate, 30 when the file gives none

        bool upright() const { return transform == std::array<int, 4>{1, 0, 0, 1}; }
    };

    // Opens the file's metadata (no decoding yet). Throws "No video track in <name>",
    // "Invalid video metadata", "Video metadata timed out" or "Cannot open video …".
    explicit VideoStream(const std::filesystem::path& file);
    // A stream of a file whose metadata is already known.
    explicit VideoStream(Metadata metadata);
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // The file's metadata, read on a thread of its own while the caller waits at most
    // `timeout` ("Video metadata timed out": a stalled file, such as a pipe that never
    // delivers, cannot hold up a frame for longer).
    static Metadata load(const std::filesystem::path& file, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    const Metadata& metadata() const { return metadata_; }

    // The picture shown at `time` seconds from the file's start (clamped to the file),
    // upright at the displayed size, 8-bit BGRA with premultiplied (opaque) alpha.
    // Asking twice for the same frame returns the same buffer. With `size`, smaller on
    // both sides than the picture (upright, opaque), the picture shrunk to it instead.
    std::shared_ptr<const PixelBuffer> frame(double time, std::pair<int, int> size = {0, 0});

    // (Re)starts decoding shortly before `time`: seeks back to a key frame and decodes
    // forward to the frame shown there.
    void begin(double time);

    // Presentation time in seconds of the frame `frame` returned last.
    std::optional<double> currentTime() const;
    // How often decoding (re)started: one for a stream read forward only.
    int restarts() const { return restarts_; }

    // For a stream played at its rate (a preview clip): pictures from now on go into
    // buffers of `pool`, and 4:2:0 pictures are converted in bands on `threads` threads
    // (one 4K picture takes ~40 ms on one).
    void playback(std::shared_ptr<PixelBufferPool> pool, int threads);

private:
    static Metadata loadNow(const std::filesystem::path& file, std::chrono::milliseconds timeout);
    struct Reader;
    struct Bands;
    Metadata metadata_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::unique_ptr<Bands> bands_;
    std::unique_ptr<Reader> reader_;
    int restarts_ = 0;
};

} // namespace velbo
