/*
 * Decodes a video file into BGRA pictures by time. load() probes the file on a separate thread and
 * yields the metadata; the decoder itself is opened by the first frame() call. frame() either
 * steps the reader forward, through its pair of current and next pictures, or has begin() seek and
 * catch up, and then converts the current picture and caches the result until the reader moves on.
 * Times count in seconds from the stream's first timestamp. Any failure in frame() discards the
 * reader, so a later call opens the file again.
 */
#include "VideoStream.hpp"

#include "FFmpeg.hpp"

#include "engine/base/ErrorText.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/WorkerGroup.hpp"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace velbo {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Lets a blocking open give up once its deadline has passed.
struct Deadline {
    Clock::time_point end;
    bool passed = false;
    // libavformat calls this while it blocks, and a nonzero result aborts the operation. Once
    // passed is set it stays set, so openInput() can tell a timeout from other errors.
    static int check(void* self) {
        auto* d = static_cast<Deadline*>(self);
        if (Clock::now() >= d->end) d->passed = true;
        return d->passed ? 1 : 0;
    }
};

std::string nameOf(const fs::path& file) { return ErrorText::shown(file.filename().string()); }

// Opens a file for reading with its streams probed; `deadline` may stop the probe.
FFmpeg::Input openInput(const fs::path& file, Deadline* deadline) {
    FileData::requireRegular(file);
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw std::bad_alloc();
    if (deadline) raw->interrupt_callback = AVIOInterruptCB{Deadline::check, deadline};
    int r = avformat_open_input(&raw, file.c_str(), nullptr, nullptr); // frees `raw` on failure
    auto fail = [&](int code) {
        // An interrupted call also returns an error code, so the deadline is looked at before the
        // code is reported.
        if (deadline && deadline->passed) throw RuzodiError("Video metadata timed out");
        throw RuzodiError("Cannot open video " + nameOf(file) + ": " + FFmpeg::errorText(code));
    };
    if (r < 0) fail(r);
    FFmpeg::Input input(raw);
    if ((r = avformat_find_stream_info(raw, nullptr)) < 0) fail(r);
    // The callback points at the caller's Deadline; clearing it lets later reads run without that
    // limit or that pointer.
    input->interrupt_callback = AVIOInterruptCB{nullptr, nullptr};
    return input;
}

// The first video track; cover art of audio files does not count.
int videoTrack(const AVFormatContext* input) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) return static_cast<int>(i);
    }
    return -1;
}

// The display matrix reduced to a signed permutation (quarter turns and mirrors);
// any other matrix shows the picture as stored.
std::array<int, 4> orientation(const AVStream* stream) {
    size_t size = 0;
    const auto* m = reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!m || size < 9 * sizeof(std::int32_t)) return {1, 0, 0, 1};
    // The entries are 16.16 fixed point, so 65536 is 1. The translation is not read, since frame()
    // works out its own shift.
    double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
    // The root of the determinant is the uniform scale. A matrix of 2, 0, 0, 2 has scale 2 and
    // reduces to 1, 0, 0, 1; a determinant of zero cannot be divided out and counts as upright.
    double scale = std::sqrt(std::fabs(a * d - b * c));
    if (!(scale > 0)) return {1, 0, 0, 1};
    std::array<int, 4> t{};
    const double v[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        double r = v[i] / scale;
        // A rotation by 45 degrees gives about 0.707 here, which is too far from a whole number,
        // so the picture is shown as stored.
        if (std::fabs(r - std::round(r)) > 0.01) return {1, 0, 0, 1};
        t[i] = static_cast<int>(std::lround(r));
    }
    // Rounding alone would let a shear such as 1, 1, 0, 1 through, so one diagonal must be zero
    // and the other made of ones.
    bool turn = t[0] == 0 && t[3] == 0 && std::abs(t[1]) == 1 && std::abs(t[2]) == 1;
    bool straight = t[1] == 0 && t[2] == 0 && std::abs(t[0]) == 1 && std::abs(t[3]) == 1;
    return turn || straight ? t : std::array<int, 4>{1, 0, 0, 1};
}

} // namespace

