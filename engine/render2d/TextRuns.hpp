#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class FontFace;

// Text as HarfBuzz shapes it: white space controls become spaces, invisible characters
// are left out, and grapheme clusters go into runs that one face draws. Lines and the
// paragraphs they are broken from are shaped the same way through this.
struct TextRuns {
    struct Run {
        std::shared_ptr<FontFace> face;
        unsigned start = 0, end = 0; // bytes of `shaped`
    };
    // A cluster that shows, where it starts in the text and in `shaped`.
    struct Cluster {
        unsigned source = 0;
        unsigned shaped = 0;
        unsigned run = 0;   // noRun when no face draws it
        bool space = false; // drawn as one space: its face follows the run before it
    };
    static constexpr unsigned noRun = ~0u;

    struct Glyph {
        unsigned run = 0;
        unsigned index = 0;   // in the face
        unsigned cluster = 0; // byte of `shaped` where HarfBuzz's cluster starts
        bool unsafeToBreak = false;
        bool rightToLeft = false;
        double x = 0, y = 0;  // offset from the pen
        double advance = 0;
        bool clusterEnds = false;
    };

    std::string shaped;
    std::vector<Run> runs;
    std::vector<Cluster> clusters;
    // Byte offsets of the text where a cluster (shown or not) starts, in order.
    std::vector<unsigned> boundaries;

    // The runs of `text` with `faces` (the font's, best first). Throws beyond `limit` characters.
    static TextRuns of(std::string_view text, const std::vector<std::shared_ptr<FontFace>>& faces, std::size_t limit);

    // Shapes every run at `size` pixels in order, calling `glyph` (when set) for each
    // glyph with the pen where it starts; returns the pen at the end, the width.
    double shape(double size, double spacing, const std::function<void(const Glyph&, double pen)>& glyph) const;

    // The pen after a glyph: its advance, then the letter spacing after each cluster.
    static double penAfter(double pen, const Glyph& glyph, double spacing) {
        pen += glyph.advance;
        if (spacing != 0 && glyph.clusterEnds) pen += spacing;
        return pen;
    }
};

} // namespace velbo
