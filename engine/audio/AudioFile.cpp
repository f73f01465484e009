#include "AudioFile.hpp"

#include "engine/base/ErrorText.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/LRUCache.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace velbo {

namespace fs = std::filesystem;

namespace {

std::string nameOf(const fs::path& file) { return ErrorText::shown(file.filename().string()); }

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void fail(const fs::path& file, const std::string& what, const std::string& reason = {}) {
    // "<what> <name>" or "<what> <name>: <reason>"; the reason alone names nothing.
    std::string description = what + " " + nameOf(file) + (reason.empty() ? "" : ": " + reason);
    if (!reason.empty()) throw AudioFileError(description, reason);
    // Without the name the sentence ends early: "No audio in" becomes "No audio".
    std::string alone = what;
    for (std::string_view tail : {":", " inside", " in"})
        if (alone.ends_with(tail)) alone.erase(alone.size() - tail.size());
    throw AudioFileError(description, alone);
}

// The containers read here; FFmpeg refuses any other before reading its header.
constexpr const char* allowedFormats = "wav,w64,aiff,caf,flac,mp3,aac,mov,ogg";

bool allowedCodec(AVCodecID id) {
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) return true; // the PCM family
    switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_VORBIS:
        return true;
    default:
        return false;
    }
}

// Codecs whose packets decode alone: a seek needs no packets before the wanted one.
bool independentPackets(AVCodecID id) {
    return (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_ALAC;
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// One opened container with the decoder of its first audio stream.
class Decoder {
public:
    explicit Decoder(const fs::path& file) : file_(file) {
        FileData::requireRegular(file);
        AVDictionary* options = nullptr;
        // Only the file itself: no other protocol, and no container that opens further files.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", allowedFormats, 0);
        AVFormatContext* raw = nullptr;
        int r = avformat_open_input(&raw, ("file:" + file.string()).c_str(), nullptr, &options);
        av_dict_free(&options);
        if (r == AVERROR_INVALIDDATA || r == AVERROR(EINVAL)) fail(file, "Not a supported audio file:");
        if (r < 0) fail(file, "Cannot read audio file", errorText(r));
        format_.reset(raw);

        // The first audio stream; its rate and channels may be known only once it decodes.
        for (unsigned i = 0; i < raw->nb_streams && index_ < 0; ++i)
            if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index_ = static_cast<int>(i);
        if (index_ < 0) fail(file, "No audio in");
        stream_ = raw->streams[index_];
        for (unsigned i = 0; i < raw->nb_streams; ++i)
            if (static_cast<int>(i) != index_) raw->streams[i]->discard = AVDISCARD_ALL;

        const AVCodecParameters* parameters = stream_->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec || !allowedCodec(parameters->codec_id))
            fail(file, std::string("Unsupported audio codec ") + avcodec_get_name(parameters->codec_id) + " in");
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) throw std::bad_alloc();
        if ((r = avcodec_parameters_to_context(codec_.get(), parameters)) < 0) fail(file, "Cannot read audio file", errorText(r));
        codec_->pkt_timebase = stream_->time_base;
        codec_->thread_count = 1;
        if ((r = avcodec_open2(codec_.get(), codec, nullptr)) < 0) {
            if (parameters->ch_layout.nb_channels < 1) fail(file, "No audio channels in");
            fail(file, "Cannot decode audio file", errorText(r));
        }

        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) throw std::bad_alloc();
    }

    const AVFormatContext* format() const { return format_.get(); }
    const AVStream* stream() const { return stream_; }
    AVCodecID codecId() const { return stream_->codecpar->codec_id; }
    AVPacket* packet() { return packet_.get(); }

    // The next packet of the audio stream into packet(); false at the end.
    bool read() {
        for (;;) {
            av_packet_unref(packet_.get());
            int r = av_read_frame(format_.get(), packet_.get());
            if (r == AVERROR_EOF) return false;
            if (r < 0) fail(file_, "Cannot read audio file", errorText(r));
            if (packet_->stream_index == index_) return true;
        }
    }

    // Decodes packet() (or drains the decoder when `last`) and hands every frame to `take`.
    template <class Take>
    void decode(bool last, Take&& take) {
        int r = avcodec_send_packet(codec_.get(), last ? nullptr : packet_.get());
        if (r < 0 && r != AVERROR_EOF) fail(file_, "Cannot decode audio file", errorText(r));
        for (;;) {
            r = avcodec_receive_frame(codec_.get(), frame_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) fail(file_, "Cannot decode audio file", errorText(r));
            take(static_cast<const AVFrame*>(frame_.get()));
            av_frame_unref(frame_.get());
        }
        if (last) avcodec_flush_buffers(codec_.get());
    }

    // Moves to the packet at byte `pos` or with decoding time `dts`; false when the
    // container cannot.
    bool seek(std::int64_t pos, std::int64_t dts, bool bytes) {
        int r = bytes ? avformat_seek_file(format_.get(), -1, INT64_MIN, pos, pos, AVSEEK_FLAG_BYTE)
                      : avformat_seek_file(format_.get(), index_, INT64_MIN, dts, dts, 0);
        avcodec_flush_buffers(codec_.get());
        return r >= 0;
    }

