#pragma once

namespace velbo {

// Corner radii of badges and panels, in points.
struct StudioRadius {
    static constexpr double badge = 4;
    static constexpr double panel = 10;
};

} // namespace velbo
