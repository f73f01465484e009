/*
 * Maps the preview setting to a render width: 0 gives none, 3840 is fitted to the project's shape,
 * and other settings pass unchanged.
 */
#include "PreviewFormat.hpp"

#include "FrameMath.hpp"

#include "engine/bindings/RuzodiProject.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

std::optional<std::int64_t> PreviewFormat::width(std::int64_t setting, double projectWidth, double projectHeight) {
    if (setting == 0) return std::nullopt;
    if (setting != 3840) return setting;
    double aspect = projectWidth / projectHeight;
    // Opened projects have positive finite sizes; anything else renders natively.
    if (!std::isfinite(aspect) || !(aspect > 0)) return std::nullopt;
    // Holds the longer side to 3840 and the shorter to 2160: 16:9 gives 3840 wide, 4:3 gives 2880
    // and 9:16 gives 2160.
    double fitted = aspect >= 1 ? std::min(aspect * 2160, 3840.0) : std::min(aspect * 3840, 2160.0);
    return std::max<std::int64_t>(1, frames::roundHalfAway(fitted));
}

std::optional<std::int64_t> PreviewFormat::width(std::int64_t setting, const RuzodiProject& project) {
    return width(setting, project.width(), project.height());
}

} // namespace velbo