private:
    fs::path file_;
    std::unique_ptr<AVFormatContext, InputCloser> format_;
    std::unique_ptr<AVCodecContext, CodecCloser> codec_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    std::unique_ptr<AVPacket, PacketCloser> packet_;
    AVStream* stream_ = nullptr;
    int index_ = -1;
};

// Whether a decoded frame holds only finite samples: a float file may hold NaN or
// infinities, which no mix can use.
bool finiteSamples(const AVFrame* frame) {
    auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    const std::size_t count = static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(planar ? 1 : channels);
    auto all = [&](auto type) {
        using T = decltype(type);
        for (int p = 0; p < planes; ++p) {
            const auto* samples = reinterpret_cast<const T*>(frame->extended_data[p]);
            for (std::size_t i = 0; i < count; ++i)
                if (!std::isfinite(static_cast<float>(samples[i]))) return false; // doubles past float's range too
        }
        return true;
    };
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: return all(float{});
    case AV_SAMPLE_FMT_DBL: return all(double{});
    default: return true;
    }
}

// Frames [from, from + count) of a decoded frame as float into one array per channel.
void convert(const AVFrame* frame, int from, int count, float* const* out, int channels) {
    auto format = static_cast<AVSampleFormat>(frame->format);
    bool planar = av_sample_fmt_is_planar(format);
    int stride = planar ? 1 : channels;
    for (int c = 0; c < channels; ++c) {
        const std::uint8_t* base = frame->extended_data[planar ? c : 0];
        float* o = out[c];
        auto each = [&](auto sample) {
            for (int i = 0; i < count; ++i) o[i] = sample((from + i) * stride + (planar ? 0 : c));
        };
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            each([&](int at) { return static_cast<float>((base[at] - 128) / 128.0); });
            break;
        case AV_SAMPLE_FMT_S16:
            each([&](int at) { return static_cast<float>(reinterpret_cast<const std::int16_t*>(base)[at] / 32768.0); });
            break;
        case AV_SAMPLE_FMT_S32:
            each([&](int at) { return static_cast<float>(reinterpret_cast<const std::int32_t*>(base)[at] / 2147483648.0); });
            break;
        case AV_SAMPLE_FMT_S64:
            each([&](int at) { return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int64_t*>(base)[at]) / 9223372036854775808.0); });
            break;
        case AV_SAMPLE_FMT_FLT:
            each([&](int at) { return reinterpret_cast<const float*>(base)[at]; });
            break;
        case AV_SAMPLE_FMT_DBL:
            each([&](int at) { return static_cast<float>(reinterpret_cast<const double*>(base)[at]); });
            break;
        default:
            std::fill(o, o + count, 0.0f);
        }
    }
}

// What identifies a file's content well enough to keep its length.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modifiedSeconds, modifiedNanoseconds;
    bool operator==(const Identity&) const = default;
};
struct IdentityHash {
    std::size_t operator()(const Identity& i) const {
        std::size_t h = std::hash<std::uint64_t>()(static_cast<std::uint64_t>(i.device));
        for (std::uint64_t v : {static_cast<std::uint64_t>(i.inode), static_cast<std::uint64_t>(i.size),
                                static_cast<std::uint64_t>(i.modifiedSeconds), static_cast<std::uint64_t>(i.modifiedNanoseconds)})
            h = h * 1099511628211u ^ std::hash<std::uint64_t>()(v);
        return h;
    }
};

// Where the sound of each packet lies in the decoded file, so that reading can
// resume at any packet and know exactly which frames it gets.
struct PacketMark {
    std::int64_t pos, dts, start;
    std::int32_t frames;
};

