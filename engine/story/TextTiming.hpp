#pragma once

#include <optional>
#include <string_view>

namespace velbo {

// Which kind of source gave a project's timed text lines. The raw value is its only
// outside form (reports, status answers).
enum class TextTiming { captions, lyrics, storyboard, chapterScript };

// "captions", "lyrics", "storyboard" or "chapterScript".
std::string_view rawValue(TextTiming timing);
// The case whose raw value is exactly `raw` (letter case counts); none otherwise.
std::optional<TextTiming> textTimingNamed(std::string_view raw);

} // namespace velbo
