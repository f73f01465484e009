/*
 * Allocates frames and packets that are never null, and takes an output apart in the order it
 * needs.
 */
#include "FFmpeg.hpp"

#include <new>

namespace velbo {

std::string FFmpeg::errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void FFmpeg::OutputCloser::operator()(AVFormatContext* c) const {
    // Freeing the context does not close its file, so that comes first.
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
}

FFmpeg::Frame FFmpeg::frame() {
    Frame f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

FFmpeg::Packet FFmpeg::packet() {
    Packet p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace velbo
