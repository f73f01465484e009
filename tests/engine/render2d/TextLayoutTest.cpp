/*
 * Exercises text handling from font strings to shaped lines, outlines and wrapped paragraphs. A
 * font text is parsed into a spec, the layout resolves it to faces, and lines shaped with those
 * faces supply widths, outlines and colour bitmaps. Wrapping is compared with a slow reference
 * built here, which measures every candidate piece as a line of its own. Many expectations name
 * concrete families or a font path, so they hold only where those fonts are installed.
 */
#include "engine/render2d/TextLayout.hpp"

#include "engine/render2d/FontFace.hpp"

#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace velbo {
namespace {

TEST(FontSpec, ReadsCssLikeFontTexts) {
    struct Case {
        const char* text;
        double size, weightTrait, slant;
        const char* systemFamily;
    };
    // The weights fit two slopes around 400: heavier ones are divided by 800, so 700 gives 300 /
    // 800 = 0.375, and lighter ones by 400, so 300 gives -0.25. A later weight replaces an earlier
    // one, and the keyword is case-sensitive, so "Bold" leaves the trait at 0. Without a readable
    // size the spec falls back to 24, while 0px is raised to 1.
    const Case cases[] = {
        {"bold 32px Inter", 32, 0.375, 0, "Helvetica Neue"},
        {"italic 600 20px serif", 20, 0.25, 0.2, "Times New Roman"},
        {"12px monospace", 12, 0, 0, "Menlo"},
        {"12px JetBrains Mono", 12, 0, 0, "Menlo"},
        {"Georgia", 24, 0, 0, "Helvetica Neue"},
        {"0px serif", 1, 0, 0, "Times New Roman"},
        {"Bold 20px serif", 20, 0, 0, "Times New Roman"},
        {"bold 300 20px serif", 20, -0.25, 0, "Times New Roman"},
        {"100 9px system-ui", 9, -0.75, 0, "Helvetica Neue"},
        {"900 9px", 9, 0.625, 0, "Helvetica Neue"},
        {"20px 'My Font', sans-serif", 20, 0, 0, "My Font"},
        {"px", 24, 0, 0, "Helvetica Neue"},
    };
    for (const Case& c : cases) {
        FontSpec spec = FontSpec::parse(c.text);
        EXPECT_EQ(spec.size, c.size) << c.text;
        EXPECT_DOUBLE_EQ(spec.weightTrait, c.weightTrait) << c.text;
        EXPECT_EQ(spec.slant, c.slant) << c.text;
        EXPECT_EQ(spec.systemFamily, c.systemFamily) << c.text;
    }
    // The project key is the first family, unquoted and in lower case, whereas systemFamily above
    // keeps the capitals.
    EXPECT_EQ(FontSpec::parse("20px 'My Font', sans-serif").projectKey, "my font");
}

TEST(TextLayout, MapsFamiliesToInstalledFonts) {
    TextLayout layout;
    const std::pair<const char*, const char*> cases[] = {
        {"24px Inter", "Inter"},
        {"24px sans-serif", "Inter"},
        {"700.0 28.0px Helvetica Neue", "Inter"},
        {"12px monospace", "DejaVu Sans Mono"},
        {"20px serif", "Liberation Serif"},
    };
    for (auto [text, family] : cases) {
        auto font = layout.font(text);
        // Must stop the test here, since the next line takes the front of the list.
        ASSERT_FALSE(font->faces.empty()) << text;
        EXPECT_EQ(font->faces.front()->family(), family) << text;
    }
}

TEST(TextLayout, MeasuresLinesPerFontAndSpacing) {
    TextLayout layout;
    auto plain = layout.line("Hello", "32px Inter", 0);
    auto spaced = layout.line("Hello", "32px Inter", 2);
    auto bigger = layout.line("Hello", "64px Inter", 0);
    EXPECT_GT(plain->width, 50);
    // Spacing is added after every character including the last: five letters at 2 make 10.
    EXPECT_NEAR(spaced->width, plain->width + 5 * 2, 1e-9);
    EXPECT_NEAR(bigger->width, plain->width * 2, 1.0);
    EXPECT_GT(plain->ascent, 20);
    EXPECT_GT(plain->descent, 4);
    // Compares the handles, not the contents: the same text, font and spacing must return the very
    // same line object.
    EXPECT_EQ(layout.line("Hello", "32px Inter", 0), plain); // cached
    EXPECT_EQ(layout.line("", "32px Inter", 0)->width, 0);
}

TEST(TextLayout, PlacesOutlinesByAlignBaselineAndMaxWidth) {
    TextLayout layout;
    auto line = layout.line("Hamburg", "40px Inter", 0);
    Rect left = line->path(0, 0, std::nullopt, std::nullopt, std::nullopt, nullptr).boundingBox();
    // The box encloses the ink rather than the advance, so the first letter's side bearing calls
    // for some slack.
    EXPECT_NEAR(left.minX(), 0, 6);
    EXPECT_LT(left.minY(), -20); // glyphs rise above the baseline in y-down space
    EXPECT_GT(left.maxY(), -1);

    Rect centred = line->path(100, 50, "center", "middle", std::nullopt, nullptr).boundingBox();
    EXPECT_NEAR(centred.midX(), 100, 4);
    // The baseline moves to y + (ascent - descent) / 2, which centres the line box on y.
    EXPECT_NEAR(centred.maxY(), left.maxY() + 50 + (line->ascent - line->descent) / 2, 1e-6);
    Rect right = line->path(300, 0, "right", "top", std::nullopt, nullptr).boundingBox();
    EXPECT_NEAR(right.maxX(), 300, 6);
    EXPECT_GT(right.minY(), -1); // "top" puts the ascent at y

    double maxWidth = line->width / 2;
    // A maximum width below the line's own squeezes the outline horizontally to fit; the two
    // checks after it show that a larger one never stretches it and that 0 means no limit.
    Rect squeezed = line->path(0, 0, std::nullopt, std::nullopt, maxWidth, nullptr).boundingBox();
    EXPECT_NEAR(squeezed.width, left.width / 2, 0.5);
    Rect wide = line->path(0, 0, std::nullopt, std::nullopt, line->width * 3, nullptr).boundingBox();
    EXPECT_NEAR(wide.width, left.width, 1e-9);
    Rect zero = line->path(0, 0, std::nullopt, std::nullopt, 0.0, nullptr).boundingBox();
    EXPECT_NEAR(zero.width, left.width, 1e-9);
}

TEST(TextLayout, WrapsAtBreakOpportunitiesWithinTheWidth) {
    TextLayout layout;
    const std::string font = "400.0 20.0px Inter";
    std::string sentence = "The quick brown fox jumps over the lazy dog and keeps running far away";
    auto pieces = layout.wrap(sentence, font, 0, 150);
    ASSERT_GT(pieces.size(), 2u);
    std::string joined;
    for (const auto& piece : pieces) {
        EXPECT_LE(layout.line(piece, font, 0)->width, 150) << piece;
        EXPECT_NE(piece.back(), ' ');
        // Rejoining with single spaces must restore the sentence, which proves that wrapping loses
        // nothing but the space at each break.
        joined += (joined.empty() ? "" : " ") + piece;
    }
    EXPECT_EQ(joined, sentence);
    EXPECT_EQ(layout.wrap("short", font, 0, 150), std::vector<std::string>{"short"});
    // Empty text still yields one empty piece, not an empty list.
    EXPECT_EQ(layout.wrap("", font, 0, 150), std::vector<std::string>{""});
    // A word wider than the box breaks between characters, at least one per piece.
    auto word = layout.wrap("Unbreakablewordthatgoesonandon", font, 0, 60);
    EXPECT_GT(word.size(), 2u);
    for (const auto& piece : word) EXPECT_FALSE(piece.empty());
    // Even a box narrower than the letter gets it whole; otherwise wrapping could not advance.
    EXPECT_EQ(layout.wrap("W", font, 0, 1), std::vector<std::string>{"W"});
    // Chinese breaks between characters.
    EXPECT_GT(layout.wrap("一二三四五六七八九十一二三四五六七八九十", font, 0, 100).size(), 3u);
}

// ICU's break opportunities of the text as UTF-8 offsets.
std::vector<size_t> breaksOf(const std::string& text, bool words) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(words ? icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status)
                                                 : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // The iterator keeps a reference to this string, so it must stay alive and unchanged until the
    // loop is done.
    it->setText(unicode);
    std::vector<size_t> out;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        std::string prefix;
        // ICU counts UTF-16 units, so each offset is converted by encoding the prefix and taking
        // its length: in "漢a" the breaks 0, 1, 2 become 0, 3, 4. The list includes both 0 and the
        // end of the text.
        unicode.tempSubString(0, b).toUTF8String(prefix);
        out.push_back(prefix.size());
    }
    return out;
}

