// FFmpeg's functions as velbo calls them, each forwarding to the library loaded on its
// first call (see FFmpegLibraries). A call to a function missing here fails to link: add
// it with its header's exact signature, which the compiler checks against the header.

#include "engine/ffmpeg/FFmpegLibraries.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Each entry point looks its function up once.
template <auto EntryPoint>
decltype(EntryPoint) entry(velbo::FFmpegLibraries::Library library, const char* name) {
    // Each EntryPoint instantiates its own copy of this static, so the library and name count only
    // on the first call. If the lookup throws, the static stays uninitialized and the next call
    // tries again.
    static const auto found = reinterpret_cast<decltype(EntryPoint)>(velbo::FFmpegLibraries::function(library, name));
    return found;
}

using velbo::FFmpegLibraries;

} // namespace

extern "C" {

// libavcodec
AVPacket * av_packet_alloc(void) {
    // The template argument fixes the pointer type while the string is what gets looked up, so
    // both must name the same function; the compiler cannot check the string.
    return entry<&av_packet_alloc>(FFmpegLibraries::avcodec, "av_packet_alloc")();
}
// Takes the address of the caller's pointer so that it can be set to null after freeing.
void av_packet_free(AVPacket **pkt) {
    return entry<&av_packet_free>(FFmpegLibraries::avcodec, "av_packet_free")(pkt);
}
// The returned bytes still belong to the packet; null means it has no side data of that type.
uint8_t* av_packet_get_side_data(const AVPacket *pkt, enum AVPacketSideDataType type, size_t *size) {
    return entry<&av_packet_get_side_data>(FFmpegLibraries::avcodec, "av_packet_get_side_data")(pkt, type, size);
}
// Converts the packet's times and duration: from 1/1000 to 1/90000, a timestamp of 40 becomes
// 3600.
void av_packet_rescale_ts(AVPacket *pkt, AVRational tb_src, AVRational tb_dst) {
    return entry<&av_packet_rescale_ts>(FFmpegLibraries::avcodec, "av_packet_rescale_ts")(pkt, tb_src, tb_dst);
}
// Releases the data but keeps the packet structure, which can then take the next read.
void av_packet_unref(AVPacket *pkt) {
    return entry<&av_packet_unref>(FFmpegLibraries::avcodec, "av_packet_unref")(pkt);
}
AVCodecContext * avcodec_alloc_context3(const AVCodec *codec) {
    return entry<&avcodec_alloc_context3>(FFmpegLibraries::avcodec, "avcodec_alloc_context3")(codec);
}
// Null when the installed FFmpeg was built without a decoder for this id.
const AVCodec * avcodec_find_decoder(enum AVCodecID id) {
    return entry<&avcodec_find_decoder>(FFmpegLibraries::avcodec, "avcodec_find_decoder")(id);
}
// A name picks one particular encoder where an id may match several; null if the build lacks it.
const AVCodec * avcodec_find_encoder_by_name(const char *name) {
    return entry<&avcodec_find_encoder_by_name>(FFmpegLibraries::avcodec, "avcodec_find_encoder_by_name")(name);
}
// Needed after a seek, or frames buffered from the old position would still come out.
void avcodec_flush_buffers(AVCodecContext *avctx) {
    return entry<&avcodec_flush_buffers>(FFmpegLibraries::avcodec, "avcodec_flush_buffers")(avctx);
}
void avcodec_free_context(AVCodecContext **avctx) {
    return entry<&avcodec_free_context>(FFmpegLibraries::avcodec, "avcodec_free_context")(avctx);
}
// Returns a string even for an unknown id, so the result can go straight into a message.
const char * avcodec_get_name(enum AVCodecID id) {
    return entry<&avcodec_get_name>(FFmpegLibraries::avcodec, "avcodec_get_name")(id);
}
// The context must be configured before this call. Options that were recognized are removed from
// the dictionary; what remains was not used.
int avcodec_open2(AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options) {
    return entry<&avcodec_open2>(FFmpegLibraries::avcodec, "avcodec_open2")(avctx, codec, options);
}
// Destination first: this copies an encoder's settings out to a stream, once the encoder is open.
int avcodec_parameters_from_context(AVCodecParameters *par, const AVCodecContext *codec) {
    return entry<&avcodec_parameters_from_context>(FFmpegLibraries::avcodec, "avcodec_parameters_from_context")(par, codec);
}
// The opposite direction, filling a decoder's context before avcodec_open2.
int avcodec_parameters_to_context(AVCodecContext *codec, const AVCodecParameters *par) {
    return entry<&avcodec_parameters_to_context>(FFmpegLibraries::avcodec, "avcodec_parameters_to_context")(codec, par);
}
// AVERROR(EAGAIN) asks for another packet, AVERROR_EOF says the decoder is drained; neither is a
// failure.
int avcodec_receive_frame(AVCodecContext *avctx, AVFrame *frame) {
    return entry<&avcodec_receive_frame>(FFmpegLibraries::avcodec, "avcodec_receive_frame")(avctx, frame);
}
// One frame may yield no packet or several, so callers repeat this until AVERROR(EAGAIN) or
// AVERROR_EOF.
int avcodec_receive_packet(AVCodecContext *avctx, AVPacket *avpkt) {
    return entry<&avcodec_receive_packet>(FFmpegLibraries::avcodec, "avcodec_receive_packet")(avctx, avpkt);
}
// A null frame starts draining, which brings out the packets the encoder still holds.
int avcodec_send_frame(AVCodecContext *avctx, const AVFrame *frame) {
    return entry<&avcodec_send_frame>(FFmpegLibraries::avcodec, "avcodec_send_frame")(avctx, frame);
}
// On AVERROR(EAGAIN) the packet was not taken: receive frames first, then send the same one again.
int avcodec_send_packet(AVCodecContext *avctx, const AVPacket *avpkt) {
    return entry<&avcodec_send_packet>(FFmpegLibraries::avcodec, "avcodec_send_packet")(avctx, avpkt);
}

// libavformat
int av_interleaved_write_frame(AVFormatContext *s, AVPacket *pkt) {
    // Takes over the packet's reference and leaves it blank, so the caller must not use its data
    // afterwards.
    return entry<&av_interleaved_write_frame>(FFmpegLibraries::avformat, "av_interleaved_write_frame")(s, pkt);
}
// Each packet read must be unreferenced by the caller. The end of the file is a negative result
// too, AVERROR_EOF.
int av_read_frame(AVFormatContext *s, AVPacket *pkt) {
    return entry<&av_read_frame>(FFmpegLibraries::avformat, "av_read_frame")(s, pkt);
}
// The timestamp counts in the stream's time base, or in AV_TIME_BASE units when stream_index is
// -1.
int av_seek_frame(AVFormatContext *s, int stream_index, int64_t timestamp, int flags) {
    return entry<&av_seek_frame>(FFmpegLibraries::avformat, "av_seek_frame")(s, stream_index, timestamp, flags);
}
// Belongs to the whole stream rather than one packet, and stays owned by it.
uint8_t * av_stream_get_side_data(const AVStream *stream, enum AVPacketSideDataType type, size_t *size) {
    return entry<&av_stream_get_side_data>(FFmpegLibraries::avformat, "av_stream_get_side_data")(stream, type, size);
}
// Valid only after avformat_write_header succeeded; it also writes packets still held for
// interleaving.
int av_write_trailer(AVFormatContext *s) {
    return entry<&av_write_trailer>(FFmpegLibraries::avformat, "av_write_trailer")(s);
}
AVFormatContext * avformat_alloc_context(void) {
    return entry<&avformat_alloc_context>(FFmpegLibraries::avformat, "avformat_alloc_context")();
}
// The format comes from oformat if given, then format_name, then the extension of filename.
int avformat_alloc_output_context2(AVFormatContext **ctx, const AVOutputFormat *oformat, const char *format_name, const char *filename) {
    return entry<&avformat_alloc_output_context2>(FFmpegLibraries::avformat, "avformat_alloc_output_context2")(ctx, oformat, format_name, filename);
}
// For contexts from avformat_open_input; output contexts go to avformat_free_context instead.
void avformat_close_input(AVFormatContext **s) {
    return entry<&avformat_close_input>(FFmpegLibraries::avformat, "avformat_close_input")(s);
}
// Packets read while probing are buffered, so av_read_frame still returns them.
int avformat_find_stream_info(AVFormatContext *ic, AVDictionary **options) {
    return entry<&avformat_find_stream_info>(FFmpegLibraries::avformat, "avformat_find_stream_info")(ic, options);
}
// Does not close the output file, so avio_closep has to come first.
void avformat_free_context(AVFormatContext *s) {
    return entry<&avformat_free_context>(FFmpegLibraries::avformat, "avformat_free_context")(s);
}
// The stream is owned by the context and freed with it.
AVStream * avformat_new_stream(AVFormatContext *s, const AVCodec *c) {
    return entry<&avformat_new_stream>(FFmpegLibraries::avformat, "avformat_new_stream")(s, c);
}
// On failure a context the caller passed in is freed and its pointer set to null.
int avformat_open_input(AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options) {
    return entry<&avformat_open_input>(FFmpegLibraries::avformat, "avformat_open_input")(ps, url, fmt, options);
}
// Accepts a landing point between min_ts and max_ts, as near to ts as possible.
int avformat_seek_file(AVFormatContext *s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags) {
    return entry<&avformat_seek_file>(FFmpegLibraries::avformat, "avformat_seek_file")(s, stream_index, min_ts, ts, max_ts, flags);
}
// May change a stream's time base, so packets must be rescaled to the value found after this call.
int avformat_write_header(AVFormatContext *s, AVDictionary **options) {
    return entry<&avformat_write_header>(FFmpegLibraries::avformat, "avformat_write_header")(s, options);
}
int avio_closep(AVIOContext **s) {
    return entry<&avio_closep>(FFmpegLibraries::avformat, "avio_closep")(s);
}
int avio_open(AVIOContext **s, const char *url, int flags) {
    return entry<&avio_open>(FFmpegLibraries::avformat, "avio_open")(s, url, flags);
}

// libavutil
AVAudioFifo * av_audio_fifo_alloc(enum AVSampleFormat sample_fmt, int channels, int nb_samples) {
    // The size is only a starting capacity, as writes enlarge the queue.
    return entry<&av_audio_fifo_alloc>(FFmpegLibraries::avutil, "av_audio_fifo_alloc")(sample_fmt, channels, nb_samples);
}
void av_audio_fifo_free(AVAudioFifo *af) {
    return entry<&av_audio_fifo_free>(FFmpegLibraries::avutil, "av_audio_fifo_free")(af);
}
// Returns how many samples were read, which is fewer than asked when the queue runs short.
int av_audio_fifo_read(AVAudioFifo *af, void **data, int nb_samples) {
    return entry<&av_audio_fifo_read>(FFmpegLibraries::avutil, "av_audio_fifo_read")(af, data, nb_samples);
}
// Counted per channel: 1024 stereo samples give 1024, not 2048.
int av_audio_fifo_size(AVAudioFifo *af) {
    return entry<&av_audio_fifo_size>(FFmpegLibraries::avutil, "av_audio_fifo_size")(af);
}
// Planar formats need one data pointer per channel, packed ones a single pointer.
int av_audio_fifo_write(AVAudioFifo *af, void **data, int nb_samples) {
    return entry<&av_audio_fifo_write>(FFmpegLibraries::avutil, "av_audio_fifo_write")(af, data, nb_samples);
}
int av_channel_layout_copy(AVChannelLayout *dst, const AVChannelLayout *src) {
    return entry<&av_channel_layout_copy>(FFmpegLibraries::avutil, "av_channel_layout_copy")(dst, src);
}
void av_channel_layout_default(AVChannelLayout *ch_layout, int nb_channels) {
    return entry<&av_channel_layout_default>(FFmpegLibraries::avutil, "av_channel_layout_default")(ch_layout, nb_channels);
}
// The denominator is bounded by max: 0.04 with max 1000 gives 1/25.
AVRational av_d2q(double d, int max) {
    return entry<&av_d2q>(FFmpegLibraries::avutil, "av_d2q")(d, max);
}
void av_dict_free(AVDictionary **m) {
    return entry<&av_dict_free>(FFmpegLibraries::avutil, "av_dict_free")(m);
}
// A null dictionary pointer is allocated on the first entry, and a null value removes the key.
int av_dict_set(AVDictionary **pm, const char *key, const char *value, int flags) {
    return entry<&av_dict_set>(FFmpegLibraries::avutil, "av_dict_set")(pm, key, value, flags);
}
// Allocates the structure only; sample or pixel memory comes from av_frame_get_buffer.
AVFrame * av_frame_alloc(void) {
    return entry<&av_frame_alloc>(FFmpegLibraries::avutil, "av_frame_alloc")();
}
void av_frame_free(AVFrame **frame) {
    return entry<&av_frame_free>(FFmpegLibraries::avutil, "av_frame_free")(frame);
}
// The format and the dimensions, or sample count and channel layout, must be set on the frame
// beforehand.
int av_frame_get_buffer(AVFrame *frame, int align) {
    return entry<&av_frame_get_buffer>(FFmpegLibraries::avutil, "av_frame_get_buffer")(frame, align);
}
// Copies the data if another reference shares it, so data pointers read earlier may be stale.
int av_frame_make_writable(AVFrame *frame) {
    return entry<&av_frame_make_writable>(FFmpegLibraries::avutil, "av_frame_make_writable")(frame);
}
void av_frame_unref(AVFrame *frame) {
    return entry<&av_frame_unref>(FFmpegLibraries::avutil, "av_frame_unref")(frame);
}
enum AVSampleFormat av_get_packed_sample_fmt(enum AVSampleFormat sample_fmt) {
    return entry<&av_get_packed_sample_fmt>(FFmpegLibraries::avutil, "av_get_packed_sample_fmt")(sample_fmt);
}
// The first lookup has already silenced the log, so a level set here takes effect after that.
void av_log_set_level(int level) {
    return entry<&av_log_set_level>(FFmpegLibraries::avutil, "av_log_set_level")(level);
}
const AVPixFmtDescriptor * av_pix_fmt_desc_get(enum AVPixelFormat pix_fmt) {
    return entry<&av_pix_fmt_desc_get>(FFmpegLibraries::avutil, "av_pix_fmt_desc_get")(pix_fmt);
}
// Computes a * b / c without overflow in between, rounding to nearest: 7, 3, 2 gives 11.
int64_t av_rescale(int64_t a, int64_t b, int64_t c) {
    return entry<&av_rescale>(FFmpegLibraries::avutil, "av_rescale")(a, b, c);
}
// Converts between time bases: 48000 in units of 1/48000 is 1000 in units of 1/1000.
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
    return entry<&av_rescale_q>(FFmpegLibraries::avutil, "av_rescale_q")(a, bq, cq);
}
int av_sample_fmt_is_planar(enum AVSampleFormat sample_fmt) {
    return entry<&av_sample_fmt_is_planar>(FFmpegLibraries::avutil, "av_sample_fmt_is_planar")(sample_fmt);
}
int av_strerror(int errnum, char *errbuf, size_t errbuf_size) {
    return entry<&av_strerror>(FFmpegLibraries::avutil, "av_strerror")(errnum, errbuf, errbuf_size);
}

