#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velbo {

// Writes premultiplied BGRA pixels as an sRGB PNG with straight alpha.
struct PNGWriter {
    static void write(const std::filesystem::path& file, const std::uint8_t* bgra, int width, int height,
                      size_t bytesPerRow);
    // The same PNG as bytes in memory. Throws "Cannot create PNG" and "Cannot write PNG".
    static std::vector<std::uint8_t> encode(const std::uint8_t* bgra, int width, int height, size_t bytesPerRow);
};

} // namespace velbo