VideoStream::Metadata VideoStream::load(const fs::path& file, std::chrono::milliseconds timeout) {
    // The task is shared and copies its arguments, because the detached thread may outlive this
    // call. The future of a packaged_task does not block when destroyed, unlike one from
    // std::async, so a timeout returns at once.
    auto task = std::make_shared<std::packaged_task<Metadata()>>([file, timeout] { return loadNow(file, timeout); });
    std::future<Metadata> result = task->get_future();
    std::thread([task] { (*task)(); }).detach(); // left to finish alone after a timeout
    if (result.wait_for(timeout) != std::future_status::ready) throw RuzodiError("Video metadata timed out");
    // Also rethrows what loadNow() threw on the other thread.
    return result.get();
}

VideoStream::Metadata VideoStream::loadNow(const fs::path& file, std::chrono::milliseconds timeout) {
    // The same limit applies inside the probe, so a thread abandoned by load() has its blocking
    // calls interrupted too.
    Deadline deadline{Clock::now() + timeout};
    FFmpeg::Input input = openInput(file, &deadline);
    int index = videoTrack(input.get());
    if (index < 0) throw RuzodiError("No video track in " + nameOf(file));
    const AVStream* stream = input->streams[index];
    Metadata m;
    m.file = file;
    m.naturalWidth = stream->codecpar->width;
    m.naturalHeight = stream->codecpar->height;
    m.transform = orientation(stream);
    const auto& t = m.transform;
    // A quarter turn swaps the sides: 1920 × 1080 with the transform 0, 1, -1, 0 gives a width of
    // 1080 and a height of 1920.
    m.width = std::abs(t[0]) * m.naturalWidth + std::abs(t[2]) * m.naturalHeight;
    m.height = std::abs(t[1]) * m.naturalWidth + std::abs(t[3]) * m.naturalHeight;
    // The container's duration, in microseconds, is preferred; the track's own, in its time base,
    // is the fallback.
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        m.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE)
        m.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (!std::isfinite(m.duration) || m.duration <= 0 || m.width <= 0 || m.height <= 0) throw RuzodiError("Invalid video metadata");
    AVRational rate = stream->avg_frame_rate;
    // Without a usable average rate 30 is assumed; begin() divides by this value, so it must not
    // be zero.
    m.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30;
    return m;
}

// The running decoder: an open file, its video decoder, and the frames `current`
// (shown at the last requested time) and `next` (already decoded).
struct VideoStream::Reader {
    FFmpeg::Input input;
    FFmpeg::Codec codec;
    FFmpeg::Packet packet = FFmpeg::packet();
    FFmpeg::Scale scale;
    int index = -1;
    // Seconds per timestamp tick of the video track.
    double timeBase = 0;
    // Subtracted from each timestamp, so a track that starts at a nonzero timestamp still begins
    // at time 0.
    std::int64_t startPts = 0;
    // The file has been read to its end and the decoder is giving out the pictures it still holds.
    bool draining = false;
    // The decoder has no pictures left; advance() then stops calling decode().
    bool ended = false;
    // Time of the last decoded picture, or of the last seek, from which pictures without a
    // timestamp are counted.
    double lastTime = 0;

    FFmpeg::Frame current, next;
    double currentTime = 0, nextTime = 0;
    bool currentIsFirst = false; // no earlier frame exists in the file
    std::shared_ptr<PixelBuffer> shown; // `current` as BGRA, made on demand
    std::shared_ptr<PixelBuffer> shownSmall; // the same at a smaller size
    // Kept apart from `scale`, so switching between full and small pictures does not rebuild a
    // context each time.
    FFmpeg::Scale smallScale;
    PixelBuffer natural;                // scratch for pictures that need turning