// libswscale
void sws_freeContext(struct SwsContext *swsContext) {
    // Takes the pointer by value, so the caller's copy is not cleared.
    return entry<&sws_freeContext>(FFmpegLibraries::swscale, "sws_freeContext")(swsContext);
}
// Returns the same context if the parameters match, otherwise frees it and makes another; callers
// must keep the result in place of the old pointer.
struct SwsContext * sws_getCachedContext(struct SwsContext *context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter, const double *param) {
    return entry<&sws_getCachedContext>(FFmpegLibraries::swscale, "sws_getCachedContext")(context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param);
}
// The table has the form sws_setColorspaceDetails takes for either side.
const int * sws_getCoefficients(int colorspace) {
    return entry<&sws_getCoefficients>(FFmpegLibraries::swscale, "sws_getCoefficients")(colorspace);
}
struct SwsContext * sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter, const double *param) {
    return entry<&sws_getContext>(FFmpegLibraries::swscale, "sws_getContext")(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param);
}
// Strides are in bytes per plane; srcSliceY and srcSliceH allow a picture to be passed in bands.
int sws_scale(struct SwsContext *c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH, uint8_t *const dst[], const int dstStride[]) {
    return entry<&sws_scale>(FFmpegLibraries::swscale, "sws_scale")(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}
// Contrast and saturation are 16.16 fixed point, so 65536 leaves them unchanged, as 0 does for
// brightness.
int sws_setColorspaceDetails(struct SwsContext *c, const int inv_table[4], int srcRange, const int table[4], int dstRange, int brightness, int contrast, int saturation) {
    return entry<&sws_setColorspaceDetails>(FFmpegLibraries::swscale, "sws_setColorspaceDetails")(c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation);
}

} // extern "C"
