#pragma once

#include "Path.hpp"

#include <optional>
#include <string_view>

namespace velbo {

// SVG path data (M L H V C S Q T A Z, absolute and relative) to a path. Reads
// compact arc flags; failures name the 0-based byte offset.
class SVGPath {
public:
    explicit SVGPath(std::string_view bytes) : bytes_(bytes) {}

    Path parse();
    double number();
    bool flag();

private:
    void skipSeparators();
    bool atEnd() const { return index_ >= bytes_.size(); }
    void arc(double rx, double ry, double rotation, bool large, bool sweep, Point end);

    std::string_view bytes_;
    std::size_t index_ = 0;
    Point current_{};
    Point start_{};
    std::optional<Point> lastCubic_;
    std::optional<Point> lastQuad_;
    Path path_;
};

} // namespace velbo
