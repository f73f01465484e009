/*
 * Converts preview pictures between GPU pixels, QImage and JPEG bytes. opaque copies a pixel
 * buffer into an image, blank judges from samples whether a buffer shows anything, shrinkInto
 * averages an image into one tile of a sheet, and jpeg and decode go to and from encoded bytes.
 * The pixel code shares one layout: 32-bit words with red in bits 16 to 23, green in 8 to 15 and
 * blue in 0 to 7. No state is kept between calls; jpeg reports failure by throwing, opaque and
 * decode by a null image.
 */
#include "LibraryPreviewImages.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/model/ImageCodec.hpp"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace velbo {

namespace {

// For each target index along one axis, the source indices it covers and their weights
// (summing to 1).
struct Span {
    // The source index that weights[0] belongs to; weights[k] belongs to first + k.
    int first = 0;
    std::vector<float> weights;
};

// Each target pixel covers scale source pixels, weighted by overlap. For 5 to 2, scale is 2.5:
// target 0 takes sources 0 to 2 with 0.4, 0.4, 0.2, and target 1 starts at source 2 with 0.2, 0.4,
// 0.4. target must be above zero, which shrinkInto ensures by refusing an empty tile.
std::vector<Span> spans(int source, int target) {
    std::vector<Span> out(static_cast<size_t>(target));
    const double scale = double(source) / target;
    for (int i = 0; i < target; ++i) {
        double from = i * scale, to = (i + 1) * scale;
        Span& span = out[static_cast<size_t>(i)];
        span.first = static_cast<int>(from);
        for (int s = span.first; s < source && s < to; ++s) {
            double overlap = std::min<double>(to, s + 1) - std::max<double>(from, s);
            if (overlap > 0) span.weights.push_back(static_cast<float>(overlap / scale));
            else if (span.weights.empty()) ++span.first;
        }
    }
    return out;
}

// manager must stay the first member: libjpeg hands back a pointer to it, which jpegFail casts to
// the whole struct.
struct JPEGFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, so this jumps back to the setjmp in jpeg.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

} // namespace

QImage LibraryPreviewImages::opaque(const GPUPixelBuffer& pixels) {
    QImage image(static_cast<int>(pixels.width()), static_cast<int>(pixels.height()), QImage::Format_RGB32);
    // A width or height of zero also gives a null image here.
    if (image.isNull() || !pixels.data()) return QImage();
    for (std::uint32_t y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(static_cast<int>(y)));
        std::memcpy(row, pixels.data() + y * pixels.bytesPerRow(), pixels.bytesPerRow());
        // Premultiplied colour over black is the colour itself; the image is opaque.
        for (std::uint32_t x = 0; x < pixels.width(); ++x) row[x] |= 0xFF000000u;
    }
    return image;
}

// Both images must have 32-bit pixels and the tile must lie inside the sheet. Doing the axes
// separately costs the sum of the two span lengths per pixel rather than their product.
void LibraryPreviewImages::shrinkInto(const QImage& frame, QImage& sheet, const QRect& tile) {
    if (frame.isNull() || tile.isEmpty()) return;
    const int sw = frame.width(), sh = frame.height(), tw = tile.width(), th = tile.height();
    const std::vector<Span> across = spans(sw, tw), down = spans(sh, th);
    // Horizontal pass into one float row per source row, then the vertical pass.
    std::vector<float> rows(static_cast<size_t>(sh) * tw * 3);
    // Every source row is narrowed to tw pixels of three floats. Values stay unrounded until the
    // second pass, so rounding happens once.
    for (int y = 0; y < sh; ++y) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(frame.constScanLine(y));
        float* out = rows.data() + static_cast<size_t>(y) * tw * 3;
        for (int x = 0; x < tw; ++x) {
            float r = 0, g = 0, b = 0;
            const Span& span = across[static_cast<size_t>(x)];
            for (size_t k = 0; k < span.weights.size(); ++k) {
                std::uint32_t p = source[span.first + static_cast<int>(k)];
                r += span.weights[k] * float((p >> 16) & 0xFF);
                g += span.weights[k] * float((p >> 8) & 0xFF);
                b += span.weights[k] * float(p & 0xFF);
            }
            out[x * 3] = r, out[x * 3 + 1] = g, out[x * 3 + 2] = b;
        }
    }
    // Adding 0.5 before the cut to an integer rounds to nearest: 127.6 becomes 128. The clamp
    // catches sums that float error pushes past 255.
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
    for (int y = 0; y < th; ++y) {
        auto* target = reinterpret_cast<std::uint32_t*>(sheet.scanLine(tile.y() + y)) + tile.x();
        const Span& span = down[static_cast<size_t>(y)];
        for (int x = 0; x < tw; ++x) {
            float r = 0, g = 0, b = 0;
            for (size_t k = 0; k < span.weights.size(); ++k) {
                // Steps down one column of the narrowed rows, starting at the first source row
                // this target row covers.
                const float* in = rows.data() + (static_cast<size_t>(span.first) + k) * tw * 3 + x * 3;
                r += span.weights[k] * in[0];
                g += span.weights[k] * in[1];
                b += span.weights[k] * in[2];
            }
            target[x] = 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
        }
    }
}

