/*
 * Updates the drawing state as groups are entered. A group's placement is folded into the matrix
 * first, and its clip is then mapped through that new matrix and intersected with the clip already
 * in force. Blend names are handled apart, by a table lookup that turns several spellings into one
 * code.
 */
#include "DrawingState.hpp"

#include "engine/base/RuzodiError.hpp"

#include <utility>

namespace velbo {

std::optional<std::uint32_t> DrawingState::blendCode(std::string_view name) {
    // Several names share a code: "lighter", "add" and "plus-lighter" all give 3. Matching is
    // exact.
    static constexpr std::pair<std::string_view, std::uint32_t> table[] = {
        {"normal", 0},          {"source-over", 0},   {"multiply", 1},          {"screen", 2},
        {"lighter", 3},         {"add", 3},           {"plus-lighter", 3},      {"max", 4},
        {"lighten", 4},         {"hard-light", 5},    {"difference", 6},        {"source-in", 7},
        {"destination-out", 8}, {"replace", 9},       {"copy", 9},              {"luminosity", 10},
        {"overlay", 11},        {"darken", 12},       {"destination-in", 13},   {"source-atop", 14},
        {"destination-over", 15}, {"destination-atop", 16}, {"source-out", 17}, {"xor", 18}};
    for (const auto& [key, code] : table)
        if (key == name) return code;
    return std::nullopt;
}

void DrawingState::applyBlend(std::optional<std::string_view> name) {
    if (!name || name->empty()) return;
    auto code = blendCode(*name);
    if (!code) throw RuzodiError("Unsupported blend mode " + std::string(*name));
    // Reached only after a successful lookup, so an unknown name throws with the former blend
    // still in place.
    blend = *code;
}

void DrawingState::applyClip(const Path& path) {
    auto placed = path.transformed(matrix);
    if (!placed) throw RuzodiError("Invalid clip path transform");
    if (!clip) {
        clip = std::make_shared<const Path>(std::move(*placed));
    } else {
        // A new path is made because copies of this state may share the old one.
        clip = std::make_shared<const Path>(placed->intersection(*clip));
    }
}

void DrawingState::transform(const Command::Group& group) {
    double ox = group.ox.value_or(0), oy = group.oy.value_or(0);
    // Each step is prepended, so a point meets them in reverse: minus the origin, the group's
    // matrix, scale, rotation, then origin plus offset. With ox 10, x 5 and sx 2, a point at 12
    // goes to 2, 4 and finally 19.
    AffineTransform m = matrix.translatedBy(ox + group.x.value_or(0), oy + group.y.value_or(0))
                            .rotatedBy(group.rotate.value_or(0))
                            .scaledBy(group.sx.value_or(1), group.sy.value_or(1));
    if (group.matrix && group.matrix->size() == 6) {
        const auto& v = *group.matrix;
        m = AffineTransform{v[0], v[1], v[2], v[3], v[4], v[5]}.concatenating(m);
    }
    matrix = m.translatedBy(-ox, -oy);
    alpha *= group.alpha.value_or(1);
    if (group.clip) applyClip(group.clip->path());
}

} // namespace velbo
