/*
 * Checks UTF-8 decoding, validation, repair, encoding and trimming. One table of byte strings
 * drives the first four: the code points expected from the decoder also settle what the validator
 * says and, encoded again, what the repairer returns.
 */
#include "engine/base/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velbo {
namespace {

// The code points read from bytes, one U+FFFD for every byte that starts no valid sequence.
std::u32string decoded(std::string_view bytes) {
    std::u32string out;
    for (size_t i = 0; i < bytes.size();) {
        // A bad byte counts as length 1, so reading resumes at the very next byte and the loop
        // always moves on.
        auto [codePoint, length] = Utf8::next(bytes, i);
        out += codePoint;
        i += length;
    }
    return out;
}

TEST(Utf8, DecodesStrictlyWithOneReplacementPerBadByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string expected;
    };
    // The explicit length 3 keeps the NUL inside the string. In the overlong case C0 AF gives two
    // replacements and E0 80 AF three, five in all.
    const Case cases[] = {
        {"ascii with NUL", std::string("a\0b", 3), {U'a', U'\0', U'b'}},
        {"every length", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"\u00E9\u4E2D\U0001F600"},
        {"bad continuation", "\xE2(\xA1", {0xFFFD, U'(', 0xFFFD}},
        {"cut short", "a\xE4\xB8", {U'a', 0xFFFD, 0xFFFD}},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"lone continuation", "\x80z", {0xFFFD, U'z'}},
        {"last code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        const std::string& bytes = c.bytes;
        EXPECT_EQ(decoded(bytes), c.expected) << c.name;
        // The reader agrees with the validator and the repairer.
        bool clean = decoded(bytes).find(U'\uFFFD') == std::u32string::npos;
        // No case contains a properly encoded U+FFFD, so finding one means that some byte was bad.
        EXPECT_EQ(Utf8::valid(bytes), clean) << c.name;
        std::string written;
        for (char32_t cp : c.expected) Utf8::append(written, cp);
        EXPECT_EQ(written, Utf8::repairing(bytes)) << c.name;
    }
}

TEST(Utf8, WritesWhatItCannotEncodeAsAReplacement) {
    std::string out;
    // A surrogate and a value above U+10FFFF each become EF BF BD; 0x7FF is the last code point
    // that fits in two bytes, DF BF.
    for (char32_t cp : {char32_t(0xD800), char32_t(0x110000), char32_t(0x7FF)}) Utf8::append(out, cp);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xDF\xBF");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    // Only the ends are trimmed: the two spaces inside the second text stay.
    const std::pair<std::string, std::string> cases[] = {
        {"  x  ", "x"}, {"\n\t两人  和解\r\n", "两人  和解"}, {"\u3000全角\u3000", "全角"},
        {"\u00A0a\u2028", "a"}, {" \n ", ""}, {"", ""}, {"\u3000", ""}, {"a b", "a b"}};
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(Utf8::trimmed(text), trimmed) << text;
}

} // namespace
} // namespace velbo
