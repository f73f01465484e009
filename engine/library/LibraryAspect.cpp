/*
 * Converts aspect choices to and from their fixed texts and reduces a width and height to a ratio
 * label.
 */
#include "LibraryAspect.hpp"

namespace velbo {

namespace {

// Indexed by the case's value, so the order must match the enumerators.
constexpr std::array<std::string_view, 5> rawValues{"全部", "16:9", "9:16", "4:5", "其他"};

} // namespace

std::string_view LibraryAspect::rawValue() const { return rawValues[value_]; }

std::optional<LibraryAspect> LibraryAspect::fromRawValue(std::string_view text) {
    for (Case value : cases)
        if (rawValues[value] == text) return LibraryAspect(value);
    return std::nullopt;
}

std::optional<std::string> LibraryAspect::label(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    std::int64_t a = *width, b = *height;
    // Euclid's algorithm leaves the greatest common divisor in a: 1920 by 1080 gives 120, hence
    // "16:9".
    while (b != 0) {
        std::int64_t rest = a % b;
        a = b;
        b = rest;
    }
    return std::to_string(*width / a) + ":" + std::to_string(*height / a);
}

} // namespace velbo
