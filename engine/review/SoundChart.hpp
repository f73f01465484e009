#pragma once

#include "engine/base/PixelBuffer.hpp"

#include <cstdint>
#include <vector>

namespace velbo {

struct SoundReview;

// The picture of a review analysed with plotting: title and summary, one waveform row
// per layer with its onsets, a time axis with the events, the programme's spectrum
// and a legend; 1630 × (113 n + 357) pixels, drawn on the CPU.
struct SoundChart {
    static constexpr int width = 1630;
    static int height(std::size_t layers) { return 113 * static_cast<int>(layers) + 357; }

    // Premultiplied BGRA; `embedded` leaves out the top 62 rows (title, summary,
    // header). Throws "Missing audio chart data", "Cannot allocate audio chart", "Cannot
    // draw spectrum", "Cannot create audio chart".
    static PixelBuffer draw(const SoundReview& review, bool embedded);
    // The full chart as PNG bytes. Throws the drawing's errors, "Cannot encode audio
    // chart" and "Invalid audio chart image".
    static std::vector<std::uint8_t> png(const SoundReview& review);
};

} // namespace velbo
