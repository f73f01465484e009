#pragma once

#include <cstdint>
#include <filesystem>

namespace velbo {

// Writes premultiplied BGRA pixels as an sRGB PNG with straight alpha.
struct PNGWriter {
    static void write(const std::filesystem::path& file, const std::uint8_t* bgra, int width, int height,
                      size_t bytesPerRow);
};

} // namespace velbo