    Reader(const Metadata& m) {
        input = openInput(m.file, nullptr);
        index = videoTrack(input.get());
        if (index < 0) throw RuzodiError("No video track in " + nameOf(m.file));
        AVStream* stream = input->streams[index];
        timeBase = av_q2d(stream->time_base);
        startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) throw RuzodiError("Cannot decode video");
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) throw RuzodiError("Cannot decode video");
        // Tells the decoder the unit of the packet timestamps.
        codec->pkt_timebase = stream->time_base;
        // A project may hold two dozen streams: a few threads each keep their memory bounded.
        codec->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        // Frame threading delays output by some pictures, which is why decode() has to drain the
        // decoder at the end of the file.
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0) throw RuzodiError("Cannot decode video");
    }

    // The next decoded picture in presentation order, or null at the end of the file.
    FFmpeg::Frame decode(double& time, const fs::path& file) {
        FFmpeg::Frame frame = FFmpeg::frame();
        for (;;) {
            // Pictures are taken out first, and a packet is fed in only when the decoder asks for
            // more. One packet may yield no picture or several.
            int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == 0) {
                std::int64_t pts = frame->best_effort_timestamp;
                // A picture without a timestamp is placed one millisecond after the previous one,
                // so times keep increasing.
                time = pts == AV_NOPTS_VALUE ? lastTime + 1e-3 : static_cast<double>(pts - startPts) * timeBase;
                lastTime = time;
                return frame;
            }
            if (r == AVERROR_EOF) {
                ended = true;
                return nullptr;
            }
            if (r != AVERROR(EAGAIN)) throw RuzodiError("Cannot decode video " + nameOf(file) + ": " + FFmpeg::errorText(r));
            if (draining) {
                ended = true;
                return nullptr;
            }
            r = av_read_frame(input.get(), packet.get());
            if (r == AVERROR_EOF) {
                draining = true;
                // A null packet switches the decoder to draining; the loop then collects the
                // delayed pictures until it reports the end.
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (r < 0) throw RuzodiError("Cannot decode video " + nameOf(file) + ": " + FFmpeg::errorText(r));
            // Packets of other tracks, such as sound, are dropped here.
            if (packet->stream_index == index) {
                r = avcodec_send_packet(codec.get(), packet.get());
                // A damaged packet loses its picture, not the stream.
                if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) {
                    av_packet_unref(packet.get());
                    throw RuzodiError("Cannot decode video " + nameOf(file) + ": " + FFmpeg::errorText(r));
                }
            }
            // The packet is reused, so its data must be released before the next read.
            av_packet_unref(packet.get());
        }
    }

    // Positions the decoder at the key frame at or before `time` seconds.
    void seek(double time) {
        // Negative times are raised to 0, since begin() may step back past the start. With a time
        // base of 1/90000 and a first timestamp of 3000, 1.5 s becomes 135000 + 3000 = 138000.
        std::int64_t ts = startPts + static_cast<std::int64_t>(std::floor(std::max(time, 0.0) / timeBase));
        // The upper bound equals the target, so the seek may not land after it. If the file cannot
        // do that, reading starts from the beginning of the track.
        if (avformat_seek_file(input.get(), index, INT64_MIN, ts, ts, 0) < 0) av_seek_frame(input.get(), index, startPts, AVSEEK_FLAG_BACKWARD);
        // Without the flush the decoder would still deliver pictures from the old position, and
        // after draining it would accept no packets.
        avcodec_flush_buffers(codec.get());
        draining = ended = false;
        lastTime = time;
        // Both pictures and their conversions belong to the old position.
        current.reset();
        next.reset();
        shown.reset();
        shownSmall.reset();
    }

    // Moves one picture forward. The time is copied before decode() overwrites nextTime, and the
    // cached conversions are dropped because they show the previous picture. At the end of the
    // file `next` becomes null and the last picture stays current.
    void advance(const fs::path& file) {
        current = std::move(next);
        currentTime = nextTime;
        currentIsFirst = false;
        shown.reset();
        shownSmall.reset();
        next = ended ? nullptr : decode(nextTime, file);
    }
};

// 4:2:0 pictures to BGRA in horizontal bands of even height, each with a swscale context
// of its own on a thread of a small group: chroma rows pair within a band, so the bands
// join without seams.
struct VideoStream::Bands {
    WorkerGroup workers;
    std::vector<FFmpeg::Scale> contexts;
    std::vector<int> tops;
    // The picture layout for which the contexts were built; a width of 0 matches no picture and
    // forces a rebuild.
    int width = 0, height = 0, format = -1, space = -1;
    bool full = false;

    explicit Bands(int threads) : workers(threads) {}

