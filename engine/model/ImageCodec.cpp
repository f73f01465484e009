/*
 * Decodes PNG, JPEG, GIF and WebP bytes, and renders SVG, into bitmaps of four bytes per pixel in
 * the order blue, green, red, alpha, with colour premultiplied by alpha. The leading bytes alone
 * pick the raster decoder; SVG has its own entry points. Decoders check the dimensions before they
 * allocate pixels, and failures reported by the libraries come back as an empty optional. The size
 * queries stop after the header and skip the dimension limits, so they can report a size that
 * decoding would refuse.
 */
#include "ImageCodec.hpp"

#include <cairo.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <librsvg/rsvg.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <memory>

namespace velbo {

namespace {

bool isPNG(std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }
bool isJPEG(std::string_view b) { return b.starts_with("\xff\xd8\xff"); }
bool isGIF(std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }
// Bytes 4 to 7 hold the container's length and are not compared. The size test must come first,
// because substr throws when its start lies beyond the end.
bool isWebP(std::string_view b) { return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP"; }

// Bounding each side before multiplying keeps the product below 2^32, well within 64 bits, and
// lets callers cast the sides to int.
bool acceptable(std::int64_t w, std::int64_t h) { return w > 0 && h > 0 && w <= 65535 && h <= 65535 && w * h <= ImageCodec::maxPixels; }

Bitmap blank(int w, int h) { return Bitmap(w, h); }

void premultiply(Bitmap& image) {
    auto* p = image.bytes.data();
    for (std::size_t i = 0, n = image.bytes.size(); i < n; i += 4) {
        unsigned a = p[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) /
        // 255 = 100. Alpha 0 clears the colour.
        for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + 127) / 255);
    }
}

std::optional<Bitmap> decodePNG(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    if (!acceptable(image.width, image.height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Set between the two libpng calls: the first fills in the file's own format, and the second
    // converts to the one requested here.
    image.format = PNG_FORMAT_BGRA;
    Bitmap out = blank(static_cast<int>(image.width), static_cast<int>(image.height));
    // A row stride of 0 asks for tightly packed rows, which is the layout the other decoders also
    // write.
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    premultiply(out);
    return out;
}

struct JPEGError {
    // Must stay the first member: libjpeg keeps a pointer to it, and the handlers cast that
    // pointer back to JPEGError to reach `jump`.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that its error handler never return, so control jumps back to the setjmp in
// withJPEG.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1); }
// Data cut off before the end is a failure, not a half-grey picture; other
// warnings (stray bytes between markers) are as harmless as other readers treat them.
void jpegWarn(j_common_ptr info, int level) {
    // Warnings arrive with a negative level; trace messages have 0 or more and are ignored.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) std::longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1);
}

// Runs `work` on a decompressor reading `bytes`; false on any libjpeg failure.
template <class Work>
bool withJPEG(std::string_view bytes, Work&& work) {
    jpeg_decompress_struct info{};
    JPEGError error{};
    info.err = jpeg_std_error(&error.manager);
    // These two replace handlers that jpeg_std_error has just installed, so they must follow that
    // call.
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegWarn;
    // Returns 0 when first called and 1 after a jump. It has to precede jpeg_create_decompress,
    // since any libjpeg call from there on may fail and jump here.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // The callback may stop early by returning false; the decompressor is destroyed in either
    // case.
    bool ok = work(info);
    jpeg_destroy_decompress(&info);
    return ok;
}

std::optional<Bitmap> decodeJPEG(std::string_view bytes) {
    // Kept outside the setjmp frame so that a jump leaves it in a defined state.
    auto out = std::make_unique<Bitmap>();
    auto row = std::make_unique<std::vector<std::uint8_t>>();
    // A jump out of libjpeg runs no destructors, so nothing that owns memory may be a local in
    // this callback while a libjpeg call is running.
    bool ok = withJPEG(bytes, [&](jpeg_decompress_struct& info) {
        if (!acceptable(info.image_width, info.image_height)) return false;
        bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        // libjpeg turns YCCK into CMYK but does not convert CMYK to RGB, so those files are
        // finished by hand below. The other files are written straight as BGRA with alpha 255 and
        // need no premultiplying. The choice must be made before decompression starts.
        info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
        jpeg_start_decompress(&info);
        *out = blank(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
        row->resize(static_cast<std::size_t>(info.output_width) * 4);
        while (info.output_scanline < info.output_height) {
            // Computed before the read, because jpeg_read_scanlines advances output_scanline.
            std::uint8_t* target = out->bytes.data() + static_cast<std::size_t>(info.output_scanline) * out->width * 4;
            JSAMPROW rows[1] = {cmyk ? row->data() : target};
            jpeg_read_scanlines(&info, rows, 1);
            if (cmyk) {
                // Adobe writes CMYK inverted: each channel is already 255 − ink.
                for (int x = 0; x < out->width; ++x) {
                    const std::uint8_t* s = row->data() + x * 4;
                    unsigned k = s[3];
                    // Stored channels are cyan, magenta, yellow, black, so the third gives blue
                    // and the first gives red. A stored cyan of 200 with black 128 yields red 200
                    // × 128 / 255 = 100.
                    target[x * 4 + 0] = static_cast<std::uint8_t>(s[2] * k / 255);
                    target[x * 4 + 1] = static_cast<std::uint8_t>(s[1] * k / 255);
                    target[x * 4 + 2] = static_cast<std::uint8_t>(s[0] * k / 255);
                    target[x * 4 + 3] = 255;
                }
            }
        }
        jpeg_finish_decompress(&info);
        return true;
    });
    if (!ok) return std::nullopt;
    return std::move(*out);
}

struct GIFSource {
    std::string_view bytes;
    std::size_t at = 0;
};

int gifRead(GifFileType* gif, GifByteType* buffer, int length) {
    auto* source = static_cast<GIFSource*>(gif->UserData);
    // Limits the copy to what remains and treats a negative length as 0, so `at` never passes the
    // end. At the end giflib receives a short count and takes it as a read failure.
    std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), source->bytes.size() - source->at);
    std::memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    return static_cast<int>(n);
}

struct GIFCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The handle keeps a pointer to `source`, so the source must outlive it; callers declare the
// source first. The result is null when the header can't be read.
std::unique_ptr<GifFileType, GIFCloser> openGIF(GIFSource& source) {
    int error = 0;
    return std::unique_ptr<GifFileType, GIFCloser>(DGifOpen(&source, gifRead, &error));
}

std::optional<Bitmap> decodeGIF(std::string_view bytes) {
    GIFSource source{bytes};
    auto gif = openGIF(source);
    if (!gif || !acceptable(gif->SWidth, gif->SHeight)) return std::nullopt;
    // Reads the entire file, although only the first image is used, so damage in a later image can
    // also fail the decode.
    if (DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 1) return std::nullopt;
    const SavedImage& frame = gif->SavedImages[0];
    // An image's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!map || !frame.RasterBits) return std::nullopt;
    GraphicsControlBlock control{};
    // The default stands when the image has no control block, which is why the result of the next
    // call is ignored. The constant is negative and so matches no pixel index.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif.get(), 0, &control);
    Bitmap out = blank(gif->SWidth, gif->SHeight);
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        int ty = d.Top + y;
        // An image may be placed partly outside the canvas; rows and columns that fall there are
        // skipped, never wrapped.
        if (ty < 0 || ty >= out.height) continue;
        for (int x = 0; x < d.Width; ++x) {
            int tx = d.Left + x;
            if (tx < 0 || tx >= out.width) continue;
            int index = frame.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
            // Transparent pixels and indices beyond the colour table leave the canvas pixel as
            // blank made it.
            if (index == control.TransparentColor || index >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[index];
            std::uint8_t* p = out.bytes.data() + (static_cast<std::size_t>(ty) * out.width + tx) * 4;
            p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red, p[3] = 255;
        }
    }
    return out;
}

std::optional<Bitmap> decodeWebP(std::string_view bytes) {
    int w = 0, h = 0;
    auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!WebPGetInfo(data, bytes.size(), &w, &h) || !acceptable(w, h)) return std::nullopt;
    Bitmap out = blank(w, h);
    if (!WebPDecodeBGRAInto(data, bytes.size(), out.bytes.data(), out.bytes.size(), w * 4)) return std::nullopt;
    // WebPDecodeBGRAInto delivers colour that is not yet multiplied by alpha.
    premultiply(out);
    return out;
}

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

std::unique_ptr<RsvgHandle, GObjectUnref> openSVG(std::string_view bytes) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
    // The details are dropped here; callers see only a null handle, for which unique_ptr does not
    // call g_object_unref.
    if (error) g_error_free(error);
    return std::unique_ptr<RsvgHandle, GObjectUnref>(handle);
}

} // namespace

