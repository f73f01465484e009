#pragma once

#include <string>
#include <string_view>

namespace velbo {

// The one strict UTF-8 reader and writer: no overlong forms, no surrogates, nothing past
// U+10FFFF, every continuation byte checked.
struct Utf8 {
    // One code point and the bytes it took.
    struct Decoded {
        char32_t codePoint;
        size_t length;
    };

    static bool valid(std::string_view bytes);
    // Invalid sequences become U+FFFD.
    static std::string repairing(std::string_view bytes);
    // The code point starting at byte `at` (< size); a byte that starts no valid
    // sequence is U+FFFD of length 1, so decoding goes on at the next byte.
    static Decoded next(std::string_view bytes, size_t at);
    // Appends the UTF-8 bytes of a code point (a surrogate or anything past U+10FFFF as U+FFFD).
    static void append(std::string& out, char32_t codePoint);
    // Without Unicode white space and line breaks at either end (U+3000 included).
    static std::string_view trimmed(std::string_view text);
};

} // namespace velbo