    // Rebuilds the contexts only when the size, format or colour description changes, as building
    // them for every picture would be wasteful.
    bool prepare(const AVFrame* picture, int colorSpace, bool fullRange) {
        if (width == picture->width && height == picture->height && format == picture->format && space == colorSpace &&
            full == fullRange)
            return true;
        contexts.clear();
        tops.clear();
        width = picture->width, height = picture->height, format = picture->format, space = colorSpace, full = fullRange;
        // Up to two bands per thread, each at least about 16 rows high. With 4 threads, 1080 rows
        // give 8 bands: 135 rows rounded up to 136, and a last band of 128.
        const int count = std::clamp(height / 16, 1, workers.threads() * 2);
        const int rows = ((height + count - 1) / count + 1) & ~1;
        for (int top = 0; top < height; top += rows) {
            const int h = std::min(rows, height - top);
            FFmpeg::Scale c(sws_getContext(width, h, static_cast<AVPixelFormat>(format), width, h, AV_PIX_FMT_BGRA,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!c) {
                // Otherwise the next call would match the stored layout and use an incomplete set
                // of contexts.
                width = 0;
                return false;
            }
            // The output is full range; brightness 0 with contrast and saturation of 1 in 16.16
            // leaves the colours unadjusted.
            sws_setColorspaceDetails(c.get(), sws_getCoefficients(space), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT),
                                     1, 0, 1 << 16, 1 << 16);
            contexts.push_back(std::move(c));
            tops.push_back(top);
        }
        return true;
    }

    bool convert(const AVFrame* picture, int colorSpace, bool fullRange, PixelBuffer& dest) {
        if (!prepare(picture, colorSpace, fullRange)) return false;
        // Atomic because several bands may report a failure at once.
        std::atomic<bool> ok{true};
        workers.run(static_cast<int>(contexts.size()), [&](int band, int) {
            const int top = tops[static_cast<size_t>(band)];
            const int h = (band + 1 < static_cast<int>(tops.size()) ? tops[static_cast<size_t>(band) + 1] : height) - top;
            // Each context sees its band as a whole picture starting at row 0, so the plane
            // pointers are moved instead. A chroma row serves two luma rows, hence top / 2, which
            // is exact because tops are even.
            const std::uint8_t* src[4] = {picture->data[0] + static_cast<std::ptrdiff_t>(top) * picture->linesize[0],
                                          picture->data[1] + static_cast<std::ptrdiff_t>(top / 2) * picture->linesize[1],
                                          picture->data[2] + static_cast<std::ptrdiff_t>(top / 2) * picture->linesize[2], nullptr};
            std::uint8_t* dst[4] = {dest.row(top), nullptr, nullptr, nullptr};
            int dstStride[4] = {static_cast<int>(dest.stride()), 0, 0, 0};
            if (sws_scale(contexts[static_cast<size_t>(band)].get(), src, picture->linesize, 0, h, dst, dstStride) <= 0)
                ok = false;
        });
        return ok;
    }
};

