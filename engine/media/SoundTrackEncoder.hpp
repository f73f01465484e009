#pragma once

#include "FFmpeg.hpp"
#include "MovieAudioInput.hpp"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velbo {

// Encodes a movie's sound track as AAC on a thread of its own, so neither the render
// thread nor the picture encoder waits for mixing. The input is read in blocks of
// `block` frames through a FIFO into the encoder's frames (1024 samples, planar
// float), each stamped in 1/rate units with the input's position; the encoder's
// priming shows as negative packet times, which the MP4 muxer turns into an edit list
// so the first sample plays at time 0. The thread keeps at most `lead` seconds ahead
// of what the movie allows; the writer takes the packets in time order.
class SoundTrackEncoder {
public:
    static constexpr int block = 4096;
    static constexpr double lead = 1.0;

    // Opens the encoder: 192 kbit/s for stereo, 96 kbit/s otherwise. `globalHeader`:
    // the container wants the codec setup out of band. Throws "Cannot create AAC input".
    SoundTrackEncoder(std::shared_ptr<MovieAudioInput> input, bool globalHeader);
    // Stops the thread; packets not taken are dropped.
    ~SoundTrackEncoder();
    SoundTrackEncoder(const SoundTrackEncoder&) = delete;
    SoundTrackEncoder& operator=(const SoundTrackEncoder&) = delete;

    const AVCodecContext& codec() const { return *codec_; }

    // Starts encoding; up to `lead` seconds of the track until allow() says more.
    void start();
    // Lets the thread encode up to `seconds` (plus the lead) of the track.
    void allow(double seconds);
    // Hands every packet that starts at or before `seconds` to `write`, in order,
    // waiting for the thread to encode them; infinity takes the whole track. Rethrows
    // the thread's error: the input's, or "Cannot append audio at <s>s".
    void take(double seconds, const std::function<void(AVPacket&)>& write);

private:
    void run();
    void encode(AVFrame* frame);

    std::shared_ptr<MovieAudioInput> input_;
    FFmpeg::Codec codec_;
    std::unique_ptr<AVAudioFifo, void (*)(AVAudioFifo*)> fifo_;
    std::int64_t cursor_ = 0;  // input frames read
    std::int64_t encoded_ = 0; // input frames handed to the encoder

    std::mutex mutex_;
    std::condition_variable changed_;
    double allowed_ = 0;
    bool stopping_ = false;
    bool ended_ = false;
    std::exception_ptr error_;
    std::deque<FFmpeg::Packet> packets_;
    std::thread thread_;
};

} // namespace velbo