// Wrapping the plain way: each line tries the breaks after its start in order, every
// piece laid out as a line of its own, and keeps the last that fits.
std::vector<std::string> wrapByLines(TextLayout& layout, const std::string& text, const std::string& font, double spacing,
                                     double width) {
    // Strips only plain spaces and only at the end; tabs, newlines and leading spaces stay and
    // count towards the width.
    auto trimmed = [](std::string piece) {
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        return piece;
    };
    // Measures after trimming, so spaces at a break may hang over the edge without pushing the
    // last word to the next line.
    auto fits = [&](size_t from, size_t to) {
        return layout.line(trimmed(text.substr(from, to - from)), font, spacing)->width <= width;
    };
    // Text that fits whole is returned untrimmed: " " measures 0 once trimmed, so it comes back as
    // " ".
    if (text.empty() || fits(0, text.size())) return {text};
    std::vector<std::string> pieces;
    for (size_t start = 0; start < text.size();) {
        size_t end = start;
        // Line breaks are tried first; character breaks serve only when not even the first of
        // those fits, leaving end at start.
        for (bool words : {true, false}) {
            if (end != start) break;
            // A newline is just another opportunity here and does not force a new piece.
            for (size_t b : breaksOf(text, words)) {
                if (b <= start) continue;
                // The search ends at the first break that does not fit. For "W" in width 1, the
                // word pass leaves end at 0, then the character pass takes the break at 1 although
                // it is too wide.
                if (!fits(start, b)) {
                    if (!words && end == start) end = b; // at least one character
                    break;
                }
                end = b;
            }
        }
        // Guarantees progress: without it an unmoved end would repeat the same start forever.
        if (end == start) end = text.size();
        pieces.push_back(trimmed(text.substr(start, end - start)));
        start = end;
    }
    return pieces;
}

