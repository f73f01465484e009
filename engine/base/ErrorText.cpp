/*
 * Escapes control bytes in text meant for error messages and copies the rest unchanged.
 */
#include "ErrorText.hpp"

namespace velbo {

std::string ErrorText::shown(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // Where char is signed, a byte of 0x80 or more would be negative and fail the range test;
        // as unsigned, UTF-8 sequences pass through whole.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

} // namespace velbo
