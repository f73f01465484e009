/*
 * Rounds the time once to whole hundredths and splits that integer into the displayed parts.
 */
#include "Timestamp.hpp"

#include "studio/preview/FrameMath.hpp"

#include <cmath>
#include <cstdio>

namespace velbo {

std::string timestamp(double seconds) {
    if (!std::isfinite(seconds)) return "--:--.--";
    // Rounding before the split lets carries through: 59.999 gives 6000 hundredths, hence
    // 01:00.00.
    std::int64_t hundredths = frames::roundHalfAway(seconds * 100);
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                  static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
    return text;
}

} // namespace velbo
