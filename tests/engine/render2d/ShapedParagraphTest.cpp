#include "engine/render2d/ShapedParagraph.hpp"

#include "engine/render2d/TextLayout.hpp"
#include "engine/render2d/TextRuns.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// Every piece between two cluster boundaries measures, to the bit, what the piece laid
// out as a line of its own measures: where the paragraph's glyphs are read and where the
// piece is shaped again (kerning and ligatures across the cut, joining scripts,
// right-to-left runs, fallback fonts, spaces first).
TEST(ShapedParagraph, PiecesMeasureAsLinesOfTheirOwn) {
    TextLayout layout;
    struct Case {
        const char* text;
        const char* font;
        double spacing;
    };
    const Case cases[] = {
        {"AVA To Ta office, fly; Wa. \"Yes\" LT", "20px Inter", 0},
        {"AVA To Ta office, fly; Wa.", "20px serif", 1.5},
        {"  lead  and trail  ", "18px Inter", 0},
        {"tab\there\nnew\u200Bline\u00ADsoft", "18px Inter", 0.5},
        {"漢字かな交じり文、English 混在。", "20px Inter", 0},
        {"I \u2764\uFE0F \u2728 emoji \U0001F44D\U0001F3FD ok", "20px Inter", 0},
        {"abc \u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD def", "20px Inter", 0},
        {"e\u0301te\u0301 cafe\u0301 \u1100\u1161\u11A8", "20px serif", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        auto font = layout.font(c.font);
        ShapedParagraph paragraph(text, font->faces, font->spec.size, c.spacing, TextLayout::maxTextCharacters);
        std::vector<unsigned> cuts = TextRuns::of(text, font->faces, TextLayout::maxCharacters).boundaries;
        cuts.push_back(static_cast<unsigned>(text.size()));
        for (size_t i = 0; i < cuts.size(); ++i)
            for (size_t j = i; j < cuts.size(); ++j) {
                std::string piece = text.substr(cuts[i], cuts[j] - cuts[i]);
                double alone = layout.line(piece, c.font, c.spacing)->width;
                ASSERT_EQ(paragraph.width(cuts[i], cuts[j]), alone) << c.text << " [" << piece << "]";
                EXPECT_NEAR(paragraph.estimate(cuts[i], cuts[j]), alone, font->spec.size)
                    << c.text << " [" << piece << "]";
            }
    }
}

} // namespace
} // namespace velbo
