#pragma once

#include <cstdint>
#include <optional>

namespace velbo {

class RuzodiProject;

// The render width for the Studio's preview width setting.
struct PreviewFormat {
    // 0: none (the renderer's default, the project's own width). 3840: the width that
    // fits the frame into 4K UHD by its long side. Anything else: that width.
    static std::optional<std::int64_t> width(std::int64_t setting, double projectWidth, double projectHeight);
    static std::optional<std::int64_t> width(std::int64_t setting, const RuzodiProject& project);
};

} // namespace velbo
