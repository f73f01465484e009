/*
 * Each public function decodes its UTF-8 into an ICU string, searches and cuts it by UTF-16
 * offsets, and encodes the result on return. Splitting and trimming come from shared helpers,
 * while length limits are counted in grapheme clusters. The patterns are function-local statics,
 * compiled on first use. No other state lives between calls.
 */
#include "LibraryText.hpp"

#include "LibraryPattern.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace velbo {

namespace {

using icu::UnicodeString;

// Malformed UTF-8 does not fail: ICU puts U+FFFD in its place.
UnicodeString unicode(std::string_view text) {
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Copies, never aliases: the pieces outlive the texts they come from.
UnicodeString between(const UnicodeString& text, std::int32_t start, std::int32_t end) {
    return UnicodeString(text, start, end - start);
}

UnicodeString from(const UnicodeString& text, std::int32_t start) { return UnicodeString(text, start); }

bool lineSeparator(UChar c) {
    return c == u'\n' || c == 0x0B || c == 0x0C || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The loop goes one step past the end so that a last line without a separator is taken too. Empty
// pieces are dropped, which makes CRLF a single break: in "a\r\nb" the CR closes [0, 1), the LF at
// 2 finds nothing to add, and "b" is [3, 4).
std::vector<UnicodeString> splitLines(const UnicodeString& text) {
    std::vector<UnicodeString> out;
    std::int32_t start = 0;
    for (std::int32_t at = 0; at <= text.length(); ++at) {
        if (at < text.length() && !lineSeparator(text.charAt(at))) continue;
        if (at > start) out.push_back(between(text, start, at));
        start = at + 1;
    }
    return out;
}

// Trims the code points `strip` accepts from both ends.
template <class Strip>
UnicodeString trim(const UnicodeString& text, Strip strip) {
    // Steps by whole code points, so a surrogate pair is tested and dropped as one. Text made up
    // of stripped characters ends with start == end and gives an empty string.
    std::int32_t start = 0, end = text.length();
    while (start < end && strip(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start && strip(text.char32At(end - 1))) end = text.moveIndex32(end, -1);
    return between(text, start, end);
}

UnicodeString trimBlank(const UnicodeString& text) { return trim(text, [](UChar32 c) { return u_isblank(c); }); }
UnicodeString trimSpace(const UnicodeString& text) { return trim(text, [](UChar32 c) { return u_isUWhiteSpace(c); }); }

// The offset just past the first `count` grapheme clusters, or -1 when `text` has no more.
std::int32_t afterGraphemes(const UnicodeString& text, std::int32_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the count falls back to UTF-16 units.
    if (U_FAILURE(status)) return count < text.length() ? count : -1;
    graphemes->setText(text);
    std::int32_t at = graphemes->first();
    for (std::int32_t i = 0; i < count; ++i) {
        at = graphemes->next();
        if (at == icu::BreakIterator::DONE) return -1;
    }
    // Exactly `count` clusters is not "more": "abc" gives 2 for a count of 2, but -1 for 3.
    return at < text.length() ? at : -1;
}

const LibraryPattern& taglineSeparator() {
    // The leftmost separator wins: "A · B: C" gives "B: C".
    static const LibraryPattern pattern(u": |：| ·\\s");
    return pattern;
}

} // namespace

std::optional<std::string> LibraryText::readmeSummary(std::string_view readme) {
    std::vector<UnicodeString> rows;
    // A line of blanks survives the split and becomes an empty row here, so the loop below still
    // has to test for one.
    for (const UnicodeString& line : splitLines(unicode(readme))) rows.push_back(trimBlank(line));
    if (rows.empty()) return std::nullopt;
    std::optional<UnicodeString> fallback;
    if (rows[0].startsWith(u"# ")) {
        UnicodeString heading = from(rows[0], 2);
        if (auto match = taglineSeparator().first(heading)) return utf8(from(heading, match->end));
        fallback = heading;
    }
    for (const UnicodeString& line : rows) {
        if (line.startsWith(u"```") || line.startsWith(u"~~~") || line.startsWith(u"## ")) break;
        // A first row that starts with "# " is skipped here as well, by its '#', and so can only
        // come back as `fallback`.
        if (line.isEmpty() || UnicodeString(u"#[]!|><*-").indexOf(line.charAt(0)) >= 0) continue;
        return utf8(line);
    }
    if (fallback) return utf8(*fallback);
    return std::nullopt;
}

std::optional<std::string> LibraryText::header(std::string_view source) {
    // Without (?m), ^ is the start of the text, so only the first line can refuse a header.
    static const LibraryPattern refused(u"^//\\s*(?:@|TODO\\b|FIXME\\b|Copyright\\b|SPDX-)");
    static const LibraryPattern subject(u"(?m)^Subject:\\s*([^\\n;]+)");
    // Drops a leading file name or tag: "Foo.ts: Draws" becomes "Draws". White space must follow
    // the colon.
    static const LibraryPattern label(u"^([\\w-]+(?:\\.tsx?)?|P\\d+ [\\w-]+):\\s+");
    UnicodeString text = unicode(source);
    std::int32_t cut = afterGraphemes(text, 1024);
    UnicodeString head = trimSpace(cut < 0 ? text : between(text, 0, cut));
    if (refused.found(head)) return std::nullopt;
    if (head.startsWith(u"/* Brief")) {
        // `groups` starts at group 1, which takes part in every match of this pattern.
        if (auto match = subject.first(head)) return utf8(*match->groups[0]);
    }
    UnicodeString joined;
    // The split has dropped empty lines, so comment blocks parted by one are joined. Source that
    // does not open with "//" leaves `joined` empty, and the result is then an empty string, not
    // nullopt.
    for (const UnicodeString& line : splitLines(head)) {
        if (!line.startsWith(u"//")) break;
        if (!joined.isEmpty()) joined.append(u' ');
        joined.append(trimBlank(from(line, 2)));
    }
    if (auto match = label.first(joined)) joined.remove(0, match->end);
    return utf8(joined);
}

std::string LibraryText::summary(std::string_view candidate) {
    static const LibraryPattern fileRemark(u"\\s*\\([^()]*\\.(?:md|tsx?|js|html)[^()]*\\)");
    // The ASCII marks count only before white space or the end, so "v1.2" does not end a sentence.
    static const LibraryPattern sentenceEnd(u"[。？！]|[.!?](?=\\s|$)");
    static const LibraryPattern code(u"`|=>|[{}]|^(?:import|export|const|let|var|function|TODO|FIXME|Copyright)\\b");
    UnicodeString text = trimSpace(fileRemark.removingAll(unicode(candidate)));
    if (auto end = sentenceEnd.first(text)) text.truncate(end->end);
    // Tested after the cut to one sentence, so code further on does not matter.
    if (code.found(text)) return "";
    if (std::int32_t cut = afterGraphemes(text, 180); cut >= 0) {
        // 179 clusters and the ellipsis make the 180 allowed.
        text.truncate(afterGraphemes(text, 179));
        text.append(UChar(0x2026));
    }
    return utf8(text);
}

std::vector<std::string> LibraryText::lines(std::string_view text) {
    std::vector<std::string> out;
    for (const UnicodeString& line : splitLines(unicode(text))) out.push_back(utf8(line));
    return out;
}

std::string LibraryText::trimmed(std::string_view text) { return utf8(trimSpace(unicode(text))); }

// Full folding can change lengths: "Straße" contains "STRASSE". ICU does not find an empty needle,
// so an empty `part` gives false.
bool LibraryText::containsFolded(std::string_view text, std::string_view part) {
    UnicodeString haystack = unicode(text), needle = unicode(part);
    haystack.foldCase(U_FOLD_CASE_DEFAULT);
    needle.foldCase(U_FOLD_CASE_DEFAULT);
    return haystack.indexOf(needle) >= 0;
}

} // namespace velbo
