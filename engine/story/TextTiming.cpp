/*
 * Maps each timing kind to its text and back by position in one table, whose order must therefore
 * match the enumerators in the header.
 */
#include "TextTiming.hpp"

#include <array>

namespace velbo {

namespace {

constexpr std::array<std::string_view, 4> rawValues{"captions", "lyrics", "storyboard", "chapterScript"};

} // namespace

std::string_view rawValue(TextTiming timing) { return rawValues[static_cast<std::size_t>(timing)]; }

std::optional<TextTiming> textTimingNamed(std::string_view raw) {
    for (std::size_t i = 0; i < rawValues.size(); ++i)
        if (rawValues[i] == raw) return static_cast<TextTiming>(i);
    return std::nullopt;
}

} // namespace velbo