struct Layout {
    double sampleRate = 0;
    int channels = 0;
    std::int64_t length = 0;
    std::vector<PacketMark> packets;
    // Packets a seek is recognised by: byte position, else decoding time (unique keys only).
    std::unordered_map<std::int64_t, std::int32_t> byPos, byDts;
    // Packets decoded before the wanted one after a seek, and whether to seek by bytes.
    int preroll = 0;
    bool seekBytes = false;

    std::size_t cost() const { return 256 + packets.size() * (sizeof(PacketMark) + 48); }

    // The packet whose sound holds `frame` (0 <= frame < length).
    std::int64_t packetAt(std::int64_t frame) const {
        auto it = std::upper_bound(packets.begin(), packets.end(), frame, [](std::int64_t f, const PacketMark& m) { return f < m.start; });
        auto k = static_cast<std::int64_t>(it - packets.begin()) - 1;
        while (k > 0 && packets[static_cast<std::size_t>(k)].frames == 0) --k;
        return std::max<std::int64_t>(k, 0);
    }

    // The packet recognised by its position or decoding time; -1 when unknown.
    std::int64_t find(const AVPacket* p) const {
        if (p->pos >= 0 && !byPos.empty()) {
            auto it = byPos.find(p->pos);
            return it == byPos.end() ? -1 : it->second;
        }
        if (p->dts != AV_NOPTS_VALUE && !byDts.empty()) {
            auto it = byDts.find(p->dts);
            return it == byDts.end() ? -1 : it->second;
        }
        return -1;
    }

    void index() {
        std::unordered_map<std::int64_t, int> posCount, dtsCount;
        for (const PacketMark& m : packets) {
            if (m.pos >= 0) ++posCount[m.pos];
            if (m.dts != AV_NOPTS_VALUE) ++dtsCount[m.dts];
        }
        bool posUsable = posCount.size() == packets.size(), dtsUsable = dtsCount.size() == packets.size();
        for (std::size_t k = 0; k < packets.size(); ++k) {
            if (posUsable) byPos.emplace(packets[k].pos, static_cast<std::int32_t>(k));
            if (dtsUsable) byDts.emplace(packets[k].dts, static_cast<std::int32_t>(k));
        }
    }
};

using Sound = std::vector<std::vector<float>>;

struct Caches {
    std::mutex lock;
    LRUCache<Identity, std::shared_ptr<const Layout>, IdentityHash> layouts{std::size_t{64} << 20, 4096};
    LRUCache<Identity, std::shared_ptr<const Sound>, IdentityHash> sounds{std::size_t{256} << 20};
};

Caches& caches() {
    static Caches c;
    return c;
}

