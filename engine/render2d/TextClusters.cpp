/*
 * Splits a text's code points into grapheme clusters and gives each a kind judged from the
 * characters it holds. Printable ASCII takes a short path without ICU. Other text is copied to
 * UTF-16, cut at ICU's character boundaries and mapped back to code point indexes, and each piece
 * then goes through `classify`. The clusters come out in text order, without gaps or empty ones.
 */
#include "TextClusters.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace velbo {

namespace {

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property); }

// Characters that draw nothing of their own: controls, format characters, separators.
bool control(char32_t c) {
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// The order of the tests decides mixed clusters: U+FE0E is looked at before the emoji signs, so it
// wins over them. `n` must be at least 1, since an empty range would count as all control.
ClusterKind classify(const char32_t* c, std::size_t n) {
    bool allControl = true, white = false;
    bool selector = false, textSelector = false, keycap = false, joiner = false, modifier = false, tag = false;
    int pictographs = 0, regional = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t ch = c[i];
        allControl = allControl && control(ch);
        white = white || u_isUWhiteSpace(static_cast<UChar32>(ch));
        selector = selector || ch == 0xFE0F;
        textSelector = textSelector || ch == 0xFE0E;
        keycap = keycap || ch == 0x20E3;
        joiner = joiner || ch == 0x200D;
        tag = tag || (ch >= 0xE0020 && ch <= 0xE007F);
        modifier = modifier || has(ch, UCHAR_EMOJI_MODIFIER);
        pictographs += has(ch, UCHAR_EXTENDED_PICTOGRAPHIC);
        regional += has(ch, UCHAR_REGIONAL_INDICATOR);
    }
    // CR LF is all control and white, so the pair becomes one space; a ZWJ on its own becomes
    // invisible.
    if (allControl) return white ? ClusterKind::space : ClusterKind::invisible;
    if (textSelector) return ClusterKind::plain;
    // ZWJ also occurs in ordinary scripts, so it counts only with two pictographs: man, ZWJ, woman
    // is an emoji, a letter with ZWJ stays text.
    if (selector || keycap || modifier || tag || regional >= 2 || (joiner && pictographs >= 2)) return ClusterKind::emoji;
    if (n == 1 && has(c[0], UCHAR_EMOJI_PRESENTATION)) return ClusterKind::pictograph;
    return ClusterKind::text;
}

} // namespace

std::vector<TextCluster> textClusters(const std::vector<char32_t>& codePoints) {
    std::vector<TextCluster> out;
    std::size_t n = codePoints.size();
    bool simple = true;
    for (char32_t c : codePoints) simple = simple && c >= 0x20 && c < 0x7F;
    if (simple) {
        // Printable ASCII: every character is a cluster of its own.
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back({i, i + 1, ClusterKind::text});
        return out;
    }

    // ICU works in UTF-16: remember where each code point starts.
    icu::UnicodeString unicode;
    std::vector<std::size_t> pointAt; // UTF-16 index -> code point index
    for (std::size_t i = 0; i < n; ++i) {
        UChar32 c = codePoints[i] <= 0x10FFFF && (codePoints[i] < 0xD800 || codePoints[i] > 0xDFFF)
                        ? static_cast<UChar32>(codePoints[i])
                        : 0xFFFD;
        // Resized before the append, while `length()` is still where this character starts. For a,
        // U+1F600, b the table is 0, 1, 1, 2, and the push after the loop adds 3 for the end
        // boundary.
        pointAt.resize(static_cast<std::size_t>(unicode.length()) + U16_LENGTH(c), i);
        unicode.append(c);
    }
    pointAt.push_back(n);

    // One iterator per thread, kept between calls while `unicode` is local to each, so setText has
    // to run before every walk.
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(it);
    }();
    std::vector<std::size_t> bounds;
    if (characters) {
        characters->setText(unicode);
        for (int32_t b = characters->first(); b != icu::BreakIterator::DONE; b = characters->next())
            bounds.push_back(pointAt[static_cast<std::size_t>(b)]);
    } else {
        // Without ICU's iterator each code point becomes a cluster of its own.
        for (std::size_t i = 0; i <= n; ++i) bounds.push_back(i);
    }
    for (std::size_t k = 1; k < bounds.size(); ++k) {
        std::size_t first = bounds[k - 1], last = bounds[k];
        if (last <= first) continue;
        out.push_back({first, last, classify(codePoints.data() + first, last - first)});
    }
    return out;
}

} // namespace velbo
