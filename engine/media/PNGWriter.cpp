/*
 * Writes premultiplied BGRA pixels as an 8-bit RGBA PNG with straight alpha, marked as sRGB.
 * `write` and `encode` share one libpng routine and differ only in the sink that takes the
 * compressed bytes: a new file or a vector. Rows are converted one at a time, so no second copy of
 * the image is made. A libpng error jumps back into the routine, which frees the library's
 * structures and throws.
 */
#include "PNGWriter.hpp"

#include "engine/base/RuzodiError.hpp"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace velbo {

namespace {

// libpng prints its errors and warnings on standard error by default; velbo reports a
// failed write with its own one line, so the library's are kept quiet.
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// The file is flushed once at the end; memory needs none.
void noFlush(png_structp) {}

// Encodes through `sink`: a file or a growing byte vector.
void writePNG(png_rw_ptr sink, void* target, const std::uint8_t* bgra, int width, int height, size_t bytesPerRow) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // Accepts null for either structure, so one call covers both failures.
        png_destroy_write_struct(&png, &info);
        throw RuzodiError("Cannot create PNG");
    }
    // Made before setjmp: a jump back past the construction of a C++ object would skip its
    // destructor.
    std::vector<std::uint8_t> row(static_cast<size_t>(width) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw RuzodiError("Cannot write PNG");
    }
    png_set_write_fn(png, target, sink, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Also writes the matching gamma and chromaticities, for readers that do not know the sRGB
    // chunk. It has to come before png_write_info.
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // `bytesPerRow` may be larger than width × 4; the padding is skipped.
        const std::uint8_t* src = bgra + static_cast<size_t>(y) * bytesPerRow;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = src + static_cast<size_t>(x) * 4;
            std::uint8_t* q = row.data() + static_cast<size_t>(x) * 4;
            unsigned a = p[3];
            // Undoes the premultiplication, rounding to nearest: c = 64 with a = 128 gives (16320
            // + 64) / 128 = 128. Clear pixels become 0, which avoids dividing by zero, and a
            // colour greater than its alpha is held at 255.
            auto straight = [a](unsigned c) -> std::uint8_t {
                if (a == 0) return 0;
                unsigned v = (c * 255 + a / 2) / a;
                return static_cast<std::uint8_t>(v > 255 ? 255 : v);
            };
            q[0] = straight(p[2]);
            q[1] = straight(p[1]);
            q[2] = straight(p[0]);
            q[3] = static_cast<std::uint8_t>(a);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

void fileSink(png_structp png, png_bytep data, size_t length) {
    // A short write becomes a libpng error; png_error does not return.
    if (std::fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length) png_error(png, "write");
}

void memorySink(png_structp png, png_bytep data, size_t length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

} // namespace

void PNGWriter::write(const std::filesystem::path& file, const std::uint8_t* bgra, int width, int height,
                      size_t bytesPerRow) {
    // The "x" makes opening fail if the file exists, so nothing is overwritten.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wbx"), &std::fclose);
    if (!out) throw RuzodiError("Cannot create PNG");
    writePNG(fileSink, out.get(), bgra, width, height, bytesPerRow);
    // Bytes still in the stdio buffer can fail here, and the result of the later fclose is not
    // looked at.
    if (std::fflush(out.get()) != 0) throw RuzodiError("Cannot write PNG");
}

std::vector<std::uint8_t> PNGWriter::encode(const std::uint8_t* bgra, int width, int height, size_t bytesPerRow) {
    std::vector<std::uint8_t> bytes;
    writePNG(memorySink, &bytes, bgra, width, height, bytesPerRow);
    return bytes;
}

} // namespace velbo