namespace {

// A 4:2:0 picture shrunk straight to BGRA: each target pixel converts the average of the
// luma and chroma samples its box covers (the conversion is linear), so the full-size
// picture is never made. BT.709 and BT.601 only; false for other colour spaces.
bool shrinkYUV420(const AVFrame* picture, int colorSpace, bool fullRange, PixelBuffer& dest, WorkerGroup* workers) {
    // The weights of red and blue in luma; green takes the rest, and all the conversion factors
    // below follow from these.
    double kr, kb;
    if (colorSpace == AVCOL_SPC_BT709) kr = 0.2126, kb = 0.0722;
    else if (colorSpace == AVCOL_SPC_BT470BG || colorSpace == AVCOL_SPC_SMPTE170M) kr = 0.299, kb = 0.114;
    else return false;
    const double kg = 1 - kr - kb;
    // Limited range puts luma in 16 to 235 and chroma in 224 steps around 128; these factors
    // stretch both to 255 steps.
    const double ys = fullRange ? 1 : 255.0 / 219, yo = fullRange ? 0 : 16, cs = fullRange ? 1 : 255.0 / 224;
    const float rCr = static_cast<float>(2 * (1 - kr) * cs), bCb = static_cast<float>(2 * (1 - kb) * cs);
    const float gCb = static_cast<float>(2 * (1 - kb) * kb / kg * cs), gCr = static_cast<float>(2 * (1 - kr) * kr / kg * cs);
    const int W = picture->width, H = picture->height, w = dest.width, h = dest.height;
    std::vector<int> xs(static_cast<size_t>(w) + 1);
    // Box edges, computed once for all rows. From 1920 to 640 columns, target column 1 covers
    // source columns 3 to 5. The product is taken in 64 bits so it cannot overflow an int.
    for (int x = 0; x <= w; ++x) xs[static_cast<size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * W / w);
    auto rows = [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const int y0 = static_cast<int>(static_cast<std::int64_t>(y) * H / h);
            // A box holds at least one row, so the averages below do not divide by zero.
            const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * H / h));
            // The chroma range is widened to every row the luma box touches: luma rows 3 to 5 use
            // chroma rows 1 and 2.
            const int c0 = y0 / 2, c1 = std::max(c0 + 1, (y1 + 1) / 2);
            std::uint8_t* out = dest.row(y);
            for (int x = 0; x < w; ++x) {
                const int x0 = xs[static_cast<size_t>(x)], x1 = std::max(x0 + 1, xs[static_cast<size_t>(x) + 1]);
                const int d0 = x0 / 2, d1 = std::max(d0 + 1, (x1 + 1) / 2);
                std::uint32_t ySum = 0, uSum = 0, vSum = 0;
                for (int sy = y0; sy < y1; ++sy) {
                    const std::uint8_t* row = picture->data[0] + static_cast<std::ptrdiff_t>(sy) * picture->linesize[0];
                    for (int sx = x0; sx < x1; ++sx) ySum += row[sx];
                }
                for (int sy = c0; sy < c1; ++sy) {
                    const std::uint8_t* u = picture->data[1] + static_cast<std::ptrdiff_t>(sy) * picture->linesize[1];
                    const std::uint8_t* v = picture->data[2] + static_cast<std::ptrdiff_t>(sy) * picture->linesize[2];
                    for (int sx = d0; sx < d1; ++sx) uSum += u[sx], vSum += v[sx];
                }
                const float luma = (static_cast<float>(ySum) / static_cast<float>((y1 - y0) * (x1 - x0)) - static_cast<float>(yo)) *
                                   static_cast<float>(ys);
                const float chroma = static_cast<float>((c1 - c0) * (d1 - d0));
                const float cb = static_cast<float>(uSum) / chroma - 128, cr = static_cast<float>(vSum) / chroma - 128;
                auto channel = [](float value) {
                    // Rounded and clamped, because some luma and chroma combinations fall outside
                    // the RGB range.
                    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(value)), 0, 255));
                };
                out[4 * x + 0] = channel(luma + bCb * cb);
                out[4 * x + 1] = channel(luma - gCb * cb - gCr * cr);
                out[4 * x + 2] = channel(luma + rCr * cr);
                out[4 * x + 3] = 255;
            }
        }
    };
    const int threads = workers ? workers->threads() : 1;
    // About four bands per thread even out the load. With 4 threads, 270 rows give bands of 16
    // rows, 17 in all, the last one with 14.
    const int band = std::max(1, h / (threads * 4));
    const int bands = (h + band - 1) / band;
    if (!workers) rows(0, h);
    else workers->run(bands, [&](int index, int) { rows(index * band, std::min(h, (index + 1) * band)); });
    return true;
}

} // namespace

void VideoStream::playback(std::shared_ptr<PixelBufferPool> pool, int threads) {
    pool_ = std::move(pool);
    // With one thread there is no group, and frame() converts on the calling thread.
    bands_ = threads > 1 ? std::make_unique<Bands>(threads) : nullptr;
}

VideoStream::VideoStream(const fs::path& file) : metadata_(load(file)) {}

// Opens nothing: with metadata already at hand, the file is first touched by frame().
VideoStream::VideoStream(Metadata metadata) : metadata_(std::move(metadata)) {}

VideoStream::~VideoStream() = default;

// The time of the picture itself, not of the request, so a caller can check which picture it got.
// Empty before the first frame() and after a failed one.
std::optional<double> VideoStream::currentTime() const {
    if (!reader_ || !reader_->current) return std::nullopt;
    return reader_->currentTime;
}

