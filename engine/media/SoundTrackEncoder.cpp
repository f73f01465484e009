/*
 * Encodes a movie's sound on a worker thread and hands the finished packets to the caller's
 * thread. run() reads blocks of input into a FIFO, cuts them into encoder frames and queues the
 * packets that encode() receives; take() drains that queue up to a given time. The mutex guards
 * the limit, the flags, the error and the queue, while the cursors and the FIFO are used by the
 * worker alone. Call start() first, and raise the limit with allow() before take(), which waits
 * for a packet later than its time or for the end of the track.
 */
#include "SoundTrackEncoder.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace velbo {

SoundTrackEncoder::SoundTrackEncoder(std::shared_ptr<MovieAudioInput> input, bool globalHeader)
    : input_(std::move(input)), fifo_(nullptr, [](AVAudioFifo* f) { av_audio_fifo_free(f); }) {
    int channels = input_->channels(), rate = input_->sampleRate();
    // libavcodec's own AAC encoder: always present, planar float in.
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac || channels < 1 || channels > 2 || rate < 1) throw RuzodiError("Cannot create AAC input");
    codec_.reset(avcodec_alloc_context3(aac));
    if (!codec_) throw std::bad_alloc();
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = rate;
    av_channel_layout_default(&codec_->ch_layout, channels);
    codec_->bit_rate = channels == 2 ? 192000 : 96000;
    codec_->time_base = AVRational{1, rate};
    if (globalHeader) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec_.get(), aac, nullptr) < 0 || codec_->frame_size < 1) throw RuzodiError("Cannot create AAC input");
    // Fewer than frame_size samples stay behind between two blocks, so this size holds the
    // remainder plus a whole new block.
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, block + codec_->frame_size));
    if (!fifo_) throw std::bad_alloc();
}

SoundTrackEncoder::~SoundTrackEncoder() {
    {
        // Set under the lock, so the worker cannot test the flag and then sleep through the
        // notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SoundTrackEncoder::start() {
    thread_ = std::thread([this] { run(); });
}

void SoundTrackEncoder::allow(double seconds) {
    {
        std::lock_guard lock(mutex_);
        // A smaller value than before is ignored: the limit does not move back.
        if (!(seconds <= allowed_)) allowed_ = seconds;
    }
    changed_.notify_all();
}

void SoundTrackEncoder::run() {
    try {
        const int channels = codec_->ch_layout.nb_channels;
        const double rate = codec_->sample_rate;
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(block));
        std::vector<float*> into;
        for (auto& plane : planes) into.push_back(plane.data());
        FFmpeg::Frame frame = FFmpeg::frame();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = codec_->sample_rate;
        frame->nb_samples = codec_->frame_size;
        if (av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
            throw std::bad_alloc();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // At 48000 Hz with nothing allowed yet, eleven blocks (45056 frames) still pass
                // this test and the twelfth brings the cursor to 49152, just over one second,
                // where the worker sleeps.
                changed_.wait(lock, [&] { return stopping_ || static_cast<double>(cursor_) / rate <= allowed_ + lead; });
                if (stopping_) return;
            }
            std::int64_t left = input_->count() - cursor_;
            int n = left > 0 ? input_->read(into.data(), static_cast<int>(std::min<std::int64_t>(left, block))) : 0;
            if (n > 0) {
                if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(into.data()), n) < n) throw std::bad_alloc();
                cursor_ += n;
            }
            // An input that delivers nothing before its announced count also ends the track.
            bool end = n <= 0 || cursor_ >= input_->count();
            // Full encoder frames; at the end also the shorter last one.
            while (av_audio_fifo_size(fifo_.get()) >= codec_->frame_size || (end && av_audio_fifo_size(fifo_.get()) > 0)) {
                // The full size is restored first, because making the frame writable may allocate
                // a new buffer sized by nb_samples. The encoder can still hold a reference to the
                // old one.
                frame->nb_samples = codec_->frame_size;
                if (av_frame_make_writable(frame.get()) < 0) throw std::bad_alloc();
                int m = std::min(av_audio_fifo_size(fifo_.get()), codec_->frame_size);
                frame->nb_samples = m;
                if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), m) < m) throw std::bad_alloc();
                frame->pts = encoded_;
                encoded_ += m;
                encode(frame.get());
            }
            if (end) {
                // A null frame flushes the encoder. Its last packets are queued before ended_ is
                // set, so whoever sees the flag also finds them.
                encode(nullptr);
                {
                    std::lock_guard lock(mutex_);
                    ended_ = true;
                }
                changed_.notify_all();
                return;
            }
        }
    } catch (...) {
        {
            // An exception cannot leave the thread, so it is kept here for take() to rethrow.
            std::lock_guard lock(mutex_);
            error_ = std::current_exception();
        }
        changed_.notify_all();
    }
}

void SoundTrackEncoder::encode(AVFrame* frame) {
    if (avcodec_send_frame(codec_.get(), frame) < 0)
        throw RuzodiError("Cannot append audio at " + NumberText::format(static_cast<double>(cursor_) / codec_->sample_rate) + "s");
    for (;;) {
        FFmpeg::Packet packet = FFmpeg::packet();
        int r = avcodec_receive_packet(codec_.get(), packet.get());
        // The encoder wants more input, or after the flush has nothing left.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) throw RuzodiError("Cannot encode audio: " + FFmpeg::errorText(r));
        {
            std::lock_guard lock(mutex_);
            packets_.push_back(std::move(packet));
        }
        changed_.notify_all();
    }
}

void SoundTrackEncoder::take(double seconds, const std::function<void(AVPacket&)>& write) {
    const double rate = codec_->sample_rate;
    auto time = [&](const FFmpeg::Packet& p) { return static_cast<double>(p->pts) / rate; };
    std::deque<FFmpeg::Packet> ready;
    {
        std::unique_lock lock(mutex_);
        // Encoded far enough: a later packet exists, or the track has ended.
        changed_.wait(lock, [&] { return error_ || ended_ || (!packets_.empty() && time(packets_.back()) > seconds); });
        if (error_) std::rethrow_exception(error_);
        while (!packets_.empty() && time(packets_.front()) <= seconds) {
            ready.push_back(std::move(packets_.front()));
            packets_.pop_front();
        }
    }
    // Written outside the lock, so a slow writer does not stop the worker from queueing packets.
    for (FFmpeg::Packet& packet : ready) write(*packet);
}

} // namespace velbo
