#include "SVGArcFlags.hpp"

#include "engine/base/Utf8.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velbo {

namespace {

// Group 1: the d attribute of a <path>; comments, CDATA and metadata match
// without it, which keeps paths inside them untouched.
const char* documentPattern =
    R"((?s)<!--.*?-->|<!\[CDATA\[.*?\]\]>|<metadata\b[^>]*(?<!/)>.*?</metadata\s*>|<path(?:\s+[^\s=>]+\s*=\s*(?:"[^"]*"|'[^']*'))*?\s+d\s*=\s*["']([^"']*)["'])";

// An arc parameter set (after its letter or right after the previous one) with
// the separators after each flag captured.
#define NUMBER R"([+-]?(?:\d++(?:\.\d*+)?|\.\d++)(?:[eE][+-]?\d++)?)"
const char* arcPattern = R"((?:[Aa]|\G)[\s,]*+)" NUMBER R"([\s,]*+)" NUMBER R"([\s,]*+)" NUMBER
    R"([\s,]++[01]([\s,]*+)[01]([\s,]*+))" NUMBER R"([\s,]*+)" NUMBER;
#undef NUMBER

std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, error, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

const icu::RegexPattern* documentRegex() {
    static const std::unique_ptr<icu::RegexPattern> regex = compile(documentPattern);
    return regex.get();
}

const icu::RegexPattern* arcRegex() {
    static const std::unique_ptr<icu::RegexPattern> regex = compile(arcPattern);
    return regex.get();
}

} // namespace

std::string SVGArcFlags::fix(std::string_view bytes) {
    std::string original(bytes);
    if (!Utf8::valid(bytes) || !documentRegex() || !arcRegex()) return original;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes);
    UErrorCode status = U_ZERO_ERROR;

    std::vector<std::pair<int32_t, int32_t>> paths;
    std::unique_ptr<icu::RegexMatcher> document(documentRegex()->matcher(text, status));
    if (U_FAILURE(status)) return original;
    while (document->find(status) && U_SUCCESS(status)) {
        int32_t start = document->start(1, status);
        if (U_SUCCESS(status) && start >= 0) paths.emplace_back(start, document->end(1, status));
    }

    // Insertion points, gathered so that they can be applied from last to first.
    std::vector<int32_t> inserts;
    std::unique_ptr<icu::RegexMatcher> arcs(arcRegex()->matcher(text, status));
    if (U_FAILURE(status)) return original;
    for (const auto& [start, end] : paths) {
        arcs->reset();
        arcs->region(start, end, status);
        while (arcs->find(status) && U_SUCCESS(status)) {
            for (int group : {1, 2}) {
                int32_t from = arcs->start(group, status), to = arcs->end(group, status);
                if (U_SUCCESS(status) && from == to) inserts.push_back(from);
            }
        }
    }
    if (inserts.empty() || U_FAILURE(status)) return original;
    std::sort(inserts.begin(), inserts.end());
    for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) text.insert(*it, u' ');
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace velbo
