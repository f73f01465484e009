/*
 * Converts numbers to and from text with calls that take an explicit "C" locale or, like
 * std::from_chars and std::to_chars, ignore locales. Both parsers return nullopt unless the
 * conversion consumes the whole input. The formatter takes the shortest digits from std::to_chars
 * and places the decimal point itself, while the fixed-decimals path lets snprintf do the layout
 * under a temporary thread locale.
 */
#include "NumberText.hpp"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace velbo {

namespace {

// Created on first use and shared by parseDouble and fixed for the rest of the process, so neither
// may free it.
locale_t cLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::optional<double> NumberText::parseDouble(std::string_view text) {
    // strtod skips leading white space, so " 1" would pass the end check below if it were not
    // refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    std::string copy(text); // strtod needs a terminated string
    if (copy.size() != std::char_traits<char>::length(copy.c_str())) return std::nullopt;
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale());
    // "1.5x" stops at the x and fails here. Overflow does not fail: "1e999" comes back as
    // infinity.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> NumberText::parseInteger(std::string_view text) {
    auto digit = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    // from_chars takes no leading plus, so it is dropped here; requiring a digit next refuses
    // "+-5".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!digit(0)) return std::nullopt;
    }
    if (!(digit(0) || (!text.empty() && text.front() == '-' && digit(1)))) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string NumberText::format(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and decimal exponent, from scientific form.
    char buf[64];
    // 1920 gives "1.92e+03", hence digits "192" and exponent 3.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci.front() == '-';
    if (negative) sci.erase(0, 1);
    auto e = sci.find('e');
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    double magnitude = std::fabs(value);
    if (magnitude < 1e-4 || magnitude >= 9007199254740992.0) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exp;
    }
    int point = exponent + 1; // digits before the decimal point
    // 0.05 has digits "5" and point -1, so one zero goes between "0." and the digits.
    if (point <= 0) {
        out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        // 1920 has digits "192" and point 4: one zero is padded, giving "1920.0".
        out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return out;
}

std::string NumberText::fixed(double value, int decimals, bool sign) {
    // The largest double has 309 integer digits, so with sign and point up to 88 decimals fit;
    // snprintf cuts longer text.
    char buf[400];
    // uselocale affects the calling thread alone, so other threads keep their locale; the previous
    // one must be put back before returning.
    locale_t previous = uselocale(cLocale());
    std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", decimals, value);
    uselocale(previous);
    return buf;
}

} // namespace velbo
