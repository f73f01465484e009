/*
 * Wraps ICU regular expressions so that callers get matches as plain values with offsets in UTF-16
 * units. A pattern is compiled once, and each search makes its own matcher, which holds the search
 * position, so the compiled pattern stays unchanged.
 */
#include "LibraryPattern.hpp"

#include <stdexcept>
#include <string>

namespace velbo {

namespace {

LibraryPattern::Match matchOf(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    LibraryPattern::Match match;
    match.start = matcher.start(status);
    match.end = matcher.end(status);
    for (std::int32_t group = 1; group <= matcher.groupCount(); ++group) {
        // A group that took no part starts at -1. It is kept as an absent element so that group n
        // stays at index n - 1.
        if (matcher.start(group, status) < 0) {
            match.groups.emplace_back();
        } else {
            match.groups.emplace_back(matcher.group(group, status));
        }
    }
    return match;
}

} // namespace

LibraryPattern::LibraryPattern(std::u16string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // Wraps the caller's characters without copying them; false says that they need not end in a
    // null.
    icu::UnicodeString text(false, pattern.data(), static_cast<std::int32_t>(pattern.size()));
    pattern_.reset(icu::RegexPattern::compile(text, 0, where, status));
    // The patterns are the program's own: one that does not compile is a fault here.
    if (U_FAILURE(status)) throw std::logic_error(std::string("Bad library pattern: ") + u_errorName(status));
}

std::optional<LibraryPattern::Match> LibraryPattern::first(const icu::UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    return matchOf(*matcher);
}

std::vector<LibraryPattern::Match> LibraryPattern::all(const icu::UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    std::vector<Match> matches;
    if (U_FAILURE(status)) return matches;
    while (matcher->find(status) && U_SUCCESS(status)) matches.push_back(matchOf(*matcher));
    return matches;
}

icu::UnicodeString LibraryPattern::removingAll(const icu::UnicodeString& text) const {
    icu::UnicodeString out;
    std::int32_t from = 0;
    // Copies the stretches between matches: removing units 2 to 4 of "abcdef" appends "ab", then
    // the tail "ef". Without a match the tail is the whole text.
    for (const Match& match : all(text)) {
        out.append(text, from, match.start - from);
        from = match.end;
    }
    out.append(text, from, text.length() - from);
    return out;
}

} // namespace velbo