Identity identify(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) fail(file, "Cannot read audio file", std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail(file, "Cannot read audio file", std::strerror(EISDIR));
    return {st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Decodes the whole file once: its layout, and its sound when `keep` (given up, and
// left empty, once it would pass `memoryLimit` bytes).
std::shared_ptr<Layout> scan(const fs::path& file, std::size_t memoryLimit, Sound* keep) {
    Decoder decoder(file);
    auto layout = std::make_shared<Layout>();
    const AVStream* stream = decoder.stream();
    int rate = 0, channels = 0;
    std::int64_t total = 0;
    std::vector<float*> out;
    // The container's duration is close enough to skip keeping a sound that will not fit,
    // and to allocate one that will only once.
    auto take = [&](const AVFrame* frame) {
        if (rate == 0) {
            rate = frame->sample_rate;
            channels = frame->ch_layout.nb_channels;
            if (rate <= 0 || channels < 1) fail(file, "No audio channels in");
            std::int64_t estimate = 0;
            if (stream->duration > 0) {
                estimate = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
            } else if (decoder.format()->duration > 0) {
                estimate = av_rescale(decoder.format()->duration, rate, AV_TIME_BASE);
            }
            if (0.9 * static_cast<double>(estimate) * channels * sizeof(float) > static_cast<double>(memoryLimit)) keep = nullptr;
            if (keep) {
                keep->assign(static_cast<std::size_t>(channels), {});
                std::size_t room = std::min(static_cast<std::size_t>(static_cast<double>(estimate) * 1.05) + 4096,
                                            memoryLimit / sizeof(float) / static_cast<std::size_t>(channels));
                for (auto& v : *keep) v.reserve(room);
            }
        } else if (frame->sample_rate != rate || frame->ch_layout.nb_channels != channels) {
            fail(file, "Audio format changes inside");
        }
        if (!finiteSamples(frame)) fail(file, "Invalid samples in");
        if (keep) {
            std::size_t bytes = (static_cast<std::size_t>(total) + static_cast<std::size_t>(frame->nb_samples)) * static_cast<std::size_t>(channels) * sizeof(float);
            if (bytes > memoryLimit) {
                keep->clear();
                keep = nullptr;
            } else {
                out.resize(static_cast<std::size_t>(channels));
                for (int c = 0; c < channels; ++c) {
                    auto& v = (*keep)[static_cast<std::size_t>(c)];
                    v.resize(static_cast<std::size_t>(total + frame->nb_samples));
                    out[static_cast<std::size_t>(c)] = v.data() + total;
                }
                convert(frame, 0, frame->nb_samples, out.data(), channels);
            }
        }
        total += frame->nb_samples;
    };
    while (decoder.read()) {
        const AVPacket* p = decoder.packet();
        layout->packets.push_back({p->pos, p->dts, total, 0});
        try {
            decoder.decode(false, take);
        } catch (const AudioFileError&) {
            // A packet cut short by the end of the file.
            if (!decoder.read()) fail(file, "Truncated audio file");
            throw;
        }
        layout->packets.back().frames = static_cast<std::int32_t>(total - layout->packets.back().start);
    }
    decoder.decode(true, take);
    if (!layout->packets.empty()) layout->packets.back().frames = static_cast<std::int32_t>(total - layout->packets.back().start);

    if (rate == 0) {
        // Nothing decoded: the header still says what the file is.
        rate = stream->codecpar->sample_rate;
        channels = stream->codecpar->ch_layout.nb_channels;
        if (rate <= 0 || channels < 1) fail(file, "No audio channels in");
    }

    AVCodecID codec = decoder.codecId();
    std::string formatName = decoder.format()->iformat->name;
    std::int64_t declared = stream->duration > 0 ? av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate}) : -1;
    if (formatName.rfind("mov", 0) == 0) {
        // MPEG-4 keeps the encoder's padding after the sound; the edit list's duration ends it.
        if (stream->nb_frames > 0 && static_cast<std::int64_t>(layout->packets.size()) < stream->nb_frames) fail(file, "Truncated audio file");
        if (declared >= 0 && total > declared) total = declared;
    } else if (independentPackets(codec) && declared > 0 && total < declared) {
        // PCM and FLAC headers state the exact length.
        fail(file, "Truncated audio file");
    }

    layout->sampleRate = rate;
    layout->channels = channels;
    layout->length = total;
    for (PacketMark& m : layout->packets) {
        m.start = std::min(m.start, total);
        m.frames = static_cast<std::int32_t>(std::clamp<std::int64_t>(total - m.start, 0, m.frames));
    }
    if (keep)
        for (auto& v : *keep) v.resize(static_cast<std::size_t>(total));

    if (!independentPackets(codec)) {
        // Enough packets before the wanted one to rebuild the decoder's state: at least
        // eight and at least a second (an MP3 bit reservoir, overlapped transforms, the
        // slowly fading energy prediction of Opus). The noise that AAC substitutes for
        // some bands comes from a generator that never restarts, so those bands differ
        // from a read from the start by codec noise; MP3, Opus and lossless files
        // match bit for bit.
        std::int32_t perPacket = 1;
        for (std::size_t k = 0; k < std::min<std::size_t>(layout->packets.size(), 16); ++k) perPacket = std::max(perPacket, layout->packets[k].frames);
        layout->preroll = std::max(8, static_cast<int>(std::ceil(1.0 * rate / perPacket)));
    }
    layout->seekBytes = (formatName == "mp3" || formatName == "aac") && !(decoder.format()->iformat->flags & AVFMT_NO_BYTE_SEEK);
    layout->index();
    return layout;
}

} // namespace

struct AudioFile::Impl {
    fs::path path;
    std::shared_ptr<const Layout> layout;
    std::shared_ptr<const Sound> sound;
    std::int64_t position = 0;

    // Reading a file that is not in memory.
    std::unique_ptr<Decoder> decoder;
    bool ended = false;           // the decoder has given all it has
    bool held = false;            // the decoder's packet is read but not decoded yet
    bool seeked = false;          // packets come after a seek, not from the start
    bool aligned = true;          // decoded sound has a known place
    std::int64_t nextPacket = 0;  // index of the next packet to decode
    std::int64_t acceptFrom = 0;  // packets before it only warm the decoder up
    std::int64_t writeAt = 0;     // frame where the next kept sound goes
    Sound pending;                // decoded frames [pendingStart, pendingStart + pendingFrames)
    std::int64_t pendingStart = 0;
    Sound scratch;

