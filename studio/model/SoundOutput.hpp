#pragma once

#include "engine/audio/AudioPlan.hpp"
#include "studio/runtime/MediaClock.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QThread;

namespace velbo {

class AudioMixer;
class SerialExecutor;
class SoundDevice;

// The Studio's one sound output: every voice mixes into one 48 kHz float stereo stream
// that a single QAudioSink pulls. Decoding runs ahead on a thread of its own, so the
// sink's thread only copies and adds. Where no output device exists (none listed, or
// the sink stops with an open error) a null sink consumes the stream in real time on the
// media clock instead, so voices still advance on servers and in tests.
class SoundOutput : public std::enable_shared_from_this<SoundOutput> {
public:
    static constexpr int rate = 48000;

    // One voice's sound as the output and the decoder share it.
    struct Stream {
        Stream(AudioPlan plan, std::int64_t length);

        const AudioPlan plan; // one clip: the sound's file
        const std::int64_t length; // frames at 48 kHz

        std::mutex lock;
        // Guarded by lock.
        std::deque<float> ahead; // decoded interleaved frames from aheadFrom on
        std::int64_t aheadFrom = 0;
        std::int64_t position = 0; // the next frame handed to the sink
        std::int64_t handedSincePlay = 0;
        std::int64_t startAt = 0; // the output frame where playing begins
        bool starting = false;    // startAt not reached by the mix yet
        bool playing = false;
        float volume = 1;
        float gain = 1; // what the mix applies: follows volume in a short ramp
        std::uint64_t generation = 0; // moved by every jump; the decoder starts over
        std::optional<std::string> failure;

        std::int64_t aheadEnd() const { return aheadFrom + static_cast<std::int64_t>(ahead.size() / 2); }
        // Moves to `frame`, keeping what is decoded when it is still ahead.
        void jump(std::int64_t frame);

        // The decoder thread's own.
        std::unique_ptr<AudioMixer> reader;
        std::uint64_t readerGeneration = ~std::uint64_t{0};
    };

    // The default output device, or the null sink when there is none. `clock` paces the
    // null sink (the system's by default).
    static std::shared_ptr<SoundOutput> open(std::shared_ptr<MediaClock> clock = nullptr);
    // Always the null sink.
    static std::shared_ptr<SoundOutput> null(std::shared_ptr<MediaClock> clock = nullptr);

    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    bool isNull() const { return null_.load(); }
    // Frames handed to the sink since the output began, and those the sink still holds.
    std::int64_t handedFrames() const { return handed_.load(); }
    std::int64_t bufferedFrames() const { return buffered_.load(); }
    // The output's clock, seconds: frames taken by the sink since the output began. A
    // start at clock time t begins on output frame round(t × rate), the same frame for
    // every voice given the same t.
    double deviceTime() const { return static_cast<double>(handed_.load()) / rate; }
    // Frames over which a volume change takes effect, against clicks (5 ms).
    static constexpr int volumeRamp = 240;

    void add(const std::shared_ptr<Stream>& stream);
    // Wakes the decoder (a stream jumped or started).
    void wake();

    // Mixes the next `frames` frames into `out` (interleaved, zeroed here); the sink's
    // thread or the null sink's job only.
    void mix(float* out, std::int64_t frames);
    // The device's own report of what it still buffers.
    void setBuffered(std::int64_t frames) { buffered_.store(frames); }
    // The device failed to open: consume on the media clock from now on.
    void fallBackToNull();

private:
    explicit SoundOutput(std::shared_ptr<MediaClock> clock);
    void startNull();
    void pumpNull();
    void decode();
    bool fill(Stream& stream);

    std::shared_ptr<MediaClock> clock_;
    std::atomic<bool> null_{false};
    std::atomic<std::int64_t> handed_{0};
    std::atomic<std::int64_t> buffered_{0};

    std::mutex streamsLock_;
    std::vector<std::weak_ptr<Stream>> streams_;
    std::vector<float> scratch_;

    // The null sink: a job on the media clock every 10 ms.
    std::shared_ptr<SerialExecutor> nullQueue_;
    std::mutex nullLock_;
    std::shared_ptr<WorkItem> nullTick_;
    double nullOrigin_ = 0;
    std::int64_t nullOriginFrames_ = 0;

    // The device: a sink on a thread of its own.
    QThread* deviceThread_ = nullptr;
    SoundDevice* device_ = nullptr;

    // The decoder.
    std::mutex wakeLock_;
    std::condition_variable wakeUp_;
    bool stopping_ = false;
    bool woken_ = false;
    std::thread decoder_;
};

} // namespace velbo
