#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velbo {

// A regular expression of the library's text rules, compiled once and shared by every
// thread: ICU's syntax, so that \w, \d and \s are Unicode classes and \h, \b, (?m) and
// look-ahead mean what the rules need. Each search makes its own matcher.
class LibraryPattern {
public:
    struct Match {
        std::int32_t start = 0, end = 0;
        // Group 1 onwards; absent when the group took no part in the match.
        std::vector<std::optional<icu::UnicodeString>> groups;
    };

    explicit LibraryPattern(std::u16string_view pattern);

    std::optional<Match> first(const icu::UnicodeString& text) const;
    // Non-overlapping matches, left to right.
    std::vector<Match> all(const icu::UnicodeString& text) const;
    bool found(const icu::UnicodeString& text) const { return first(text).has_value(); }
    icu::UnicodeString removingAll(const icu::UnicodeString& text) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

} // namespace velbo