    std::int64_t pendingFrames() const { return pending.empty() ? 0 : static_cast<std::int64_t>(pending[0].size()); }

    void restart() {
        decoder = std::make_unique<Decoder>(path);
        ended = held = seeked = false;
        aligned = true;
        nextPacket = acceptFrom = writeAt = 0;
        for (auto& v : pending) v.clear();
        pendingStart = 0;
    }

    // Moves the decoder to a packet early enough to decode `frame` exactly.
    void seekTo(std::int64_t frame) {
        const Layout& l = *layout;
        std::int64_t wanted = l.packetAt(frame);
        std::int64_t from = wanted - l.preroll;
        if (from <= 0) return restart();
        if (!decoder) restart();
        for (auto& v : pending) v.clear();
        const PacketMark& mark = l.packets[static_cast<std::size_t>(from)];
        std::int64_t landed = -1;
        if (decoder->seek(mark.pos, mark.dts, l.seekBytes) && decoder->read()) landed = l.find(decoder->packet());
        if (landed < 0 || landed > from) return restart();
        ended = false;
        held = seeked = true;
        aligned = false;
        nextPacket = landed;
        acceptFrom = landed + l.preroll;
    }

    // Keeps `count` decoded frames of packet `k` (in scratch) in the pending sound.
    void keep(std::int64_t k, std::int64_t count) {
        const Layout& l = *layout;
        if (k < acceptFrom || count == 0) return;
        if (!aligned) {
            // The first packet kept after a seek: its sound lies where the read from the
            // start put it. A decoder that trimmed its start or kept its end padding
            // (side data is not trusted after a seek) is put right by the packet's count.
            const PacketMark& m = l.packets[static_cast<std::size_t>(k)];
            if (count >= m.frames) {
                writeAt = m.start;
            } else {
                writeAt = m.start + m.frames - count;
            }
            aligned = true;
            for (auto& v : pending) v.clear();
            pendingStart = writeAt;
        }
        std::int64_t use = std::min(count, l.length - writeAt);
        if (use > 0) {
            if (pendingFrames() == 0) pendingStart = writeAt;
            for (int c = 0; c < l.channels; ++c) {
                auto& v = pending[static_cast<std::size_t>(c)];
                const auto& s = scratch[static_cast<std::size_t>(c)];
                v.insert(v.end(), s.begin(), s.begin() + use);
            }
        }
        writeAt += count;
    }

    // Decodes one more packet into the pending sound; false when the file has ended.
    bool decodeNext() {
        if (ended) return false;
        if (!decoder) restart();
        bool last = !held && !decoder->read();
        held = false;
        if (!last && seeked) {
            // After a seek the container's trimming marks may be guessed from wrong times.
            std::size_t size = 0;
            if (std::uint8_t* side = av_packet_get_side_data(decoder->packet(), AV_PKT_DATA_SKIP_SAMPLES, &size)) std::memset(side, 0, size);
        }
        const Layout& l = *layout;
        std::int64_t count = 0;
        std::vector<float*> out(static_cast<std::size_t>(l.channels));
        decoder->decode(last, [&](const AVFrame* frame) {
            if (frame->ch_layout.nb_channels != l.channels || frame->sample_rate != static_cast<int>(l.sampleRate))
                fail(path, "Audio format changes inside");
            for (int c = 0; c < l.channels; ++c) {
                auto& v = scratch[static_cast<std::size_t>(c)];
                v.resize(static_cast<std::size_t>(count + frame->nb_samples));
                out[static_cast<std::size_t>(c)] = v.data() + count;
            }
            convert(frame, 0, frame->nb_samples, out.data(), l.channels);
            count += frame->nb_samples;
        });
        keep(last ? static_cast<std::int64_t>(l.packets.size()) - 1 : nextPacket, count);
        if (last) {
            ended = true;
        } else {
            ++nextPacket;
        }
        return true;
    }

    // Drops the pending frames before `frame`.
    void dropBefore(std::int64_t frame) {
        std::int64_t n = std::clamp<std::int64_t>(frame - pendingStart, 0, pendingFrames());
        if (n == 0) return;
        for (auto& v : pending) v.erase(v.begin(), v.begin() + n);
        pendingStart += n;
    }