// Once a signature matches, that decoder's answer is final: a damaged PNG is not tried as another
// format.
std::optional<Bitmap> ImageCodec::decodeRaster(std::string_view bytes) {
    if (isPNG(bytes)) return decodePNG(bytes);
    if (isJPEG(bytes)) return decodeJPEG(bytes);
    if (isGIF(bytes)) return decodeGIF(bytes);
    if (isWebP(bytes)) return decodeWebP(bytes);
    return std::nullopt;
}

std::optional<std::array<std::int64_t, 2>> ImageCodec::rasterSize(std::string_view bytes) {
    if (isPNG(bytes)) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
        std::array<std::int64_t, 2> size{image.width, image.height};
        png_image_free(&image);
        return size;
    }
    if (isJPEG(bytes)) {
        std::array<std::int64_t, 2> size{};
        // The callback runs after the header is read and never starts decompression, so no pixels
        // are produced.
        if (!withJPEG(bytes, [&](jpeg_decompress_struct& info) {
                size = {info.image_width, info.image_height};
                return true;
            }))
            return std::nullopt;
        return size;
    }
    if (isGIF(bytes)) {
        GIFSource source{bytes};
        auto gif = openGIF(source);
        if (!gif) return std::nullopt;
        return std::array<std::int64_t, 2>{gif->SWidth, gif->SHeight};
    }
    if (isWebP(bytes)) {
        int w = 0, h = 0;
        if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h)) return std::nullopt;
        return std::array<std::int64_t, 2>{w, h};
    }
    return std::nullopt;
}

