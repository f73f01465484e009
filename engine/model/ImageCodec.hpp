#pragma once

#include "engine/base/PixelBuffer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velbo {

// A decoded picture: rows of 8-bit BGRA, premultiplied alpha, no padding.
using Bitmap = PixelBuffer;

// The image decoders behind image sources: PNG, JPEG, GIF (first frame) and WebP
// by their signatures, SVG through librsvg. Nothing here throws; a file that does
// not decode gives nothing.
struct ImageCodec {
    // Larger pictures are refused rather than allocated.
    static constexpr std::int64_t maxPixels = std::int64_t(1) << 28;

    static std::optional<Bitmap> decodeRaster(std::string_view bytes);
    // Pixel size read from the header alone.
    static std::optional<std::array<std::int64_t, 2>> rasterSize(std::string_view bytes);

    // The SVG document's own size (its width and height, else its viewBox).
    static std::optional<std::array<double, 2>> svgSize(std::string_view bytes);
    // The document drawn into width × height pixels.
    static std::optional<Bitmap> renderSVG(std::string_view bytes, int width, int height);
};

} // namespace velbo