    std::int64_t readStreaming(float* const* channels, std::int64_t frames) {
        const Layout& l = *layout;
        if (pending.size() != static_cast<std::size_t>(l.channels)) {
            pending.assign(static_cast<std::size_t>(l.channels), {});
            scratch.assign(static_cast<std::size_t>(l.channels), {});
        }
        std::int64_t done = 0;
        while (done < frames) {
            std::int64_t end = pendingStart + pendingFrames();
            if (position >= pendingStart && position < end) {
                seekedFor = -1;
                std::int64_t n = std::min(frames - done, end - position);
                for (int c = 0; c < l.channels; ++c) {
                    const float* s = pending[static_cast<std::size_t>(c)].data() + (position - pendingStart);
                    std::copy(s, s + n, channels[c] + done);
                }
                done += n;
                position += n;
                continue;
            }
            // A few frames behind the position stay: the next read may start a little
            // earlier (interpolation reads past the frames it needs).
            dropBefore(position - backlog);
            if (!decoder) {
                seekTo(position);
            } else if (aligned && (writeAt > position || l.packetAt(position) > nextPacket + l.preroll + 8)) {
                // Passed, or far ahead. A seek that lands past the position again
                // (a decoder that would not line up) falls back to reading from the start.
                if (seekedFor == position) {
                    restart();
                    seekedFor = -2;
                } else if (seekedFor != -2) {
                    seekTo(position);
                    seekedFor = position;
                }
            }
            if (!decodeNext()) fail(path, "Truncated audio file");
        }
        return done;
    }
    static constexpr std::int64_t backlog = 256;
    std::int64_t seekedFor = -1;
};

AudioFile::AudioFile(const fs::path& path, std::size_t memoryLimit) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    Identity id = identify(path);
    Caches& cache = caches();
    {
        std::lock_guard<std::mutex> lock(cache.lock);
        if (auto* found = cache.layouts.find(id)) impl_->layout = *found;
        if (auto* found = cache.sounds.find(id)) impl_->sound = *found;
    }
    auto fits = [&](const Layout& l) {
        return static_cast<double>(l.length) * l.channels * sizeof(float) <= static_cast<double>(memoryLimit);
    };
    if (impl_->layout && (!fits(*impl_->layout) || impl_->sound)) {
        if (!fits(*impl_->layout)) impl_->sound.reset();
        return;
    }
    auto sound = std::make_shared<Sound>();
    std::shared_ptr<Layout> layout = scan(path, memoryLimit, memoryLimit > 0 ? sound.get() : nullptr);
    impl_->layout = layout;
    if (fits(*layout) && static_cast<int>(sound->size()) == layout->channels) impl_->sound = sound;
    std::lock_guard<std::mutex> lock(cache.lock);
    cache.layouts.store(id, layout, layout->cost());
    if (impl_->sound)
        cache.sounds.store(id, impl_->sound, static_cast<std::size_t>(layout->length) * static_cast<std::size_t>(layout->channels) * sizeof(float) + 1);
}

AudioFile::~AudioFile() = default;

const fs::path& AudioFile::path() const { return impl_->path; }
double AudioFile::sampleRate() const { return impl_->layout->sampleRate; }
int AudioFile::channels() const { return impl_->layout->channels; }
std::int64_t AudioFile::length() const { return impl_->layout->length; }
std::int64_t AudioFile::position() const { return impl_->position; }

void AudioFile::seek(std::int64_t frame) { impl_->position = std::clamp<std::int64_t>(frame, 0, length()); }

const float* AudioFile::memory(int channel) const {
    if (!impl_->sound || channel < 0 || channel >= channels()) return nullptr;
    return (*impl_->sound)[static_cast<std::size_t>(channel)].data();
}

std::int64_t AudioFile::read(float* const* channels, std::int64_t frames) {
    frames = std::clamp<std::int64_t>(frames, 0, length() - impl_->position);
    if (frames == 0) return 0;
    if (impl_->sound) {
        for (int c = 0; c < this->channels(); ++c) {
            const float* s = (*impl_->sound)[static_cast<std::size_t>(c)].data() + impl_->position;
            std::copy(s, s + frames, channels[c]);
        }
        impl_->position += frames;
        return frames;
    }
    return impl_->readStreaming(channels, frames);
}

void AudioFile::forgetCachedFiles() {
    Caches& cache = caches();
    std::lock_guard<std::mutex> lock(cache.lock);
    cache.layouts.clear();
    cache.sounds.clear();
}

} // namespace velbo
