/*
 * Passes frames through two threads: `append` fills `queue_`, the conversion thread turns each
 * frame into a YUV picture taken from `free_` and puts it in `ready_`, and the encoding thread
 * encodes and muxes it, then returns the picture to `free_`. One mutex and one condition variable
 * guard these queues and the stop flags. The first exception of either thread is kept in `error_`
 * and rethrown to the caller by `append` or `finish`. `finish` joins both threads before it
 * flushes the encoder and writes the trailer, so the muxer is never used by two threads at once.
 */
#include "MovieWriter.hpp"

#include "FFmpeg.hpp"
#include "SoundTrackEncoder.hpp"
#include "YUVConverter.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/OutputFile.hpp"
#include "engine/base/RuzodiError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Frames of the common rates last a whole number of these units: 2500 at 24 fps, 2400 at 25, 2000
// at 30, 1000 at 60, and 2002 at 30000/1001.
constexpr int timeScale = 60000;

std::string sizeText(int width, int height) { return std::to_string(width) + "\u00D7" + std::to_string(height); }

} // namespace

// For example, 1920 × 1080 at 30 fps gives 12441600, while 320 × 180 at 30 fps comes to 345600 and
// is raised to 500000.
std::int64_t MovieWriter::bitRate(int width, int height, double fps) {
    double rate = fps * width * height * 0.2;
    return static_cast<std::int64_t>(std::min(std::max(rate, 500000.0), 120000000.0));
}

void MovieWriter::checkRange(std::int64_t lower, std::int64_t upper, std::int64_t frameCount) {
    if (upper <= lower || lower < 0 || upper > frameCount)
        throw RuzodiError("Invalid export range, expected frames in 0..<" + std::to_string(frameCount));
}

void MovieWriter::checkDimensions(int width, int height) {
    if (width % 2 != 0 || height % 2 != 0) throw RuzodiError("H.264 needs even dimensions, got " + sizeText(width, height));
}

// Rounded from the index each time, so the error never adds up: at 7 fps the frames start at 0,
// 8571 and 17143.
std::int64_t MovieWriter::presentationTime(std::int64_t i, double fps) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(i) * timeScale / fps));
}

// Everything FFmpeg: the muxer, the H.264 encoder with its slice converters, and the
// optional AAC encoder. Used by the writer's thread only, after construction.
struct MovieWriter::Encoder {
    // Refers to the writer's own `settings_`, which is declared before `encoder_` and so outlives
    // it.
    const Settings& settings;
    FFmpeg::Output output;
    FFmpeg::Codec video;
    std::unique_ptr<SoundTrackEncoder> sound;
    // Both streams belong to `output` and are freed with it.
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    // Two pictures: one converted while the encoder takes the other.
    std::array<FFmpeg::Frame, 2> pictures{FFmpeg::frame(), FFmpeg::frame()};
    FFmpeg::Packet packet = FFmpeg::packet();
    YUVConverter converter;
    std::int64_t sent = 0;      // pictures handed to the encoder
    std::int64_t written = 0;   // picture packets written

