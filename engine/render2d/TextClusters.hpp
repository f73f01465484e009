#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velbo {

// What a grapheme cluster needs of the fonts, for text layout's font choice.
enum class ClusterKind : std::uint8_t {
    text,        // the first face that has it
    pictograph,  // one emoji-presentation character: the colour font unless the asked face has it
    emoji,       // an emoji sequence (U+FE0F, keycap, ZWJ, skin tone, flag, tags): the colour font, as one unit
    plain,       // with U+FE0E: a face without colour glyphs
    space,       // tab, line breaks and other white space controls: a space
    invisible,   // format and control characters (ZWSP, BOM, ZWJ on its own...): nothing
};

struct TextCluster {
    std::size_t first = 0; // its code points, [first, last) of the text's
    std::size_t last = 0;
    ClusterKind kind = ClusterKind::text;
};

// The text's extended grapheme clusters (ICU's character boundaries), classified.
std::vector<TextCluster> textClusters(const std::vector<char32_t>& codePoints);

} // namespace velbo