TEST(TextLayout, WrapBreaksWhereLineByLineWrappingDoes) {
    const char* texts[] = {
        "The quick brown fox jumps over the lazy dog and keeps running far away",
        "AVAVAV To Ta Wa office ffi flow; \"quoted\" (parenthesised) hyphen-ated well-known",
        "Unbreakablewordthatgoesonandonandonwithoutanyspaceatall then short",
        "AVAWAVAToTaYoVAVAWAVAVAVAWAVAToTaffiffiAVAWAVATy kerned",
        "一二三四五六七八九十一二三四五六七八九十。漢字かな交じり文、句読点も。",
        "Mixed 漢字 and Latin, \u2764\uFE0F emoji \U0001F44D\U0001F3FD and \U0001F1EB\U0001F1F7 flags",
        "first line\nsecond line after a newline\n\nand a blank one",
        "   leading spaces and trailing ones   ",
        "many     spaces   between\twords\tand tabs",
        "zero\u200Bwidth\u200Bspaces\u200Band soft\u00ADhy\u00ADphens in\u00ADside",
        "abc \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD def",
        "e\u0301te\u0301 cafe\u0301 na\u0308ive \u1100\u1161\u11A8 combining marks",
        "W",
        " ",
    };
    const std::pair<const char*, double> fonts[] = {{"400.0 20.0px Inter", 0}, {"20px serif", 0}, {"700 16px Inter", 1.5}};
    const double widths[] = {1, 30, 75, 150, 400};
    // Separate layouts, so that lines cached by the wrapping under test cannot feed the reference.
    TextLayout layout, reference;
    for (const char* text : texts)
        for (auto [font, spacing] : fonts)
            for (double width : widths) {
                // Kerning, ligatures and joining scripts change a piece's width where it is cut,
                // so a wrap that merely summed advances from the whole paragraph could break
                // elsewhere.
                EXPECT_EQ(layout.wrap(text, font, spacing, width), wrapByLines(reference, text, font, spacing, width))
                    << text << " | " << font << " | " << width;
            }
}

