/*
 * Scales BGRA frames down with a box filter on a group of worker threads. shrink first maps target
 * columns and rows to source ranges with integer arithmetic, then splits the target rows into
 * bands that the workers fill independently. Each band sums the covered source pixels per channel
 * and divides by their number.
 */
#include "BoxScaler.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velbo {

BoxScaler::BoxScaler(int threads) : workers_(threads) {}

std::pair<int, int> BoxScaler::fit(int width, int height, int boxWidth, int boxHeight) {
    if (width < 1 || height < 1 || boxWidth < 1 || boxHeight < 1) return {0, 0};
    // The smaller ratio decides, so neither side outgrows the box: 1920 × 1080 in 800 × 800 scales
    // by 0.4167 to 800 × 450.
    const double scale = std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
    return {std::max(1, static_cast<int>(std::lround(width * scale))), std::max(1, static_cast<int>(std::lround(height * scale)))};
}

std::shared_ptr<const PixelBuffer> BoxScaler::shrink(const std::uint8_t* source, int sourceWidth, int sourceHeight,
                                                     std::size_t sourceStride, int width, int height) {
    // Requiring both sides to shrink also guarantees that a target pixel covers at least one
    // source pixel, so the division below never meets a zero count.
    if (!source || width < 1 || height < 1 || width >= sourceWidth || height >= sourceHeight) return nullptr;
    auto target = std::make_shared<PixelBuffer>(width, height);
    // Target pixel x covers source columns [edges[x], edges[x + 1]): at least one each.
    std::vector<int> edges(static_cast<std::size_t>(width) + 1);
    // The product is taken in 64 bits before dividing, so the remainder is spread over the columns
    // and neighbours share an edge without gap or overlap. Shrinking 10 columns to 4 gives edges
    // 0, 2, 5, 7, 10.
    for (int x = 0; x <= width; ++x)
        edges[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * sourceWidth / width);
    auto rowEdge = [&](int y) { return static_cast<int>(static_cast<std::int64_t>(y) * sourceHeight / height); };

    // Bands of rows, a few per thread, so uneven bands still even out.
    const int band = std::max(1, height / (workers_.threads() * 4));
    // Rounded up so that leftover rows get a band: 1000 rows on 4 threads make bands of 62, hence
    // 17 bands, the last with 8 rows.
    const int bands = (height + band - 1) / band;
    std::lock_guard lock(turn_);
    workers_.run(bands, [&](int index, int) {
        // Local to the band, so workers share no sums and write only to their own target rows.
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(width) * 4);
        const int last = std::min(height, (index + 1) * band);
        for (int y = index * band; y < last; ++y) {
            const int top = rowEdge(y), bottom = std::max(rowEdge(y + 1), top + 1);
            std::fill(sums.begin(), sums.end(), 0u);
            for (int sy = top; sy < bottom; ++sy) {
                const std::uint8_t* row = source + static_cast<std::size_t>(sy) * sourceStride;
                std::uint32_t* sum = sums.data();
                for (int x = 0; x < width; ++x, sum += 4) {
                    std::uint32_t b = 0, g = 0, r = 0, a = 0;
                    const std::uint8_t* p = row + static_cast<std::size_t>(edges[static_cast<std::size_t>(x)]) * 4;
                    const std::uint8_t* end = row + static_cast<std::size_t>(edges[static_cast<std::size_t>(x) + 1]) * 4;
                    for (; p < end; p += 4) {
                        b += p[0];
                        g += p[1];
                        r += p[2];
                        a += p[3];
                    }
                    sum[0] += b;
                    sum[1] += g;
                    sum[2] += r;
                    sum[3] += a;
                }
            }
            std::uint8_t* out = target->row(y);
            const std::uint32_t rows = static_cast<std::uint32_t>(bottom - top);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t count = rows * static_cast<std::uint32_t>(edges[static_cast<std::size_t>(x) + 1] -
                                                                              edges[static_cast<std::size_t>(x)]);
                // Adding half the count rounds to nearest instead of down: a sum of 5 over 2
                // pixels gives (5 + 1) / 2 = 3.
                for (int c = 0; c < 4; ++c)
                    out[x * 4 + c] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x) * 4 + c] + count / 2) / count);
            }
        }
    });
    return target;
}

} // namespace velbo