    // The order matters: the encoder is opened before its parameters are copied to the stream, and
    // both streams must exist before the header is written. Whatever has been made so far is held
    // by an owner, so a throw at any step releases it.
    Encoder(const fs::path& file, const Settings& s)
        : settings(s), converter(s.width, s.height) {
        const std::string unavailable = "H.264 settings unavailable for " + sizeText(s.width, s.height) + " at " +
                                        NumberText::format(s.fps) + " fps";
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "mp4", file.c_str()) < 0 || !raw)
            throw RuzodiError("Cannot start movie " + file.string());
        output.reset(raw);

        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264) throw RuzodiError(unavailable);
        video.reset(avcodec_alloc_context3(h264));
        if (!video) throw std::bad_alloc();
        video->width = s.width;
        video->height = s.height;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = AVRational{1, timeScale};
        video->framerate = av_d2q(s.fps, 1 << 24);
        video->bit_rate = bitRate(s.width, s.height, s.fps);
        video->gop_size = s.keyFrameInterval;
        // `drainVideo` stamps packets by counting them, which is right only while no picture is
        // reordered.
        video->max_b_frames = 0;
        video->profile = FF_PROFILE_H264_HIGH;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_range = AVCOL_RANGE_MPEG;
        video->thread_count = s.encoderThreads; // 0: libx264 picks its own threads
        // MP4 keeps the codec's parameter sets in the file's header instead of the stream. The
        // flag has to be set before the encoder is opened.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "profile", "high", 0);
        // Fast enough to keep pace with the renderer at 1080p; the bit rate sets the size.
        av_dict_set(&options, "preset", "veryfast", 0);
        int r = avcodec_open2(video.get(), h264, &options);
        // Freed before the result is looked at, because entries the encoder did not take remain in
        // the dictionary on success and failure alike.
        av_dict_free(&options);
        if (r < 0) throw RuzodiError(unavailable);

        videoStream = avformat_new_stream(output.get(), nullptr);
        if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, video.get()) < 0)
            throw RuzodiError("Cannot create H.264 input");
        videoStream->time_base = AVRational{1, timeScale};
        videoStream->avg_frame_rate = video->framerate;

        if (s.audio) openAudio(s.audio);

        for (auto& picture : pictures) {
            picture->format = AV_PIX_FMT_YUV420P;
            picture->width = s.width;
            picture->height = s.height;
            picture->color_primaries = AVCOL_PRI_BT709;
            picture->color_trc = AVCOL_TRC_BT709;
            picture->colorspace = AVCOL_SPC_BT709;
            picture->color_range = AVCOL_RANGE_MPEG;
            if (av_frame_get_buffer(picture.get(), 0) < 0) throw std::bad_alloc();
        }

        // The file is created only now, so settings refused above leave nothing on disk.
        if ((r = avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE)) < 0)
            throw RuzodiError("Cannot start movie " + file.string() + ": " + FFmpeg::errorText(r));
        AVDictionary* mux = nullptr;
        // The index is moved to the front when the trailer is written.
        av_dict_set(&mux, "movflags", "+faststart", 0);
        av_dict_set(&mux, "movie_timescale", "60000", 0);
        // Keeps the track in the unit of `presentationTime`; video packets are written without
        // rescaling.
        av_dict_set(&mux, "video_track_timescale", "60000", 0);
        r = avformat_write_header(output.get(), &mux);
        av_dict_free(&mux);
        if (r < 0) throw RuzodiError("Cannot start movie " + file.string() + ": " + FFmpeg::errorText(r));
        if (sound) sound->start();
    }

    void openAudio(std::shared_ptr<MovieAudioInput> input) {
        sound = std::make_unique<SoundTrackEncoder>(std::move(input), (output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
        audioStream = avformat_new_stream(output.get(), nullptr);
        if (!audioStream || avcodec_parameters_from_context(audioStream->codecpar, &sound->codec()) < 0)
            throw RuzodiError("Cannot create AAC input");
        audioStream->time_base = sound->codec().time_base;
    }

    // Writes what the encoder has ready; `flush` ends its stream first.
    void drainVideo(bool flush) {
        // A null frame tells the encoder that no more pictures follow, and makes it give out what
        // it still holds.
        if (flush) avcodec_send_frame(video.get(), nullptr);
        for (;;) {
            int r = avcodec_receive_packet(video.get(), packet.get());
            // EAGAIN means that it wants another picture first, EOF that a flush is complete.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) throw encodingFailed(written);
            // No reordering: packets leave in the order their pictures came in.
            packet->pts = packet->dts = presentationTime(written, settings.fps);
            // The difference of two rounded times, so each packet ends exactly where the next
            // begins: 8571 and then 8572 units at 7 fps.
            packet->duration = presentationTime(written + 1, settings.fps) - packet->pts;
            packet->stream_index = videoStream->index;
            ++written;
            write();
        }
    }

    RuzodiError encodingFailed(std::int64_t i) const {
        return RuzodiError("H.264 encoding failed at frame " + std::to_string(settings.firstFrame + i));
    }

    void write() {
        // The muxer takes over the packet's data and leaves it blank, so the one `packet` can
        // serve every picture.
        int r = av_interleaved_write_frame(output.get(), packet.get());
        if (r < 0) throw RuzodiError("Cannot write movie: " + FFmpeg::errorText(r));
    }

    // The conversion stage, on its own thread.
    void convert(const PixelFrame& frame, AVFrame* picture) {
        // The encoder may still hold a reference to the buffers of a picture that came back
        // through `free_`. In that case the picture gets new buffers here instead of overwriting
        // the old ones.
        if (av_frame_make_writable(picture) < 0) throw std::bad_alloc();
        converter.convert(frame, picture->data, picture->linesize);
    }

    // The encoding stage: pictures in order.
    void encode(AVFrame* picture) {
        picture->pts = presentationTime(sent, settings.fps);
        if (avcodec_send_frame(video.get(), picture) < 0) throw encodingFailed(sent);
        ++sent;
        drainVideo(false);
        // `sent` already counts this picture, so the sound is taken up to the picture's end: after
        // 30 pictures at 30 fps, up to 1 s.
        takeSound(static_cast<double>(sent) / settings.fps);
    }

    // Writes the sound that starts by `until` seconds, so both tracks advance together
    // and the file plays from its start in any player.
    void takeSound(double until) {
        if (!sound) return;
        sound->take(until, [&](AVPacket& p) {
            // The muxer may have changed the stream's time base when it wrote the header, so the
            // times are converted from the codec's.
            av_packet_rescale_ts(&p, sound->codec().time_base, audioStream->time_base);
            p.stream_index = audioStream->index;
            int r = av_interleaved_write_frame(output.get(), &p);
            if (r < 0) throw RuzodiError("Cannot write movie: " + FFmpeg::errorText(r));
        });
    }

    void finish() {
        drainVideo(true);
        // Each picture must have come out as one packet, or the count behind the time stamps would
        // be wrong.
        if (written != sent) throw encodingFailed(written);
        // Lifts the limit that `append` moves along with the pictures, before the rest of the
        // sound is taken.
        if (sound) sound->allow(INFINITY);
        takeSound(INFINITY);
        int r = av_write_trailer(output.get());
        if (r < 0) throw RuzodiError("Cannot finish movie: " + FFmpeg::errorText(r));
    }
};

MovieWriter::MovieWriter(const fs::path& file, Settings settings) : settings_(std::move(settings)) {
    const Settings& s = settings_;
    checkDimensions(s.width, s.height);
    // The negated test also refuses NaN. At most 60000 fps keeps frames at least one unit apart,
    // and the last test keeps the movie's length in units within 64 bits.
    if (!(s.fps > 0) || s.fps > timeScale || s.frameCount < 0 ||
        !(static_cast<double>(s.frameCount) / s.fps < 9223372036854775808.0 / timeScale))
        throw RuzodiError("Invalid movie timebase");
    // Zero and negative even sizes pass `checkDimensions` and are caught here.
    if (s.width < 1 || s.height < 1)
        throw RuzodiError("H.264 settings unavailable for " + sizeText(s.width, s.height) + " at " + NumberText::format(s.fps) + " fps");
    encoder_ = std::make_unique<Encoder>(file, settings_);
    for (auto& picture : encoder_->pictures) free_.push_back(picture.get());
    converting_ = std::thread([this] { convertFrames(); });
    try {
        // If this thread cannot start, the destructor will not run for the half-built writer, and
        // destroying a joinable std::thread ends the process. The conversion thread is therefore
        // stopped and joined here.
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        changed_.notify_all();
        converting_.join();
        throw;
    }
}

MovieWriter::~MovieWriter() {
    // Still joinable only when `finish` has not joined the threads. The flag is set under the
    // mutex so that a thread about to wait cannot miss it, and both threads are gone before
    // `encoder_` is destroyed.
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        changed_.notify_all();
        converting_.join();
        thread_.join();
    }
}

