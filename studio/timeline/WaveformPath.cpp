#include "WaveformPath.hpp"

#include "studio/preview/FrameMath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace velbo {

namespace {

constexpr double columnWidth = 2.5;
// Quieter columns leave a gap.
constexpr double audible = 0.001;

// Half the segment for a level of 0 ... 1 (a power curve lifted so that quiet sound still
// shows), or nothing when the level is not above the audible floor.
std::optional<double> halfLength(double level, double half) {
    if (!std::isfinite(level) || !(level > audible)) return std::nullopt;
    double shown = (std::pow(std::min(level, 1.0), 0.36) - 0.08) / 0.92;
    if (!(shown > 0)) return std::nullopt;
    // The round caps add half the line width at each end.
    return std::max(half * shown - WaveformPath::line.width / 2, 0.1);
}

} // namespace

WaveformPath::WaveformPath(const std::vector<WaveformBin>& bins, const Rect& rect, double from, double to) {
    const double a = std::max(from, 0.0);
    const double b = std::min(to, 1.0);
    if (bins.empty() || !(a < b) || !(rect.width >= columnWidth) || !(rect.height > 4)) return;
    if (!std::isfinite(rect.width) || !std::isfinite(rect.height) || !std::isfinite(rect.x) || !std::isfinite(rect.y)) return;

    const std::int64_t columns = frames::truncate(rect.width / columnWidth);
    const double width = rect.width / static_cast<double>(columns);
    const auto n = static_cast<std::int64_t>(bins.size());
    const double half = rect.height * 0.5 - 2;
    const double middle = rect.midY();
    auto binAt = [&](std::int64_t k) {
        return frames::truncate(std::floor((a + (b - a) * static_cast<double>(k) / static_cast<double>(columns)) * static_cast<double>(n)));
    };

    for (std::int64_t k = 0; k < columns; ++k) {
        std::int64_t lo = std::min(binAt(k), n - 1);
        std::int64_t hi = std::max(lo + 1, std::min(n, binAt(k + 1)));
        // Single precision, as the bins are; a NaN peak is passed over.
        float peak = -std::numeric_limits<float>::infinity();
        float squares = 0;
        std::int64_t samples = 0;
        for (std::int64_t i = lo; i < hi; ++i) {
            const WaveformBin& bin = bins[static_cast<std::size_t>(i)];
            if (bin.peak > peak) peak = bin.peak;
            squares += bin.sumSquares;
            samples += bin.sampleCount;
        }
        const double x = rect.x + width * (static_cast<double>(k) + 0.5);
        if (auto length = halfLength(peak, half)) peaks.push_back({x, middle - *length, middle + *length});
        if (samples > 0) {
            float rms = std::sqrt(squares / static_cast<float>(samples));
            if (auto length = halfLength(rms, half)) body.push_back({x, middle - *length, middle + *length});
        }
    }
}

} // namespace velbo