TEST(TextLayout, WrapsParagraphsLongerThanALine) {
    TextLayout layout;
    std::string words;
    while (words.size() <= TextLayout::maxCharacters + 1000) words += "many words ";
    // The text exceeds the length limit of a single line by more than 1000 characters, yet
    // wrapping must accept it.
    auto pieces = layout.wrap(words, "20px Inter", 0, 200);
    EXPECT_GT(pieces.size(), 1000u);
    for (const std::string& piece : {pieces.front(), pieces[pieces.size() / 2]}) EXPECT_LE(layout.line(piece, "20px Inter", 0)->width, 200);
    // One character over the limit for a whole text; the message below spells the limit out, so
    // changing the constant means changing it too.
    std::string tooLong(TextLayout::maxTextCharacters + 1, 'a');
    try {
        layout.wrap(tooLong, "20px Inter", 0, 200);
        ADD_FAILURE() << "no error";
    } catch (const RuzodiError& error) {
        EXPECT_STREQ(error.what(), "Text has more than 200000 characters");
    }
}

TEST(TextLayout, FallsBackForCharactersTheFontLacks) {
    TextLayout layout;
    auto mixed = layout.line("Hi 你好", "32px Inter", 0);
    Path outline = mixed->path(0, 0, std::nullopt, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(outline.isEmpty());
    bool cjk = false;
    // Each glyph carries the face it came from, so a fallback shows up as a family name other than
    // Inter's.
    for (const auto& glyph : mixed->glyphs) cjk |= glyph.face->family().find("CJK") != std::string::npos;
    EXPECT_TRUE(cjk);
    EXPECT_GT(mixed->width, layout.line("Hi ", "32px Inter", 0)->width + 50);
}

TEST(TextLayout, ColourGlyphsBecomeBitmaps) {
    TextLayout layout;
    auto emoji = layout.line("\xF0\x9F\x8E\xAC\xF0\x9F\x8C\x88", "64px Inter", 0); // 🎬🌈
    int calls = 0;
    Path outline = emoji->path(10, 100, std::nullopt, std::nullopt, std::nullopt,
                               [&](const std::shared_ptr<const PixelBuffer>& image, const Rect& rect) {
                                   ++calls;
                                   EXPECT_GT(image->width, 16);
                                   // Accepts heights from 51.2 to 102.4, because the bitmap's size
                                   // depends on the emoji font.
                                   EXPECT_NEAR(rect.height, 64 * 1.2, 64 * 0.4);
                                   EXPECT_LT(rect.minY(), 100);
                               });
    EXPECT_TRUE(outline.isEmpty());
    EXPECT_EQ(calls, 2);
    // Asking the same line again must deliver both bitmaps again, bringing the count from 2 to 4.
    emoji->path(0, 0, std::nullopt, std::nullopt, std::nullopt, [&](auto&&, auto&&) { ++calls; });
    EXPECT_EQ(calls, 4);
}

TEST(TextLayout, SpacesAfterEmojiKeepTheTextFontsWidth) {
    TextLayout layout;
    double emoji = layout.line("\xE2\x9C\xA8", "30px Inter", 0)->width; // ✨
    // The leading space is measured here in the text font; if the emoji font supplied it in the
    // combined line, the sum would be off.
    double rest = layout.line(" fast", "30px Inter", 0)->width;
    EXPECT_NEAR(layout.line("\xE2\x9C\xA8 fast", "30px Inter", 0)->width, emoji + rest, 0.5);
}

TEST(TextLayout, EmojiSequencesAreOneColourGlyph) {
    TextLayout layout;
    double ordinary = layout.line("\U0001F600", "40px Inter", 0)->width; // 😀
    for (const char* text : {"\u2764\uFE0F",                                 // ❤️ (Inter has a black ❤)
                             "\u2600\uFE0F", "\u2714\uFE0F", "\u00A9\uFE0F", // ☀️ ✔️ ©️
                             "1\uFE0F\u20E3", "#\uFE0F\u20E3",               // 1️⃣ #️⃣
                             "\U0001F3F3\uFE0F\u200D\U0001F308",             // 🏳️‍🌈
                             "\U0001F468\u200D\U0001F469\u200D\U0001F467",   // 👨‍👩‍👧
                             "\U0001F44D\U0001F3FD",                           // 👍🏽
                             "\U0001F1EB\U0001F1F7"}) {                        // 🇫🇷
        auto line = layout.line(text, "40px Inter", 0);
        // Has to hold before glyphs[0] is read. One glyph also means that selectors, joiners and
        // skin tones were absorbed into the sequence.
        ASSERT_EQ(line->glyphs.size(), 1u) << text;
        EXPECT_TRUE(line->glyphs[0].face->hasColor()) << text;
        EXPECT_TRUE(line->path(0, 0, std::nullopt, std::nullopt, std::nullopt, nullptr).isEmpty()) << text;
        EXPECT_EQ(line->bitmaps().size(), 1u) << text;
        // A sequence split into its parts would be wider than a single ordinary emoji.
        EXPECT_LE(line->width, ordinary + 0.01) << text;
    }
    // Text presentation keeps the text font's outline.
    auto plain = layout.line("\u2764\uFE0E", "40px Inter", 0);
    ASSERT_FALSE(plain->glyphs.empty());
    EXPECT_FALSE(plain->glyphs[0].face->hasColor());
    EXPECT_FALSE(plain->path(0, 0, std::nullopt, std::nullopt, std::nullopt, nullptr).isEmpty());
    // Emoji among words: the words keep their font and the emoji its colours.
    auto mixed = layout.line("I \u2764\uFE0F it", "40px Inter", 0);
    EXPECT_FALSE(mixed->path(0, 0, std::nullopt, std::nullopt, std::nullopt, nullptr).isEmpty());
    EXPECT_EQ(mixed->bitmaps().size(), 1u);
    // I, space, heart, space, i and t make six; the variation selector adds none.
    EXPECT_EQ(mixed->glyphs.size(), 6u);
}

TEST(TextLayout, WhiteSpaceAndFormatCharactersDrawNoBoxes) {
    TextLayout layout;
    auto ink = [&](const std::string& text) {
        return layout.line(text, "40px Inter", 0)->path(0, 0, std::nullopt, std::nullopt, std::nullopt, nullptr);
    };
    auto width = [&](const std::string& text) { return layout.line(text, "40px Inter", 0)->width; };
    // Tab and the other white space controls advance like a space.
    for (const char* text : {"ab\tcd", "ab\vcd", "ab\ncd", "ab\r\ncd", "ab\fcd", "ab\u2028cd", "ab\u2029cd", "ab\u0085cd"}) {
        // Comparing whole outlines also checks where the letters after the gap land. The pair \r\n
        // counts as one space, not two.
        EXPECT_TRUE(ink(text) == ink("ab cd")) << text;
        EXPECT_DOUBLE_EQ(width(text), width("ab cd")) << text;
    }
    // Format and other control characters draw nothing and take no room.
    for (const char* text : {"ab\u200Bcd", "ab\uFEFFcd", "\uFEFFabcd", "abcd\uFEFF", "ab\u200Dcd", "ab\u00ADcd",
                             "ab\u200Ecd", "ab\u2060cd", "ab\x01" "cd", "ab\x7F" "cd"}) {
        // Two literals above are split after the escape because c and d are hex digits and would
        // otherwise be read as part of it.
        EXPECT_TRUE(ink(text) == ink("abcd")) << text;
        EXPECT_DOUBLE_EQ(width(text), width("abcd")) << text;
    }
    EXPECT_TRUE(ink("\u200B").isEmpty());
    EXPECT_EQ(width("\u200B"), 0);
    // A line with no visible character still has the font's height, so it keeps its place among
    // other lines.
    EXPECT_GT(layout.line("\u200B", "40px Inter", 0)->ascent, 0);
}

TEST(TextLayout, RegisteredFontsWinAndRebuildLines) {
    TextLayout layout;
    auto before = layout.line("Registered", "20px 'My Font', sans-serif", 0);
    // Registered under another capitalisation on purpose: names match regardless of case.
    layout.registerFont("MY FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    auto font = layout.font("20px 'My Font', sans-serif");
    EXPECT_TRUE(font->project);
    EXPECT_EQ(font->faces.front()->family(), "DejaVu Serif");
    auto after = layout.line("Registered", "20px 'My Font', sans-serif", 0);
    // Registration must not leave the old cached line in use. The earlier handle stays valid, as
    // the next check still reads its width.
    EXPECT_NE(before, after);
    EXPECT_NE(before->width, after->width);
    layout.registerFont("Broken", "/etc/hostname"); // not a font: no effect
    EXPECT_FALSE(layout.font("20px Broken")->project);
}

} // namespace
} // namespace velbo
