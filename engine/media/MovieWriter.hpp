#pragma once

#include "MovieAudioInput.hpp"

#include "engine/base/PixelFrame.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct AVFrame;

namespace velbo {

// Writes an MPEG-4 movie (FFmpeg: libx264 and the mp4 muxer) from BGRA frames handed
// over in order: H.264 High profile without B-frames, BT.709 limited range, time
// scale 60000, frame i presented at i ÷ fps, the index (moov) at the front, and an
// AAC track when an audio input is given, encoded on a thread of its own and
// interleaved with the pictures by time.
//
// `append` takes the frame and returns at once while fewer than two frames wait, so
// the caller can render the next frame while earlier ones are converted to YUV (in
// slices on several threads) and encoded (on libx264's own threads): conversion and
// encoding are stages of their own, one frame converted while the one before it is
// handed to the encoder. A frame is let go as soon as it is converted.
class MovieWriter {
public:
    struct Settings {
        int width = 0;  // both even
        int height = 0;
        double fps = 30;
        std::int64_t frameCount = 0;   // frames the caller means to append
        int keyFrameInterval = 120;    // at most this many frames between key frames
        std::int64_t firstFrame = 0;   // project frame of the movie's frame 0, for messages
        std::shared_ptr<MovieAudioInput> audio; // none: no audio stream
        // Encoder threads, 0: libx264 picks (one and a half per core, each holding
        // frames of its own: at 4K that is hundreds of megabytes).
        int encoderThreads = 0;
    };

    // Starts the movie at `file`, which must not exist (the caller picks a fresh name
    // in a working folder). Throws "H.264 needs even dimensions, got W×H",
    // "Invalid movie timebase", "H.264 settings unavailable for W×H at F fps",
    // "Cannot create H.264 input", "Cannot create AAC input" or "Cannot start movie …".
    MovieWriter(const std::filesystem::path& file, Settings settings);
    // Without `finish` the movie is abandoned: threads stop, the partial file stays for
    // the caller to remove.
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Queues the next frame (width × height, BGRA premultiplied); waits only while two
    // frames are queued already. Throws the error that stopped the encoder, if any.
    void append(PixelFrame frame);

    // Encodes what is queued, ends the movie at (frames appended) ÷ fps and writes the
    // index. Throws the encoder's or the file's error.
    void finish();

    std::int64_t appended() const { return appended_; }

    // fps × width × height × 0.2, within [500000, 120000000], truncated.
    static std::int64_t bitRate(int width, int height, double fps);
    // Throws "Invalid export range, expected frames in 0..<frameCount" unless
    // 0 ≤ lower < upper ≤ frameCount.
    static void checkRange(std::int64_t lower, std::int64_t upper, std::int64_t frameCount);
    // Throws "H.264 needs even dimensions, got W×H" for an odd side.
    static void checkDimensions(int width, int height);
    // Presentation time of frame i in units of 1/60000 s.
    static std::int64_t presentationTime(std::int64_t i, double fps);

    // A whole movie written safely to `target` (never over an existing file, through a
    // hidden working folder): frames firstFrame + i, i < frameCount, come from `render`
    // while the previous one is being encoded; `progress` gets (written, total) after
    // each frame; `cancel` is looked at between frames ("Cancelled").
    static void writeFile(const std::filesystem::path& target, const Settings& settings,
                          const std::function<PixelFrame(std::int64_t frame)>& render,
                          const std::function<void(std::int64_t written, std::int64_t total)>& progress = {},
                          const std::atomic<bool>* cancel = nullptr);
    // The same into `file` (which must not exist), without the safe-output steps: for
    // callers that do more inside their own working folder.
    static void record(const std::filesystem::path& file, const Settings& settings,
                       const std::function<PixelFrame(std::int64_t frame)>& render,
                       const std::function<void(std::int64_t written, std::int64_t total)>& progress = {},
                       const std::atomic<bool>* cancel = nullptr);

private:
    struct Encoder;
    void convertFrames();
    void run();
    void fail();

    Settings settings_;
    std::unique_ptr<Encoder> encoder_;
    std::int64_t appended_ = 0;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PixelFrame> queue_;     // appended, not yet converted
    std::deque<AVFrame*> free_, ready_; // pictures to convert into, and converted in order
    bool closing_ = false;
    bool converted_ = false;            // the conversion stage has stopped
    bool abandoned_ = false;
    std::exception_ptr error_;
    std::thread converting_;
    std::thread thread_;
};

} // namespace velbo