// Looks at every eighth pixel of every eighth row, so 1920 × 1080 needs at most 32,400 reads.
// Detail that falls between the samples is not seen. A buffer without data counts as blank.
bool LibraryPreviewImages::blank(const GPUPixelBuffer& pixels) {
    const std::uint8_t* data = pixels.data();
    if (!data) return true;
    for (std::uint32_t y = 0; y < pixels.height(); y += 8) {
        for (std::uint32_t x = 0; x < pixels.width(); x += 8) {
            std::uint32_t word;
            std::memcpy(&word, data + y * pixels.bytesPerRow() + x * 4, 4);
            // The mask keeps the top three bits of each colour and ignores alpha: a channel of 31
            // still counts as dark, 32 does not.
            if (word & 0xE0E0E0u) return false;
        }
    }
    return true;
}

std::string LibraryPreviewImages::jpeg(const QImage& image, int quality) {
    if (image.isNull() || image.format() != QImage::Format_RGB32) throw RuzodiError("Cannot create preview JPEG");
    // Kept outside the setjmp frame so that a jump leaves them defined.
    auto info = std::make_unique<jpeg_compress_struct>();
    auto failure = std::make_unique<JPEGFailure>();
    struct Output {
        // Starting from null makes jpeg_mem_dest allocate the buffer itself. It belongs to this
        // function, which frees it on both ways out.
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
    };
    auto output = std::make_unique<Output>();
    info->err = jpeg_std_error(&failure->manager);
    failure->manager.error_exit = jpegFail;
    failure->manager.emit_message = jpegQuiet;
    // Returns 0 when first called and 1 after jpegFail jumps. It has to be set before any libjpeg
    // call that can fail.
    if (setjmp(failure->jump)) {
        jpeg_destroy_compress(info.get());
        std::free(output->buffer);
        throw RuzodiError("Cannot encode preview JPEG");
    }
    jpeg_create_compress(info.get());
    jpeg_mem_dest(info.get(), &output->buffer, &output->size);
    info->image_width = static_cast<JDIMENSION>(image.width());
    info->image_height = static_cast<JDIMENSION>(image.height());
    // RGB32 is B, G, R, X in memory on a little-endian machine.
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRX;
    // Picks its defaults from in_color_space, so the input fields must be filled in before it.
    jpeg_set_defaults(info.get());
    jpeg_set_quality(info.get(), quality, TRUE);
    jpeg_start_compress(info.get(), TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(info->next_scanline)));
        jpeg_write_scanlines(info.get(), &row, 1);
    }
    jpeg_finish_compress(info.get());
    jpeg_destroy_compress(info.get());
    // The size is final only after jpeg_finish_compress. The length is passed along because JPEG
    // data may contain zero bytes.
    std::string out(reinterpret_cast<const char*>(output->buffer), output->size);
    std::free(output->buffer);
    return out;
}

QImage LibraryPreviewImages::decode(const std::string& bytes, int maxSide) {
    auto size = ImageCodec::rasterSize(bytes);
    // Checked before decoding, so that an oversized picture is never unpacked. A side of exactly
    // maxSide is accepted.
    if (!size || (*size)[0] > maxSide || (*size)[1] > maxSide) return QImage();
    auto bitmap = ImageCodec::decodeRaster(bytes);
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1) return QImage();
    QImage image(bitmap->width, bitmap->height, QImage::Format_RGB32);
    if (image.isNull()) return QImage();
    for (int y = 0; y < bitmap->height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        std::memcpy(row, bitmap->row(y), bitmap->stride());
        for (int x = 0; x < bitmap->width; ++x) row[x] |= 0xFF000000u;
    }
    return image;
}

} // namespace velbo
