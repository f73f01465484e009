#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <string>

namespace velbo {

class GPUPixelBuffer;

// The picture work of a preview: frames read back from the GPU (BGRA, premultiplied)
// become opaque RGB images as if drawn over black, are shrunk into contact-sheet tiles by
// area averaging and are encoded as JPEG.
struct LibraryPreviewImages {
    // The frame as an opaque RGB32 image; a null image when it cannot be allocated.
    static QImage opaque(const GPUPixelBuffer& pixels);
    // Draws `frame` (RGB32) scaled into `tile` of `sheet` (RGB32): every target pixel is
    // the mean of the source area it covers, partly covered source pixels weighted by
    // the part.
    static void shrinkInto(const QImage& frame, QImage& sheet, const QRect& tile);
    // Whether no red, green or blue byte of 32 or more is among every 8th pixel of every
    // 8th row.
    static bool blank(const GPUPixelBuffer& pixels);
    // The image (RGB32) as a JPEG file at `quality` (0 to 100). Throws "Cannot create
    // preview JPEG" or "Cannot encode preview JPEG".
    static std::string jpeg(const QImage& image, int quality);
    // The first image of JPEG (or other raster) bytes as RGB32; null when it does not decode
    // or its header claims a side longer than `maxSide` (read before anything is allocated).
    static QImage decode(const std::string& bytes, int maxSide);
};

} // namespace velbo
