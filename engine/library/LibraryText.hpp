#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// The rules that turn what a project's authors wrote (a README, a source file's header
// comment, a literal) into the one short sentence of its library card. Pure functions
// of UTF-8 text.
struct LibraryText {
    // The telling line of a README: a "# Name: tagline" heading's tagline, else the first
    // plain line before any "##" section or code fence, else the heading.
    static std::optional<std::string> readmeSummary(std::string_view readme);
    // The leading "//" comment lines of a source file joined into one line, or a "/* Brief"
    // block's "Subject:"; nothing for a licence, SPDX, TODO or "@" comment.
    static std::optional<std::string> header(std::string_view source);
    // The first sentence, at most 180 characters (grapheme clusters) with "…" when cut;
    // empty when it looks like code.
    static std::string summary(std::string_view text);

    // The non-empty lines of `text`, split at every line separator (LF, VT, FF, CR, CRLF,
    // NEL, U+2028, U+2029).
    static std::vector<std::string> lines(std::string_view text);
    // `text` without white space and newlines at either end.
    static std::string trimmed(std::string_view text);
    // `text` contains `part` under full case folding.
    static bool containsFolded(std::string_view text, std::string_view part);
};

} // namespace velbo