// Restarts decoding a little before `time` and catches up to that earlier point; frame() then
// steps the rest of the way.
void VideoStream::begin(double time) {
    ++restarts_;
    if (!reader_) reader_ = std::make_unique<Reader>(metadata_);
    Reader& r = *reader_;
    const fs::path& file = metadata_.file;
    // Three pictures, but at least 0.12 s: at 30 fps the minimum applies, at 10 fps it is 0.3 s.
    double preroll = std::max(3 / metadata_.fps, 0.12);
    double start = std::max(time - preroll, 0.0);
    // Some files index key frames by decoding time: step further back until the first
    // picture decoded lies at or before the start.
    double back = 0;
    // With a start of 10 s the seeks go to 10, 9, 8, 6, 2 and then the beginning, stopping at the
    // first that yields an early enough picture or none at all.
    for (;; back = back == 0 ? 1 : back * 2) {
        r.seek(start - back);
        r.next = r.decode(r.nextTime, file);
        if (!r.next || r.nextTime <= start + 1e-6 || start - back <= 0) break;
    }
    // The first decoded picture is still in `next`; this makes it current and decodes its
    // successor.
    r.advance(file);
    // Set after advance(), which clears it. The catch-up below clears it again as soon as a later
    // picture becomes current.
    r.currentIsFirst = start - back <= 0;
    while (r.next && r.nextTime <= start) r.advance(file);
}