std::optional<std::array<double, 2>> ImageCodec::svgSize(std::string_view bytes) {
    auto handle = openSVG(bytes);
    if (!handle) return std::nullopt;
    double w = 0, h = 0;
    // When the document gives no usable pixel size, the view box serves instead: one of 24 by 12
    // units yields 24 × 12.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h) && w > 0 && h > 0) return std::array{w, h};
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) return std::array{viewBox.width, viewBox.height};
    return std::nullopt;
}

std::optional<Bitmap> ImageCodec::renderSVG(std::string_view bytes, int width, int height) {
    if (!acceptable(width, height)) return std::nullopt;
    auto handle = openSVG(bytes);
    if (!handle) return std::nullopt;
    // Cairo's ARGB32 is premultiplied and native-endian: BGRA in memory here.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through the status of a non-null surface, which must still be
    // destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, double(width), double(height)};
    GError* error = nullptr;
    bool ok = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    std::optional<Bitmap> out;
    if (ok) {
        out = blank(width, height);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        // Copied row by row because Cairo's stride may be longer than width × 4. The pixel memory
        // belongs to the surface, so the surface is destroyed only afterwards.
        for (int y = 0; y < height; ++y)
            std::memcpy(out->bytes.data() + static_cast<std::size_t>(y) * width * 4, data + y * stride,
                        static_cast<std::size_t>(width) * 4);
    }
    cairo_surface_destroy(surface);
    return out;
}

} // namespace velbo
