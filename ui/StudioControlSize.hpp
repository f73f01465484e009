#pragma once

#include <array>

namespace velbo {

// The four control sizes of the Studio and their metrics, in points (logical pixels).
enum class StudioControlSize { xs, sm, md, lg };

struct StudioControlMetrics {
    double height;    // the control's height
    double paddingX;  // horizontal padding inside the control
    double radius;    // corner radius
    double font;      // label font size
    double icon;      // icon glyph size
    double gap;       // space between icon and label

    bool operator==(const StudioControlMetrics&) const = default;
};

inline constexpr std::array<StudioControlSize, 4> studioControlSizes = {
    StudioControlSize::xs, StudioControlSize::sm, StudioControlSize::md, StudioControlSize::lg};

// Not a linear scale: xs and sm share radius and gap, sm and md the icon size.
constexpr StudioControlMetrics metrics(StudioControlSize size) {
    constexpr StudioControlMetrics table[] = {
        {24, 6, 6, 11, 12, 4},
        {28, 8, 6, 12, 14, 4},
        {32, 12, 8, 13, 14, 6},
        {40, 16, 10, 14, 16, 8},
    };
    return table[static_cast<int>(size)];
}

} // namespace velbo
