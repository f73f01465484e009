#pragma once

#include "Command.hpp"
#include "Geometry.hpp"
#include "Path.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace velbo {

// What the painter carries down the node tree and through command lists: the
// current transform, clip (already in display-list coordinates), opacity and
// blend code. Copied freely; the clip path is shared and never changed.
struct DrawingState {
    AffineTransform matrix;
    std::shared_ptr<const Path> clip;
    double alpha = 1;
    std::uint32_t blend = 0;

    // The blend code of a composite-operation name (0…18); nothing for an unknown one.
    static std::optional<std::uint32_t> blendCode(std::string_view name);

    // Absent or empty: no change; unknown: "Unsupported blend mode <name>".
    void applyBlend(std::optional<std::string_view> name);
    // Narrows the clip by `path` given in the current coordinates.
    void applyClip(const Path& path);
    // Applies a group's transform, alpha and clip; its blend, blur and reset are
    // the caller's.
    void transform(const Command::Group& group);
};

} // namespace velbo
