/*
 * Decodes, encodes, checks, repairs and trims UTF-8. One helper judges whether a sequence is
 * valid, and decoding, checking and repairing all rely on it, so they agree on what is malformed.
 * Decoding and repairing step over a bad sequence one byte at a time, with U+FFFD for each such
 * byte, so their callers' loops keep advancing.
 */
#include "Utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace velbo {

namespace {

// Length of the valid sequence starting at i, or 0 when it is not valid UTF-8.
size_t sequenceLength(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t n = 0;
    // These bounds apply to the second byte only. After E0 and F0 the raised minimum refuses
    // overlong forms, after ED the lowered maximum refuses surrogates, and after F4 it stops at
    // U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 == 0xE0) { n = 3; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) n = 3;
    else if (b0 == 0xED) { n = 3; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) n = 3;
    else if (b0 == 0xF0) { n = 4; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) n = 4;
    else if (b0 == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    // A sequence cut off by the end of the text is invalid; this must come before the reads of the
    // following bytes.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

} // namespace

// `at` must be below bytes.size(), because the first byte is read without a check.
Utf8::Decoded Utf8::next(std::string_view bytes, size_t at) {
    size_t n = sequenceLength(bytes, at);
    if (n == 0) return {U'\uFFFD', 1};
    auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[at + k])); };
    if (n == 1) return {byte(0), 1};
    // The shift keeps the lead byte's payload: mask 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C3 A9 gives 3 << 6 | 0x29 = U+00E9.
    char32_t value = byte(0) & (0xFFu >> (n + 1));
    for (size_t k = 1; k < n; ++k) value = (value << 6) | (byte(k) & 0x3F);
    return {value, n};
}

void Utf8::append(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no valid encoding, so the replacement character is
    // written instead.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool Utf8::valid(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t n = sequenceLength(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Utf8::repairing(std::string_view bytes) {
    if (valid(bytes)) return std::string(bytes);
    std::string out;
    // Each bad byte grows to three, so the extra 16 covers eight replacements before the string
    // must grow.
    out.reserve(bytes.size() + 16);
    for (size_t i = 0; i < bytes.size();) {
        size_t n = sequenceLength(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

bool whiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string_view Utf8::trimmed(std::string_view text) {
    // These starting values leave first >= last when nothing but white space is found, which
    // yields an empty view. For " a b " they end as 1 and 4, giving "a b". Malformed bytes decode
    // to U+FFFD and are kept. The result points into `text`, whose storage must outlive it.
    size_t first = text.size(), last = 0;
    for (size_t at = 0; at < text.size();) {
        Decoded d = next(text, at);
        if (!whiteSpace(d.codePoint)) {
            first = std::min(first, at);
            last = at + d.length;
        }
        at += d.length;
    }
    return first < last ? text.substr(first, last - first) : std::string_view();
}

} // namespace velbo
