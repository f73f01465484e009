#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

// Numbers in text, independent of the process locale.
struct NumberText {
    // The C library's floating-point syntax in the C locale; the whole text must be
    // consumed and may not start with white space. "inf" and "nan" read; callers
    // judge finiteness.
    static std::optional<double> parseDouble(std::string_view text);

    // A whole decimal integer with an optional sign that fits in 64 bits.
    static std::optional<std::int64_t> parseInteger(std::string_view text);

    // The shortest text that reads back to the same double, with ".0" on whole
    // numbers and exponent form outside [1e-4, 2^53): 0.1, 2.0, 1e-05, 1e+16.
    static std::string format(double value);

    // printf's "%.<decimals>f", with "%+.<decimals>f"'s sign when `sign` is set, in the C
    // locale whatever the process has set: "+0.0", "-6.0", "+inf".
    static std::string fixed(double value, int decimals, bool sign = false);
};

} // namespace velbo
