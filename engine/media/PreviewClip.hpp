#pragma once

#include "VideoStream.hpp"

#include "engine/base/PixelBuffer.hpp"
#include "engine/base/PixelFrame.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace velbo {

// A range of a project's frames rendered once into a short silent movie in the
// temporary media folder, so playback can decode them instead of drawing them again.
// The clip owns its file: dropping the last holder deletes it.
class PreviewClip {
public:
    // Project frame numbers [lower, upper).
    struct FrameRange {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool contains(std::int64_t n) const { return n >= lower && n < upper; }
        std::int64_t count() const { return upper - lower; }
    };

    PreviewClip(FrameRange frames, double fps, std::filesystem::path url);
    ~PreviewClip();
    PreviewClip(const PreviewClip&) = delete;
    PreviewClip& operator=(const PreviewClip&) = delete;

    const FrameRange& frames() const { return frames_; }
    double fps() const { return fps_; }
    const std::filesystem::path& url() const { return url_; }

    // Writes the preview movie of `frames` at `fps` (frame n is the picture of n ÷ fps s
    // of a project lasting `duration` s; `render` draws it at width × height) and
    // returns its clip. Throws "Invalid preview range", the H.264 and output errors of
    // the movie writer, "Cancelled" (no file is left), and what `render` throws.
    static std::shared_ptr<PreviewClip> record(FrameRange frames, double fps, double duration, int width, int height,
                                               const std::function<PixelFrame(std::int64_t frame)>& render,
                                               const std::function<void(std::int64_t, std::int64_t)>& progress = {},
                                               const std::atomic<bool>* cancel = nullptr);

    // Reads a clip's frames back by project frame number; holding it keeps the clip
    // (and its file) alive. Reading in increasing order decodes the movie once.
    class Reader {
    public:
        explicit Reader(std::shared_ptr<const PreviewClip> clip);

        // The decoded picture of project frame n. Throws "Frame outside preview cache",
        // "Preview cache missed frame <n>" and the stream's errors; a failed read
        // leaves the reader usable.
        // With `size` (smaller than the clip's pictures), the picture shrunk to it.
        std::shared_ptr<const PixelBuffer> read(std::int64_t n, std::pair<int, int> size = {0, 0});

        const std::shared_ptr<const PreviewClip>& clip() const { return clip_; }
        const VideoStream& stream() const { return stream_; }
        // Read for playback: pictures in `pool`'s buffers, converted on `threads` threads.
        void playback(std::shared_ptr<PixelBufferPool> pool, int threads) { stream_.playback(std::move(pool), threads); }

    private:
        std::shared_ptr<const PreviewClip> clip_;
        VideoStream stream_;
    };

private:
    FrameRange frames_;
    double fps_;
    std::filesystem::path url_;
};

} // namespace velbo
