#pragma once

#include "TextRuns.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velbo {

class FontFace;

// A paragraph shaped once, for breaking into lines: measures any piece of it as that
// piece laid out alone measures. The paragraph's own glyphs give the width where a
// break leaves the shaping on both sides as it was (HarfBuzz says where it would not:
// ligatures and kerning across the break); elsewhere (those, a space first, joining
// or script context, right-to-left runs) the piece is shaped again on its own.
class ShapedParagraph {
public:
    // `text` must outlive this; throws beyond `limit` characters.
    ShapedParagraph(std::string_view text, std::vector<std::shared_ptr<FontFace>> faces, double size, double spacing,
                    std::size_t limit);

    // Width of text[from, to) laid out alone; both at cluster boundaries for speed.
    double width(std::size_t from, std::size_t to) const;
    // The same read off the paragraph's glyphs in constant time: equal to `width` where
    // breaking is safe, near it elsewhere.
    double estimate(std::size_t from, std::size_t to) const;

private:
    std::size_t clusterAt(std::size_t offset) const;
    bool boundary(std::size_t offset) const;
    bool safe(std::size_t from, std::size_t to) const;

    std::string_view text_;
    std::vector<std::shared_ptr<FontFace>> faces_;
    double size_, spacing_;
    std::size_t limit_;
    TextRuns runs_;
    std::vector<TextRuns::Glyph> glyphs_; // runs in order, each in reading order
    std::vector<double> prefix_;          // pen before each glyph
    // Per shown cluster (and one past the last): its first glyph, whether the paragraph
    // may be broken before it as it is, and the first cluster of its run from it on
    // with a script (HarfBuzz guesses a run's script and direction from it).
    std::vector<unsigned> firstGlyph_;
    std::vector<std::uint8_t> breakable_;
    std::vector<std::uint32_t> script_;
    std::vector<unsigned> scripted_;
    std::vector<unsigned> runFirst_, runEnd_; // clusters of each run
    std::vector<unsigned> rightToLeft_;        // right-to-left runs before each run
    std::vector<unsigned> clusterAt_;          // per byte of the text: the first shown cluster from it on
    std::vector<std::uint8_t> boundary_;       // per byte: whether a cluster starts there
};

} // namespace velbo
