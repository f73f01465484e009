#pragma once

// Small owners and helpers around FFmpeg's C structures, shared by the media readers
// and writers.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace velbo {

struct FFmpeg {
    // The library's text for an error code, e.g. "No such file or directory".
    static std::string errorText(int code);

    struct InputCloser {
        void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
    };
    struct OutputCloser {
        void operator()(AVFormatContext* c) const;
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
    struct ScaleCloser {
        void operator()(SwsContext* s) const { sws_freeContext(s); }
    };

    using Input = std::unique_ptr<AVFormatContext, InputCloser>;
    using Output = std::unique_ptr<AVFormatContext, OutputCloser>;
    using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
    using Frame = std::unique_ptr<AVFrame, FrameCloser>;
    using Packet = std::unique_ptr<AVPacket, PacketCloser>;
    using Scale = std::unique_ptr<SwsContext, ScaleCloser>;

    static Frame frame();
    static Packet packet();
};

} // namespace velbo
