#include "RasterCanvas.hpp"

#include <cstring>

namespace velbo {

RasterCanvas::RasterCanvas(int width, int height) : width_(width), height_(height) {}

RasterCanvas::~RasterCanvas() = default;

bool RasterCanvas::draws(const DisplayList&) { return false; }

void RasterCanvas::draw(const DisplayList&, std::uint8_t* pixels, std::size_t stride) {
    for (int y = 0; y < height_; ++y) std::memset(pixels + static_cast<std::size_t>(y) * stride, 0, static_cast<std::size_t>(width_) * 4);
}

} // namespace velbo