// Returns the picture on screen at `time`, which is the last one that starts at or before it.
// Asking again for the same picture returns the cached conversion.
std::shared_ptr<const PixelBuffer> VideoStream::frame(double time, std::pair<int, int> size) {
    const Metadata& m = metadata_;
    // Times past the end are pulled just inside the duration, so they show the last picture.
    double t = std::min(std::max(m.duration - 0.00001, 0.0), std::max(time, 0.0));
    // The small margin absorbs rounding, so a request for n / fps does not fall just short of
    // picture n and show the one before.
    double target = t + 0.0000001;
    try {
        // Decoding only runs forward, so an earlier time needs a restart, and a jump of more than
        // half a second seeks instead of decoding everything between. If the file's first picture
        // starts after the requested time, restarting would not find an earlier one, so that
        // picture is kept.
        bool restart = !reader_ || !reader_->current || t > reader_->currentTime + 0.5 ||
                       (target < reader_->currentTime && !reader_->currentIsFirst);
        if (restart) begin(t);
        Reader& r = *reader_;
        while (r.next && r.nextTime <= target) r.advance(m.file);
        if (!r.current) throw RuzodiError("No video frame at " + NumberText::format(t) + "s");
        const AVFrame* picture = r.current.get();
        auto format = static_cast<AVPixelFormat>(picture->format);
        // Untagged pictures: BT.709 from HD up, BT.601 below, as players assume.
        const int colorSpace = picture->colorspace != AVCOL_SPC_UNSPECIFIED ? picture->colorspace
                               : m.naturalHeight >= 720                      ? AVCOL_SPC_BT709
                                                                             : AVCOL_SPC_BT470BG;
        // The older YUVJ formats imply full range even when the picture does not carry the tag.
        const bool fullRange = picture->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                               format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
        const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
        // Turned pictures and those with alpha take the full-size path, because only that path
        // turns and premultiplies.
        if (size.first > 0 && size.second > 0 && size.first < m.naturalWidth && size.second < m.naturalHeight && m.upright() &&
            !(described && (described->flags & AV_PIX_FMT_FLAG_ALPHA))) {
            // Shrunk in the conversion itself: the full picture is never made.
            if (r.shownSmall && r.shownSmall->width == size.first && r.shownSmall->height == size.second) return r.shownSmall;
            // The call takes over the old context and frees it if the parameters differ, so
            // ownership is released first and the result stored again.
            r.smallScale.reset(sws_getCachedContext(r.smallScale.release(), picture->width, picture->height, format, size.first,
                                                    size.second, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
            if (!r.smallScale) throw RuzodiError("Video output unavailable");
            sws_setColorspaceDetails(r.smallScale.get(), sws_getCoefficients(colorSpace), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            auto small = pool_ ? pool_->take(size.first, size.second) : std::make_shared<PixelBuffer>(size.first, size.second);
            std::uint8_t* planes[4] = {small->bytes.data(), nullptr, nullptr, nullptr};
            int strides[4] = {static_cast<int>(small->stride()), 0, 0, 0};
            // When the averaging does not support the colour space it returns false before
            // writing, and swscale does the work.
            const bool averaged = (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) &&
                                  shrinkYUV420(picture, colorSpace, fullRange, *small, bands_ ? &bands_->workers : nullptr);
            if (!averaged &&
                sws_scale(r.smallScale.get(), picture->data, picture->linesize, 0, picture->height, planes, strides) <= 0)
                throw RuzodiError("Cannot decode video " + nameOf(m.file) + ": cannot convert picture");
            r.shownSmall = std::move(small);
            return r.shownSmall;
        }
        if (r.shown) return r.shown;

        r.scale.reset(sws_getCachedContext(r.scale.release(), picture->width, picture->height, format, m.naturalWidth,
                                           m.naturalHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!r.scale) throw RuzodiError("Video output unavailable");
        const int space = colorSpace;
        const bool full = fullRange;
        sws_setColorspaceDetails(r.scale.get(), sws_getCoefficients(space), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);

        int width = static_cast<int>(std::lround(m.width)), height = static_cast<int>(std::lround(m.height));
        auto out = pool_ ? pool_->take(width, height) : std::make_shared<PixelBuffer>(width, height);
        // An upright picture is converted straight into the result; a turned one goes through the
        // scratch buffer, which is kept for later pictures.
        PixelBuffer& dest = m.upright() ? *out : r.natural;
        if (dest.width != m.naturalWidth || dest.height != m.naturalHeight) dest = PixelBuffer(m.naturalWidth, m.naturalHeight);
        std::uint8_t* planes[4] = {dest.bytes.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(dest.stride()), 0, 0, 0};
        // The bands convert without scaling, so a picture whose size differs from the metadata
        // goes through the single context, which scales it.
        const bool banded = bands_ && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) &&
                            picture->width == m.naturalWidth && picture->height == m.naturalHeight;
        if (banded ? !bands_->convert(picture, space, full, dest)
                   : sws_scale(r.scale.get(), picture->data, picture->linesize, 0, picture->height, planes, strides) <= 0)
            throw RuzodiError("Cannot decode video " + nameOf(m.file) + ": cannot convert picture");

        // Straight alpha from the decoder becomes premultiplied.
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) {
            for (size_t i = 0; i < dest.bytes.size(); i += 4) {
                unsigned alpha = dest.bytes[i + 3];
                // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100, and
                // alpha 255 leaves the value unchanged.
                for (int k = 0; k < 3; ++k) dest.bytes[i + k] = static_cast<std::uint8_t>((dest.bytes[i + k] * alpha + 127) / 255);
            }
        }

        if (!m.upright()) {
            // Source pixel (x, y) lands at (a·x + c·y, b·x + d·y), shifted into the picture.
            const auto [a, b, c, d] = m.transform;
            int w = m.naturalWidth, h = m.naturalHeight;
            // A negative axis runs from 0 down to -(size - 1), so it is shifted up by size - 1.
            // For the transform 0, 1, -1, 0 and a height of 1080, offX is -1 + 1080 = 1079: source
            // row 0 becomes the rightmost column.
            int offX = (a + c == 1 ? 0 : -1) - (std::min(0, a * w) + std::min(0, c * h));
            int offY = (b + d == 1 ? 0 : -1) - (std::min(0, b * w) + std::min(0, d * h));
            auto* dst = reinterpret_cast<std::uint32_t*>(out->bytes.data());
            for (int y = 0; y < h; ++y) {
                const auto* src = reinterpret_cast<const std::uint32_t*>(r.natural.row(y));
                int X = c * y + offX, Y = d * y + offY;
                for (int x = 0; x < w; ++x) dst[static_cast<size_t>(Y + b * x) * width + static_cast<size_t>(X + a * x)] = src[x];
            }
        }
        // Cached only now that the picture is complete, so a failed conversion is not handed out
        // later.
        r.shown = std::move(out);
        return r.shown;
    } catch (...) {
        reader_.reset(); // the next request starts afresh
        throw;
    }
}

} // namespace velbo
