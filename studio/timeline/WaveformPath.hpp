#pragma once

#include "engine/model/Geometry.hpp"
#include "engine/review/WaveformBin.hpp"

#include <vector>

namespace velbo {

// The visible part of a sound's waveform as vertical strokes, one column every 2.5
// points or so: one path from the columns' peaks, one from their RMS level. Plain
// geometry; the canvas strokes both with `line`.
struct WaveformPath {
    // A vertical segment from (x, top) to (x, bottom).
    struct Segment {
        double x = 0;
        double top = 0;
        double bottom = 0;
        bool operator==(const Segment&) const = default;
    };
    // How the canvas strokes the segments.
    struct Stroke {
        enum class Cap { butt, round, square };
        enum class Join { miter, round, bevel };
        double width = 1.6;
        Cap cap = Cap::round;
        Join join = Join::miter;
        double miterLimit = 10;
    };
    static const Stroke line;

    std::vector<Segment> peaks;
    std::vector<Segment> body;

    WaveformPath() = default;
    // The columns of `bins` (spread evenly over the whole programme) between the
    // fractions `from` and `to` of it, drawn into `rect`. Nothing without bins, for an
    // empty span, or for a rectangle under 2.5 points wide or not over 4 points tall.
    WaveformPath(const std::vector<WaveformBin>& bins, const Rect& rect, double from, double to);

    bool operator==(const WaveformPath&) const = default;
};

// Round caps, 1.6 points wide; miter joins with a limit of 10, no dash.
inline constexpr WaveformPath::Stroke WaveformPath::line{};

} // namespace velbo