void MovieWriter::append(PixelFrame frame) {
    if (finished_) throw RuzodiError("Movie already finished");
    if (frame.width != settings_.width || frame.height != settings_.height || !frame.data)
        throw RuzodiError("Frame of " + sizeText(frame.width, frame.height) + " does not fit a movie of " +
                          sizeText(settings_.width, settings_.height));
    // The sound may run ahead of the pictures by its lead, never further.
    if (encoder_->sound) encoder_->sound->allow(static_cast<double>(appended_ + 1) / settings_.fps);
    std::unique_lock lock(mutex_);
    // An error ends the wait too, as the queue may have no one left to empty it.
    changed_.wait(lock, [&] { return error_ || queue_.size() < 2; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(frame));
    ++appended_;
    changed_.notify_all();
}

void MovieWriter::finish() {
    if (finished_) return;
    // Set before anything can throw, so a second call returns quietly even after a failure.
    finished_ = true;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    // The conversion thread first empties `queue_` and sets `converted_`; that lets the encoding
    // thread leave once `ready_` is empty. After both joins `error_` can be read without the lock.
    converting_.join();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    encoder_->finish();
}

void MovieWriter::writeFile(const fs::path& target, const Settings& settings, const std::function<PixelFrame(std::int64_t)>& render,
                            const std::function<void(std::int64_t, std::int64_t)>& progress, const std::atomic<bool>* cancel) {
    // Checked before any output is set up, so an odd size is reported at once.
    checkDimensions(settings.width, settings.height);
    OutputFile::write(target, "mp4", [&](const fs::path& file) { record(file, settings, render, progress, cancel); });
}

void MovieWriter::record(const fs::path& file, const Settings& settings, const std::function<PixelFrame(std::int64_t)>& render,
                         const std::function<void(std::int64_t, std::int64_t)>& progress, const std::atomic<bool>* cancel) {
    MovieWriter writer(file, settings);
    for (std::int64_t i = 0; i < settings.frameCount; ++i) {
        if (cancel && cancel->load()) throw RuzodiError("Cancelled");
        // `render` runs on the caller's thread. If it throws, or the movie is cancelled, the
        // writer's destructor abandons the movie.
        writer.append(render(settings.firstFrame + i));
        // Counts frames handed over; the last ones may still be waiting to be encoded.
        if (progress) progress(i + 1, settings.frameCount);
    }
    writer.finish();
}

// Called from a catch block, as it keeps the exception in flight. Only the first error is stored,
// and the waiting frames are let go.
void MovieWriter::fail() {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::current_exception();
    queue_.clear();
    changed_.notify_all();
}

void MovieWriter::convertFrames() {
    try {
        for (;;) {
            PixelFrame frame;
            AVFrame* picture = nullptr;
            {
                std::unique_lock lock(mutex_);
                // While closing, frames still queued are converted first, each waiting for a free
                // picture if need be.
                changed_.wait(lock, [&] {
                    return abandoned_ || error_ || (closing_ && queue_.empty()) || (!queue_.empty() && !free_.empty());
                });
                if (abandoned_ || error_ || queue_.empty()) {
                    converted_ = true;
                    changed_.notify_all();
                    return;
                }
                frame = std::move(queue_.front());
                queue_.pop_front();
                picture = free_.front();
                free_.pop_front();
            }
            // The queue has room again, so a waiting `append` can go on while this frame is
            // converted outside the lock.
            changed_.notify_all();
            encoder_->convert(frame, picture);
            frame = {}; // the frame's memory goes back before the encoder is done
            std::lock_guard lock(mutex_);
            ready_.push_back(picture);
            changed_.notify_all();
        }
    } catch (...) {
        fail();
        // `fail` takes the mutex itself, so it is locked here only afterwards.
        std::lock_guard lock(mutex_);
        converted_ = true;
    }
}

void MovieWriter::run() {
    try {
        for (;;) {
            AVFrame* picture = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return abandoned_ || error_ || converted_ || !ready_.empty(); });
                // `converted_` alone does not stop the loop: pictures still in `ready_` are
                // encoded first. An error or abandonment drops them.
                if (abandoned_ || error_ || ready_.empty()) return;
                picture = ready_.front();
                ready_.pop_front();
            }
            encoder_->encode(picture);
            std::lock_guard lock(mutex_);
            free_.push_back(picture);
            changed_.notify_all();
        }
    } catch (...) {
        fail();
    }
}

} // namespace velbo
